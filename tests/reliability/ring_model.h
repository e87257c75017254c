// A reference model of the line ring, written from its description rather
// than from its code: the queued bytes as a plain string, the two positions
// and the two flags. ring_checker drives the real ring and the model with the
// same operations and compares them after every step.
#ifndef RING_MODEL_H
#define RING_MODEL_H

#include <stddef.h>

#include <string>

#include "elog/elog.h"
#include "elog/elog_async.h"

struct ring_model {
    // The ring's size is what the platform reserved for it.
    static size_t capacity() { return elog_ring_capacity(); }

    ring_model() = default;

    // The queued bytes are bytes[head..]: a take moves `head` on rather than
    // erasing the front of a string of up to a megabyte.
    std::string bytes;
    size_t head = 0;
    size_t put_pos = 0;
    size_t take_pos = 0;
    bool full = false;
    bool empty = true;

    size_t used() const { return bytes.size() - head; }
    size_t space() const { return capacity() - used(); }

    // Queues a line whole when it fits the free space, else nothing; a put
    // that takes the last free byte fills the ring.
    size_t put(const std::string &line) {
        if (line.empty() || line.size() > space()) return 0;
        if (line.size() == space()) full = true;
        bytes += line;
        put_pos = (put_pos + line.size()) % capacity();
        empty = false;
        return line.size();
    }

    // Returns the queued bytes up to and including the first line feed, at
    // most `size` of them. A line feed in the ring's last slot does not end
    // the take: the copy goes on from the ring's start.
    std::string take(size_t size) {
        if (used() == 0 || size == 0) return std::string();
        size_t allowance = size < used() ? size : used();
        size_t count = 0;
        while (count < allowance) {
            char byte = bytes[head + count];
            bool in_last_slot = (take_pos + count) % capacity() == capacity() - 1;
            count++;
            if (byte == '\n' && !in_last_slot) break;
        }
        return give_up(count);
    }

    // The writer's take: everything queued, or, when more than `bound` bytes
    // are queued, the first `bound` cut after their last line feed (all of
    // them when they hold none).
    std::string take_run(size_t bound) {
        size_t count = used();
        if (count > bound) {
            count = bound;
            size_t feed = bytes.rfind('\n', head + bound - 1);
            if (feed != std::string::npos && feed >= head) count = feed + 1 - head;
        }
        return give_up(count);
    }

    // The first `count` queued bytes leave the ring; a ring left empty has
    // both positions back at its start.
    std::string give_up(size_t count) {
        std::string taken = bytes.substr(head, count);
        head += count;
        if (head > capacity()) {
            bytes.erase(0, head);
            head = 0;
        }
        take_pos = (take_pos + count) % capacity();
        if (count != 0) full = false;
        if (used() == 0) {
            empty = true;
            put_pos = 0;
            take_pos = 0;
        }
        return taken;
    }

    char at(size_t i) const { return bytes[head + i]; }
};

// Compares the real ring with the model after each operation; the first
// difference is kept as text for the failure message.
class ring_checker {
public:
    // Starts from the real ring, which must be empty.
    ring_checker() = default;

    bool put(const std::string &bytes) {
        size_t expected = model_.put(bytes);
        size_t got = elog_async_put_log(bytes.data(), bytes.size());
        if (got != expected) return fail("put of " + std::to_string(bytes.size()) +
                                         " bytes queued " + std::to_string(got) +
                                         ", model " + std::to_string(expected));
        return same_state("put");
    }

    bool take(size_t size) {
        std::string expected = model_.take(size);
        static std::string buf;
        buf.resize(size);
        size_t got = elog_async_get_line_log(&buf[0], size);
        return same_take("take", size, std::string(buf, 0, got), expected);
    }

    // The writer's take, its bytes read in place, then given up.
    bool take_run(size_t bound) {
        std::string expected = model_.take_run(bound);
        elog_output_lock();
        elog_ring_run run;
        size_t size = elog_ring_peek(bound, &run);
        std::string got(run.part[0], size != 0 ? run.len[0] : 0);
        if (size != 0) got.append(run.part[1], run.len[1]);
        if (got.size() != size) got += "(parts do not add up)";
        elog_ring_consume(size);
        elog_output_unlock();
        return same_take("run", bound, got, expected);
    }

    const std::string &failure() const { return failure_; }
    const ring_model &model() const { return model_; }

private:
    bool same_take(const char *op, size_t size, const std::string &got, const std::string &expected) {
        if (got != expected) {
            return fail(std::string(op) + " of " + std::to_string(size) + " returned " +
                        std::to_string(got.size()) + " bytes, model " + std::to_string(expected.size()) +
                        (got.size() == expected.size() ? " (same count, other bytes)" : ""));
        }
        return same_state(op);
    }

    bool same_state(const char *op) {
        elog_async_ring_state real = elog_async_get_ring_state();
        std::string diff;
        if (real.put_pos != model_.put_pos) diff += " put_pos " + pair(real.put_pos, model_.put_pos);
        if (real.take_pos != model_.take_pos) diff += " take_pos " + pair(real.take_pos, model_.take_pos);
        if (real.ring_full != model_.full) diff += " ring_full " + pair(real.ring_full, model_.full);
        if (real.ring_empty != model_.empty) diff += " ring_empty " + pair(real.ring_empty, model_.empty);
        if (elog_async_buf_used() != model_.used()) {
            diff += " used " + pair(elog_async_buf_used(), model_.used());
        }
        if (elog_async_buf_space() != model_.space()) {
            diff += " space " + pair(elog_async_buf_space(), model_.space());
        }
        if (elog_async_is_empty() != model_.empty) diff += " is_empty " + pair(elog_async_is_empty(), model_.empty);
        return diff.empty() || fail(std::string("after ") + op + ":" + diff);
    }

    static std::string pair(size_t real, size_t model) {
        return std::to_string(real) + " (model " + std::to_string(model) + ")";
    }

    bool fail(const std::string &text) {
        if (failure_.empty()) failure_ = text;
        return false;
    }

    ring_model model_;
    std::string failure_;
};

#endif

// A reference model of the record ring, written from its description rather
// than from its code: the records between the slowest reader and the
// queue's end, each open, committed or given up, the two readers' places
// and the marks, all counted without wrapping. ring_checker drives the real
// ring and the model with the same operations and compares them after
// every step.
#ifndef RING_MODEL_H
#define RING_MODEL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "elog/elog.h"
#include "elog/elog_async.h"

struct ring_model {
    static size_t capacity() { return elog_ring_capacity(); }
    static size_t slots() { return elog_ring_slot_count(); }
    // The most a put takes at a time when it fills the ring, and the size
    // of the large records: the record bound itself is larger than the ring.
    static constexpr size_t kChunk = 4095;
    // What stays committed once the ring has drained and been rewound.
    static size_t kept() {
        return capacity() / 8 < ELOG_RING_KEEP_COMMITTED ? capacity() / 8 : ELOG_RING_KEEP_COMMITTED;
    }
    // A put that skips the console gives up at least this much of it.
    static constexpr size_t kConsoleSkip = 256 * 1024;

    enum state { OPEN, COMMITTED, GIVEN_UP };
    struct record {
        uint64_t serial;  // claims in order, from 0
        uint64_t text;    // where its bytes start
        size_t len;
        state st;
        std::string bytes;
    };
    // What a look saw: a claim on it succeeds only if nothing was claimed
    // (a record, or the rewind's skip) since.
    struct look {
        uint64_t claims;
    };

    enum claim_result { CLAIMED, RETRY, FULL };

    // Starts from an empty ring whose end is at `mark`, the start of a lap of
    // both the text and the slots.
    explicit ring_model(uint64_t mark = 0) : head(mark), file_text(mark), console_text(mark), front(mark) {}

    // Records from the slowest reader's place (the console's while attached,
    // else the file's record) to the queue's end, oldest first.
    std::deque<record> records;
    uint64_t next_serial = 0;
    uint64_t claims = 0;         // records and skips claimed
    uint64_t head;               // the queue's end
    size_t file_index = 0;       // the file's record in `records`
    size_t file_offset = 0;      // bytes of it the file has read
    uint64_t file_text;          // the file's exact place (its mark)
    bool console = false;
    uint64_t console_text;       // the console's place (its mark)
    uint64_t missed = 0;         // lines skipped for the console, not yet reported
    uint64_t front;              // the slowest reader's place: where used room starts
    uint64_t slot_head = 0;      // slots claimed, lap starts included (for coverage)

    size_t used() const { return static_cast<size_t>(head - front); }
    size_t space() const { return capacity() - used(); }
    bool empty() const { return records.empty(); }
    bool full() const { return used() == capacity(); }
    size_t put_pos() const { return static_cast<size_t>(head % capacity()); }
    size_t take_pos() const { return static_cast<size_t>(file_text % capacity()); }
    // The file's record's start: the room as the file sees it starts there.
    uint64_t file_front() const { return file_index < records.size() ? records[file_index].text : head; }
    size_t file_space() const { return capacity() - static_cast<size_t>(head - file_front()); }
    bool file_at_head() const { return file_index == records.size(); }

    const record *find(uint64_t serial) const {
        if (records.empty() || serial < records.front().serial) return nullptr;
        size_t index = static_cast<size_t>(serial - records.front().serial);
        return index < records.size() ? &records[index] : nullptr;
    }
    record *find(uint64_t serial) { return const_cast<record *>(static_cast<const ring_model *>(this)->find(serial)); }

    look take_look() const { return {claims}; }

    // Gives up the console's oldest records that the file has read whole
    // until `want` bytes are given up, or none is left; their lines count as
    // missed.
    bool skip_console(size_t need) {
        if (!console) return false;
        size_t want = need > kConsoleSkip ? need : kConsoleSkip;
        size_t given = 0;
        while (given < want && file_index > 0) {
            const record &r = records.front();
            if (r.st == COMMITTED) missed += static_cast<uint64_t>(std::count(r.bytes.begin(), r.bytes.end(), '\n'));
            given += r.len;
            console_text += r.len;
            records.pop_front();
            file_index--;
        }
        front = console_text;
        return given != 0;
    }

    bool has_room(size_t need) const { return used() + need <= capacity() && records.size() < slots(); }

    // A claim of `size` bytes with `room_after` free behind them. The model
    // test never lets a stale look skip the console.
    claim_result try_claim(const look &seen, size_t size, size_t room_after, bool may_skip_console,
                           uint64_t *serial) {
        if (size == 0 || size > ELOG_RING_RECORD_MAX) return FULL;
        if (seen.claims != claims) return RETRY;
        size_t need = size + room_after;
        if (!has_room(need)) {
            bool slots_full = records.size() >= slots();
            if (!(may_skip_console && skip_console(need) && has_room(need))) return FULL;
            // The slot it looked at was the console's oldest record's, given
            // up just now: it looks again.
            if (slots_full) return RETRY;
        }
        records.push_back({next_serial, head, size, OPEN, std::string()});
        *serial = next_serial++;
        head += size;
        slot_head++;
        claims++;
        return CLAIMED;
    }

    // The claim's write: false, and nothing queued, once it was given up.
    bool write(uint64_t serial, const std::string &bytes) {
        record *r = find(serial);
        if (r == nullptr || r->st != OPEN) return false;
        r->st = COMMITTED;
        r->bytes = bytes;
        return true;
    }

    size_t put(const std::string &bytes) {
        uint64_t serial;
        claim_result result = RETRY;
        while (result == RETRY) result = try_claim(take_look(), bytes.size(), 0, true, &serial);
        if (result != CLAIMED) return 0;
        write(serial, bytes);
        return bytes.size();
    }

    // The committed bytes from the file's place, ending at a record's end,
    // at most `bound` (a first record longer than that is cut at it); an
    // open record stops it. `cut`: the first record was cut.
    std::string peek(size_t bound, bool *cut = nullptr) const {
        std::string run;
        peek_into(bound, &run, cut);
        return run;
    }
    void peek_into(size_t bound, std::string *run, bool *cut = nullptr) const {
        run->clear();
        if (cut != nullptr) *cut = false;
        for (size_t i = file_index; i < records.size() && records[i].st == COMMITTED; i++) {
            size_t from = i == file_index ? file_offset : 0;
            size_t part = records[i].len - from;
            if (run->size() + part > bound) {
                if (run->empty()) {
                    run->append(records[i].bytes, from, bound);
                    if (cut != nullptr) *cut = bound != 0;
                }
                break;
            }
            run->append(records[i].bytes, from, std::string::npos);
        }
    }

    // The last reader to pass a record gives up its room.
    void settle_front() {
        if (!console) {
            records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(file_index));
            file_index = 0;
            front = file_front();
        } else {
            front = console_text;
        }
    }

    // The file gives up `size` bytes (no more than it peeked); it may stop
    // inside a record.
    void consume(size_t size) {
        file_text += size;
        file_offset += size;
        while (file_index < records.size() && records[file_index].st == COMMITTED &&
               file_offset >= records[file_index].len) {
            file_offset -= records[file_index].len;
            file_index++;
        }
        settle_front();
    }

    // Gives up the open record at the file's place: its bytes are never
    // read, and count as passed. Only "now" (0) and "not yet" are modelled.
    bool give_up(bool now) {
        if (!now || file_at_head() || records[file_index].st != OPEN) return false;
        records[file_index].st = GIVEN_UP;
        file_text += records[file_index].len;
        file_index++;
        settle_front();
        return true;
    }

    // The one-line take: the file's run of at most `size` bytes, up to its
    // first line feed, a line feed in the ring's last byte excepted.
    std::string take_line(size_t size, bool *past_last_byte = nullptr) {
        std::string run = peek(size);
        size_t count = 0;
        if (past_last_byte != nullptr) *past_last_byte = false;
        while (count < run.size()) {
            bool last_byte = (file_text + count) % capacity() == capacity() - 1;
            char byte = run[count++];
            if (byte == '\n' && !last_byte) break;
            if (byte == '\n' && past_last_byte != nullptr && count < run.size()) *past_last_byte = true;
        }
        run.resize(count);
        consume(count);
        return run;
    }

    // The console copies whole committed records that the file has read
    // whole, as many as fit; given-up ones it passes.
    std::string console_take(size_t size, uint64_t *lines_missed) {
        std::string out;
        console_take_into(size, &out, lines_missed);
        return out;
    }
    void console_take_into(size_t size, std::string *into, uint64_t *lines_missed) {
        std::string &out = *into;
        out.clear();
        *lines_missed = missed;
        missed = 0;
        if (!console) return;
        while (file_index > 0) {
            const record &r = records.front();
            if (r.st == COMMITTED) {
                if (out.size() + r.len > size) break;
                out += r.bytes;
            }
            console_text += r.len;
            records.pop_front();
            file_index--;
        }
        front = console_text;
    }

    // Attached or detached only while both readers have emptied the ring.
    void attach(bool on) {
        console = on;
        console_text = file_text;
        settle_front();
    }

    // Once both readers have emptied the ring, a skip over the rest of the
    // lap brings the end to the next lap's start of the text and the slots.
    // True when the ring was drained (the memory then goes back).
    bool rewind(bool *skipped = nullptr) {
        if (skipped != nullptr) *skipped = false;
        if (!records.empty()) return false;
        uint64_t c = capacity(), s = slots();
        if (head % c != 0 || slot_head % s != 0) {
            head = (head + c - 1) / c * c;
            slot_head = (slot_head + 1 + s - 1) / s * s;
            claims++;
            if (skipped != nullptr) *skipped = true;
        }
        file_text = console_text = front = head;
        return true;
    }
};

// Compares the real ring with the model after each operation; the first
// difference is kept as text for the failure message.
class ring_checker {
public:
    // A record claimed on both and not yet written.
    struct held {
        elog_ring_claim claim;
        uint64_t serial;
        std::string bytes;
    };
    struct seen_look {
        elog_ring_claim claim;
        ring_model::look look;
    };

    // Starts from the real ring, which must be empty and rewound.
    ring_checker() : model_(elog_ring_queued_mark()), committed_(elog_ring_committed()) {
        if (!elog_async_is_empty() || elog_async_get_ring_state().put_pos != 0) fail("the ring is not rewound");
        same_state("start");
    }

    bool put(const std::string &bytes) { return put(bytes.data(), bytes.size()); }
    bool put(const char *data, size_t size) {
        size_t expected = size > ELOG_RING_RECORD_MAX ? 0 : model_.put(std::string(data, size));
        size_t got = elog_async_put_log(data, size);
        if (got != expected) {
            return fail("put of " + std::to_string(size) + " bytes queued " + std::to_string(got) +
                        ", model " + std::to_string(expected));
        }
        if (got != 0 && !memory_covers(model_.head - got, got)) return false;
        return same_state("put");
    }

    bool look(seen_look *out) {
        out->look = model_.take_look();
        if (!elog_ring_look(&out->claim)) return fail("look failed");
        return true;
    }

    // A claim on a look; CLAIMED adds it to the held ones.
    bool try_claim(seen_look &seen, size_t size, size_t room_after, bool may_skip_console,
                   ring_model::claim_result *result) {
        uint64_t serial = 0;
        *result = model_.try_claim(seen.look, size, room_after, may_skip_console, &serial);
        elog_ring_result got = elog_ring_try_claim(&seen.claim, size, room_after, may_skip_console);
        static const char *const names[] = {"claimed", "retry", "full"};
        if (static_cast<int>(got) != static_cast<int>(*result)) {
            return fail("claim of " + std::to_string(size) + " (+" + std::to_string(room_after) + ") " +
                        names[got] + ", model " + names[*result]);
        }
        if (*result == ring_model::CLAIMED) {
            held_.push_back({seen.claim, serial, std::string()});
            if (!memory_covers(model_.head - size, size)) return false;
        }
        return same_state("claim");
    }

    // Looks and claims until the claim is decided.
    bool hold(size_t size, size_t room_after, bool may_skip_console, ring_model::claim_result *result) {
        for (int tries = 0; tries < 4; tries++) {
            seen_look seen;
            if (!look(&seen) || !try_claim(seen, size, room_after, may_skip_console, result)) return false;
            if (*result != ring_model::RETRY) return true;
        }
        return fail("claim retried on a ring no one else uses");
    }

    // Writes the held claim `index` (taken out of the held ones).
    bool write(size_t index, const std::string &bytes, bool *written) {
        held h = held_[index];
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        *written = model_.write(h.serial, bytes);
        size_t half = bytes.size() / 2;
        bool got = elog_ring_write(&h.claim, bytes.data(), half, bytes.data() + half, bytes.size() - half);
        if (got != *written) {
            return fail(std::string("write of a claim ") + (got ? "queued" : "refused") + ", model " +
                        (*written ? "queued" : "refused"));
        }
        return same_state("write");
    }

    bool give_up(bool now, bool *given_up) {
        *given_up = model_.give_up(now);
        bool got = elog_ring_give_up_unfinished(now ? 0 : kNeverMs);
        if (got != *given_up) {
            return fail(std::string("give-up ") + (got ? "gave up" : "gave nothing up") + ", model " +
                        (*given_up ? "gave up" : "gave nothing up"));
        }
        return same_state("give-up");
    }

    // The file's peek, compared, and `consume` bytes of it given up (all of
    // them when more). `two_parts`: the run wrapped.
    bool peek_consume(size_t bound, size_t consume, bool *two_parts = nullptr, bool *cut = nullptr) {
        model_.peek_into(bound, &expected_, cut);
        elog_ring_run run;
        size_t size = elog_ring_peek(bound, &run);
        if (!check_run(run, size)) return false;
        if (size != expected_.size() || memcmp(run.part[0], expected_.data(), run.len[0]) != 0 ||
            memcmp(run.part[1], expected_.data() + run.len[0], run.len[1]) != 0) {
            std::string got(run.part[0], run.len[0]);
            got.append(run.part[1], run.len[1]);
            return same_bytes("peek", bound, got, expected_);
        }
        if (two_parts != nullptr) *two_parts = run.len[1] != 0;
        if (consume > size) consume = size;
        model_.consume(consume);
        elog_ring_consume(consume);
        return same_state("consume");
    }

    bool take_line(size_t size, bool *past_last_byte = nullptr) {
        std::string expected = model_.take_line(size, past_last_byte);
        char *buf = scratch(size);
        std::string got(buf, elog_async_get_line_log(buf, size));
        return same_bytes("line take", size, got, expected) && same_state("line take");
    }

    // `taken`: bytes the take returned.
    bool console_take(size_t size, size_t *taken = nullptr, uint64_t *missed = nullptr) {
        uint64_t expected_missed;
        model_.console_take_into(size, &expected_, &expected_missed);
        uint64_t got_missed = 0;
        char *into = scratch(size);
        size_t got = elog_ring_console_take(into, size, &got_missed);
        if (got_missed != expected_missed) {
            return fail("console take missed " + std::to_string(got_missed) + " lines, model " +
                        std::to_string(expected_missed));
        }
        if (taken != nullptr) *taken = got;
        if (missed != nullptr) *missed = got_missed;
        if (got != expected_.size() || memcmp(into, expected_.data(), got) != 0) {
            return same_bytes("console take", size, std::string(into, got), expected_);
        }
        return same_state("console take");
    }

    bool attach(bool on) {
        if (!model_.empty()) return fail("the test attaches the console to a ring not empty");
        model_.attach(on);
        elog_ring_console_attach(on);
        return same_state("attach");
    }

    // `gave_back`: committed memory went down.
    bool rewind(bool *skipped = nullptr, bool *gave_back = nullptr) {
        size_t before = elog_ring_committed();
        bool drained = model_.rewind(skipped);
        elog_ring_rewind();
        size_t after = elog_ring_committed();
        if (gave_back != nullptr) *gave_back = after < before;
        if (drained && after > ring_model::kept()) {
            return fail("a drained rewind kept " + std::to_string(after) + " bytes committed, more than " +
                        std::to_string(ring_model::kept()));
        }
        if (!drained && after != before) return fail("a rewind of a ring not drained changed its memory");
        committed_ = after;
        return same_state("rewind");
    }

    // A held claim whose thread is gone for good: its write never comes.
    void forget(size_t index) { held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index)); }

    const std::string &failure() const { return failure_; }
    const ring_model &model() const { return model_; }
    const std::vector<held> &held_claims() const { return held_; }

    static constexpr uint64_t kNeverMs = 3600u * 1000;

private:
    // A buffer of at least `size` bytes, kept from take to take.
    char *scratch(size_t size) {
        if (scratch_.size() < size + 1) scratch_.resize(size + 1);
        return scratch_.data();
    }

    // A run's parts: the first ends at the ring's end when there is a second,
    // which starts at the ring's start.
    bool check_run(const elog_ring_run &run, size_t size) {
        if (size == 0) return true;
        if (run.len[0] + run.len[1] != size || run.size != size) return fail("the run's parts do not add up");
        if (run.len[1] != 0 && run.part[0] + run.len[0] != run.part[1] + ring_model::capacity()) {
            return fail("a run in two parts does not wrap at the ring's end");
        }
        size_t at = static_cast<size_t>(model_.file_text % ring_model::capacity());
        size_t to_end = ring_model::capacity() - at;
        if ((size > to_end) != (run.len[1] != 0) || (run.len[1] != 0 && run.len[0] != to_end)) {
            return fail("the run is not split at the ring's end");
        }
        return true;
    }

    // The text of a record claimed at `text` lies in committed memory, and
    // committed memory went down only at a rewind.
    bool memory_covers(uint64_t text, size_t size) {
        size_t committed = elog_ring_committed();
        size_t offset = static_cast<size_t>(text % ring_model::capacity());
        size_t end = offset + size > ring_model::capacity() ? ring_model::capacity() : offset + size;
        if (committed < end) {
            return fail("a record to " + std::to_string(end) + " lies beyond the committed " +
                        std::to_string(committed) + " bytes");
        }
        if (committed < committed_) return fail("committed memory went down outside a rewind");
        committed_ = committed;
        return true;
    }

    bool same_bytes(const char *op, size_t size, const std::string &got, const std::string &expected) {
        if (got == expected) return true;
        size_t same = 0;
        while (same < got.size() && same < expected.size() && got[same] == expected[same]) same++;
        return fail(std::string(op) + " of " + std::to_string(size) + " returned " + std::to_string(got.size()) +
                    " bytes, model " + std::to_string(expected.size()) + "; they differ from byte " +
                    std::to_string(same));
    }

    bool same_state(const char *op) {
        elog_async_ring_state real = elog_async_get_ring_state();
        std::string diff;
        compare(diff, "put_pos", real.put_pos, model_.put_pos());
        compare(diff, "take_pos", real.take_pos, model_.take_pos());
        compare(diff, "ring_full", real.ring_full, model_.full());
        compare(diff, "ring_empty", real.ring_empty, model_.empty());
        compare(diff, "is_empty", elog_async_is_empty(), model_.empty());
        compare(diff, "used", elog_async_buf_used(), model_.used());
        compare(diff, "space", elog_async_buf_space(), model_.space());
        compare(diff, "file_space", elog_ring_file_space(), model_.file_space());
        compare(diff, "queued_mark", elog_ring_queued_mark(), model_.head);
        compare(diff, "file_mark", elog_ring_file_mark(), model_.file_text);
        if (model_.console) compare(diff, "console_mark", elog_ring_console_mark(), model_.console_text);
        size_t committed = elog_ring_committed();
        if (committed > ring_model::capacity()) diff += " committed beyond the ring";
        compare(diff, "may_give_back", elog_ring_may_give_back(), committed > ring_model::kept() && model_.empty());
        return diff.empty() || fail(std::string("after ") + op + ":" + diff);
    }

    static void compare(std::string &diff, const char *name, uint64_t real, uint64_t model) {
        if (real != model) diff += std::string(" ") + name + " " + std::to_string(real) + " (model " +
                                   std::to_string(model) + ")";
    }

    bool fail(const std::string &text) {
        if (failure_.empty()) failure_ = text;
        return false;
    }

    ring_model model_;
    std::vector<held> held_;
    std::vector<char> scratch_;
    std::string expected_;
    size_t committed_;
    std::string failure_;
};

// How often a run of operations reached the situations that matter, so that
// one that never wrapped, never ran out of slots or never gave a claim up
// cannot pass unnoticed.
struct ring_coverage {
    int text_laps = 0;  // laps of the text made by records
    int slot_laps = 0;  // laps of the slots made by records
    int put_wraps = 0;  // records across the ring's end
    int runs_in_two_parts = 0;
    int fills = 0;             // claims that left no free byte
    int whole_ring_records = 0;  // records of (nearly) the whole ring
    int refused_for_text = 0;  // puts that found too little text
    int refused_for_slots = 0;  // puts that found text enough but no slot
    int refused_sizes = 0;      // puts of 0 bytes or over the record bound
    int peek_cuts = 0;          // a first record longer than the bound, cut
    int peeks_held_up = 0;      // stopped at an open claim with a committed record behind it
    int consumes_inside = 0;    // ending inside a record
    int last_byte_feeds = 0;    // line takes past a line feed in the ring's last byte
    int retries_after_claim = 0;
    int retries_after_rewind = 0;
    int held_over_earlier_lap = 0;  // claims held where an earlier record's text and slot were
    int held_over_earlier_lap_after_rewind = 0;
    int most_open = 0;  // claims open at once
    int given_up = 0;
    int given_up_with_committed_behind = 0;
    int dead_given_up = 0;  // left open for good, given up, never written
    int late_writes_refused = 0;
    int console_takes = 0;
    int console_skips = 0;
    int lines_missed = 0;
    int rewinds = 0;  // that skipped to the next lap
    int rewinds_giving_back = 0;
    int rewinds_refused = 0;  // the ring not drained

    struct field {
        const char *name;
        int ring_coverage::*count;
    };
    static const std::vector<field> &fields() {
        static const std::vector<field> all = {
            {"text laps", &ring_coverage::text_laps},
            {"slot laps", &ring_coverage::slot_laps},
            {"records across the end", &ring_coverage::put_wraps},
            {"runs in two parts", &ring_coverage::runs_in_two_parts},
            {"fills", &ring_coverage::fills},
            {"records of the whole ring", &ring_coverage::whole_ring_records},
            {"puts refused for text", &ring_coverage::refused_for_text},
            {"puts refused for slots", &ring_coverage::refused_for_slots},
            {"puts refused for their size", &ring_coverage::refused_sizes},
            {"peeks cut at the bound", &ring_coverage::peek_cuts},
            {"peeks held up by an open claim", &ring_coverage::peeks_held_up},
            {"consumes inside a record", &ring_coverage::consumes_inside},
            {"line feeds in the last byte", &ring_coverage::last_byte_feeds},
            {"retries after a claim", &ring_coverage::retries_after_claim},
            {"retries after a rewind", &ring_coverage::retries_after_rewind},
            {"claims held over an earlier lap", &ring_coverage::held_over_earlier_lap},
            {"the same after a rewind", &ring_coverage::held_over_earlier_lap_after_rewind},
            {"most claims open at once", &ring_coverage::most_open},
            {"claims given up", &ring_coverage::given_up},
            {"given up with a committed record behind", &ring_coverage::given_up_with_committed_behind},
            {"dead claims given up", &ring_coverage::dead_given_up},
            {"late writes refused", &ring_coverage::late_writes_refused},
            {"console takes", &ring_coverage::console_takes},
            {"console skips", &ring_coverage::console_skips},
            {"lines missed", &ring_coverage::lines_missed},
            {"rewinds", &ring_coverage::rewinds},
            {"rewinds giving memory back", &ring_coverage::rewinds_giving_back},
            {"rewinds refused", &ring_coverage::rewinds_refused},
        };
        return all;
    }

    void add(const ring_coverage &other) {
        for (const field &f : fields()) {
            if (f.count == &ring_coverage::most_open) {
                most_open = std::max(most_open, other.most_open);
            } else {
                this->*f.count += other.*f.count;
            }
        }
    }
    std::string text() const {
        std::string out;
        for (const field &f : fields()) out += (out.empty() ? "" : ", ") + std::to_string(this->*f.count) + " " + f.name;
        return out;
    }
    // The situations never reached; `most_open` wants several at once.
    std::string missing() const {
        std::string out;
        for (const field &f : fields()) {
            int least = f.count == &ring_coverage::most_open ? 3 : 1;
            if (this->*f.count < least) out += std::string(out.empty() ? "" : ", ") + f.name;
        }
        return out;
    }
};

// Drives a ring_checker with operations chosen by `Source` (anything with
// `size_t pick(size_t bound)`, giving 0 to bound - 1): puts of every size,
// claims held open, written late, written never (a thread that died inside
// its record) and given up, the file's peeks, consumes and line takes, the
// console's takes and skips, rewinds; it notes what it reached.
template <typename Source>
class ring_driver {
public:
    explicit ring_driver(Source &source)
        : source_(source), text_used_(ring_model::capacity() / kGranule, 0), slot_used_(ring_model::slots(), 0) {}

    ring_checker checker;
    ring_coverage seen;

    // One operation; false on a difference (checker.failure() says which).
    bool step() {
        size_t roll = pick(1000);
        if (roll < 3) {
            mode_ = static_cast<int>(pick(3));
            return true;
        }
        if (roll < 5) return drain_file(true);
        if (roll < 8) return rewind();
        if (roll < 10) return toggle_console();
        if (roll < 11) return pick(2) == 0 ? fill_slots() : fill();
        if (roll < 12) return whole_ring();
        if (roll < 15) return line_in_the_last_byte();
        if (roll < 22) return stale_look();
        if (roll < 60) return held_.size() < 6 ? hold(record_size()) : true;
        if (roll < 100) return held_.empty() ? true : write(pick(held_.size()));
        if (roll < 115) return give_up(true);
        if (roll < 120) return give_up(false);
        if (next_is_put()) return put(record_size());
        size_t read = pick(10);
        if (read < 4 || !model().console) return peek_consume();
        if (read < 7) return take_line();
        return console_take(console_size());
    }

    // Writes the claims still live, gives up the rest, empties both readers,
    // detaches the console and rewinds: the ring is left empty at a lap's
    // start.
    bool finish() {
        for (size_t i = held_.size(); i-- > 0;) {
            if (!held_[i].dead && !write(i)) return false;
        }
        if (!drain_file(true)) return false;
        while (!model().empty()) {
            if (!checker.console_take(ring_model::capacity())) return false;
        }
        while (!held_.empty()) forget(held_.size() - 1);
        if (model().console && !checker.attach(false)) return false;
        return checker.rewind();
    }

private:
    struct held_info {
        bool dead;
        uint64_t text;
        size_t slot;
    };

    const ring_model &model() const { return checker.model(); }
    size_t pick(size_t bound) { return bound <= 1 ? 0 : source_.pick(bound); }

    size_t record_size() {
        size_t roll = pick(100);
        if (roll < 2) return 0;
        if (roll < 3) return ELOG_RING_RECORD_MAX + 1 + pick(100);
        if (roll < 5) return ring_model::kChunk;
        switch (mode_) {
        case 1: return 1 + pick(8);
        case 2: return 2000 + pick(6192);
        default: return 1 + pick(1100);
        }
    }

    // Bytes that differ from record to record (so a stale byte shows), with
    // no, one or many line feeds.
    std::string bytes_of(size_t size) {
        static const std::vector<std::string> patterns = [] {
            // Letters in steps of 1 to 25: copied, not made byte by byte.
            std::vector<std::string> all(25);
            for (size_t stride = 1; stride <= 25; stride++) {
                for (size_t i = 0; i < 8192 + 26; i++) {
                    all[stride - 1] += static_cast<char>('a' + i * stride % 26);
                }
            }
            return all;
        }();
        const std::string &pattern = patterns[pick(25)];
        size_t from = pick(26);
        std::string text;
        while (text.size() < size) text.append(pattern, from, std::min(size - text.size(), pattern.size() - from));
        size_t feeds = pick(4);
        if (feeds == 3) {
            for (size_t i = pick(40); i < size; i += 1 + pick(80)) text[i] = '\n';
        }
        if (size != 0 && feeds >= 1) text.back() = '\n';
        if (size > 2 && feeds == 2) text[pick(size - 1)] = '\n';
        return text;
    }

    size_t console_size() {
        switch (pick(4)) {
        case 0: return pick(64);
        case 1: return 1 + pick(ring_model::capacity());
        default: return 32 * 1024;
        }
    }

    // More puts than reads while the ring is low, more reads while it is high.
    bool next_is_put() {
        size_t queued = model().used();
        size_t c = ring_model::capacity();
        size_t weight = queued < c / 4 ? 7 : queued < c * 3 / 4 ? 5 : 2;
        if (mode_ == 1 && model().records.size() < ring_model::slots()) weight = 8;
        return pick(10) < weight;
    }

    // A record committed: its text (in granules of kGranule bytes) and its
    // slot now hold an earlier lap's bytes.
    void note_committed(uint64_t text, size_t size, size_t slot) {
        uint64_t granules = text_used_.size();
        for (uint64_t g = text / kGranule; g <= (text + size - 1) / kGranule; g++) text_used_[g % granules] = 1;
        slot_used_[slot] = 1;
    }
    bool text_used(uint64_t text) const { return text_used_[text / kGranule % text_used_.size()] != 0; }
    static constexpr size_t kGranule = 64;

    // Notes on a claim just made (the model's newest record).
    void note_claim(size_t size, bool held) {
        size_t c = ring_model::capacity();
        uint64_t text = model().head - size;
        size_t slot = static_cast<size_t>((model().slot_head - 1) % ring_model::slots());
        record_bytes_ += size;
        records_ += 1;
        if (record_bytes_ >= c) {
            seen.text_laps++;
            record_bytes_ -= c;
        }
        if (records_ >= ring_model::slots()) {
            seen.slot_laps++;
            records_ = 0;
        }
        if (text % c + size > c) seen.put_wraps++;
        if (model().full()) seen.fills++;
        if (size + 4096 >= c) seen.whole_ring_records++;
        if (held && slot_used_[slot] && text_used(text)) {
            seen.held_over_earlier_lap++;
            if (rewound_ && text - rewound_at_ < c) seen.held_over_earlier_lap_after_rewind++;
        }
        last_claim_ = {false, text, slot};
    }

    bool put(size_t size) {
        size_t space = model().space();
        bool slot_free = model().records.size() < ring_model::slots();
        bool console = model().console;
        uint64_t console_text = model().console_text;
        uint64_t serial = model().next_serial;
        if (size > ELOG_RING_RECORD_MAX) {
            // Refused before a byte is read: the bytes need not be made.
            static const std::string oversized(ELOG_RING_RECORD_MAX + 200, 'o');
            seen.refused_sizes++;
            return checker.put(oversized.data(), size);
        }
        if (!checker.put(bytes_of(size))) return false;
        if (console && model().console_text != console_text && model().next_serial != serial) seen.console_skips++;
        if (size == 0 || size > ELOG_RING_RECORD_MAX) {
            seen.refused_sizes++;
        } else if (model().next_serial != serial) {
            note_claim(size, false);
            note_committed(last_claim_.text, size, last_claim_.slot);
        } else if (size > space && !console) {
            seen.refused_for_text++;
        } else if (!slot_free && size <= space) {
            seen.refused_for_slots++;
        }
        return true;
    }

    bool claimed(ring_model::claim_result result, size_t size, bool dead) {
        if (result != ring_model::CLAIMED) return true;
        note_claim(size, true);
        last_claim_.dead = dead;
        held_.push_back(last_claim_);
        seen.most_open = std::max(seen.most_open, static_cast<int>(held_.size()));
        return true;
    }

    bool hold(size_t size) {
        ring_model::claim_result result;
        size_t room_after = pick(8) == 0 ? pick(64 * 1024) : 0;
        if (!checker.hold(size, room_after, pick(4) != 0, &result)) return false;
        return claimed(result, size, pick(3) == 0);
    }

    // A look overtaken by another claim, or by the rewind's skip.
    bool stale_look() {
        ring_checker::seen_look look;
        if (!checker.look(&look)) return false;
        bool by_rewind = model().empty() && pick(2) == 0;
        if (by_rewind) {
            if (!rewind()) return false;
        } else if (!put(1 + pick(200))) {
            return false;
        }
        ring_model::claim_result result;
        size_t size = record_size();
        if (!checker.try_claim(look, size, 0, false, &result)) return false;
        if (result == ring_model::RETRY) (by_rewind ? seen.retries_after_rewind : seen.retries_after_claim)++;
        return claimed(result, size, false);
    }

    bool write(size_t index) {
        held_info info = held_[index];
        uint64_t serial = checker.held_claims()[index].serial;
        const ring_model::record *r = model().find(serial);
        bool given_up = r == nullptr || r->st == ring_model::GIVEN_UP;
        if (info.dead && !given_up) return true;  // it never writes
        if (info.dead && pick(2) == 0) {
            forget(index);
            seen.dead_given_up++;
            return true;
        }
        size_t size = checker.held_claims()[index].claim.size;
        std::string bytes = bytes_of(size);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        bool written;
        if (!checker.write(index, bytes, &written)) return false;
        if (written) {
            note_committed(info.text, size, info.slot);
        } else {
            seen.late_writes_refused++;
        }
        return true;
    }

    void forget(size_t index) {
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        checker.forget(index);
    }

    bool give_up(bool now) {
        const ring_model &m = model();
        bool behind = false;
        for (size_t i = m.file_index + 1; i < m.records.size() && i < m.file_index + 256 && !behind; i++) {
            behind = m.records[i].st == ring_model::COMMITTED;
        }
        bool given_up;
        if (!checker.give_up(now, &given_up)) return false;
        if (given_up) {
            seen.given_up++;
            if (behind) seen.given_up_with_committed_behind++;
        }
        return true;
    }

    bool peek_consume() {
        size_t bound;
        switch (pick(4)) {
        case 0: bound = 1 + pick(ring_model::capacity() + 100); break;
        case 1: bound = 1 + pick(2000); break;
        default: bound = ELOG_ASYNC_RUN_SIZE;
        }
        // Whether an open claim stops the run with a committed record behind it.
        const ring_model &m = model();
        size_t i = m.file_index, run = 0;
        for (; i < m.records.size() && i < m.file_index + 256 && m.records[i].st == ring_model::COMMITTED; i++) {
            run += m.records[i].len;
        }
        bool held_up = false;
        if (i < m.records.size() && m.records[i].st == ring_model::OPEN && run <= bound) {
            for (size_t j = i + 1; j < m.records.size() && j < i + 256 && !held_up; j++) {
                held_up = m.records[j].st == ring_model::COMMITTED;
            }
        }
        uint64_t before = m.file_text;
        size_t consume = pick(4) == 0 ? pick(bound + 1) : bound;
        bool two_parts = false, cut = false;
        if (!checker.peek_consume(bound, consume, &two_parts, &cut)) return false;
        if (two_parts) seen.runs_in_two_parts++;
        if (cut) seen.peek_cuts++;
        if (held_up) seen.peeks_held_up++;
        if (model().file_text != before && model().file_offset != 0) seen.consumes_inside++;
        return true;
    }

    bool take_line() {
        size_t size;
        switch (pick(8)) {
        case 0: size = 0; break;
        case 1: size = 1 + pick(ring_model::capacity() + 100); break;
        case 2: size = 1 + pick(16); break;
        default: size = ELOG_ASYNC_TAKE_SIZE;
        }
        bool past = false;
        if (!checker.take_line(size, &past)) return false;
        if (past) seen.last_byte_feeds++;
        return true;
    }

    bool console_take(size_t size) {
        size_t taken = 0;
        uint64_t missed = 0;
        if (!checker.console_take(size, &taken, &missed)) return false;
        if (taken != 0) seen.console_takes++;
        seen.lines_missed += static_cast<int>(missed);
        return true;
    }

    bool rewind() {
        bool drained = model().empty();
        bool skipped = false, gave_back = false;
        if (!checker.rewind(&skipped, &gave_back)) return false;
        if (!drained) seen.rewinds_refused++;
        if (skipped) {
            seen.rewinds++;
            rewound_ = true;
            rewound_at_ = model().head;
        }
        if (gave_back) seen.rewinds_giving_back++;
        return true;
    }

    bool toggle_console() {
        if (!model().empty()) return true;
        return checker.attach(!model().console);
    }

    // The file reads everything; `give_up`: claims in its way are given up.
    bool drain_file(bool give_up_open) {
        for (int rounds = 0; rounds < 1000000 && !model().file_at_head(); rounds++) {
            if (!checker.peek_consume(ring_model::capacity(), ring_model::capacity())) return false;
            if (!model().file_at_head() && give_up_open && !give_up(true)) return false;
            if (!give_up_open) break;
        }
        return true;
    }

    // Records until the free text is one record's worth, then one of exactly
    // that: the ring is full.
    bool fill() {
        for (int n = 0; n < 400 && model().space() > ring_model::kChunk; n++) {
            if (!put(ring_model::kChunk)) return false;
        }
        size_t space = model().space();
        return space == 0 || space > ring_model::kChunk || put(space);
    }

    // Both readers empty the ring, then a record of nearly the whole of it,
    // or all of it, goes in.
    bool whole_ring() {
        if (pick(2) == 0) return true;
        if (!drain_file(true)) return false;
        while (!model().empty()) {
            if (!checker.console_take(ring_model::capacity())) return false;
        }
        return put(ring_model::capacity() - (pick(2) == 0 ? 0 : pick(4096)));
    }

    // Tiny records until every slot is taken, with text to spare, and one
    // more that finds no slot.
    bool fill_slots() {
        for (size_t n = 0; n < ring_model::slots() && model().records.size() < ring_model::slots(); n++) {
            if (model().space() < 8) return true;
            if (!put(1 + pick(8))) return false;
        }
        return put(1);
    }

    // A record ending with a line feed in the ring's last byte, and one
    // after it, then a line take from the first: the feed does not end it.
    // The file reads everything first, so that the take starts there.
    bool line_in_the_last_byte() {
        size_t c = ring_model::capacity();
        if (c - model().put_pos() > 64 * 1024) return true;
        if (!drain_file(true)) return false;
        for (int n = 0; n < 400 && c - model().put_pos() > 200; n++) {
            if (!model().file_at_head()) return true;
            size_t size = std::min<size_t>(c - model().put_pos() - 100, ring_model::kChunk);
            if (size > model().space() || !put(size)) return size > model().space();
            if (!checker.peek_consume(c, c)) return false;
        }
        size_t size = c - model().put_pos();
        if (!model().file_at_head() || size > ELOG_RING_RECORD_MAX || size + 20 > model().space()) return true;
        std::string bytes = bytes_of(size);
        bytes.back() = '\n';
        uint64_t before = model().next_serial;
        if (!checker.put(bytes)) return false;
        if (model().next_serial == before) return true;
        note_claim(size, false);
        note_committed(last_claim_.text, size, last_claim_.slot);
        return put(20) && take_line();
    }

    Source &source_;
    int mode_ = 0;
    std::vector<held_info> held_;
    std::vector<uint8_t> text_used_;
    std::vector<uint8_t> slot_used_;
    held_info last_claim_ = {false, 0, 0};
    uint64_t record_bytes_ = 0;
    uint64_t records_ = 0;
    bool rewound_ = false;
    uint64_t rewound_at_ = 0;
};

#endif

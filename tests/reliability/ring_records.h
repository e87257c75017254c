// Records for the ring's threaded tests, each one line that tells its
// producer, number and length, and a reader's check of a stream of them.
#ifndef RING_RECORDS_H
#define RING_RECORDS_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "elog/elog_ring.h"

namespace ring_records {

// A record: "P" and the producer's digit, its number and its length in hex
// and a colon, then bytes made from those, then a line feed.
constexpr size_t kHeader = 13;

inline char payload_byte(int producer, uint32_t seq, size_t i) {
    return static_cast<char>('a' + (static_cast<size_t>(producer) * 7 + seq * 13 + i) % 26);
}

inline std::string record_of(int producer, uint32_t seq, size_t size) {
    char header[kHeader + 1];
    snprintf(header, sizeof header, "P%d%05x%05zx:", producer, seq & 0xFFFFF, size);
    std::string bytes(header, kHeader);
    for (size_t i = kHeader; i + 1 < size; i++) bytes += payload_byte(producer, seq, i);
    bytes += '\n';
    return bytes;
}

inline size_t hex_of(const char *text, size_t digits, bool *ok) {
    size_t value = 0;
    for (size_t i = 0; i < digits; i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) *ok = false;
        value = value * 16 + static_cast<size_t>(digit < 0 ? 0 : digit);
    }
    return value;
}

// A record's place in the order of all records read: its producer and number.
inline uint32_t key_of(int producer, uint32_t seq) { return static_cast<uint32_t>(producer) << 20 | seq; }

// Whole records from bytes read a piece at a time, of `producers` producers:
// each producer's must come in order, none twice.
class record_stream {
public:
    explicit record_stream(int producers) : read(static_cast<size_t>(producers)), producers_(producers) {}

    // False at the first fault, which `failure` then tells.
    bool feed(const char *data, size_t size) {
        pending_.append(data, size);
        size_t at = 0;
        while (pending_.size() - at >= kHeader) {
            const char *record = pending_.data() + at;
            bool ok = record[0] == 'P' && record[1] >= '0' && record[1] < '0' + producers_;
            int id = record[1] - '0';
            uint32_t seq = static_cast<uint32_t>(hex_of(record + 2, 5, &ok));
            size_t len = hex_of(record + 7, 5, &ok);
            ok = ok && record[12] == ':';
            if (!ok || len <= kHeader || len > ELOG_RING_RECORD_MAX) {
                return fail("no record header at byte " + std::to_string(bytes + at));
            }
            if (pending_.size() - at < len) break;
            for (size_t i = kHeader; i + 1 < len; i++) {
                if (record[i] != payload_byte(id, seq, i)) {
                    return fail("record " + std::to_string(seq) + " of producer " + std::to_string(id) +
                                " differs at byte " + std::to_string(i));
                }
            }
            if (record[len - 1] != '\n') return fail("record without its line feed");
            std::vector<uint32_t> &seen = read[static_cast<size_t>(id)];
            if (!seen.empty() && seq <= seen.back()) {
                return fail("record " + std::to_string(seq) + " of producer " + std::to_string(id) + " after " +
                            std::to_string(seen.back()));
            }
            seen.push_back(seq);
            order.push_back(key_of(id, seq));
            at += len;
        }
        bytes += at;
        pending_.erase(0, at);
        return true;
    }

    // Bytes read of a record not yet whole.
    size_t pending() const { return pending_.size(); }

    std::vector<std::vector<uint32_t>> read;  // each producer's records, in order
    std::vector<uint32_t> order;              // every record (key_of), in order
    uint64_t bytes = 0;                       // the bytes of the whole records
    std::string failure;

private:
    bool fail(const std::string &text) {
        if (failure.empty()) failure = text;
        return false;
    }

    int producers_;
    std::string pending_;
};

}  // namespace ring_records

#endif

/*
 * Checks how the output buffer cuts a stream of chunks into console writes of at most 10240 bytes
 * while it is on, and passes chunks on untouched while it is off. Tests feed bytes through put,
 * which also appends them to sent_, then compare the fake console's write log and text with that
 * record. Bytes still held reach the console only after a flush, so the tests that check the full
 * text flush first.
 */
#include <deque>
#include <string>
#include <vector>

#include "elog/elog_buf.h"
#include "output_fixture.h"

namespace {

int reports;
void count_report(const char *, const char *, size_t) { reports++; }

}  // namespace

// Chunks are cut from one stream of letters, so the order of every byte that
// reaches the port can be checked. Each test starts with an empty buffer,
// switched on.
class BufOutput : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // Order matters: the flush itself writes to the console, even with nothing held, so the
        // console is cleared after it.
        elog_buf_flush();
        elog_buf_enabled(true);
        fake_platform::clear_console();
        reports = 0;
        elog_set_assert_hook(count_report);
    }
    void TearDown() override {
        elog_set_assert_hook(nullptr);
        elog_buf_enabled(false);
    }

    // Passes the next `size` letters of the stream under the output lock, as
    // a caller does, and returns where they were.
    const char *put(size_t size) {
        // A deque leaves earlier elements in place as it grows at the end, so the pointers put
        // returns stay valid; a growing vector could move short strings and their bytes.
        std::string &chunk = chunks_.emplace_back();
        for (size_t i = 0; i < size; i++) {
            chunk += static_cast<char>('a' + sent_.size() % 26);
            sent_ += chunk.back();
        }
        elog_output_lock();
        elog_buf_output(chunk.data(), chunk.size());
        elog_output_unlock();
        return chunk.data();
    }

    static std::vector<int> sizes() {
        std::vector<int> result;
        for (const auto &write : fake_platform::console_write_log()) result.push_back(write.size);
        return result;
    }

    std::string sent_;
    std::deque<std::string> chunks_;
};

TEST_F(BufOutput, PiecesGoOutOnlyWhenAChunkWouldOverflow) {
    struct Case {
        const char *what;
        std::vector<size_t> chunks;
        std::vector<int> pieces;
        int held;
    };
    // Each row follows from a 10240-byte buffer that is written out only when more bytes arrive
    // than fit. For 10000 then 500, 240 bytes fill the buffer, 10240 go out and 260 stay held;
    // exactly 10240 bytes stay held until another byte or a flush.
    const Case cases[] = {
        {"small chunks", {3000, 3000, 3000, 1000}, {}, 10000},
        {"10000 then 500", {10000, 500}, {10240}, 260},
        {"25000 into an empty buffer", {25000}, {10240, 10240}, 4520},
        {"a chunk that splits over three pieces", {5000, 26000}, {10240, 10240, 10240}, 280},
        {"exactly full", {6000, 4240}, {}, 10240},
        {"full plus 1 byte", {10240, 1}, {10240}, 1},
        {"0 bytes", {100, 0}, {}, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fake_platform::clear_console();
        sent_.clear();
        for (size_t size : c.chunks) put(size);
        EXPECT_EQ(sizes(), c.pieces);

        elog_buf_flush();
        std::vector<int> with_flush = c.pieces;
        with_flush.push_back(c.held);
        EXPECT_EQ(sizes(), with_flush);
        EXPECT_EQ(fake_platform::console(), sent_);
    }
    EXPECT_EQ(reports, 0);
}

TEST_F(BufOutput, PiecesComeFromTheOneBuffer) {
    put(25000);
    elog_buf_flush();
    auto log = fake_platform::console_write_log();
    // Two full pieces leave during put and the flush adds the remaining 4520 bytes, hence three
    // writes.
    ASSERT_EQ(log.size(), 3u);
    for (const auto &write : log) EXPECT_EQ(write.data, log[0].data);
    EXPECT_NE(log[0].data, chunks_.back().data());
}

TEST_F(BufOutput, SwitchedOffEachChunkPassesStraightThrough) {
    elog_buf_enabled(false);
    std::vector<const char *> data;
    // The empty chunk still makes a write, and the 20000 bytes go out as one write instead of
    // being cut at 10240.
    for (size_t size : {5u, 0u, 20000u}) data.push_back(put(size));
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].data, data[i]);
        EXPECT_EQ(log[i].size, static_cast<int>(chunks_[i].size()));
    }
    EXPECT_EQ(fake_platform::console(), sent_);
}

TEST_F(BufOutput, FlushOfAnEmptyBufferWritesZeroBytesUnderTheLock) {
    elog_buf_flush();
    auto log = fake_platform::console_write_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size, 0);
    EXPECT_TRUE(log[0].mutex_held);
    EXPECT_FALSE(fake_platform::mutex_held());
}

TEST_F(BufOutput, EmptyChunkIsNotLookedAt) {
    elog_output_lock();
    elog_buf_output(nullptr, 0);
    elog_output_unlock();
    EXPECT_EQ(fake_platform::console_writes(), 0);
    EXPECT_EQ(reports, 0);
}

// Switching neither flushes nor clears: the held bytes go out after the
// chunks passed while off, and switching on again collects behind them.
TEST_F(BufOutput, SwitchingOffKeepsTheHeldBytes) {
    put(100);
    elog_buf_enabled(false);
    put(50);
    elog_buf_enabled(true);
    put(30);
    EXPECT_EQ(sizes(), std::vector<int>{50});
    elog_buf_flush();
    EXPECT_EQ(sizes(), (std::vector<int>{50, 130}));
    // Letters 100 to 149 went straight out; the flush then writes 0 to 99 and 150 to 179 together,
    // 130 bytes.
    EXPECT_EQ(fake_platform::console(), sent_.substr(100, 50) + sent_.substr(0, 100) + sent_.substr(150));
}

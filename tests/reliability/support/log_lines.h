// Test records whose every byte follows from (thread, sequence number,
// length), and a checker that reads console or log file text back and tells
// whole records from mangled ones, duplicates and lines out of order.
#ifndef LOG_LINES_H
#define LOG_LINES_H

#include <stddef.h>

#include <string>
#include <vector>

#include "log_chain.h"

namespace log_lines {

// The longest message the tests ask for: past the 1024-byte line cut.
constexpr size_t kMaxMessage = 1300;

// The message of record `seq` of thread `thread`, `length` bytes long
// (at least the length of its own numbers).
std::string message(int thread, int seq, size_t length);

// Emits that record at info level through vqlog_output.
void emit(int thread, int seq, size_t length);

// The bytes of the line the record becomes, line feed included, as the
// running library formats an info record: header, message, cut at 1019.
size_t line_size(size_t header, size_t length);

struct report {
    int lines = 0;
    int bad = 0;                 // not a whole record of ours
    int duplicates = 0;
    int out_of_order = 0;
    int cut = 0;                 // whole records cut at the line limit
    std::string first_problem;   // the first bad line or misordering, quoted
    std::vector<std::vector<int>> seqs;  // per thread, in the order read
    bool ends_whole = true;      // the text ends with a line feed (or is empty)
    int notices = 0;             // notices of lines dropped
    long told_dropped = 0;       // the counts those notices give
    int console_notices = 0;     // the console's notices of lines it did not show
    long console_missed = 0;     // the counts those give
};

// Whether `line` (without its line feed) is the library's notice of lines
// dropped (for a full queue, or by the re-entry rule), exactly as an
// info-format warning shows it; its count goes to `count`.
bool drop_notice(const std::string &line, long *count);
// The same for the console's notice of lines it skipped.
bool console_missed_notice(const std::string &line, long *count);

// Reads `text` line by line; records of threads 0 .. threads-1 are expected.
report check(const std::string &text, int threads);

// How many of each thread's `emitted` records are missing from the report.
int missing(const report &r, int emitted_per_thread);

// True when each thread's sequence numbers are exactly 0, 1, 2, ...: what a
// process killed at any moment leaves of records it wrote in order.
bool each_thread_a_prefix(const report &r);

// The log file chain, oldest first.
using log_chain::read_chain;

// Sends everything written to standard output into a file until stopped.
class stdout_capture {
public:
    explicit stdout_capture(const std::string &path);
    ~stdout_capture();
    void stop();

private:
    int saved_ = -1;
};

}  // namespace log_lines

#endif

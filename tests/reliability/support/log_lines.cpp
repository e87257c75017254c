/*
 * Sends log lines whose whole text follows from a thread, a sequence number and a length, then
 * judges what the console or log file shows of them. check splits the text at line feeds, sets the
 * library's loss notices aside, and has whole_record rebuild each other line's message to compare.
 * Sender and checker share message, but parse_numbers must be kept in step with the format in
 * numbers. stdout_capture sends standard output to a file until stop.
 */
#include "log_lines.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "VQLOGAPI.h"
#include "temp_dir.h"

namespace log_lines {

namespace {

constexpr size_t kLineContentMax = 1019;
const char kTag[] = "st";
// "st" in the five-character tag field and its separator.
const char kTagField[] = "] st    ";

char payload_byte(int thread, int seq, size_t i) {
    // Neighbouring bytes step through the alphabet, so a lost or shifted byte breaks the match:
    // thread 1, seq 2, i 25 gives 58 % 26 = 6, 'g'.
    return static_cast<char>('a' + (thread * 7 + seq * 13 + static_cast<int>(i)) % 26);
}

// "<t=03 s=000017 n=0412>" then payload bytes up to the length.
std::string numbers(int thread, int seq, size_t length) {
    char head[48];
    snprintf(head, sizeof head, "<t=%02d s=%06d n=%04zu>", thread, seq, length);
    return head;
}

bool parse_numbers(const std::string &line, size_t at, int *thread, int *seq, size_t *length) {
    // Three fields read do not prove the closing bracket was there; whole_record's comparison with
    // the rebuilt message covers it.
    return sscanf(line.c_str() + at, "<t=%2d s=%6d n=%4zu>", thread, seq, length) == 3;
}

// A line is ours when it has the info header with our tag, then a message
// that matches the one its numbers name, whole or cut at the line limit.
bool whole_record(const std::string &line, int threads, int *thread, int *seq, bool *cut) {
    if (line.compare(0, 2, "I[") != 0) return false;
    size_t tag = line.find(kTagField);
    if (tag == std::string::npos) return false;
    size_t at = tag + strlen(kTagField);
    size_t length = 0;
    if (!parse_numbers(line, at, thread, seq, &length)) return false;
    // check indexes its vectors by thread, so the range is settled here.
    if (*thread < 0 || *thread >= threads || *seq < 0) return false;
    std::string expected = message(*thread, *seq, length);
    std::string shown = line.substr(at);
    *cut = shown.size() < expected.size();
    // A shortened message passes only in a line that is exactly full: after a 38-byte header, a
    // 1000-byte message must show 981 bytes. A shorter line lost its tail some other way.
    if (*cut && line.size() != kLineContentMax) return false;
    return expected.compare(0, shown.size(), shown) == 0 && shown.size() <= expected.size();
}

void note_problem(report &r, const std::string &what) {
    if (r.first_problem.empty()) r.first_problem = what.substr(0, 300);
}

}  // namespace

#define NOTICE_HEAD "W\\[\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} tid:\\d{4,}\\] elog  ([1-9]\\d*) "

static bool notice_count(const std::regex &notice, const std::string &line, long *count) {
    std::smatch m;
    // The whole line has to match, so a notice run together with other text ends among check's bad
    // lines.
    if (!std::regex_match(line, m, notice)) return false;
    *count = std::stol(m[1]);
    return true;
}

bool drop_notice(const std::string &line, long *count) {
    static const std::regex notice(NOTICE_HEAD
                                   "lines dropped \\((output queue full|made by a signal handler inside the "
                                   "library's output|output queue full, or made by a signal handler inside "
                                   "the library's output)\\)");
    return notice_count(notice, line, count);
}

bool console_missed_notice(const std::string &line, long *count) {
    static const std::regex notice(NOTICE_HEAD "lines not shown on the console \\(console too slow\\)");
    return notice_count(notice, line, count);
}

std::string message(int thread, int seq, size_t length) {
    std::string text = numbers(thread, seq, length);
    // The numbers take 22 characters at their padded widths; a smaller length adds no payload and
    // does not shorten them.
    for (size_t i = text.size(); i < length; i++) text += payload_byte(thread, seq, i);
    return text;
}

void emit(int thread, int seq, size_t length) {
    std::string text = message(thread, seq, length);
    vqlog_output(ELOG_LVL_INFO, kTag, __FILE__, __func__, __LINE__, "%s", text.c_str());
}

size_t line_size(size_t header, size_t length) {
    // With a 38-byte header, length 60 gives 99 bytes; length 1000 is held to 1019 and gives 1020.
    size_t content = header + length;
    return (content > kLineContentMax ? kLineContentMax : content) + 1;
}

report check(const std::string &text, int threads) {
    report r;
    r.seqs.resize(static_cast<size_t>(threads));
    std::vector<std::set<int>> seen(static_cast<size_t>(threads));
    r.ends_whole = text.empty() || text.back() == '\n';
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        long dropped = 0;
        // Notices leave before lines is counted, so lines plus told_dropped can be compared with
        // the number emitted.
        if (drop_notice(line, &dropped)) {
            r.notices++;
            r.told_dropped += dropped;
            continue;
        }
        if (console_missed_notice(line, &dropped)) {
            r.console_notices++;
            r.console_missed += dropped;
            continue;
        }
        r.lines++;
        int thread = 0, seq = 0;
        bool cut = false;
        if (!whole_record(line, threads, &thread, &seq, &cut)) {
            r.bad++;
            note_problem(r, "bad line: " + line);
            continue;
        }
        if (cut) r.cut++;
        std::vector<int> &order = r.seqs[static_cast<size_t>(thread)];
        // A repeat counts as a duplicate, not also as out of order. Order is judged against the
        // thread's previous line alone: 7, 5, 6 counts once, at 5.
        if (!seen[static_cast<size_t>(thread)].insert(seq).second) {
            r.duplicates++;
            note_problem(r, "duplicate: " + line);
        } else if (!order.empty() && seq < order.back()) {
            r.out_of_order++;
            note_problem(r, "out of order after s=" + std::to_string(order.back()) + ": " + line);
        }
        order.push_back(seq);
    }
    return r;
}

int missing(const report &r, int emitted_per_thread) {
    int lost = 0;
    for (const std::vector<int> &order : r.seqs) {
        // The set removes repeats, so a duplicate cannot hide a loss; a thread without lines
        // counts as having lost them all.
        lost += emitted_per_thread - static_cast<int>(std::set<int>(order.begin(), order.end()).size());
    }
    return lost;
}

// Gaps, repeats and reordering fail; lines missing at a thread's end do not show, and an empty
// thread passes.
bool each_thread_a_prefix(const report &r) {
    for (const std::vector<int> &order : r.seqs) {
        for (size_t i = 0; i < order.size(); i++) {
            if (order[i] != static_cast<int>(i)) return false;
        }
    }
    return true;
}

stdout_capture::stdout_capture(const std::string &path) {
    // Text buffered earlier must reach the old output before the switch.
    fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved_ < 0 || fd < 0 || dup2(fd, STDOUT_FILENO) < 0) abort();
    close(fd);
}

stdout_capture::~stdout_capture() { stop(); }

void stdout_capture::stop() {
    // After an explicit stop the destructor calls this again, and saved_ at -1 makes that call do
    // nothing.
    if (saved_ < 0) return;
    // Flushed before switching back, or buffered text would miss the capture file.
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
}

}  // namespace log_lines

// Reads back everything a run wrote under a log name, rotated files
// included, and compares long texts by their first differing line.
#ifndef LOG_CHAIN_H
#define LOG_CHAIN_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace log_chain {

// The default chain: the sink keeps NAME.0 (newest) to NAME.9 beside NAME.
constexpr int kMaxRotate = 10;

// A file's bytes; nothing when it is not there.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole chain as one text, oldest first: NAME.(max_rotate-1) .. NAME.0,
// then NAME. A file that is not there adds nothing: a run that wrote less
// than the rotation limit reads as NAME alone.
inline std::string read_chain(const std::string &name, int max_rotate = kMaxRotate) {
    std::string text;
    for (int n = max_rotate - 1; n >= 0; n--) text += file_text(name + "." + std::to_string(n));
    return text + file_text(name);
}

// Whether two texts are equal; when not, the message gives their sizes and
// the first line where they differ, not megabytes of both.
inline ::testing::AssertionResult same_text(const std::string &actual, const std::string &expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) at++;
    size_t newline = at == 0 ? std::string::npos : actual.rfind('\n', at - 1);
    size_t start = newline == std::string::npos ? 0 : newline + 1;
    auto line_at = [start](const std::string &text) {
        if (start >= text.size()) return std::string("<end of text>");
        return text.substr(start, std::min<size_t>(text.find('\n', start) - start, 200));
    };
    return ::testing::AssertionFailure()
           << actual.size() << " bytes against " << expected.size() << "; line "
           << 1 + std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(start), '\n')
           << " differs:\n  got:      " << line_at(actual) << "\n  expected: " << line_at(expected);
}

}  // namespace log_chain

#endif

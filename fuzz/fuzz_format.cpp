// Record formatting: any level, tag, source position, format set and colour
// switch, with the message given to a fixed "%s". Every record becomes one
// line of at most 1024 bytes with one line feed, its last byte (after the
// colour reset when colour is on); a level past the last asserts and prints
// nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "elog/elog.h"
#include "elog/elog_async.h"
#include "fake_platform.h"
#include "fuzz_text.h"

namespace {

int assert_reports;

void count_report(const char *, const char *, size_t) { assert_reports++; }

void require(bool ok, const char *what, const std::string &line) {
    if (ok) return;
    fprintf(stderr, "%s: %zu bytes \"%s\"\n", what, line.size(), line.c_str());
    abort();
}

bool ends_with(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    vqlog_init("fuzz.log");
    // Lines go straight to the captured console, on this thread.
    elog_async_enabled(false);
    elog_set_assert_hook(count_report);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    uint8_t level = in.ConsumeIntegralInRange<uint8_t>(0, 7);
    bool colour = in.ConsumeBool();
    size_t fmt = in.ConsumeIntegral<uint16_t>();
    int32_t line_no = in.ConsumeIntegral<int32_t>();
    bool with_file = in.ConsumeBool();
    bool with_func = in.ConsumeBool();
    std::string tag = one_line(in.ConsumeRandomLengthString(1500));
    std::string file = one_line(in.ConsumeRandomLengthString(1500));
    std::string func = one_line(in.ConsumeRandomLengthString(1500));
    std::string message = one_line(in.ConsumeRemainingBytesAsString());

    uint8_t fmt_level = level <= ELOG_LVL_VERBOSE ? level : ELOG_LVL_VERBOSE;
    elog_set_fmt(fmt_level, fmt);
    elog_set_text_color_enabled(colour);
    fake_platform::clear_console();
    assert_reports = 0;
    vqlog_output(level, tag.c_str(), with_file ? file.c_str() : nullptr,
                 with_func ? func.c_str() : nullptr, line_no, "%s", message.c_str());

    std::string out = fake_platform::console();
    if (level > ELOG_LVL_VERBOSE) {
        require(assert_reports == 1 && out.empty(), "bad level not refused", out);
        return 0;
    }
    require(assert_reports == 0, "assert report on a valid record", out);
    require(fake_platform::console_writes() == 1, "not exactly one write", out);
    require(out.size() <= ELOG_LINE_BUF_SIZE, "line over 1024 bytes", out);
    require(memchr(out.data(), '\n', out.size()) == out.data() + out.size() - 1,
            "line feed missing or not last", out);
    if (colour) {
        std::string start = std::string("\x1b[") + level_colors[level];
        require(out.compare(0, start.size(), start) == 0, "colour start missing", out);
        require(ends_with(out, "\x1b[0m\n"), "colour reset missing", out);
        require(out.size() - 5 <= 1019, "content over 1019 bytes", out);
    } else {
        require(out.size() - 1 <= 1019, "content over 1019 bytes", out);
    }
    // With no piece selected the line is the message alone, cut at 1019.
    if (!colour && (fmt & ELOG_FMT_ALL) == 0) {
        std::string shown = std::string(message.c_str()).substr(0, 1019) + "\n";
        require(out == shown, "bare message changed", out);
    }
    return 0;
}

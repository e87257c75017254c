// The message formatter against the C runtime's vsnprintf, byte for byte:
// every conversion, flag, width, precision and length modifier, at every
// capacity from 0 past the text's end; %n, which it never honours; the
// forms it leaves to the runtime; and the cut of records and raw output at
// the end of the line buffer.
#include <gtest/gtest.h>

#include <locale.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "printf_cases.h"
#include "started_core.h"

using namespace printf_cases;

namespace {

// Capacities 0 to one past the text (for a long text: its start, middle
// and end), then the line buffer's.
std::vector<size_t> capacities(int length) {
    size_t last = length < 0 ? 8 : static_cast<size_t>(length) + 1;
    std::vector<size_t> sizes;
    if (last <= 40) {
        for (size_t n = 0; n <= last; n++) sizes.push_back(n);
    } else {
        sizes = {0, 1, 2, last / 2, last - 2, last - 1, last};
    }
    sizes.push_back(ELOG_LINE_BUF_SIZE);
    return sizes;
}

// Every capacity from 0 to one past the text, however long it is.
std::vector<size_t> every_capacity(int length) {
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= static_cast<size_t>(length) + 1; n++) sizes.push_back(n);
    return sizes;
}

// The library's formatter with `format` and the reference with
// `reference_format`, over the same arguments, agree at the capacities that
// `sizes` gives for the text's length.
template <typename... A>
void expect_same_at(std::vector<size_t> (*sizes)(int), const std::string &format,
                    const std::string &reference_format, A... a) {
    int length = reference(nullptr, 0, reference_format.c_str(), a...);
    for (size_t capacity : sizes(length)) {
        outcome mine = run([&](char *b, size_t n) { return ours(b, n, format.c_str(), a...); },
                           capacity);
        outcome theirs = run(
            [&](char *b, size_t n) { return reference(b, n, reference_format.c_str(), a...); },
            capacity);
        if (!(mine == theirs)) {
            ADD_FAILURE() << "\"" << format << "\" at capacity " << capacity << ": ours "
                          << show(mine) << ", reference " << show(theirs);
            return;
        }
    }
}

template <typename... A>
void expect_same_as(const std::string &format, const std::string &reference_format, A... a) {
    expect_same_at(capacities, format, reference_format, a...);
}

template <typename... A>
void expect_same(const std::string &format, A... a) {
    expect_same_as(format, format, a...);
}

template <typename... A>
void expect_same_at_every_cut(const std::string &format, A... a) {
    expect_same_at(every_capacity, format, format, a...);
}

// n bytes of literal text, no two neighbours alike, so that a byte copied
// from the wrong place shows.
std::string literal(size_t n) {
    static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    for (size_t i = 0; i < n; i++) text += chars[(i * 7) % (sizeof chars - 1)];
    return text;
}

// Every combination of the five flags, each width and precision given.
std::vector<std::string> directive_prefixes(const std::vector<std::string> &widths,
                                       const std::vector<std::string> &precisions) {
    const char flags[] = "-+ #0";
    std::vector<std::string> prefixes;
    for (unsigned set = 0; set < 32; set++) {
        std::string flag_text = "%";
        for (unsigned bit = 0; bit < 5; bit++) {
            if (set & (1u << bit)) flag_text += flags[bit];
        }
        for (const std::string &width : widths) {
            for (const std::string &precision : precisions) {
                prefixes.push_back(flag_text + width + precision);
            }
        }
    }
    return prefixes;
}

const std::vector<std::string> INT_WIDTHS = {"", "1", "8", "25"};
const std::vector<std::string> INT_PRECISIONS = {"", ".", ".0", ".1", ".5", ".22"};
const char *const INT_CONVS[] = {"d", "i", "u", "o", "x", "X"};

template <typename T>
void expect_integers_same(const char *length, const std::vector<T> &values) {
    for (const std::string &prefix : directive_prefixes(INT_WIDTHS, INT_PRECISIONS)) {
        for (const char *conv : INT_CONVS) {
            std::string format = "<" + prefix + length + conv + ">";
            for (T value : values) expect_same(format, value);
        }
    }
}

}  // namespace

TEST(Printf, IntegersInEveryLengthFlagWidthAndPrecision) {
    expect_integers_same<int>("", {0, 1, -1, 42, -42, INT_MAX, INT_MIN});
    expect_integers_same<int>("hh", {0, 127, 128, 255, 300, -129, -1});
    expect_integers_same<int>("h", {0, 32767, 32768, 65535, 70000, -32769, -1});
    expect_integers_same<long>("l", {0L, 1L, -1L, LONG_MAX, LONG_MIN});
    expect_integers_same<long long>("ll", {0LL, 1234567890123LL, LLONG_MAX, LLONG_MIN});
    expect_integers_same<size_t>("z", {0, 1, SIZE_MAX, SIZE_MAX / 2});
    expect_integers_same<intmax_t>("j", {0, INTMAX_MAX, INTMAX_MIN});
    expect_integers_same<ptrdiff_t>("t", {0, -5, PTRDIFF_MAX, PTRDIFF_MIN});
}

TEST(Printf, WidthAndPrecisionFromArguments) {
    const int stars[] = {-30, -6, -1, 0, 1, 3, 12, 30};
    for (const char *format : {"[%*d]", "[%-*d]", "[%0*d]", "[%*x]", "[%*s]", "[%*c]", "[%*f]"}) {
        char conv = format[strlen(format) - 2];
        for (int width : stars) {
            if (conv == 's') {
                expect_same(format, width, "abc");
            } else if (conv == 'f') {
                expect_same(format, width, -1.25);
            } else {
                expect_same(format, width, 'q');
            }
        }
    }
    for (int width : stars) {
        for (int precision : stars) {
            expect_same("[%*.*d]", width, precision, -42);
            expect_same("[%0*.*x]", width, precision, 0xbeefu);
            expect_same("[%*.*s]", width, precision, "hello world");
            expect_same("[%*.*e]", width, precision, 31.4159);
            expect_same("[%.*d|%.*u]", precision, 0, precision, 7u);
        }
    }
    // A width of INT_MIN has no magnitude: a failure, as the runtime's
    // (which only finds out after padding two thousand million blanks).
    char buf[16];
    EXPECT_EQ(ours(buf, sizeof buf, "[%*d]", INT_MIN, 5), -1);
}

TEST(Printf, CharactersStringsPercentAndPointers) {
    const std::vector<std::string> widths = {"", "1", "4", "12"};
    const std::vector<std::string> precisions = {"", ".", ".0", ".2", ".5", ".6", ".40"};
    for (const std::string &prefix : directive_prefixes(widths, precisions)) {
        expect_same(prefix + "c|", 'z');
        expect_same(prefix + "c|", 0);
        expect_same(prefix + "c|", 0x1e9);
        for (const char *text : {"", "a", "abc", "a longer piece of text"}) {
            expect_same(prefix + "s|", text);
        }
        expect_same(prefix + "s|", static_cast<const char *>(nullptr));
        for (const void *pointer : {static_cast<const void *>(nullptr),
                                    reinterpret_cast<const void *>(1),
                                    reinterpret_cast<const void *>(0x1234abcd),
                                    reinterpret_cast<const void *>(UINTPTR_MAX)}) {
            expect_same(prefix + "p|", pointer);
        }
    }
    expect_same("%%");
    expect_same("100%% of %d%%", 7);
    expect_same("no conversions at all");
    expect_same("");
}

TEST(Printf, FloatingConversionsWithPrecisions) {
    const double values[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.1, 1.0 / 3, 9.5, 99.95, 1e-5,
                             0.000123456, 123456789.0, 1e15, 1e16, 1e17, 1e22, 1e100, 1e300,
                             -1e-300, DBL_MAX, DBL_MIN, 4.9e-324, HUGE_VAL, -HUGE_VAL, NAN};
    const std::vector<std::string> widths = {"", "1", "14"};
    const std::vector<std::string> precisions = {"", ".", ".0", ".1", ".3", ".17", ".40", ".300"};
    for (const std::string &prefix : directive_prefixes(widths, precisions)) {
        for (const char *conv : {"f", "F", "e", "E", "g", "G", "a", "A", "lf", "lg"}) {
            for (double value : values) expect_same(prefix + conv, value);
        }
    }
}

// A long double follows the platform: where the host's calling convention
// makes it a double, %Lf reads a double, and a real long double gives a
// wrong number but no crash; elsewhere it is a long double.
TEST(Printf, LongDoubleFollowsThePlatform) {
    const double values[] = {0.0, 1.5, -2.25, 1e-5, 123456789.0, 1e300, HUGE_VAL};
    for (const char *conv : {"f", "e", "g", "E", "G", "a"}) {
        for (const std::string &prefix : {std::string("%"), std::string("%+012.3"), std::string("%-9.0")}) {
            for (double value : values) {
                if (plat_long_double_is_double) {
                    expect_same_as(prefix + "L" + conv + "|%d", prefix + conv + "|%d", value, 7);
                    char buf[64];
                    EXPECT_GE(ours(buf, sizeof buf, (prefix + "L" + conv).c_str(),
                                   static_cast<long double>(value)), 0);
                } else {
                    expect_same(prefix + "L" + conv + "|%d", static_cast<long double>(value) / 3, 7);
                }
            }
        }
    }
}

TEST(Printf, PercentNWritesNothingAndTheRestIsFormatted) {
    const char *const lengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
    for (const char *length : lengths) {
        long long target = 0x5a5a5a5a5a5aLL;
        std::string format = std::string("a%d%") + length + "nb%s";
        char buf[32];
        int result = ours(buf, sizeof buf, format.c_str(), 12, &target, "cd");
        EXPECT_EQ(result, 6) << format;
        EXPECT_STREQ(buf, "a12bcd") << format;
        EXPECT_EQ(target, 0x5a5a5a5a5a5aLL) << format;
    }
    // Also where the rest of the text goes to the runtime, after a form this
    // formatter leaves to it, and with '*' before the n.
    const char *format = "%Ld|%n|%d";
    long long target = 0x5a5a5a5a5a5aLL;
    long long reference_target = 0;
    for (size_t capacity : capacities(12)) {
        outcome mine = run([&](char *b, size_t n) { return ours(b, n, format, 5LL, &target, 9); },
                           capacity);
        outcome theirs = run(
            [&](char *b, size_t n) { return reference(b, n, format, 5LL, &reference_target, 9); },
            capacity);
        EXPECT_EQ(show(mine), show(theirs)) << capacity;
    }
    // There a '*' on %n (which C leaves undefined) refuses the text.
    char buf[32];
    EXPECT_EQ(ours(buf, sizeof buf, "%Ld|%*n|%d", 5LL, 3, &target, 9), -1);
    EXPECT_EQ(target, 0x5a5a5a5a5a5aLL);
}

TEST(Printf, FormsLeftToTheRuntime) {
    expect_same("%Ld %Lx", 123456789012LL, 0xabcLL);
    expect_same("%'d", 1234567);
    expect_same("[%5%][%-3%]");
    expect_same("ends in %");
    expect_same("unknown %y here");
    // Known conversions before and after a form left to the runtime: the
    // runtime continues from the argument the formatter stopped at.
    expect_same("%d %s %Ld %s %d", -3, "x", 77LL, "y", 4);
    expect_same("%#.0o|%#.0o|%#o", 0u, 8u, 0u);
    // Arguments named by position, where the runtime knows them.
    expect_same("%2$s %1$s %2$s", "first", "second");
    expect_same("%d then %2$s", 5, "late");
}

/* ---- wide text ------------------------------------------------------------- */

namespace {

const wchar_t CYRILLIC[] = L"\u0416\u0443\u043a";  // three characters, six bytes in UTF-8
const wchar_t CJK[] = L"\u65e5\u672c\u8a9e";       // three characters, nine bytes
const wchar_t PAIR[] = {0xD83D, 0xDE00, 0};          // U+1F600 as a surrogate pair

#define UTF8_CYRILLIC "\xd0\x96\xd1\x83\xd0\xba"
#define UTF8_CJK "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
#define UTF8_PAIR "\xf0\x9f\x98\x80"
#define UTF8_REPLACEMENT "\xef\xbf\xbd"

// What the vsnprintf contract leaves of `text` at `capacity`: its bytes up
// to the capacity, a terminator, and the bytes past it untouched.
outcome cut_text(const std::string &text, size_t capacity) {
    std::string bytes(capacity + PRINTF_CASES_SLACK, '\x5a');
    if (capacity > 0) {
        size_t n = std::min(text.size(), capacity - 1);
        bytes.replace(0, n, text, 0, n);
        bytes[n] = '\0';
    }
    return {static_cast<int>(text.size()), bytes};
}

// The library's formatter gives `expected` at every capacity, cut byte by
// byte wherever the capacity ends.
template <typename... A>
void expect_text(const std::string &expected, const char *format, A... a) {
    for (size_t capacity = 0; capacity <= expected.size() + 1; capacity++) {
        outcome mine = run([&](char *b, size_t n) { return ours(b, n, format, a...); }, capacity);
        if (!(mine == cut_text(expected, capacity))) {
            ADD_FAILURE() << "\"" << format << "\" at capacity " << capacity << ": ours " << show(mine)
                          << ", expected " << show(cut_text(expected, capacity));
            return;
        }
    }
}

wint_t wide(wchar_t ch) { return static_cast<wint_t>(ch); }

}  // namespace

// With the Microsoft letters, w and l make %s and %c wide, h narrow, and %S
// and %C are wide; wide text is written as UTF-8, the precision counting the
// units taken and the width the characters written.
TEST(Printf, MicrosoftLettersWriteWideTextAsUtf8) {
    if (!plat_microsoft_format_letters) GTEST_SKIP() << "the C library's letters here";
    // A wide text followed by more conversions, each read from its own slot.
    expect_text(UTF8_CYRILLIC "|5", "%ls|%d", CYRILLIC, 5);
    expect_text(UTF8_CJK " next|7|" UTF8_CYRILLIC, "%ws %s|%d|%S", CJK, "next", 7, CYRILLIC);
    expect_text("narrow|n2|" UTF8_CJK "|n3", "%hS|%hs|%lS|%s", "narrow", "n2", CJK, "n3");
    expect_text("\xd0\x96\xe6\x97\xa5x|abc|9", "%wc%C%lc|%hc%hC%c|%d", wide(L'\u0416'),
                wide(L'\u65e5'), wide(L'x'), 'a', 'b', 'c', 9);
    expect_text(std::string("\0|", 2), "%lc|", wide(0));
    // Width in characters, precision in units taken.
    expect_text("[  " UTF8_CYRILLIC "][" UTF8_CJK "  ][\xd0\x96\xd1\x83][     \xe6\x97\xa5]"
                "[\xe6\x97\xa5\xe6\x9c\xac  ][ \xd0\x96|\xe6\x97\xa5 ]",
                "[%5ls][%-5ws][%.2S][%6.1ls][%*.*ws][%2C|%-2wc]", CYRILLIC, CJK, CYRILLIC, CJK, -4,
                2, CJK, wide(L'\u0416'), wide(L'\u65e5'));
    // A surrogate pair is one character; a precision that ends inside it
    // takes a lone surrogate.
    expect_text("[" UTF8_PAIR "][  " UTF8_PAIR "][" UTF8_REPLACEMENT "][" UTF8_PAIR "]",
                "[%ls][%3ls][%.1ls][%.2ls]", PAIR, PAIR, PAIR, PAIR);
    const wchar_t pair_past_precision[] = {L'a', 0xD83D, 0xDE00, 0};
    expect_text("a" UTF8_REPLACEMENT "|a" UTF8_PAIR, "%.2ls|%.3ls", pair_past_precision,
                pair_past_precision);
    // Lone surrogates, high or low, in a text or as a character.
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0xDC00, L'c', 0};
    const wchar_t high_at_end[] = {L'z', 0xDBFF, 0};
    const wchar_t low_first[] = {0xDFFF, 0xD83D, 0};
    expect_text("a" UTF8_REPLACEMENT "b" UTF8_REPLACEMENT "c|z" UTF8_REPLACEMENT "|" UTF8_REPLACEMENT
                UTF8_REPLACEMENT "|" UTF8_REPLACEMENT "|" UTF8_REPLACEMENT " |",
                "%ls|%ls|%S|%C|%-2wc|", lone, high_at_end, low_first, wide(0xD800), wide(0xDFFF));
    // Every length of UTF-8 sequence, at the edges.
    const wchar_t edges[] = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xDBFF, 0xDFFF, 0};
    expect_text("\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf", "%ls", edges);
}

// A null text is spelled as the runtime spells a null %s; the Microsoft
// integer lengths read the sizes their C forms read.
TEST(Printf, MicrosoftLettersNullTextsAndIntegerLengths) {
    if (!plat_microsoft_format_letters) GTEST_SKIP() << "the C library's letters here";
    const wchar_t *none = nullptr;
    expect_same_as("[%ls|%ws|%S|%hS|%.3ws|%8S]", "[%s|%s|%s|%s|%.3s|%8s]", none, none, none, none,
                   none, none);
    expect_same_as("%I64d|%I64x|%I32d|%I32u|%Id|%Iu|%#Ix|%-5I32X|", "%lld|%llx|%d|%u|%zd|%zu|%#zx|%-5X|",
                   LLONG_MIN, 0x123456789abcULL, INT_MIN, UINT_MAX, static_cast<ptrdiff_t>(-9),
                   SIZE_MAX, static_cast<size_t>(0xbeef), 0xabcu);
}

// After a form left to the runtime, the rest of the text goes to it with
// each text conversion in C's form, so that every argument is read as what
// it is.
TEST(Printf, MicrosoftLettersAfterAFormLeftToTheRuntime) {
    if (!plat_microsoft_format_letters) GTEST_SKIP() << "the C library's letters here";
    expect_same_as("%5% %ws|%hS|%C|%.2S|%-4wc|%hc|%S|%d", "%5% %ls|%s|%lc|%.2ls|%-4lc|%c|%ls|%d",
                   L"wide", "narrow", wide(L'c'), L"upper", wide(L'w'), 'n', L"last", 42);
    expect_same_as("%Ld %ws %I64d %hs", "%Ld %ls %lld %s", 5LL, L"text", 6LL, "end");
}

// The C library's wide conversions, in its locale: C's, where nothing beyond
// ASCII converts, and a UTF-8 one, where the precision counts bytes and
// never ends inside a character.
TEST(Printf, CLettersLeaveWideTextToTheCLibrary) {
    if (plat_microsoft_format_letters) GTEST_SKIP() << "the Microsoft letters here";
    const wchar_t lone[] = {L'a', 0xD800, 0};
    const wchar_t *none = nullptr;
    for (const char *locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(setlocale(LC_ALL, locale), nullptr);
        expect_same("%lc|%5lc|%-3lc|", wide(L'A'), wide(L'b'), wide(L'c'));
        expect_same("%ls|%8ls|%.2ls|%-6ls|", L"wide", L"text", L"cut", L"left");
        expect_same("%C%S", wide(L'W'), L"ide");
        expect_same("%ls", L"\u00e9t\u00e9");
        expect_same("%ls|%.3ls|%.4ls|%7ls|%-7ls|%d", CYRILLIC, CYRILLIC, CYRILLIC, CYRILLIC,
                    CYRILLIC, 1);
        expect_same("%ls %.5ls %lc%lc", CJK, CJK, wide(L'\u0416'), wide(L'\u65e5'));
        expect_same("%ls|%ls|%.3ls|%d", L"\U0001F600", lone, none, 2);
    }
    setlocale(LC_ALL, "C");
}

// Random formats, flags and arguments, as the fuzz target makes them.
TEST(Printf, RandomFormatsMatchAtRandomCapacities) {
    std::mt19937 rng(20240613);
    auto draw = [&](uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng() % n); };
    generator<decltype(draw)> cases(draw);
    for (int i = 0; i < 100000; i++) {
        random_case c = cases.make(PRINTF_CASES_MAX_ARGS);
        size_t full = static_cast<size_t>(compare(c, 0).reference.result);
        for (size_t capacity : {size_t{0}, size_t{1}, static_cast<size_t>(draw(64)), full,
                                full + 1, size_t{ELOG_LINE_BUF_SIZE}}) {
            comparison r = compare(c, capacity);
            ASSERT_TRUE(r.ours == r.reference)
                << "\"" << c.format << "\" at capacity " << capacity << ": ours " << show(r.ours)
                << ", reference " << show(r.reference);
            ASSERT_TRUE(r.count_untouched) << c.format;
        }
    }
}

// Literal text is found and copied in pieces of several bytes at once, and
// the capacity is checked once per piece: runs of every length up to past
// the longest inline copy, on either side of a conversion, cut everywhere.
TEST(Printf, LiteralRunsOfEveryLengthCutAnywhere) {
    for (size_t n = 0; n <= 72; n++) {
        SCOPED_TRACE(n);
        std::string run = literal(n);
        expect_same_at_every_cut(run);
        expect_same_at_every_cut(run + "%d", 7);
        expect_same_at_every_cut("%d" + run, -7);
        expect_same_at_every_cut(run + "%s" + literal(n / 3 + 1) + "%%" + run, "mid");
    }
    // A '%' at every place of a long run, in whichever eight-byte word.
    std::string text = literal(40);
    for (size_t at = 0; at <= text.size(); at++) {
        expect_same(text.substr(0, at) + "%u" + text.substr(at), 123u);
    }
}

// Decimal digits are written in pairs, in 32 bits where the value fits:
// every count of digits, both sides of 2^32, with and without a width or
// zeros, and the cut inside the number.
TEST(Printf, NumbersOfEveryLengthCutAnywhere) {
    std::vector<unsigned long long> values = {0, UINT32_MAX, UINT32_MAX + 1ULL, ULLONG_MAX};
    for (unsigned long long power = 1; power <= ULLONG_MAX / 10; power *= 10) {
        values.push_back(power - 1);
        values.push_back(power);
        values.push_back(power * 10 - 1);
    }
    for (unsigned long long value : values) {
        SCOPED_TRACE(value);
        for (const char *format : {"[%llu]", "[%lld]", "[%zu]", "[%llx]", "[%llX]", "[%22llu]",
                                   "[%021lld]", "[%3llx]", "[%020llX]"}) {
            expect_same_at_every_cut(format, value);
            expect_same_at_every_cut(format, 0ULL - value);
        }
        for (const char *format : {"[%lu]", "[%ld]", "[%08lu]"}) {
            expect_same_at_every_cut(format, static_cast<unsigned long>(value));
        }
        if (value <= UINT32_MAX) {
            for (const char *format : {"[%u]", "[%d]", "[%i]", "[%x]", "[%X]", "[%12u]", "[%012d]",
                                       "[%1d]", "[%09x]"}) {
                expect_same_at_every_cut(format, static_cast<unsigned>(value));
            }
        }
    }
}

// Strings and characters of every length through the short copies, and a
// width and zeros on the forms without flags.
TEST(Printf, StringsOfEveryLengthCutAnywhere) {
    for (size_t n = 0; n <= 72; n++) {
        SCOPED_TRACE(n);
        std::string text = literal(n);
        expect_same_at_every_cut("<%s>", text.c_str());
        expect_same_at_every_cut("<%40s>", text.c_str());
        expect_same_at_every_cut("<%s%c%s>", text.c_str(), 'q', text.c_str());
    }
    expect_same_at_every_cut("<%5c|%05c|%c>", 'a', 'b', 'c');
    expect_same_at_every_cut("<%05s>", "ab");
    expect_same_at_every_cut("%p %20p %020p|", reinterpret_cast<const void *>(0x7ffd1234beef),
                             static_cast<const void *>(nullptr), reinterpret_cast<const void *>(0xabc));
}

/* ---- the line buffer's end ------------------------------------------------- */

namespace {

using LineBufferEnd = StartedCore;

const std::string INFO_MAIN_HEADER = "I[03-07 14:05:09.042 tid:0078] main  ";

template <typename... A>
std::string formatted(const char *format, A... a) {
    std::string text(4096, '\0');
    int length = reference(&text[0], text.size(), format, a...);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

// A message whose conversions run across the cut keeps the reference's
// bytes up to it, and the line ends after 1019 bytes of content.
TEST_F(LineBufferEnd, RecordsAreCutInsideTheirConversions) {
    const size_t room = 1019 - INFO_MAIN_HEADER.size();
    for (int width = static_cast<int>(room) - 3; width <= static_cast<int>(room) + 3; width++) {
        SCOPED_TRACE(width);
        std::string message = formatted("%*d|%s|%-*.2f|%x", width, -12345, "tail", 9, 3.14159, 0xabcu);
        vqlog_output(ELOG_LVL_INFO, "main", "src/app.c", "run", 42, "%*d|%s|%-*.2f|%x", width,
                     -12345, "tail", 9, 3.14159, 0xabcu);
        EXPECT_EQ(take_console(), (INFO_MAIN_HEADER + message).substr(0, 1019) + "\n");
    }
}

// A wide text at the line's end is cut at the byte limit, inside a
// character where the limit falls there. The compiler checks the format by
// C's letters, which have no w.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST_F(LineBufferEnd, WideTextInARecordIsCutAtTheByteLimit) {
    if (!plat_microsoft_format_letters) GTEST_SKIP() << "the C library's letters here";
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%ls %ws %C!", CYRILLIC, CJK,
                 wide(0xD800));
    EXPECT_EQ(take_console(), INFO_MAIN_HEADER + UTF8_CYRILLIC " " UTF8_CJK " " UTF8_REPLACEMENT "!\n");
    const size_t room = 1019 - INFO_MAIN_HEADER.size();
    for (size_t pad = room - 10; pad <= room; pad++) {
        SCOPED_TRACE(pad);
        vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "%*s%ls%ws", static_cast<int>(pad),
                     "", CYRILLIC, CJK);
        std::string line = INFO_MAIN_HEADER + std::string(pad, ' ') + UTF8_CYRILLIC UTF8_CJK;
        EXPECT_EQ(take_console(), line.substr(0, 1019) + "\n");
    }
}
#pragma GCC diagnostic pop

TEST_F(LineBufferEnd, RawOutputKeepsTheFirst1023Bytes) {
    for (int width = 1019; width <= 1026; width++) {
        SCOPED_TRACE(width);
        std::string text = formatted("%0*lld!", width, LLONG_MIN);
        elog_raw_output("%0*lld!", width, LLONG_MIN);
        EXPECT_EQ(take_console(), text.substr(0, 1023));
    }
}

TEST_F(LineBufferEnd, PercentNInARecordWritesNothing) {
    int target = 77;
    vqlog_output(ELOG_LVL_INFO, "main", nullptr, nullptr, -1, "a%nb %d", &target, 5);
    EXPECT_EQ(take_console(), INFO_MAIN_HEADER + "ab 5\n");
    EXPECT_EQ(target, 77);
}

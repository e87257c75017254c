// Random printf formats with matching arguments, and their comparison: the
// library's formatter against the C runtime's vsnprintf, byte for byte, at a
// given capacity. Shared by the formatter's table test and its fuzz target.
#ifndef PRINTF_CASES_H
#define PRINTF_CASES_H

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "elog/elog_printf.h"
#include "platform/platform.h"

namespace printf_cases {

using formatter = int (*)(char *, size_t, const char *, va_list);

inline int format_with(formatter f, char *buf, size_t capacity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = f(buf, capacity, format, args);
    va_end(args);
    return result;
}

// The library's formatter, and the C runtime's.
template <typename... A>
int ours(char *buf, size_t capacity, const char *format, A... a) {
    return format_with(elog_vsnprintf, buf, capacity, format, a...);
}

template <typename... A>
int reference(char *buf, size_t capacity, const char *format, A... a) {
    return format_with(vsnprintf, buf, capacity, format, a...);
}

// What a call left: its result and the whole buffer, bytes past the
// capacity included (they must stay as they were).
struct outcome {
    int result;
    std::string bytes;
    bool operator==(const outcome &other) const {
        // After a failure the buffer's content is unspecified.
        return result == other.result && (result < 0 || bytes == other.bytes);
    }
};

#define PRINTF_CASES_SLACK 16

template <typename F>
outcome run(F call, size_t capacity) {
    std::string buf(capacity + PRINTF_CASES_SLACK, '\x5a');
    int result = call(buf.empty() ? nullptr : &buf[0], capacity);
    return {result, buf};
}

// A view of an outcome for failure messages.
inline std::string show(const outcome &o) {
    std::string text = std::to_string(o.result) + " \"";
    for (unsigned char c : o.bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text + "\"";
}

/* ---- random cases --------------------------------------------------------- */

// The C types the arguments are passed as.
enum arg_kind { ARG_INT, ARG_LONG, ARG_LLONG, ARG_DOUBLE, ARG_LDOUBLE, ARG_TEXT, ARG_WTEXT,
                ARG_POINTER, ARG_COUNT_TARGET };

struct arg {
    arg_kind kind;
    long long integer = 0;
    double real = 0;
    long double long_real = 0;
    const void *pointer = nullptr;
    uint32_t garbage = 0x9e3779b9;
};

// One case: the format for the library's formatter, the one for the
// reference (the same, except where long double is a double: there the
// reference gets the conversion without L, and both get a double), and the
// arguments.
struct random_case {
    std::string format;
    std::string reference_format;
    std::vector<arg> args;
};

inline const char *const texts[] = {"", "a", "abc", "hello world", "0123456789abcdefghij",
                                    "tab\there", "a text of more than thirty-two bytes, copied whole",
                                    nullptr};
inline const wchar_t *const wide_texts[] = {L"", L"w", L"wide text", nullptr};
inline const long long integers[] = {0, 1, -1, 7, 42, -42, 127, 128, 255, 256, -129, 32767,
                                     32768, 65535, 65536, -32769, 1000000, INT_MAX, INT_MIN,
                                     (long long)UINT_MAX, LLONG_MAX, LLONG_MIN, 0x1234abcd};
inline const double reals[] = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.1, 1.0 / 3, 100.0, 1e-5, 1e-7,
                               123456789.0, 9.5, 99.95, 0.000123456, 1e15, 1e16, 1e17, 1e22,
                               1e300, -1e-300, DBL_MAX, DBL_MIN, 4.9e-324, 1e100, 65536.0,
                               HUGE_VAL, -HUGE_VAL, NAN, -NAN};

// Draws from a source of random numbers: `draw(n)` gives 0 to n - 1.
template <typename Draw>
class generator {
public:
    explicit generator(Draw &draw) : draw_(draw) {}

    random_case make(size_t max_args) {
        random_case c;
        size_t directives = 1 + draw_(4);
        for (size_t i = 0; i < directives; i++) {
            literal(c);
            directive(c, max_args);
        }
        literal(c);
        return c;
    }

private:
    Draw &draw_;

    template <typename T, size_t N>
    T pick(const T (&table)[N]) {
        return table[draw_(N)];
    }

    // Mostly short runs, as between conversions, and now and then a long one.
    void literal(random_case &c) {
        static const char chars[] = "ab xyz=:,.-[]";
        size_t n = draw_(8) == 0 ? draw_(48) : draw_(4);
        for (size_t i = 0; i < n; i++) {
            char ch = chars[draw_(sizeof chars - 1)];
            c.format += ch;
            c.reference_format += ch;
        }
    }

    void add(random_case &c, const std::string &both) {
        c.format += both;
        c.reference_format += both;
    }

    long long integer() {
        return draw_(4) == 0 ? static_cast<long long>(draw_(1u << 31)) * (draw_(2) ? 1 : -1)
                             : pick(integers);
    }

    double real() {
        if (draw_(4) != 0) return pick(reals);
        double scale = pow(10.0, static_cast<int>(draw_(40)) - 20);
        return (static_cast<double>(draw_(1u << 30)) / (1u << 20)) * scale * (draw_(2) ? 1 : -1);
    }

    // Width and precision, as digits or from '*' arguments.
    void width_and_precision(random_case &c, std::vector<arg> &stars, bool long_precision) {
        switch (draw_(4)) {
            case 0: add(c, std::to_string(1 + draw_(30))); break;
            case 1:
                add(c, "*");
                stars.push_back({ARG_INT, static_cast<long long>(draw_(61)) - 30, 0, 0, nullptr});
                break;
            default: break;
        }
        switch (draw_(5)) {
            case 0: add(c, "."); break;
            case 1:
                add(c, "." + std::to_string(long_precision && draw_(4) == 0 ? draw_(400)
                                                                            : draw_(20)));
                break;
            case 2:
                add(c, ".*");
                stars.push_back({ARG_INT, static_cast<long long>(draw_(31)) - 5, 0, 0, nullptr});
                break;
            default: break;
        }
    }

    void directive(random_case &c, size_t max_args) {
        static const char *const flags = "-+ #0";
        static const char *const int_convs[] = {"d", "i", "u", "o", "x", "X"};
        static const char *const float_convs[] = {"f", "F", "e", "E", "g", "G", "a", "A"};

        if (draw_(12) == 0 || c.args.size() + 3 > max_args) {
            add(c, draw_(8) == 0 ? "%5%" : "%%");
            return;
        }
        add(c, "%");
        size_t nflags = draw_(4);
        for (size_t i = 0; i < nflags; i++) add(c, std::string(1, flags[draw_(5)]));
        std::vector<arg> stars;
        unsigned kind = draw_(16);
        unsigned rare_kind = draw_(6);
        // A width or precision on %n is undefined.
        if (kind != 11 || rare_kind != 0) width_and_precision(c, stars, kind >= 12);
        c.args.insert(c.args.end(), stars.begin(), stars.end());

        if (kind < 7) {
            length_form length = int_length();
            const char *conv = pick(int_convs);
            c.format += length.form + std::string(conv);
            c.reference_format += length.reference + std::string(conv);
            std::string reference = length.reference;
            arg_kind type = reference == "l" ? ARG_LONG
                            : reference.empty() || reference[0] == 'h' ? ARG_INT : ARG_LLONG;
            c.args.push_back({type, integer(), 0, 0, nullptr});
        } else if (kind == 7) {
            add(c, "c");
            c.args.push_back({ARG_INT, static_cast<long long>(' ' + draw_(95)), 0, 0, nullptr});
        } else if (kind < 10) {
            add(c, "s");
            c.args.push_back({ARG_TEXT, 0, 0, 0, pick(texts)});
        } else if (kind == 10) {
            add(c, "p");
            const void *pointers[] = {nullptr, &c, reinterpret_cast<const void *>(0x1234abcd)};
            c.args.push_back({ARG_POINTER, 0, 0, 0, pick(pointers)});
        } else if (kind == 11) {
            rare(c, rare_kind);
        } else {
            floating(c, pick(float_convs));
        }
    }

    // A length of a form, and the one the reference gets for it.
    struct length_form {
        const char *form;
        const char *reference;
    };

    // An integer length: C's, or now and then a Microsoft one where hosts
    // use those letters, which the reference gets in C's form.
    length_form int_length() {
        static const char *const lengths[] = {"", "", "", "hh", "h", "l", "ll", "z", "j", "t"};
        static const length_form microsoft[] = {{"I64", "ll"}, {"I32", ""}, {"I", "z"}};
        if (plat_microsoft_format_letters && draw_(6) == 0) return pick(microsoft);
        const char *length = pick(lengths);
        return {length, length};
    }

    // A wide or narrow character or text: the form, the C form the
    // reference gets, and the argument's kind (narrow forms take the
    // generator's texts and letters, wide ones the wide texts).
    struct text_form {
        const char *form;
        const char *reference;
        bool wide;
        bool character;
    };

    void text(random_case &c) {
        static const text_form c_forms[] = {{"lc", "lc", true, true}, {"ls", "ls", true, false},
                                            {"C", "C", true, true},   {"S", "S", true, false}};
        static const text_form microsoft_forms[] = {
            {"lc", "lc", true, true},  {"wc", "lc", true, true},   {"C", "lc", true, true},
            {"lC", "lc", true, true},  {"wC", "lc", true, true},   {"hc", "c", false, true},
            {"hC", "c", false, true},  {"ls", "ls", true, false},  {"ws", "ls", true, false},
            {"S", "ls", true, false},  {"lS", "ls", true, false},  {"wS", "ls", true, false},
            {"hs", "s", false, false}, {"hS", "s", false, false}};
        text_form form = plat_microsoft_format_letters ? pick(microsoft_forms) : pick(c_forms);
        c.format += form.form;
        c.reference_format += form.reference;
        if (form.character) {
            c.args.push_back({ARG_INT, static_cast<long long>('A' + draw_(58)), 0, 0, nullptr});
        } else if (form.wide) {
            c.args.push_back({ARG_WTEXT, 0, 0, 0, pick(wide_texts)});
        } else {
            c.args.push_back({ARG_TEXT, 0, 0, 0, pick(texts)});
        }
    }

    void floating(random_case &c, const char *conv) {
        double value = real();
        switch (draw_(4)) {
            case 0:
                c.format += std::string("L") + conv;
                if (plat_long_double_is_double) {
                    c.reference_format += conv;
                    c.args.push_back({ARG_DOUBLE, 0, value, 0, nullptr});
                } else {
                    c.reference_format += std::string("L") + conv;
                    c.args.push_back({ARG_LDOUBLE, 0, 0, static_cast<long double>(value) / 3, nullptr});
                }
                break;
            case 1:
                add(c, std::string("l") + conv);
                c.args.push_back({ARG_DOUBLE, 0, value, 0, nullptr});
                break;
            default:
                add(c, conv);
                c.args.push_back({ARG_DOUBLE, 0, value, 0, nullptr});
        }
    }

    // %n, wide characters and strings, and forms this formatter leaves to the
    // runtime.
    void rare(random_case &c, unsigned which) {
        static const char *const count_lengths[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
        switch (which) {
            case 0:
                add(c, std::string(pick(count_lengths)) + "n");
                c.args.push_back({ARG_COUNT_TARGET, 0, 0, 0, nullptr});
                break;
            case 1: case 2:
                text(c);
                break;
            case 3:
                add(c, draw_(2) ? "Ld" : "Lx");
                c.args.push_back({ARG_LLONG, integer(), 0, 0, nullptr});
                break;
            case 4:
                add(c, draw_(2) ? "Li" : "Lu");
                c.args.push_back({ARG_LLONG, integer(), 0, 0, nullptr});
                break;
            default:
                text(c);
        }
    }
};

/* ---- comparison ---------------------------------------------------------- */

// The most arguments a random case has.
#define PRINTF_CASES_MAX_ARGS 5

// Where each side's %n would write: the library's must stay untouched.
struct count_targets {
    long long ours = 0x5a5a5a5a;
    long long reference = 0;
};

struct comparison {
    outcome ours;
    outcome reference;
    bool count_untouched;
};

// An integer-class argument as the 8-byte slot it occupies in a variadic
// call: an int (or a 4-byte long) gets random upper bits, which a formatter
// that reads the wrong size shows.
inline long long slot(const arg &x, bool for_ours, count_targets &targets) {
    switch (x.kind) {
        case ARG_INT:
            return static_cast<long long>((static_cast<uint64_t>(x.garbage) << 32) |
                                          static_cast<uint32_t>(x.integer));
        case ARG_LONG:
            return sizeof(long) < sizeof(long long) ? slot({ARG_INT, x.integer}, for_ours, targets)
                                                    : x.integer;
        case ARG_COUNT_TARGET:
            return reinterpret_cast<intptr_t>(for_ours ? &targets.ours : &targets.reference);
        case ARG_TEXT: case ARG_WTEXT: case ARG_POINTER:
            return reinterpret_cast<intptr_t>(x.pointer);
        default:
            return x.integer;
    }
}

// Passes the case's arguments to `done(args...)`: integers and pointers as
// their slots, floating values as themselves; `for_ours` chooses the %n
// target.
template <size_t Max, typename Done, typename... A>
void with_args(const random_case &c, size_t i, bool for_ours, count_targets &targets, Done &done,
               A... a) {
    if constexpr (sizeof...(A) < Max) {
        if (i < c.args.size()) {
            const arg &x = c.args[i];
            if (x.kind == ARG_DOUBLE) {
                return with_args<Max>(c, i + 1, for_ours, targets, done, a..., x.real);
            }
            if (x.kind == ARG_LDOUBLE) {
                return with_args<Max>(c, i + 1, for_ours, targets, done, a..., x.long_real);
            }
            return with_args<Max>(c, i + 1, for_ours, targets, done, a..., slot(x, for_ours, targets));
        }
    }
    done(a...);
}

// Both formatters over the case at `capacity`.
inline comparison compare(const random_case &c, size_t capacity) {
    comparison result;
    count_targets targets;
    auto call_ours = [&](auto... a) {
        result.ours = run([&](char *b, size_t n) { return ours(b, n, c.format.c_str(), a...); },
                          capacity);
    };
    auto call_reference = [&](auto... a) {
        result.reference = run(
            [&](char *b, size_t n) { return reference(b, n, c.reference_format.c_str(), a...); },
            capacity);
    };
    with_args<PRINTF_CASES_MAX_ARGS>(c, 0, true, targets, call_ours);
    with_args<PRINTF_CASES_MAX_ARGS>(c, 0, false, targets, call_reference);
    result.count_untouched = targets.ours == 0x5a5a5a5a;
    return result;
}

}  // namespace printf_cases

#endif

// The message formatter. The conversions that log messages use (integers,
// characters, strings, pointers and the usual floating forms) are written
// here; whatever C leaves to the runtime, and every form not known here, is
// handed to the C runtime's own formatter, so that the bytes never differ
// from its vsnprintf. %n is never honoured: its pointer is read and nothing
// is written through it. Where hosts use the Microsoft runtime's letters,
// those are read here, and wide text is written here as UTF-8.
#include "elog_printf.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <charconv>
#include <type_traits>

#include "platform/platform.h"

namespace {

// The lean path's helpers are inlined into it, so that the compiler can drop
// what does not apply to the forms it takes.
#define INLINE [[gnu::always_inline]] inline

// Longest floating text written here: beyond it the runtime formats.
#define FLOAT_TEXT_SIZE 128
// Room for a format handed to the runtime once its %n have been replaced.
#define RUNTIME_FORMAT_SIZE 1024

/* ---- output -------------------------------------------------------------- */

// The caller's buffer: bytes go in while they fit in the `room` before the
// terminator, and `len` counts every byte of the whole text.
struct sink {
    char *buf;
    size_t capacity;
    size_t room;
    size_t len;
};

sink make_sink(char *buf, size_t capacity) {
    return {buf, capacity, capacity > 0 ? capacity - 1 : 0, 0};
}

// Longer pieces than this go to memcpy; shorter ones are moved inline, where
// a library call would cost more than the copy.
#define SHORT_PIECE 32

// n bytes in a few fixed-size moves (which overlap where n is not a multiple
// of their size).
INLINE void copy_bytes(char *dst, const char *src, size_t n) {
    if (n > SHORT_PIECE) {
        memcpy(dst, src, n);
    } else if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) memcpy(dst + i, src + i, 8);
        memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        memcpy(dst, src, 4);
        memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// How many of n more bytes fit.
size_t fitting(const sink &out, size_t n) {
    if (out.len >= out.room) return 0;
    return n < out.room - out.len ? n : out.room - out.len;
}

// The part of a piece that still fits, once the piece reaches the end.
[[gnu::noinline]] void put_cut(const sink &out, const char *text, size_t n) {
    size_t k = fitting(out, n);
    if (k > 0) memcpy(out.buf + out.len, text, k);
}

// One capacity check per piece: the whole piece fits, or it is cut.
INLINE void put(sink &out, const char *text, size_t n) {
    if (out.len + n <= out.room) {
        copy_bytes(out.buf + out.len, text, n);
    } else {
        put_cut(out, text, n);
    }
    out.len += n;
}

INLINE void fill(sink &out, char c, size_t n) {
    if (n == 0) return;
    size_t k = fitting(out, n);
    if (k > 0) memset(out.buf + out.len, c, k);
    out.len += n;
}

// Where the runtime continues the text: at the current end, or with no room
// left but the terminator's.
void runtime_place(const sink &out, char **dst, size_t *capacity) {
    if (out.len < out.room) {
        *dst = out.buf + out.len;
        *capacity = out.capacity - out.len;
    } else {
        *dst = out.capacity > 0 ? out.buf + out.room : out.buf;
        *capacity = out.capacity > 0 ? 1 : 0;
    }
}

// Ends the text with its terminator; a length past INT_MAX is a failure, as
// the runtime reports it.
int finish(sink &out) {
    if (out.capacity > 0) out.buf[out.len < out.room ? out.len : out.room] = '\0';
    return out.len > INT_MAX ? -1 : static_cast<int>(out.len);
}

int fail(sink &out) {
    finish(out);
    return -1;
}

/* ---- the format's literal text --------------------------------------------- */

// The first '%' in [p, end), or end: eight bytes at a time, each word tested
// for a byte equal to '%' with the carry trick (a byte of x ^ '%' is zero).
const char *find_percent(const char *p, const char *end) {
    const uint64_t ones = 0x0101010101010101ULL;
    const uint64_t percents = ones * '%';
    for (; end - p >= 8; p += 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        uint64_t x = word ^ percents;
        if (((x - ones) & ~x & (ones << 7)) != 0) break;
    }
    while (p < end && *p != '%') p++;
    return p;
}

/* ---- directives ------------------------------------------------------------ */

// LEN_W and the LEN_I forms only where hosts use the Microsoft letters.
enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_Z, LEN_J, LEN_T, LEN_BIG_L, LEN_W,
                  LEN_I32, LEN_I64, LEN_I };

struct conversion {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    bool width_star = false, precision_star = false;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    // The '*' arguments as given, and whether the field is left-aligned
    // ('-', or a negative width from '*').
    int width_arg = 0, precision_arg = 0;
    bool left = false;
    length_mod length = LEN_NONE;
    char conv = '\0';
};

enum directive_kind { DIRECTIVE_KNOWN, DIRECTIVE_UNKNOWN, DIRECTIVE_POSITIONAL };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number; false when it exceeds INT_MAX.
bool read_number(const char *&p, int *value) {
    long long number = 0;
    for (; is_digit(*p); p++) {
        number = number * 10 + (*p - '0');
        if (number > INT_MAX) return false;
    }
    *value = static_cast<int>(number);
    return true;
}

// Digits followed by '$' name an argument by its position.
bool at_position(const char *p) {
    while (is_digit(*p)) p++;
    return *p == '$';
}

void read_flags(const char *&p, conversion &c) {
    for (;; p++) {
        switch (*p) {
            case '-': c.minus = true; break;
            case '+': c.plus = true; break;
            case ' ': c.space = true; break;
            case '#': c.hash = true; break;
            case '0': c.zero = true; break;
            default: return;
        }
    }
}

// The Microsoft letters: w, and I32, I64 or I alone.
length_mod read_microsoft_length(const char *&p) {
    switch (*p) {
        case 'w': return p++, LEN_W;
        case 'I':
            if (p[1] == '3' && p[2] == '2') return p += 3, LEN_I32;
            if (p[1] == '6' && p[2] == '4') return p += 3, LEN_I64;
            return p++, LEN_I;
        default: return LEN_NONE;
    }
}

length_mod read_length(const char *&p) {
    switch (*p) {
        case 'h': return *++p == 'h' ? (p++, LEN_HH) : LEN_H;
        case 'l': return *++p == 'l' ? (p++, LEN_LL) : LEN_L;
        case 'z': return p++, LEN_Z;
        case 'j': return p++, LEN_J;
        case 't': return p++, LEN_T;
        case 'L': return p++, LEN_BIG_L;
        default: return plat_microsoft_format_letters ? read_microsoft_length(p) : LEN_NONE;
    }
}

bool is_float_conv(char conv) { return conv != '\0' && strchr("fFeEgGaA", conv) != nullptr; }

// The lengths of text conversions: l, or none, and with the Microsoft
// letters h and w as well.
bool is_text_length(length_mod length) {
    if (length == LEN_NONE || length == LEN_L) return true;
    return plat_microsoft_format_letters && (length == LEN_H || length == LEN_W);
}

// The length modifiers each conversion takes.
bool length_fits(char conv, length_mod length) {
    switch (conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'n':
            return length != LEN_BIG_L && length != LEN_W;
        case 'c': case 's':
            return is_text_length(length);
        case 'C': case 'S':
            return plat_microsoft_format_letters && is_text_length(length);
        case 'p':
            return length == LEN_NONE;
        default:
            return is_float_conv(conv) &&
                   (length == LEN_NONE || length == LEN_L || length == LEN_BIG_L);
    }
}

// Reads the directive after '%'; `p` ends past its conversion character.
directive_kind parse_directive(const char *&p, conversion &c) {
    if (at_position(p)) return DIRECTIVE_POSITIONAL;
    read_flags(p, c);
    if (*p == '*') {
        if (at_position(++p)) return DIRECTIVE_POSITIONAL;
        c.width_star = true;
    } else if (is_digit(*p) && !read_number(p, &c.width)) {
        return DIRECTIVE_UNKNOWN;
    }
    if (*p == '.') {
        c.precision = 0;
        if (*++p == '*') {
            if (at_position(++p)) return DIRECTIVE_POSITIONAL;
            c.precision_star = true;
        } else if (!read_number(p, &c.precision)) {
            return DIRECTIVE_UNKNOWN;
        }
    }
    c.length = read_length(p);
    c.conv = *p;
    if (c.conv == '%') {
        // Only the plain form: what the runtime makes of flags on %% is its own.
        bool plain = !c.minus && !c.plus && !c.space && !c.hash && !c.zero && c.width < 0 &&
                     !c.width_star && c.precision < 0 && c.length == LEN_NONE;
        if (!plain) return DIRECTIVE_UNKNOWN;
    } else if (!length_fits(c.conv, c.length)) {
        return DIRECTIVE_UNKNOWN;
    }
    p++;
    return DIRECTIVE_KNOWN;
}

/* ---- arguments ------------------------------------------------------------ */

// The argument list, wrapped so that helpers can advance it by reference.
struct cursor {
    va_list ap;
};

// The type a variadic argument arrives as, after the default promotions.
template <typename T>
using promoted_t = std::conditional_t<(sizeof(T) < sizeof(int)), int, T>;

template <typename T>
T next(cursor &args) {
    return static_cast<T>(va_arg(args.ap, promoted_t<T>));
}

// A negative width from '*' left-aligns the field with its magnitude, and a
// negative precision from '*' is none. False for a width that has no
// magnitude (INT_MIN), which the runtime refuses too.
INLINE bool read_stars(cursor &args, conversion &c) {
    c.left = c.minus;
    if (c.width_star) {
        c.width_arg = next<int>(args);
        if (c.width_arg == INT_MIN) return false;
        c.left = c.left || c.width_arg < 0;
        c.width = c.width_arg < 0 ? -c.width_arg : c.width_arg;
    }
    if (c.precision_star) {
        c.precision_arg = next<int>(args);
        c.precision = c.precision_arg < 0 ? -1 : c.precision_arg;
    }
    return true;
}

INLINE long long next_signed(cursor &args, length_mod length) {
    switch (length) {
        case LEN_HH: return static_cast<signed char>(next<int>(args));
        case LEN_H: return static_cast<short>(next<int>(args));
        case LEN_L: return next<long>(args);
        case LEN_LL: return next<long long>(args);
        case LEN_Z: return next<std::make_signed_t<size_t>>(args);
        case LEN_J: return next<intmax_t>(args);
        case LEN_T: case LEN_I: return next<ptrdiff_t>(args);
        case LEN_I32: return next<int32_t>(args);
        case LEN_I64: return next<int64_t>(args);
        default: return next<int>(args);
    }
}

INLINE unsigned long long next_unsigned(cursor &args, length_mod length) {
    switch (length) {
        case LEN_HH: return static_cast<unsigned char>(next<unsigned>(args));
        case LEN_H: return static_cast<unsigned short>(next<unsigned>(args));
        case LEN_L: return next<unsigned long>(args);
        case LEN_LL: return next<unsigned long long>(args);
        case LEN_Z: return next<size_t>(args);
        case LEN_J: return next<uintmax_t>(args);
        case LEN_T: return next<std::make_unsigned_t<ptrdiff_t>>(args);
        case LEN_I: return next<size_t>(args);
        case LEN_I32: return next<uint32_t>(args);
        case LEN_I64: return next<uint64_t>(args);
        default: return next<unsigned>(args);
    }
}

/* ---- fields --------------------------------------------------------------- */

// A field: `text` holds the sign or prefix and then the body, `len` bytes
// in all; `zeros` leading zeros go between the two. The field is padded to
// the width with blanks (before, or after with '-') or, with `zero_pad`,
// with more zeros after the prefix. With no zeros it goes out in one piece.
struct field {
    const char *text;
    size_t len;
    size_t prefix_len;
    size_t zeros;
    bool zero_pad;
};

INLINE void put_field(sink &out, const conversion &c, const field &f) {
    size_t total = f.len + f.zeros;
    size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    size_t pad = width > total ? width - total : 0;
    bool zeros_pad = f.zero_pad && !c.left;
    if (!c.left && !zeros_pad) fill(out, ' ', pad);
    size_t zeros = f.zeros + (zeros_pad ? pad : 0);
    if (zeros == 0) {
        put(out, f.text, f.len);
    } else {
        put(out, f.text, f.prefix_len);
        fill(out, '0', zeros);
        put(out, f.text + f.prefix_len, f.len - f.prefix_len);
    }
    if (c.left) fill(out, ' ', pad);
}

const char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits backwards from `end`, two at a time; in 32 bits while the
// value fits, where dividing is cheaper.
template <typename U>
char *write_decimal(char *end, U value) {
    char *p = end;
    while (value >= 100) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        memcpy(p, DIGIT_PAIRS + 2 * value, 2);
    } else {
        *--p = static_cast<char>('0' + value);
    }
    return p;
}

// The digits of `value` in the base of `conv`, written backwards from `end`.
INLINE char *write_digits(char *end, unsigned long long value, char conv) {
    const char *set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char *p = end;
    switch (conv) {
        case 'o':
            do *--p = set[value & 7]; while ((value >>= 3) != 0);
            return p;
        case 'x': case 'X': case 'p':
            do *--p = set[value & 15]; while ((value >>= 4) != 0);
            return p;
        default:
            if (value <= UINT32_MAX) return write_decimal(p, static_cast<uint32_t>(value));
            return write_decimal(p, value);
    }
}

// The sign of a signed or pointer conversion, where one is shown.
size_t sign_of(const conversion &c, bool negative, char *sign) {
    if (negative) *sign = '-';
    else if (c.plus) *sign = '+';
    else if (c.space) *sign = ' ';
    else return 0;
    return 1;
}

// d i u o x X, and p as %#lx: precision gives the fewest digits (none for
// a zero at precision 0), and it turns the '0' flag off.
INLINE void put_integer(sink &out, const conversion &c, unsigned long long magnitude, bool negative) {
    char text[3 + 22];  // sign and "0x", or 22 octal digits of 2^64 - 1
    char *end = text + sizeof text;
    char *body = magnitude == 0 && c.precision == 0 ? end : write_digits(end, magnitude, c.conv);
    size_t body_len = static_cast<size_t>(end - body);
    size_t precision = c.precision > 0 ? static_cast<size_t>(c.precision) : 0;
    size_t zeros = precision > body_len ? precision - body_len : 0;
    // '#' with o makes the first digit a zero.
    if (c.conv == 'o' && c.hash && zeros == 0 && (body_len == 0 || *body != '0')) zeros = 1;

    // The prefix, backwards in front of the digits.
    char *start = body;
    if ((c.conv == 'p' || (c.hash && (c.conv == 'x' || c.conv == 'X'))) && magnitude != 0) {
        *--start = c.conv == 'X' ? 'X' : 'x';
        *--start = '0';
    }
    if (c.conv == 'd' || c.conv == 'i' || c.conv == 'p') start -= sign_of(c, negative, start - 1);
    put_field(out, c, {start, static_cast<size_t>(end - start), static_cast<size_t>(body - start),
                       zeros, c.zero && c.precision < 0});
}

INLINE void put_text(sink &out, const conversion &c, const char *text, size_t len) {
    put_field(out, c, {text, len, 0, 0, false});
}

// f F e E through std::to_chars, which gives printf's digits; false for
// what it does not cover (the '#' forms, %g, hexadecimal, infinities and
// NaNs, whose spelling is the runtime's, and texts too long for here).
bool put_float(sink &out, const conversion &c, double value) {
    if (c.hash || c.conv == 'a' || c.conv == 'A' || !isfinite(value)) return false;
    // Runtimes differ on the padding of %g once it has dropped zeros.
    if (c.conv == 'g' || c.conv == 'G') return false;
    std::chars_format form = c.conv == 'f' || c.conv == 'F' ? std::chars_format::fixed
                                                            : std::chars_format::scientific;
    // The sign goes in front of the digits.
    char text[1 + FLOAT_TEXT_SIZE];
    char *digits = text + 1;
    std::to_chars_result r = std::to_chars(digits, digits + FLOAT_TEXT_SIZE, fabs(value), form,
                                           c.precision < 0 ? 6 : c.precision);
    if (r.ec != std::errc()) return false;
    if (c.conv == 'E') {
        for (char *p = digits; p < r.ptr; p++) {
            if (*p == 'e') *p = 'E';
        }
    }
    size_t sign_len = sign_of(c, signbit(value) != 0, text);
    const char *start = digits - sign_len;
    put_field(out, c, {start, static_cast<size_t>(r.ptr - start), sign_len, 0, c.zero});
    return true;
}

/* ---- the runtime ------------------------------------------------------------ */

// Digits of a width or precision given in the format.
char *put_number(char *p, int value) {
    char digits[12];
    char *end = digits + sizeof digits;
    char *first = write_digits(end, static_cast<unsigned>(value), 'u');
    while (first < end) *p++ = *first++;
    return p;
}

// The directive again, its width and precision in the form they had
// (runtimes treat a '*' width and a written one differently); `length` is
// the modifier the argument is passed with.
void rebuild_directive(char *directive, const conversion &c, const char *length) {
    char *p = directive;
    *p++ = '%';
    if (c.minus) *p++ = '-';
    if (c.plus) *p++ = '+';
    if (c.space) *p++ = ' ';
    if (c.hash) *p++ = '#';
    if (c.zero) *p++ = '0';
    if (c.width_star) {
        *p++ = '*';
    } else if (c.width >= 0) {
        p = put_number(p, c.width);
    }
    if (c.precision_star) {
        *p++ = '.';
        *p++ = '*';
    } else if (c.precision >= 0) {
        *p++ = '.';
        p = put_number(p, c.precision);
    }
    while (*length != '\0') *p++ = *length++;
    *p++ = c.conv;
    *p = '\0';
}

// One conversion formatted by the runtime, with its argument already read.
template <typename T>
[[gnu::noinline]] bool runtime_one(sink &out, const conversion &c, const char *length, T value) {
    char directive[40];
    rebuild_directive(directive, c, length);
    char *dst;
    size_t capacity;
    runtime_place(out, &dst, &capacity);
    int r;
    if (c.width_star && c.precision_star) {
        r = snprintf(dst, capacity, directive, c.width_arg, c.precision_arg, value);
    } else if (c.width_star) {
        r = snprintf(dst, capacity, directive, c.width_arg, value);
    } else if (c.precision_star) {
        r = snprintf(dst, capacity, directive, c.precision_arg, value);
    } else {
        r = snprintf(dst, capacity, directive, value);
    }
    if (r < 0) return false;
    out.len += static_cast<size_t>(r);
    return true;
}

// Past '%' and an optional position, to the conversion character, over
// every flag, number and length modifier that some runtime knows.
const char *runtime_conv(const char *p) {
    while (*p != '\0' && strchr("-+ #0'I123456789.*$hlLqjztw", *p) != nullptr) p++;
    return p;
}

// The copy of a format for the runtime. Bytes past its end are lost (as is
// a copy that cannot be made safe), and scanning goes on, since a later %n
// still has to be found.
struct format_copy {
    char *dst;
    char *end;
    bool lost;
    bool changed;
};

void copy_out(format_copy &copy, const char *src, size_t n) {
    if (static_cast<size_t>(copy.end - copy.dst) < n) {
        copy.lost = true;
        return;
    }
    memcpy(copy.dst, src, n);
    copy.dst += n;
}

// Whether %s, %S, %c or %C with this length takes wide text.
bool takes_wide(char conv, length_mod length) {
    if (!plat_microsoft_format_letters) return length == LEN_L;
    if (conv == 'S' || conv == 'C') return length != LEN_H;
    return length == LEN_L || length == LEN_W;
}

// A text directive in the Microsoft letters, handed to the runtime in the C
// form that reads the same argument: "l" and a lower-case conversion for
// wide text, neither for narrow. The length is the letter before the
// conversion; flags, width and precision stay.
void copy_text_directive(format_copy &copy, const char *directive, const char *conv) {
    char letter = conv[-1];
    if ((*conv == 's' || *conv == 'c') && letter != 'h' && letter != 'w') {
        copy_out(copy, directive, static_cast<size_t>(conv + 1 - directive));
        return;
    }
    length_mod length = letter == 'h' ? LEN_H : letter == 'l' || letter == 'w' ? LEN_L : LEN_NONE;
    for (const char *q = directive; q < conv; q++) {
        if (*q != 'h' && *q != 'l' && *q != 'w') copy_out(copy, q, 1);
    }
    if (takes_wide(*conv, length)) copy_out(copy, "l", 1);
    copy_out(copy, *conv == 'S' || *conv == 's' ? "s" : "c", 1);
    copy.changed = true;
}

bool is_text_conv(char conv) { return conv == 's' || conv == 'S' || conv == 'c' || conv == 'C'; }

// One directive of a format handed to the runtime: a %n becomes "%.0s"
// (with the position it had), which reads the pointer and writes nothing;
// where long double is a double, a floating conversion loses its L; a text
// conversion in the Microsoft letters takes the C form.
void copy_directive(format_copy &copy, const char *directive, const char *conv) {
    if (plat_microsoft_format_letters && is_text_conv(*conv)) {
        copy_text_directive(copy, directive, conv);
        return;
    }
    if (*conv == 'n') {
        copy.changed = true;
        const char *p = directive + 1;
        if (at_position(p)) {
            while (*p != '$') p++;
            copy_out(copy, directive, static_cast<size_t>(p + 1 - directive));
            copy_out(copy, ".0s", 3);
            return;
        }
        // A '*' there (which C leaves undefined) has no argument-reading
        // form that writes nothing for sure: the text is refused.
        if (memchr(p, '*', static_cast<size_t>(conv - p)) != nullptr) copy.lost = true;
        copy_out(copy, "%.0s", 4);
        return;
    }
    if (plat_long_double_is_double && is_float_conv(*conv)) {
        for (const char *q = directive; q <= conv; q++) {
            if (*q == 'L') {
                copy.changed = true;
            } else {
                copy_out(copy, q, 1);
            }
        }
        return;
    }
    copy_out(copy, directive, static_cast<size_t>(conv + 1 - directive));
}

// The format the runtime gets: `format` itself when nothing needs to change,
// else a copy made in `buf`; null when that copy does not fit.
const char *runtime_format(const char *format, char *buf, size_t size) {
    format_copy copy{buf, buf + size - 1, false, false};
    for (const char *p = format; *p != '\0';) {
        if (*p != '%') {
            copy_out(copy, p++, 1);
            continue;
        }
        const char *conv = runtime_conv(p + 1);
        if (*conv == '\0') {
            copy_out(copy, p, static_cast<size_t>(conv - p));
            break;
        }
        copy_directive(copy, p, conv);
        p = conv + 1;
    }
    if (!copy.changed) return format;
    if (copy.lost) return nullptr;
    *copy.dst = '\0';
    return buf;
}

// The rest of the text from `format` on, formatted by the runtime's
// vsnprintf with the arguments from `args` on.
[[gnu::noinline]] int runtime_rest(sink &out, const char *format, va_list args) {
    char copy[RUNTIME_FORMAT_SIZE];
    const char *text = runtime_format(format, copy, sizeof copy);
    if (text == nullptr) return fail(out);
    char *dst;
    size_t capacity;
    runtime_place(out, &dst, &capacity);
    int r = vsnprintf(dst, capacity, text, args);
    if (r < 0) return fail(out);
    out.len += static_cast<size_t>(r);
    return finish(out);
}

/* ---- wide text -------------------------------------------------------------- */

#define REPLACEMENT_CHARACTER 0xFFFDu

uint32_t unit_value(wchar_t unit) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(unit));
}

bool is_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool is_high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A unit that stands for a character alone: a surrogate (or a value past
// the last code point) is U+FFFD.
uint32_t lone_code_point(uint32_t unit) {
    return is_surrogate(unit) || unit > 0x10FFFF ? REPLACEMENT_CHARACTER : unit;
}

// Wide text read a code point at a time, never past its terminator nor past
// `limit` units: a surrogate pair is one code point when both its units lie
// within the limit.
struct wide_reader {
    const wchar_t *text;
    size_t limit;
    size_t at;
};

bool next_code_point(wide_reader &r, uint32_t *code_point) {
    if (r.at >= r.limit || r.text[r.at] == 0) return false;
    uint32_t unit = unit_value(r.text[r.at++]);
    if (is_high_surrogate(unit) && r.at < r.limit && is_low_surrogate(unit_value(r.text[r.at]))) {
        uint32_t low = unit_value(r.text[r.at++]);
        *code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else {
        *code_point = lone_code_point(unit);
    }
    return true;
}

// The UTF-8 bytes of a code point, 1 to 4 of them.
size_t encode_utf8(uint32_t code_point, char *bytes) {
    if (code_point < 0x80) {
        bytes[0] = static_cast<char>(code_point);
        return 1;
    }
    size_t n = code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
    static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t i = n - 1; i > 0; i--) {
        bytes[i] = static_cast<char>(0x80 | (code_point & 0x3F));
        code_point >>= 6;
    }
    bytes[0] = static_cast<char>(leads[n] | code_point);
    return n;
}

// Text of `chars` characters, written by `body`, with the blanks that pad
// it to the width in front of it or (with '-') behind it.
template <typename Body>
void put_padded(sink &out, const conversion &c, size_t chars, Body body) {
    size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
    size_t pad = width > chars ? width - chars : 0;
    if (!c.left) fill(out, ' ', pad);
    body();
    if (c.left) fill(out, ' ', pad);
}

// A code point takes at most four bytes. The bound is said again where the
// compiler sees it: unoptimised, it inlines put's longer copies here and
// warns of reads past the four bytes that no code point makes.
void put_code_point(sink &out, uint32_t code_point) {
    char bytes[4];
    size_t n = encode_utf8(code_point, bytes);
    put(out, bytes, n <= sizeof bytes ? n : sizeof bytes);
}

// Wide text as UTF-8: the precision counts the units taken from the text,
// the width the characters written (counted only when there is a width).
void put_wide_text(sink &out, const conversion &c, const wchar_t *text) {
    size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : SIZE_MAX;
    uint32_t code_point;
    size_t chars = 0;
    if (c.width > 0) {
        for (wide_reader r{text, limit, 0}; next_code_point(r, &code_point);) chars++;
    }
    put_padded(out, c, chars, [&] {
        for (wide_reader r{text, limit, 0}; next_code_point(r, &code_point);) put_code_point(out, code_point);
    });
}

void put_wide_char(sink &out, const conversion &c, uint32_t unit) {
    put_padded(out, c, 1, [&] { put_code_point(out, lone_code_point(unit)); });
}

// A null text, narrow or wide, spelled as the runtime spells a null %s.
[[gnu::noinline]] bool put_null_text(sink &out, const conversion &c) {
    conversion narrow = c;
    narrow.conv = 's';
    narrow.length = LEN_NONE;
    return runtime_one(out, narrow, "", static_cast<const char *>(nullptr));
}

// Wide text: UTF-8 from UTF-16 here with the Microsoft letters, else the
// runtime's conversion in its locale.
[[gnu::noinline]] bool convert_wide_string(sink &out, const conversion &c, const wchar_t *text) {
    if (!plat_microsoft_format_letters) return runtime_one(out, c, "l", text);
    if (text == nullptr) return put_null_text(out, c);
    put_wide_text(out, c, text);
    return true;
}

[[gnu::noinline]] bool convert_wide_char(sink &out, const conversion &c, wint_t ch) {
    if (!plat_microsoft_format_letters) return runtime_one(out, c, "l", ch);
    put_wide_char(out, c, unit_value(static_cast<wchar_t>(ch)));
    return true;
}

/* ---- conversions ------------------------------------------------------------ */

bool convert_float(sink &out, const conversion &c, cursor &args) {
    if (c.length == LEN_BIG_L && !plat_long_double_is_double) {
        return runtime_one(out, c, "L", next<long double>(args));
    }
    double value = next<double>(args);
    return put_float(out, c, value) || runtime_one(out, c, "", value);
}

INLINE bool convert_string(sink &out, const conversion &c, cursor &args) {
    if (takes_wide(c.conv, c.length)) return convert_wide_string(out, c, next<const wchar_t *>(args));
    const char *text = next<const char *>(args);
    if (text == nullptr) return put_null_text(out, c);
    size_t len = c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : strlen(text);
    put_text(out, c, text, len);
    return true;
}

INLINE bool convert_char(sink &out, const conversion &c, cursor &args) {
    if (takes_wide(c.conv, c.length)) return convert_wide_char(out, c, next<wint_t>(args));
    char ch = static_cast<char>(next<int>(args));
    put_text(out, c, &ch, 1);
    return true;
}

INLINE bool convert_pointer(sink &out, const conversion &c, cursor &args) {
    const void *pointer = next<const void *>(args);
    if (!plat_pointer_is_prefixed_hex) return runtime_one(out, c, "", pointer);
    if (pointer == nullptr) {
        put_text(out, c, "(nil)", 5);
    } else {
        put_integer(out, c, reinterpret_cast<uintptr_t>(pointer), false);
    }
    return true;
}

INLINE bool convert_unsigned(sink &out, const conversion &c, cursor &args) {
    unsigned long long value = next_unsigned(args, c.length);
    // Runtimes differ on "%#.0o" of a zero, and on whether the sign flags
    // apply to unsigned conversions.
    if ((value == 0 && c.conv == 'o' && c.hash && c.precision == 0) || c.plus || c.space) {
        return runtime_one(out, c, "ll", value);
    }
    put_integer(out, c, value, false);
    return true;
}

INLINE void convert_signed(sink &out, const conversion &c, cursor &args) {
    long long value = next_signed(args, c.length);
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    put_integer(out, c, magnitude, value < 0);
}

// One known conversion, its '*' arguments first; false on a failure. Inlined
// in both callers below: the general one, and the lean one for which the
// compiler knows most of `c`.
INLINE bool convert(sink &out, conversion &c, cursor &args) {
    if (!read_stars(args, c)) return false;
    switch (c.conv) {
        case 'd': case 'i':
            convert_signed(out, c, args);
            return true;
        case 'u': case 'o': case 'x': case 'X':
            return convert_unsigned(out, c, args);
        case 'c': case 'C':
            return convert_char(out, c, args);
        case 's': case 'S':
            return convert_string(out, c, args);
        case 'p':
            return convert_pointer(out, c, args);
        case 'n':
            next<void *>(args);
            return true;
        case '%':
            put(out, "%", 1);
            return true;
        default:
            return convert_float(out, c, args);
    }
}

[[gnu::noinline]] bool convert_general(sink &out, conversion &c, cursor &args) {
    return convert(out, c, args);
}

// The forms hosts use most: no flag but '0', a width at most, no precision,
// and an int, long, long long or size_t argument.
bool is_lean(const conversion &c) {
    bool flags = c.minus || c.plus || c.space || c.hash || c.width_star || c.precision >= 0;
    bool length = c.length == LEN_NONE || c.length == LEN_L || c.length == LEN_LL || c.length == LEN_Z;
    return !flags && length;
}

// A lean form, through the same conversions as every other, with the '0'
// flag, the width and the length taken over and all else known to be absent,
// so that the rules which cannot apply drop out; `Conv` is the conversion.
template <char Conv>
bool convert_as(sink &out, const conversion &parsed, cursor &args) {
    conversion c;
    c.zero = parsed.zero;
    c.width = parsed.width;
    c.length = parsed.length;
    c.conv = Conv;
    return convert(out, c, args);
}

bool convert_lean(sink &out, conversion &c, cursor &args) {
    switch (c.conv) {
        case 'd': case 'i': return convert_as<'d'>(out, c, args);
        case 'u': return convert_as<'u'>(out, c, args);
        case 'x': return convert_as<'x'>(out, c, args);
        case 'X': return convert_as<'X'>(out, c, args);
        case 's': return convert_as<'s'>(out, c, args);
        case 'c': return convert_as<'c'>(out, c, args);
        case 'p':
            if (plat_pointer_is_prefixed_hex) return convert_as<'p'>(out, c, args);
            return convert_general(out, c, args);
        default: return convert_general(out, c, args);
    }
}

bool is_plain_conv(char conv) {
    switch (conv) {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 's': case 'c': return true;
        default: return false;
    }
}

int format_all(sink &out, const char *format, cursor &args, va_list whole) {
    const char *end = format + strlen(format);
    const char *p = format;
    for (;;) {
        const char *literal = p;
        p = find_percent(p, end);
        if (p != literal) put(out, literal, static_cast<size_t>(p - literal));
        if (p == end) return finish(out);

        const char *directive = p++;
        conversion c;
        // The plain forms go straight to their conversion.
        directive_kind kind = DIRECTIVE_KNOWN;
        if (is_plain_conv(*p)) {
            c.conv = *p++;
        } else {
            kind = parse_directive(p, c);
        }
        switch (kind) {
            case DIRECTIVE_KNOWN:
                if (!(is_lean(c) ? convert_lean(out, c, args) : convert_general(out, c, args))) {
                    return fail(out);
                }
                break;
            case DIRECTIVE_UNKNOWN:
                return runtime_rest(out, directive, args.ap);
            case DIRECTIVE_POSITIONAL:
                // Positions count from the first argument: the whole text again.
                out.len = 0;
                return runtime_rest(out, format, whole);
        }
    }
}

}  // namespace

int elog_vsnprintf(char *buf, size_t capacity, const char *format, va_list args) {
    sink out = make_sink(buf, capacity);
    cursor cur;
    va_copy(cur.ap, args);
    int result = format_all(out, format, cur, args);
    va_end(cur.ap);
    return result;
}

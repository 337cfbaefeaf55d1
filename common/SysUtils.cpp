/*
 * Formats text from printf-like directives and converts between text and integers without
 * depending on the locale. FormatText parses each directive into a TDirective, FormatOne checks it
 * against the type held by the argument, and the integer and float formatters produce digits that
 * Pad brings to the requested width. The integer parsers share TryTextToInt64 and differ in range
 * and in how they report bad text: an exception, a default or false. Nothing here keeps state
 * between calls.
 */
#include "common/SysUtils.h"

#include <cinttypes>
#include <climits>
#include <cstdio>

namespace rook {

namespace {

[[noreturn]] void RaiseFormatError(std::string_view format) {
    throw EConvertError("Format '" + std::string(format) +
                        "' invalid or incompatible with argument");
}

// One conversion directive: flags, width, precision, conversion character.
struct TDirective {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = -1;
    // -1 means that no precision was given, which differs from 0: the value 3.0 prints as "3" with
    // %.0f but as "3.000000" with %f.
    int precision = -1;
    char conversion = 0;
};

std::string Pad(std::string text, const TDirective& directive) {
    // Width is a minimum counted in bytes; longer text is returned whole, not cut.
    if (directive.width < 0 || static_cast<int>(text.size()) >= directive.width) return text;
    const std::size_t fill = static_cast<std::size_t>(directive.width) - text.size();
    // Tested before zeroPad, so '-' wins when both flags are given.
    if (directive.leftAlign) return text + std::string(fill, ' ');
    if (directive.zeroPad && directive.conversion != 's') {
        // Zeros go between the sign and the digits: "-42" at width 6 becomes "-00042", not
        // "000-42".
        const std::size_t signLength =
            (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
        return text.substr(0, signLength) + std::string(fill, '0') + text.substr(signLength);
    }
    return std::string(fill, ' ') + text;
}

std::string FormatInteger(std::int64_t value, const TDirective& directive) {
    char buffer[64];
    switch (directive.conversion) {
        case 'd':
            std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
            break;
        case 'u':
            std::snprintf(buffer, sizeof buffer, "%" PRIu64, static_cast<std::uint64_t>(value));
            break;
        case 'x':
            // Arguments were widened to 64 bits with their sign, so an int of -1 prints as sixteen
            // 'f' digits, while an unsigned 4294967295 prints as "ffffffff".
            std::snprintf(buffer, sizeof buffer, "%" PRIx64, static_cast<std::uint64_t>(value));
            break;
        case 'X':
            std::snprintf(buffer, sizeof buffer, "%" PRIX64, static_cast<std::uint64_t>(value));
            break;
        case 'c':
            buffer[0] = static_cast<char>(value);
            buffer[1] = 0;
            // Built with an explicit length, so a character of value 0 is kept as one byte.
            // Precision does not apply to characters.
            return Pad(std::string(buffer, 1), directive);
        default:
            return {};
    }
    std::string digits = buffer;
    // A precision on an integer is the minimum number of digits.
    if (directive.precision > 0) {
        // The sign is set aside because it does not count as a digit: -42 with precision 5 becomes
        // "-00042". Width is applied afterwards by Pad. Doing this outside snprintf means the
        // small buffer only has to hold the bare number.
        const bool negative = !digits.empty() && digits[0] == '-';
        std::string body = negative ? digits.substr(1) : digits;
        if (static_cast<int>(body.size()) < directive.precision)
            body.insert(0, static_cast<std::size_t>(directive.precision) - body.size(), '0');
        digits = negative ? "-" + body : body;
    }
    return Pad(digits, directive);
}

// Formats a floating-point value with '.' as decimal point whatever the C locale says.
std::string FormatFloat(double value, const TDirective& directive) {
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    char buffer[512];
    // Literal formats, so that the compiler checks each against its arguments.
    if (directive.conversion == 'e') {
        std::snprintf(buffer, sizeof buffer, "%.*e", precision, value);
    } else if (directive.conversion == 'g') {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    }
    std::string text = buffer;
    // The formats request no digit grouping, so a comma here can only be a decimal separator from
    // the C locale.
    for (char& c : text)
        if (c == ',') c = '.';
    return Pad(text, directive);
}

std::string FormatOne(const TDirective& directive, const TFormatArg& arg, std::string_view format) {
    const auto& v = arg.Value();
    switch (directive.conversion) {
        case 's': {
            std::string text;
            // %s also takes integers, written in decimal; a double is refused.
            if (const auto* s = std::get_if<std::string>(&v))
                text = *s;
            else if (const auto* i = std::get_if<std::int64_t>(&v))
                text = std::to_string(*i);
            else
                RaiseFormatError(format);
            // For %s the precision is a maximum length in bytes: "%.3s" turns "stream" into "str".
            if (directive.precision >= 0 && static_cast<int>(text.size()) > directive.precision)
                text.resize(static_cast<std::size_t>(directive.precision));
            return Pad(text, directive);
        }
        case 'd':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
            if (const auto* i = std::get_if<std::int64_t>(&v)) return FormatInteger(*i, directive);
            RaiseFormatError(format);
        case 'f':
        case 'g':
        case 'e':
            if (const auto* d = std::get_if<double>(&v)) return FormatFloat(*d, directive);
            // Integers are accepted for floating-point directives, but not the reverse: a double
            // given to %d raises.
            if (const auto* i = std::get_if<std::int64_t>(&v))
                return FormatFloat(static_cast<double>(*i), directive);
            RaiseFormatError(format);
        default:
            RaiseFormatError(format);
    }
}

}  // namespace

std::string FormatText(std::string_view format, const std::vector<TFormatArg>& args) {
    std::string result;
    result.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            result += c;
            continue;
        }
        // Steps past '%'; a lone '%' at the end of the format is an error.
        if (++i >= format.size()) RaiseFormatError(format);
        if (format[i] == '%') {
            result += '%';
            continue;
        }
        TDirective directive;
        // A leading 0 is taken as a flag before the width is read, so "%08d" means zero padding
        // with width 8.
        for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i)
            (format[i] == '-' ? directive.leftAlign : directive.zeroPad) = true;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            directive.width = (directive.width < 0 ? 0 : directive.width) * 10 + (format[i] - '0');
        if (i < format.size() && format[i] == '.') {
            // A '.' without digits means precision 0, as in "%.f".
            directive.precision = 0;
            for (++i; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
                directive.precision = directive.precision * 10 + (format[i] - '0');
        }
        // Raises when the format ends inside a directive or the arguments have run out. Arguments
        // left over at the end are not checked.
        if (i >= format.size() || next >= args.size()) RaiseFormatError(format);
        directive.conversion = format[i];
        // i stays on the conversion character, and the loop's own increment moves past it.
        result += FormatOne(directive, args[next++], format);
    }
    return result;
}

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
    // The explicit vector selects the other overload; passing args directly would call this
    // function again without end.
    return FormatText(format, std::vector<TFormatArg>(args));
}

// Drops every byte up to and including the space, so tabs, line ends and other control characters
// go too. The unsigned cast keeps UTF-8 bytes above 127 from looking negative and being trimmed as
// blanks.
std::string TrimLeftText(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    return std::string(text.substr(b));
}

std::string TrimRightText(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return std::string(text.substr(0, e));
}

std::string TrimText(std::string_view text) { return TrimRightText(TrimLeftText(text)); }

std::string UpperCaseText(std::string_view text) {
    std::string r(text);
    // Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through
    // untouched.
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string LowerCaseText(std::string_view text) {
    std::string r(text);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

bool TryTextToInt64(std::string_view input, std::int64_t& value) {
    std::string text = TrimText(input);
    std::size_t i = 0;
    bool negative = false;
    // The sign comes before the base prefix: "-$10" gives -16. A second sign is rejected later as
    // a bad digit.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches text with no digits at all, such as "", "-", "$" or "0x".
    if (i >= text.size()) return false;
    std::uint64_t magnitude = 0;
    // The negative side reaches one further, to 9223372036854775808, so that INT64_MIN can be
    // parsed. Hexadecimal has the same limits: "$FFFFFFFFFFFFFFFF" fails rather than giving -1.
    const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying, so magnitude cannot overflow. In decimal, after
        // 922337203685477580 a further 7 is accepted for a positive number, since (limit - 7) / 10
        // equals it, but an 8 lowers the quotient by one and fails.
        if (magnitude >
            (limit - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base))
            return false;
        magnitude =
            magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    // Negating in unsigned arithmetic wraps without overflow, so a magnitude of 2^63 becomes
    // INT64_MIN. value is written only here, so a failed parse leaves it unchanged.
    value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int64_t TextToInt64(std::string_view text) {
    std::int64_t v = 0;
    if (!TryTextToInt64(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

std::int32_t TextToInt(std::string_view text) {
    std::int64_t v = 0;
    // Text that parses but needs more than 32 bits, such as "3000000000", raises the same error as
    // text that is not a number.
    if (!TryTextToInt64(text, v) || v < INT32_MIN || v > INT32_MAX)
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<std::int32_t>(v);
}

std::int32_t TextToIntDefault(std::string_view text, std::int32_t defaultValue) {
    std::int64_t v = 0;
    // The default also replaces numbers outside 32 bits; they are not clamped.
    if (!TryTextToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) return defaultValue;
    return static_cast<std::int32_t>(v);
}

std::int64_t TextToInt64Default(std::string_view text, std::int64_t defaultValue) {
    std::int64_t v = 0;
    return TryTextToInt64(text, v) ? v : defaultValue;
}

std::string IntToText(std::int64_t value) { return std::to_string(value); }

bool TryDecimalDigits(std::string_view text, std::int64_t maximum, std::int64_t& value) {
    if (text.empty() || maximum < 0) return false;
    std::int64_t result = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        if (result > (maximum - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

std::int32_t CheckedInt32(std::int64_t value) {
    // Checked before the cast, which alone would quietly turn 4294967297 into 1.
    if (value < INT32_MIN || value > INT32_MAX) throw ERangeError("Range check error");
    return static_cast<std::int32_t>(value);
}

}  // namespace rook

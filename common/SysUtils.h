#pragma once
// Runtime layer: the base exception, conversion errors and text formatting with fixed
// English conventions (independent of the user's locale).
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rook {

// Base of every exception the program raises on purpose; carries one message.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Bad text given to a conversion (TextToInt, EncodeDate, FormatText, ...).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A value that does not fit the type it is converted to, or a list index out of bounds.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// One argument of FormatText.
class TFormatArg {
public:
    TFormatArg(int v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(long long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(unsigned long long v) : value_(static_cast<std::int64_t>(v)) {}
    TFormatArg(double v) : value_(v) {}
    TFormatArg(const char* v) : value_(std::string(v ? v : "")) {}
    TFormatArg(std::string v) : value_(std::move(v)) {}
    TFormatArg(std::string_view v) : value_(std::string(v)) {}

    const std::variant<std::int64_t, double, std::string>& Value() const { return value_; }

private:
    std::variant<std::int64_t, double, std::string> value_;
};

// printf-like formatting with '.' as decimal point and no locale influence.
// Supports %s %d %u %x %X %f %g %e %c %% with flags '-', '0', width and precision.
// Arguments the format does not use are ignored; a missing or mismatched argument
// raises EConvertError.
std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);
std::string FormatText(std::string_view format, const std::vector<TFormatArg>& args);

// Trims blanks, then converts decimal ("-12"), or hexadecimal with "$" or "0x".
// TextToInt raises EConvertError "'%s' is not a valid integer value" on bad text
// or a value outside 32 bits.
std::int32_t TextToInt(std::string_view text);
std::int64_t TextToInt64(std::string_view text);
bool TryTextToInt64(std::string_view text, std::int64_t& value);
std::int32_t TextToIntDefault(std::string_view text, std::int32_t defaultValue);
std::int64_t TextToInt64Default(std::string_view text, std::int64_t defaultValue);
std::string IntToText(std::int64_t value);
// Numbers from the wire: ASCII digits only (no blank, sign, "$" or "0x"), at least one, and
// a value no greater than maximum. False for anything else; value is then left alone.
bool TryDecimalDigits(std::string_view text, std::int64_t maximum, std::int64_t& value);

// Blank handling and ASCII letter case.
std::string TrimText(std::string_view text);
std::string TrimLeftText(std::string_view text);
std::string TrimRightText(std::string_view text);
std::string UpperCaseText(std::string_view text);
std::string LowerCaseText(std::string_view text);

// Converts a 64-bit count to 32 bits, raising ERangeError when it does not fit.
std::int32_t CheckedInt32(std::int64_t value);

}  // namespace rook

#include "message/RkGlobalProtocols.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/RkGlobal.h"
#include "common/Utf8.h"
#include "message/RkCharsets.h"
#include "message/RkCoderHeader.h"

namespace rook {

namespace {

constexpr const char* DayNames[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr const char* MonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                      "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

template <std::size_t N>
int NameNumber(std::string_view text, const char* const (&names)[N]) {
    const std::string upper = UpperCaseText(text);
    for (std::size_t i = 0; i < N; ++i) {
        if (upper == names[i]) return static_cast<int>(i) + 1;
    }
    return 0;
}

constexpr const char* FullDayNames[] = {"SUNDAY",   "MONDAY", "TUESDAY", "WEDNESDAY",
                                        "THURSDAY", "FRIDAY", "SATURDAY"};
constexpr const char* FullMonthNames[] = {"JANUARY",   "FEBRUARY", "MARCH",    "APRIL",
                                          "MAY",       "JUNE",     "JULY",     "AUGUST",
                                          "SEPTEMBER", "OCTOBER",  "NOVEMBER", "DECEMBER"};

// Number (1-based) of a word that is a day or month name written out or shortened to at
// least its first three letters ("Tue", "Tues", "Sept", "January"); 0 for any other word.
template <std::size_t N>
int NameWordNumber(std::string_view word, const char* const (&names)[N]) {
    if (word.size() < 3) return 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view name = names[i];
        if (word.size() <= name.size() && SameTextNoCase(word, name.substr(0, word.size()))) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// A date field read into a 16-bit unsigned number; a value outside that range spoils
// the whole date.
bool ReadWord(std::string_view token, int defaultValue, int& value) {
    const std::int64_t n = TextToInt64Default(token, defaultValue);
    if (n < 0 || n > 0xFFFF) return false;
    value = static_cast<int>(n);
    return true;
}

// The digits at text[pos..] as a number (0 when there are none); pos moves past them.
bool ReadDigits(std::string_view text, std::size_t& pos, int& value) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    if (pos - start > 5) return false;
    return ReadWord(text.substr(start, pos - start), 0, value);
}

// A word of a date and where it starts in the date text.
struct TDateWord {
    std::string_view text;
    std::size_t offset;
};

bool IsDateSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Position just after the comment that opens at text[pos] (nested comments and
// quoted-pairs included), or the end of text when it is not closed.
std::size_t CommentEnd(std::string_view text, std::size_t pos) {
    int depth = 0;
    for (; pos < text.size(); ++pos) {
        if (text[pos] == '\\') {
            ++pos;
        } else if (text[pos] == '(') {
            ++depth;
        } else if (text[pos] == ')' && --depth == 0) {
            return pos + 1;
        }
    }
    return text.size();
}

// The words of a date: blanks and commas separate them and comments are left out, so
// that nothing in a comment ("(AMST)", "(PM)") is taken for a part of the date. A date has
// a handful of words; what follows the first few is never looked at.
std::vector<TDateWord> DateWords(std::string_view text) {
    constexpr std::size_t MaxDateWords = 16;
    std::vector<TDateWord> words;
    std::size_t i = 0;
    while (i < text.size() && words.size() < MaxDateWords) {
        if (IsDateSeparator(text[i])) {
            ++i;
        } else if (text[i] == '(') {
            i = CommentEnd(text, i);
        } else {
            const std::size_t start = i;
            while (i < text.size() && !IsDateSeparator(text[i]) && text[i] != '(') ++i;
            words.push_back({text.substr(start, i - start), start});
        }
    }
    return words;
}

enum class TDayHalf { none, am, pm };

TDayHalf DayHalfOf(std::string_view word) {
    if (SameTextNoCase(word, "AM")) return TDayHalf::am;
    if (SameTextNoCase(word, "PM")) return TDayHalf::pm;
    return TDayHalf::none;
}

// The fields of a date as they are found, before they are checked and combined.
struct TDateFields {
    int day = 1;
    int month = 0;
    int year = 0;
    std::size_t yearDigits = 0;  // 0: no year found
    bool haveTime = false;
    int hour = 0;
    int minute = 0;
    int second = 0;
    TDayHalf half = TDayHalf::none;
    std::size_t zone = std::string_view::npos;  // offset of the zone in the date text

    // "hh:mm[:ss]", maybe with a fraction of a second, and with the zone or AM/PM
    // written straight after it ("10:20:30+0100", "10:20PM").
    bool ReadTime(const TDateWord& word) {
        const std::string_view w = word.text;
        std::size_t p = 0;
        if (!ReadDigits(w, p, hour)) return false;
        if (p < w.size() && w[p] == ':') ++p;
        if (!ReadDigits(w, p, minute)) return false;
        if (p < w.size() && w[p] == ':') {
            ++p;
            if (!ReadDigits(w, p, second)) return false;
            if (p + 1 < w.size() && w[p] == '.' && IsDigit(w[p + 1])) {
                ++p;
                while (p < w.size() && IsDigit(w[p])) ++p;
            }
        }
        haveTime = true;
        const std::string_view after = w.substr(p);
        if (after.empty()) return true;
        if (const TDayHalf h = DayHalfOf(after); h != TDayHalf::none) {
            half = h;
        } else {
            zone = word.offset + p;
        }
        return true;
    }

    // The words after day and month: year, time, AM/PM and zone in the orders seen in
    // mail ("2004 10:20:30 +0100", "10:20:30 2004", "10:20:30 PST 2004", "10:20 PM EST").
    bool ReadRest(const std::vector<TDateWord>& words, std::size_t i) {
        for (; i < words.size(); ++i) {
            const TDateWord& word = words[i];
            if (yearDigits == 0 && AllDigits(word.text)) {
                if (!ReadWord(word.text, 0, year)) return false;
                yearDigits = word.text.size();
            } else if (!haveTime && word.text.find(':') != std::string_view::npos) {
                if (!ReadTime(word)) return false;
            } else if (const TDayHalf h = DayHalfOf(word.text); h != TDayHalf::none) {
                half = h;
            } else if (zone == std::string_view::npos) {
                zone = word.offset;
            }
        }
        return true;
    }

    // Two- and three-digit years as the Internet message format reads them: 00-49 are
    // 2000-2049, 50-99 and three digits are 1900 onwards. A date without a year lies in
    // 1900.
    int FullYear() const {
        if (yearDigits == 0) return 1900;
        if (yearDigits <= 2) return year < 50 ? 2000 + year : 1900 + year;
        if (yearDigits == 3) return 1900 + year;
        return year;
    }

    bool Encode(TDateTime& result) const {
        if (!TryEncodeDate(FullYear(), month, day, result)) return false;
        if (!haveTime) return true;
        int h = hour;
        if (half == TDayHalf::am && h == 12) h = 0;
        if (half == TDayHalf::pm && h < 12) h += 12;
        // A leap second is kept within its minute.
        TDateTime time = 0;
        if (!TryEncodeTime(h, minute, second == 60 ? 59 : second, 0, time)) return false;
        result += time;
        return true;
    }
};

// Day name, day and month: "Mon, 05 Jan", "Jan 5", "05-Jan-04". Returns the index of the
// first word after them, or npos when the day is not a number that fits.
std::size_t ReadDayAndMonth(std::vector<TDateWord>& words, TDateFields& fields) {
    std::size_t i = 0;
    if (!words.empty() && NameWordNumber(words[0].text, FullDayNames) != 0) ++i;
    // "05-Jan-04": the first word holds day, month and year.
    if (i < words.size()) {
        const TDateWord first = words[i];
        if (const std::size_t dash = first.text.find('-');
            dash != std::string_view::npos && dash > 0) {
            std::vector<TDateWord> parts;
            std::size_t from = 0;
            for (std::size_t d = dash; d != std::string_view::npos;
                 d = first.text.find('-', from)) {
                parts.push_back({first.text.substr(from, d - from), first.offset + from});
                from = d + 1;
            }
            parts.push_back({first.text.substr(from), first.offset + from});
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            words.insert(words.begin() + static_cast<std::ptrdiff_t>(i), parts.begin(),
                         parts.end());
        }
    }
    auto readDay = [&]() {
        const std::string_view day = i < words.size() ? words[i++].text : std::string_view();
        return ReadWord(day, 1, fields.day);
    };
    if (i < words.size() && NameWordNumber(words[i].text, FullMonthNames) != 0) {
        fields.month = NameWordNumber(words[i++].text, FullMonthNames);
        if (!readDay()) return std::string_view::npos;
    } else {
        if (!readDay()) return std::string_view::npos;
        if (i < words.size()) fields.month = NameWordNumber(words[i++].text, FullMonthNames);
    }
    return i;
}

struct TZoneName {
    const char* name;
    int hours;
};

// The zone names of the Internet message format that stand for an offset. Military
// letters and every other name count as UTC.
constexpr TZoneName ZoneNames[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                   {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};

// ---- Header parameters

// A parameter as written, before sections are joined.
struct TRawParameter {
    std::string_view name;
    std::string value;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsParameterNameEnd(char c) { return c == ';' || c == '=' || c == '"' || c == '('; }

// The text of the quoted string that opens at text[pos]; pos moves past its closing
// quote (to the end when it is not closed). Only "\\" and "\"" are escapes: senders put
// unescaped Windows paths in quoted file names.
std::string QuotedText(std::string_view text, std::size_t& pos) {
    std::string value;
    for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
        const bool escape = text[pos] == '\\' && pos + 1 < text.size() &&
                            (text[pos + 1] == '\\' || text[pos + 1] == '"');
        if (escape) ++pos;
        value += text[pos];
    }
    if (pos < text.size()) ++pos;
    return value;
}

// Moves pos past blanks and comments.
void SkipBlanksAndComments(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        if (IsBlank(text[pos])) {
            ++pos;
        } else if (text[pos] == '(') {
            pos = CommentEnd(text, pos);
        } else {
            return;
        }
    }
}

std::vector<TRawParameter> RawParameters(std::string_view text) {
    std::vector<TRawParameter> parameters;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (IsBlank(c) || c == ';' || c == '=') {
            ++pos;
        } else if (c == '(') {
            pos = CommentEnd(text, pos);
        } else if (c == '"') {
            QuotedText(text, pos);  // a stray quoted string, not a parameter
        } else {
            const std::size_t start = pos;
            while (pos < text.size() && !IsBlank(text[pos]) && !IsParameterNameEnd(text[pos]))
                ++pos;
            const std::string_view word = text.substr(start, pos - start);
            std::size_t at = pos;
            SkipBlanksAndComments(text, at);
            if (at >= text.size() || text[at] != '=') continue;  // the media type or a stray word
            pos = at + 1;
            SkipBlanksAndComments(text, pos);
            std::string value;
            if (pos < text.size() && text[pos] == '"') {
                value = QuotedText(text, pos);
            } else {
                const std::size_t valueStart = pos;
                while (pos < text.size() && text[pos] != ';' && !IsBlank(text[pos])) ++pos;
                value = text.substr(valueStart, pos - valueStart);
            }
            parameters.push_back({word, std::move(value)});
        }
    }
    return parameters;
}

// "%XX" as the byte XX; any other character as it is.
std::string PercentDecoded(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
            IsHexDigit(text[i + 2])) {
            bytes +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The parts of a parameter name: "title*1*" is section 1 of "title", encoded.
struct TParameterName {
    std::string_view base;
    int section = -1;  // -1: not a section
    bool encoded = false;
};

TParameterName SplitParameterName(std::string_view name) {
    // More sections than this are not joined: no real value needs them.
    constexpr std::size_t MaxSectionDigits = 4;
    TParameterName result{name};
    if (!result.base.empty() && result.base.back() == '*') {
        result.encoded = true;
        result.base.remove_suffix(1);
    }
    const std::size_t star = result.base.rfind('*');
    if (star == std::string_view::npos) return result;
    const std::string_view digits = result.base.substr(star + 1);
    if (!AllDigits(digits) || digits.size() > MaxSectionDigits) return result;
    result.section = std::stoi(std::string(digits));
    result.base = result.base.substr(0, star);
    return result;
}

// The value of one name gathered from its plain, extended and sectioned forms.
struct TParameterForms {
    std::string_view name;
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    std::map<int, std::pair<std::string, bool>> sections;  // number: value, encoded

    // Extended values are "charset'language'%XX..."; the charset converts the bytes.
    static std::string Decoded(std::string_view charset, const std::string& bytes) {
        return charset.empty() ? bytes : CharsetToUTF8(bytes, charset);
    }

    static std::string_view CharsetOf(std::string_view& value) {
        const std::size_t first = value.find('\'');
        const std::size_t second =
            first == std::string_view::npos ? first : value.find('\'', first + 1);
        if (second == std::string_view::npos) return {};
        const std::string_view charset = value.substr(0, first);
        value.remove_prefix(second + 1);
        return charset;
    }

    std::optional<std::string> JoinedSections() const {
        if (!sections.contains(0)) return std::nullopt;
        std::string_view charset;
        std::string bytes;
        int next = 0;
        for (const auto& [number, section] : sections) {
            if (number != next++) break;  // the value ends at the first missing section
            std::string_view text = section.first;
            if (number == 0 && section.second) charset = CharsetOf(text);
            bytes += section.second ? PercentDecoded(text) : std::string(text);
        }
        return Decoded(charset, bytes);
    }

    TRkHeaderParameter Result() const {
        if (std::optional<std::string> joined = JoinedSections()) {
            return {std::string(name), std::move(*joined), true};
        }
        if (extended) {
            std::string_view text = *extended;
            const std::string_view charset = CharsetOf(text);
            return {std::string(name), Decoded(charset, PercentDecoded(text)), true};
        }
        return {std::string(name), plain.value_or(std::string()), false};
    }
};

// ---- Safe file names

// Characters that must not reach a file name: controls, and the invisible format
// characters that reorder or hide text ("invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
bool IsUnsafeInFileName(char32_t c) {
    return c <= 0x9F || c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF ||
           (c >= 0xE0000 && c <= 0xE007F);
}

// name cut to at most limit bytes at a character boundary, keeping a short extension.
std::string CutFileName(const std::string& name, std::size_t limit) {
    constexpr std::size_t MaxKeptExtension = 16;
    if (name.size() <= limit) return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > MaxKeptExtension)
        dot = name.size();
    std::size_t end = limit - (name.size() - dot);
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end) + name.substr(dot);
}

bool EntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithTrailingDelimiter(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::string TempBase(const std::string& directory, const std::string& prefix) {
    if (!directory.empty() && DirectoryExists(directory)) {
        return WithTrailingDelimiter(directory) + prefix;
    }
    return prefix;
}

std::string EightHexDigits(std::uint32_t n) { return FormatText("%.8X", {n}); }

const std::string TempPrefix = "Rook";
const std::string TempExtension = ".tmp";

std::string TempDirectoryOrSystem(const std::string& directory) {
    return directory.empty() ? SystemTempDirectory() : directory;
}

}  // namespace

const std::string& SystemTempDirectory() {
    static const std::string directory = WithTrailingDelimiter(TempDirectory());
    return directory;
}

int DayNameNumber(std::string_view text) { return NameNumber(text, DayNames); }

int MonthNameNumber(std::string_view text) { return NameNumber(text, MonthNames); }

TDateTime ParseMessageDate(std::string& text) {
    text = TrimText(text);
    if (text.empty()) return 0;
    std::vector<TDateWord> words = DateWords(text);
    TDateFields fields;
    const std::size_t rest = ReadDayAndMonth(words, fields);
    TDateTime result = 0;
    if (rest == std::string_view::npos || !fields.ReadRest(words, rest) || !fields.Encode(result)) {
        return 0;
    }
    text = fields.zone == std::string_view::npos
               ? std::string()
               : TrimText(std::string_view(text).substr(fields.zone));
    return result;
}

TDateTime NumericZoneOffset(std::string_view text) {
    const std::string s = TrimText(text).substr(0, 5);
    if (s.empty() || (s[0] != '-' && s[0] != '+')) return 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    if (s.size() < 5 || !TryTextToInt64(s.substr(1, 2), hours) ||
        !TryTextToInt64(s.substr(3, 2), minutes)) {
        return 0;
    }
    TDateTime offset = 0;
    if (hours < 0 || minutes < 0 ||
        !TryEncodeTime(static_cast<int>(hours), static_cast<int>(minutes), 0, 0, offset)) {
        return 0;
    }
    return s[0] == '-' ? -offset : offset;
}

TDateTime ZoneOffset(std::string_view text) {
    const std::string trimmed = TrimText(text);
    const std::string_view zone =
        std::string_view(trimmed).substr(0, trimmed.find_first_of(" \t\r\n,("));
    if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) return NumericZoneOffset(zone);
    for (const TZoneName& z : ZoneNames) {
        if (SameTextNoCase(zone, z.name)) return z.hours / 24.0;
    }
    return 0;
}

TDateTime LocalUtcOffsetAt(TDateTime utc) {
    const double seconds = std::floor((utc - UnixDateDelta) * SecsPerDay + 0.5);
    if (!std::isfinite(seconds) ||
        seconds < static_cast<double>(std::numeric_limits<time_t>::min()) ||
        seconds > static_cast<double>(std::numeric_limits<time_t>::max())) {
        ERkFailedToRetreiveTimeZoneInfo::RaiseError(RSFailedTimeZoneInfo);
    }
    const time_t instant = static_cast<time_t>(seconds);
    struct tm local {};
    if (::localtime_r(&instant, &local) == nullptr) {
        ERkFailedToRetreiveTimeZoneInfo::RaiseError(RSFailedTimeZoneInfo);
    }
    return static_cast<double>(local.tm_gmtoff) / SecsPerDay;
}

TDateTime LocalUtcOffset() {
    return LocalUtcOffsetAt(UnixToDateTime(static_cast<std::int64_t>(::time(nullptr))));
}

TDateTime MessageDateToLocal(std::string_view text) {
    if (text.empty()) return 0;
    std::string rest(text);
    const TDateTime date = ParseMessageDate(rest);
    // An unreadable date stays "no date" rather than becoming a date in 1899.
    if (date == 0) return 0;
    const TDateTime utc = date - ZoneOffset(rest);
    return utc + LocalUtcOffsetAt(utc);
}

std::vector<TRkHeaderParameter> HeaderParameters(std::string_view headerValue) {
    std::vector<TParameterForms> forms;
    std::unordered_map<std::string, std::size_t> formOfName;  // lower-case name: index
    for (TRawParameter& raw : RawParameters(headerValue)) {
        const TParameterName name = SplitParameterName(raw.name);
        const auto [known, added] = formOfName.try_emplace(LowerCaseText(name.base), forms.size());
        if (added) forms.emplace_back().name = name.base;
        TParameterForms* form = &forms[known->second];
        if (name.section >= 0) {
            form->sections.try_emplace(name.section, std::move(raw.value), name.encoded);
        } else if (name.encoded) {
            if (!form->extended) form->extended = std::move(raw.value);
        } else if (!form->plain) {
            form->plain = std::move(raw.value);
        }
    }
    std::vector<TRkHeaderParameter> parameters;
    parameters.reserve(forms.size());
    for (const TParameterForms& form : forms) parameters.push_back(form.Result());
    return parameters;
}

std::string HeaderParameterValue(std::string_view headerValue, std::string_view name) {
    for (TRkHeaderParameter& parameter : HeaderParameters(headerValue)) {
        if (SameTextNoCase(parameter.Name, name)) return std::move(parameter.Value);
    }
    return {};
}

std::string FileNameParameter(std::string_view headerValue, std::string_view name) {
    for (TRkHeaderParameter& parameter : HeaderParameters(headerValue)) {
        if (!SameTextNoCase(parameter.Name, name)) continue;
        return parameter.Extended ? std::move(parameter.Value)
                                  : DecodeEncodedWords(parameter.Value);
    }
    return {};
}

void SplitCommaList(TStringList& list, std::string_view text) {
    list.Clear();
    std::size_t itemStart = 0;
    int quotes = 0;
    auto addItem = [&](std::size_t end) {
        std::string item = TrimText(text.substr(itemStart, end - itemStart));
        if (!item.empty()) list.Add(std::move(item));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            ++quotes;
        } else if (text[i] == ',' && quotes != 1) {
            addItem(i);
            itemStart = i + 1;
            quotes = 0;
        }
    }
    addItem(text.size());
}

std::string WrapAtBreaks(std::string_view line, std::string_view breakText,
                         std::string_view breakChars, int maxColumn) {
    // Positions are 1-based as in the folding rule; at(k) is the k-th character.
    auto at = [&](std::size_t k) { return line[k - 1]; };
    auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };
    const std::size_t length = line.size();
    std::string result;
    std::size_t pos = 1;
    std::int64_t column = 1;
    std::size_t lineStart = 1;
    std::size_t breakPos = 0;
    bool quoteOpen = false;
    bool existingBreak = false;
    while (pos <= length) {
        const char c = at(pos);
        if (!breakText.empty() && c == breakText[0] && !quoteOpen) {
            existingBreak = SameTextNoCase(line.substr(pos - 1, breakText.size()), breakText);
            if (existingBreak) {
                pos += breakText.size() - 1;
                breakPos = pos;
            }
        } else if (isBreakChar(c) && !quoteOpen) {
            breakPos = pos;
        } else if (c == '"') {
            quoteOpen = !quoteOpen;
        }
        ++pos;
        ++column;
        if (!quoteOpen && (existingBreak || (column > maxColumn && breakPos > lineStart))) {
            column = static_cast<std::int64_t>(pos - breakPos);
            result.append(line.substr(lineStart - 1, breakPos - lineStart + 1));
            if (c != '"') {
                while (pos <= length && (isBreakChar(at(pos)) || at(pos) == CR || at(pos) == LF)) {
                    ++pos;
                }
                if (!existingBreak && pos < length) result.append(breakText);
            }
            ++breakPos;
            lineStart = breakPos;
            existingBreak = false;
        }
    }
    if (lineStart <= length) result.append(line.substr(lineStart - 1));
    return result;
}

std::string SafeFileName(std::string_view name) {
    static constexpr std::string_view SafeAscii =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz1234567890^&'@{}[],$=!-#()%.+~_";
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string result;
    result.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t codePoint = 0;
        if (static_cast<unsigned char>(name[i]) < 0x80) {
            result += SafeAscii.find(name[i]) == std::string_view::npos ? '_' : name[i];
            ++i;
        } else if (const std::size_t length = Utf8Sequence(name, i, codePoint);
                   length > 0 && !IsUnsafeInFileName(codePoint)) {
            result.append(name.substr(i, length));
            i += length;
        } else {
            result += '_';
            i += std::max<std::size_t>(length, 1);
        }
    }
    // A leading dot hides the file, and "." or ".." name a directory.
    for (std::size_t i = 0; i < result.size() && result[i] == '.'; ++i) result[i] = '_';
    return CutFileName(result, MaxFileNameBytes);
}

std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension,
                           const std::function<std::uint32_t()>& nextNumber) {
    if (!extension.empty() && extension[0] != '.') extension.insert(0, ".");
    const std::string base = TempBase(directory, prefix);
    for (;;) {
        std::string name = base + EightHexDigits(nextNumber()) + extension;
        if (!EntryExists(name)) return name;
    }
}

std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension) {
    // Random numbers rather than a count from the clock: names made one after the other do
    // not collide, so a free name is found at the first try however many files exist.
    thread_local std::mt19937 numbers{std::random_device{}()};
    return UniqueFileName(directory, prefix, std::move(extension),
                          [] { return static_cast<std::uint32_t>(numbers()); });
}

std::string NewTempFileName(const std::string& directory) {
    return UniqueFileName(TempDirectoryOrSystem(directory), TempPrefix, TempExtension);
}

std::unique_ptr<TFileStream> CreateTempFile(const std::string& directory) {
    // Another process may take a free name before it is created; such races are retried
    // with the next free name, but not forever.
    constexpr int MaxRaces = 1000;
    for (int race = 0;; ++race) {
        const std::string name = NewTempFileName(directory);
        try {
            return std::make_unique<TFileStream>(name, fmCreateExclusive);
        } catch (const EStreamError&) {
            if (!EntryExists(name) || race >= MaxRaces) throw;
        }
    }
}

}  // namespace rook

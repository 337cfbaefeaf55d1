#include "message/RkGlobalProtocols.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "common/RkGlobal.h"
#include "message/RkHeaderSyntax.h"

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
    // 2000-2049, 50-99 and three digits are 1900 onwards.
    int FullYear() const {
        if (yearDigits <= 2) return year < 50 ? 2000 + year : 1900 + year;
        if (yearDigits == 3) return 1900 + year;
        return year;
    }

    bool Encode(TDateTime& result) const {
        // A date without a year is no date: the year can not be guessed.
        if (yearDigits == 0 || !TryEncodeDate(FullYear(), month, day, result)) return false;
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

}  // namespace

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

}  // namespace rook

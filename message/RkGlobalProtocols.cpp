#include "message/RkGlobalProtocols.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "common/RkGlobal.h"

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

// A date field read into a 16-bit unsigned number; a value outside that range spoils
// the whole date.
bool ReadWord(std::string_view token, int defaultValue, int& value) {
    const std::int64_t n = TextToInt64Default(token, defaultValue);
    if (n < 0 || n > 0xFFFF) return false;
    value = static_cast<int>(n);
    return true;
}

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Cuts text before the first marker (dropping the marker and what follows) and reports
// whether the marker was there.
bool CutBeforeMarker(std::string& text, std::string_view marker) {
    const std::size_t p = text.find(marker);
    if (p == std::string::npos) return false;
    text.resize(p);
    return true;
}

// The date part: day name, day, month and year. Leaves the time and zone in text.
bool ParseDatePart(std::string& text, TDateTime& result) {
    if (DayNameNumber(std::string_view(text).substr(0, 3)) != 0) {
        if (text.size() > 4 && text[3] == ',' && text[4] != ' ') text.insert(4, " ");
        CutToken(text, " ");
        text = TrimLeftText(text);
    }
    const std::size_t dash = text.find('-');
    const std::size_t space = text.find(' ');
    const bool dashDelimited = dash != std::string::npos && dash >= 1 && dash < space;
    const std::string d = dashDelimited ? "-" : " ";

    int day = 0;
    int month = 0;
    auto readDay = [&] {
        const bool ok = ReadWord(CutToken(text, d), 1, day);
        text = TrimLeftText(text);
        return ok;
    };
    auto readMonth = [&] {
        month = MonthNameNumber(CutToken(text, d));
        text = TrimLeftText(text);
    };
    const std::size_t firstD = text.find(d);
    if (MonthNameNumber(std::string_view(text).substr(0, firstD)) != 0) {
        readMonth();
        if (!readDay()) return false;
    } else {
        if (!readDay()) return false;
        readMonth();
    }

    const std::string y = CutToken(text, " ");
    int year = 0;
    if (!ReadWord(y, 1900, year)) return false;
    if (year == 1900) {
        // Not a year (a time written before the year): the year is what follows.
        if (!ReadWord(text, 1900, year)) return false;
        text = y;
    }
    if (year < 80) {
        year += 2000;
    } else if (year <= 99) {
        year += 1900;
    }
    return TryEncodeDate(year, month, day, result);
}

// The time of day with its AM/PM marker; leaves the zone in text.
bool ParseTimePart(std::string& text, TDateTime& result) {
    const bool am = CutBeforeMarker(text, "AM");
    const bool pm = CutBeforeMarker(text, "PM");
    if (!Contains(text, ":")) return true;
    std::string t = CutToken(text, " ");
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadWord(CutToken(t, ":"), 0, hour) || !ReadWord(CutToken(t, ":"), 0, minute) ||
        !ReadWord(CutToken(t, " "), 0, second)) {
        return false;
    }
    text = TrimLeftText(text);
    if (am) {
        if (hour == 12) hour = 0;
    } else if (pm && hour < 12) {
        hour += 12;
    }
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
    result += time;
    return true;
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
    TDateTime result = 0;
    if (!ParseDatePart(text, result) || !ParseTimePart(text, result)) return 0;
    text = TrimLeftText(text);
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

TDateTime LocalUtcOffsetAt(TDateTime utc) {
    const double seconds = std::floor((utc - UnixDateDelta) * SecsPerDay + 0.5);
    if (!std::isfinite(seconds) || seconds < static_cast<double>(std::numeric_limits<time_t>::min()) ||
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
    const TDateTime zone = rest.size() >= 5 ? NumericZoneOffset(rest) : 0;
    const TDateTime utc = date - zone;
    return utc + LocalUtcOffsetAt(utc);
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

std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension) {
    if (!extension.empty() && extension[0] != '.') extension.insert(0, ".");
    const std::string base = TempBase(directory, prefix);
    std::uint32_t n = TickCount();
    for (;;) {
        std::string name = base + EightHexDigits(n) + extension;
        if (!EntryExists(name)) return name;
        ++n;
    }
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

#include "common/DateTime.h"

#include <cmath>
#include <ctime>

#include "common/SysUtils.h"

namespace rook {

namespace {

// Day number (1 January of year 1 = 1) of 30 December 1899, the zero of TDateTime.
constexpr std::int64_t DateDelta = 693594;

std::int64_t DaysBeforeYear(int year) {
    const std::int64_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return days[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    std::int64_t days = DaysBeforeYear(year);
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    days += day;
    result = static_cast<double>(days - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    result = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + millisecond) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime result = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, result))
        throw EConvertError("Invalid argument to time encode");
    return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    // Days since 1 January of year 1, 0-based.
    std::int64_t n = static_cast<std::int64_t>(std::floor(value)) + DateDelta - 1;
    if (n < 0) {
        year = month = day = 0;
        return;
    }
    year = static_cast<int>(n / 366) + 1;
    while (DaysBeforeYear(year + 1) <= n) ++year;
    std::int64_t dayOfYear = n - DaysBeforeYear(year);
    month = 1;
    while (dayOfYear >= DaysInMonth(year, month)) dayOfYear -= DaysInMonth(year, month++);
    day = static_cast<int>(dayOfYear) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    double fraction = std::fabs(value - std::trunc(value));
    std::int64_t ms = std::llround(fraction * MSecsPerDay);
    if (ms >= static_cast<std::int64_t>(MSecsPerDay))
        ms = static_cast<std::int64_t>(MSecsPerDay) - 1;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
    // 30 December 1899 was a Saturday (7).
    const std::int64_t days = static_cast<std::int64_t>(std::floor(value));
    return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

TDateTime Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return UnixToDateTime(static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff) +
           static_cast<double>(ts.tv_nsec / 1000000) / MSecsPerDay;
}

TDateTime UnixToDateTime(std::int64_t seconds) {
    return UnixDateDelta + static_cast<double>(seconds) / SecsPerDay;
}

std::int64_t DateTimeToUnix(TDateTime value) {
    return std::llround((value - UnixDateDelta) * SecsPerDay);
}

}  // namespace rook

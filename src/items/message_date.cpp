// message_date.cpp - the Date: value parser of the message item. It reads
// the date-time of an Internet message ("Mon, 12 Jan 2005 10:20:30 +0100",
// weekday and seconds optional, obsolete two- and three-digit years and
// zone names included) and turns it into seconds since 1970-01-01 00:00
// UTC with plain 64-bit arithmetic: the machine's own time zone and the
// C library's time functions play no part, so every machine indexes the
// same message with the same date.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "items/items.h"
#include "structure/text.h"

namespace eml {

namespace {

// Any field above this gives no date: it could only lead outside the
// 32-bit calendar range, and the bound keeps every product below in 64 bits.
constexpr int64_t kFieldMax = 999999999;

constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};

struct ZoneName {
    std::string_view name;  // lower case
    int32_t hours;
};
constexpr ZoneName kZoneNames[] = {{"ut", 0},   {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4}, {"cst", -6},
                                   {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};

struct Cursor {
    const uint8_t *p;
    const uint8_t *end;
};

struct Number {
    int64_t value;
    int32_t digits;
};

using text::isBlank;
using text::isDigit;
using text::lowerAscii;
constexpr bool isLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Length of the line end (CR LF, CR or LF) at p, 0 if there is none.
size_t lineEndAt(const Cursor &c) {
    if (c.p >= c.end) return 0;
    if (*c.p == '\n') return 1;
    if (*c.p != '\r') return 0;
    return (c.p + 1 < c.end && c.p[1] == '\n') ? 2 : 1;
}

// Spaces, tabs, and line ends that fold the value onto a continuation line.
void skipBlanks(Cursor &c) {
    while (c.p < c.end) {
        if (isBlank(*c.p)) {
            ++c.p;
            continue;
        }
        size_t n = lineEndAt(c);
        if (n == 0 || c.p + n >= c.end || !isBlank(c.p[n])) return;
        c.p += n;
    }
}

// Steps over up to count bytes, never over a line end.
void skipBytes(Cursor &c, int32_t count) {
    for (int32_t i = 0; i < count && c.p < c.end && lineEndAt(c) == 0; ++i) ++c.p;
}

// An unsigned decimal number after optional blanks.
bool readNumber(Cursor &c, Number &number) {
    skipBlanks(c);
    int64_t value = 0;
    int32_t digits = 0;
    for (; c.p < c.end && isDigit(*c.p); ++c.p, ++digits) {
        if (value <= kFieldMax) value = value * 10 + (*c.p - '0');
    }
    number.value = value;
    number.digits = digits;
    return digits > 0 && value <= kFieldMax;
}

int32_t readMonth(Cursor &c) {
    if (c.end - c.p < 3) return 0;
    for (size_t i = 0; i < std::size(kMonthNames); ++i) {
        std::string_view month = kMonthNames[i];
        if (lowerAscii(c.p[0]) == month[0] && lowerAscii(c.p[1]) == month[1] && lowerAscii(c.p[2]) == month[2]) {
            return static_cast<int32_t>(i) + 1;
        }
    }
    return 0;
}

// Zone offset in seconds: "+hhmm", "-hhmm" or a known name; anything else
// (nothing, a comment, an unknown name) counts as +0000.
int64_t readZone(Cursor &c) {
    skipBlanks(c);
    if (c.end - c.p >= 5 && (*c.p == '+' || *c.p == '-') && isDigit(c.p[1]) && isDigit(c.p[2]) &&
        isDigit(c.p[3]) && isDigit(c.p[4]) && (c.end - c.p == 5 || !isDigit(c.p[5]))) {
        int64_t hours = (c.p[1] - '0') * 10 + (c.p[2] - '0');
        int64_t minutes = (c.p[3] - '0') * 10 + (c.p[4] - '0');
        int64_t offset = hours * 3600 + minutes * 60;
        return *c.p == '-' ? -offset : offset;
    }
    const uint8_t *word = c.p;
    while (c.p < c.end && isLetter(*c.p)) ++c.p;
    size_t length = static_cast<size_t>(c.p - word);
    for (const ZoneName &zone : kZoneNames) {
        if (zone.name.size() != length) continue;
        size_t i = 0;
        while (i < length && lowerAscii(word[i]) == static_cast<uint8_t>(zone.name[i])) ++i;
        if (i == length) return int64_t{zone.hours} * 3600;
    }
    return 0;
}

// Days from 1970-01-01 to the first of the given month, proleptic Gregorian.
int64_t daysFromCivil(int64_t year, int64_t month) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

bool parseDateValue(const uint8_t *value, const uint8_t *end, int32_t *calendarTime) {
    if (!value || !end || !calendarTime || end < value) return false;
    Cursor c{value, end};
    skipBlanks(c);
    // "Mon," - the weekday and its comma are optional.
    if (c.p < c.end && isLetter(*c.p)) {
        skipBytes(c, 4);
        skipBlanks(c);
    }
    Number day{}, year{}, hour{}, minute{}, second{};
    if (!readNumber(c, day)) return false;
    while (c.p < c.end && !isBlank(*c.p) && lineEndAt(c) == 0) ++c.p;
    skipBlanks(c);
    const int32_t month = readMonth(c);
    if (month == 0 || day.value < 1) return false;
    c.p += 3;
    if (!readNumber(c, year) || !readNumber(c, hour)) return false;
    if (c.p >= c.end || *c.p != ':') return false;
    ++c.p;
    if (!readNumber(c, minute)) return false;
    if (c.p < c.end && *c.p == ':') {
        ++c.p;
        if (!readNumber(c, second)) return false;
    }
    const int64_t zoneOffset = readZone(c);

    int64_t fullYear = year.value;
    if (year.digits <= 2) fullYear += fullYear < 50 ? 2000 : 1900;
    else if (year.digits == 3) fullYear += 1900;

    // Fields beyond their range roll over into the next unit (hour 24 is
    // the next day, 31 February is 3 March), as broken-down time does.
    const int64_t days = daysFromCivil(fullYear, month) + (day.value - 1);
    const int64_t seconds = days * 86400 + hour.value * 3600 + minute.value * 60 + second.value - zoneOffset;
    if (seconds < INT32_MIN || seconds > INT32_MAX) return false;
    *calendarTime = static_cast<int32_t>(seconds);
    return true;
}

}  // namespace eml

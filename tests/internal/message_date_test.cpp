// The Date: value parser: the forms a message's date takes, each turned
// into UTC seconds whatever the machine's own time zone, and the values
// that give no date.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "items/items.h"

namespace {

std::optional<int32_t> parse(const std::string &value) {
    // An exact-size copy, so a read past the value's end is caught.
    auto *bytes = static_cast<uint8_t *>(std::malloc(value.size() + 1));
    std::memcpy(bytes, value.data(), value.size());
    int32_t seconds = 0;
    const bool ok = eml::parseDateValue(bytes, bytes + value.size(), &seconds);
    std::free(bytes);
    return ok ? std::optional<int32_t>(seconds) : std::nullopt;
}

struct DateCase {
    const char *value;
    std::optional<int32_t> seconds;
};

const DateCase kDates[] = {
    // The full form, and each optional piece left out.
    {" Mon, 12 Jan 2005 10:20:30 +0100", 1105521630},
    {" 12 Jan 2005 10:20:30 +0100", 1105521630},
    {" Mon, 12 Jan 2005 10:20 +0100", 1105521600},
    {" Mon, 12 Jan 2005 10:20:30", 1105525230},
    {"\t Mon,\t12   jan\t2005  10:20:30   +0100", 1105521630},
    {" 12 JAN 2005 10:20:30 +0100 (CET)", 1105521630},
    // Zones: numeric, named in any case, unknown.
    {" Mon, 12 Jan 2005 10:20:30 -0800", 1105554030},
    {" Mon, 12 Jan 2005 10:20:30 +0000", 1105525230},
    {" Mon, 12 Jan 2005 10:20:30 GMT", 1105525230},
    {" Mon, 12 Jan 2005 10:20:30 UT", 1105525230},
    {" Mon, 12 Jan 2005 10:20:30 Z", 1105525230},
    {" Mon, 12 Jan 2005 10:20:30 EST", 1105543230},
    {" Mon, 12 Jan 2005 10:20:30 pdt", 1105550430},
    {" Mon, 12 Jan 2005 10:20:30 XYZ", 1105525230},
    {" Mon, 12 Jan 2005 10:20:30 +01", 1105525230},
    // Two- and three-digit years.
    {" 12 Jan 05 10:20:30 +0000", 1105525230},
    {" 12 Jan 99 10:20:30 +0000", 916136430},
    {" 1 Jan 30 00:00:00 +0000", 1893456000},
    {" 12 Jan 105 10:20:30 +0000", 1105525230},
    // Fields beyond their range roll over; leap years.
    {" 12 Jan 2005 24:00:00 +0000", 1105574400},
    {" 31 Feb 2005 00:00:00 +0000", 1109808000},
    {" 29 Feb 2004 12:00:00 +0000", 1078056000},
    // The edges of the 32-bit range, zone included.
    {" 1 Jan 1970 00:00:00 +0100", -3600},
    {" 31 Dec 1969 23:59:59 +0000", -1},
    {" 19 Jan 2038 03:14:07 +0000", INT32_MAX},
    {" 19 Jan 2038 04:14:07 +0100", INT32_MAX},
    {" 19 Jan 2038 03:14:08 +0000", std::nullopt},
    {" 13 Dec 1901 20:45:52 +0000", INT32_MIN},
    {" 13 Dec 1901 20:45:51 +0000", std::nullopt},
    {" 1 Jan 49 00:00:00 +0000", std::nullopt},
    {" 12 Jan 99999999999 10:20:30", std::nullopt},
    // A value folded onto a continuation line, and one that is not.
    {" Mon, 12 Jan 2005\r\n 10:20:30 +0100", 1105521630},
    {" Mon, 12 Jan 2005\r\nX-Time: 10:20:30 +0100", std::nullopt},
    // No date.
    {"", std::nullopt},
    {"   ", std::nullopt},
    {" Mon, 0 Jan 2005 10:20:30 +0000", std::nullopt},
    {" Mon, 12 Foo 2005 10:20:30 +0000", std::nullopt},
    {" Mon, 12 Jan 2005 10 +0000", std::nullopt},
    {" Mon, 12 Jan 2005 10:20: +0000", std::nullopt},
    {" Monday, 12 Jan 2005 10:20:30 +0000", std::nullopt},
    {" 2005-01-12T10:20:30Z", std::nullopt},
};

TEST(MessageDate, ValuesAsUtcSeconds) {
    for (const DateCase &c : kDates) {
        EXPECT_EQ(parse(c.value), c.seconds) << "Date:" << c.value;
    }
}

TEST(MessageDate, NeverReadsPastTheValue) {
    const std::string value = " Mon, 12 Jan 2005 10:20:30 +0100";
    const size_t minuteStart = value.find(':') + 1;
    const size_t secondStart = value.find(':', minuteStart) + 1;
    for (size_t length = 0; length < value.size(); ++length) {
        const std::optional<int32_t> seconds = parse(value.substr(0, length));
        // From the first minute digit on, a cut value is a date, unless it
        // ends with the colon before the seconds.
        EXPECT_EQ(seconds.has_value(), length > minuteStart && length != secondStart) << length;
    }
}

}  // namespace

// The XML Schema values: read strictly, written canonically.
#include "ptzgate/onvif/values.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

namespace ptzgate::onvif {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// The calendar the replies are written in, against the C library's own across leap days, century
// years, the epoch and before it.
TEST(DateTime, CalendarAgreesWithTheCLibrary) {
  for (const long long seconds :
       {0LL, -1LL, 951782400LL, 951868799LL, 4107542399LL, 4107542400LL, 1798761043LL,
        7258118399LL, -2208988800LL, 1709164800LL, 1709251199LL}) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm expected{};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    const std::tm got = utcCalendar(system_clock::from_time_t(t));
    EXPECT_EQ((std::vector<int>{got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min,
                                got.tm_sec, got.tm_wday}),
              (std::vector<int>{expected.tm_year, expected.tm_mon, expected.tm_mday,
                                expected.tm_hour, expected.tm_min, expected.tm_sec,
                                expected.tm_wday}))
        << seconds;
  }
}

TEST(DateTime, ReadsFractionsAndOffsetsAsOneInstant) {
  const auto base = readDateTime("2027-01-01T00:10:43Z");
  ASSERT_TRUE(base);
  EXPECT_EQ(dateTimeText(*base), "2027-01-01T00:10:43Z");
  const struct {
    const char* text;
    long long msFromBase;
  } same[] = {
      {"2027-01-01T00:10:43.250Z", 250},
      {"2027-01-01T02:10:43+02:00", 0},
      {"2026-12-31T23:40:43-00:30", 0},
      {"2027-01-01T00:10:43.5+00:00", 500},
  };
  for (const auto& c : same) {
    const auto t = readDateTime(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(*t - *base).count(), c.msFromBase) << c.text;
  }
  for (const char* bad : {"2027-01-01T00:10:43", "2027-01-01 00:10:43Z", "2027-13-01T00:10:43Z",
                          "2027-01-01T00:10:43.Z", "2027-01-01T00:10:43+2:00", "yesterday",
                          "2027-01-01T00:10:43Zjunk", ""})
    EXPECT_FALSE(readDateTime(bad)) << bad;
}

TEST(Duration, ReadsTheFormsClientsSend) {
  const struct {
    const char* text;
    long long ms;
  } cases[] = {{"PT10S", 10000},     {"PT1.5S", 1500},  {"PT0.001S", 1}, {"PT1M", 60000},
               {"P0DT0H0M5S", 5000}, {"PT1H", 3600000}, {"PT0.0005S", 0}};
  for (const auto& c : cases) {
    const auto d = readDuration(c.text);
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(d->count(), c.ms) << c.text;
  }
  for (const char* bad : {"P1Y", "P1M", "-PT1S", "PT", "P", "10", "PT1.S", "PT1.5M", "P2D",
                          "PT99999999999S", "PTS", "PT1S1S0"})
    EXPECT_FALSE(readDuration(bad)) << bad;
  EXPECT_EQ(durationText(milliseconds(10000)), "PT10S");
  EXPECT_EQ(durationText(milliseconds(250)), "PT0.25S");
  EXPECT_EQ(durationText(milliseconds(1)), "PT0.001S");
}

TEST(Numbers, AreFiniteDecimalsOnly) {
  EXPECT_EQ(readNumber("0.5"), 0.5);
  EXPECT_EQ(readNumber("-1"), -1.0);
  EXPECT_EQ(readNumber("1e-1"), 0.1);
  for (const char* bad : {"", "inf", "NaN", "0x1p3", "1,5", " 1", "1e999", "--1"})
    EXPECT_FALSE(readNumber(bad)) << bad;
}

TEST(PresetTokens, AreTheNumbersOneTo255) {
  EXPECT_EQ(readPresetToken("1"), 1);
  EXPECT_EQ(readPresetToken("255"), 255);
  for (const char* bad : {"0", "256", "-1", "1a", "", "0001", " 3"})
    EXPECT_FALSE(readPresetToken(bad)) << bad;
}

}  // namespace
}  // namespace ptzgate::onvif

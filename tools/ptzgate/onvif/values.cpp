/*
 * Converts between the text of XML values and C++ numbers, durations and times. The readers take
 * the whole text or nothing: leftover characters or a value out of range give nullopt, and no
 * partial result is returned. Dates are computed with integer arithmetic on 400-year eras instead
 * of the C library's calendar, so neither the time zone nor shared static storage plays a part.
 * daysFromCivil() and utcCalendar() are inverse calculations and share the constants 146097 and
 * 719468; change them together.
 */
#include "ptzgate/onvif/values.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ptzgate::onvif {
namespace {

// Reads exactly count digits starting at `at`. The bounds check comes first, so callers may pass a
// position past the end.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long daysFromCivil(int y, int m, int d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the year's end.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Months from March run 31, 30, 31, 30, 31 days, 153 for each five, which the division
  // reproduces. For 1 January the month index is 10, giving 1532 / 5 = 306 days after 1 March.
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For 1970-01-01
  // the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<double> readNumber(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Digits, a sign, a point and an exponent only: strtod would also take "inf", "nan" and hex.
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // The character filter still lets through "1-2", where strtod stops early, and "1e999", which
  // overflows to infinity. Both are refused here.
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint8_t> readPresetToken(std::string_view text) {
  // Three digits at most keep n below 1000, so it cannot overflow before the range check. Leading
  // zeros are accepted: "007" is preset 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

std::optional<std::chrono::milliseconds> readDuration(std::string_view t) {
  if (t.size() < 3 || t.size() > 64 || t[0] != 'P') return std::nullopt;
  long long total = 0;  // milliseconds
  bool inTime = false;
  bool any = false;
  std::size_t at = 1;
  while (at < t.size()) {
    if (t[at] == 'T') {
      if (inTime) return std::nullopt;
      inTime = true;
      ++at;
      continue;
    }
    long long whole = 0;
    long long thousandths = 0;
    const std::size_t start = at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      whole = whole * 10 + (t[at] - '0');
      // Checked at each digit, so neither whole nor its product with a day's 86400000 ms can
      // overflow a long long.
      if (whole > 100000000) return std::nullopt;
      ++at;
    }
    if (at == start) return std::nullopt;
    bool fraction = false;
    if (at < t.size() && t[at] == '.') {
      fraction = true;
      ++at;
      // The first three decimals weigh 100, 10 and 1 ms; after that the scale is 0, so further
      // digits are read but cut off. "1.2345" gives 1 s and 234 ms.
      long long scale = 100;
      const std::size_t fstart = at;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
        thousandths += (t[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      if (at == fstart) return std::nullopt;
    }
    if (at >= t.size()) return std::nullopt;
    const char unit = t[at++];
    long long ms = 0;
    // M is accepted only after the T, where it means minutes; before it, it would mean months. A
    // fraction is allowed on seconds alone.
    if (!inTime && unit == 'D' && !fraction)
      ms = whole * 86400000LL;
    else if (inTime && unit == 'H' && !fraction)
      ms = whole * 3600000LL;
    else if (inTime && unit == 'M' && !fraction)
      ms = whole * 60000LL;
    else if (inTime && unit == 'S')
      ms = whole * 1000LL + thousandths;
    else
      return std::nullopt;
    total += ms;
    if (total > 86400000LL) return std::nullopt;
    any = true;
  }
  // Refuses "PT", which names no amount, and "P1DT", whose T has nothing after it.
  if (!any || t.back() == 'T') return std::nullopt;
  return std::chrono::milliseconds(total);
}

std::string durationText(std::chrono::milliseconds d) {
  const long long ms = d.count();
  char b[32];
  if (ms % 1000 == 0) {
    std::snprintf(b, sizeof b, "PT%lldS", ms / 1000);
  } else {
    std::snprintf(b, sizeof b, "PT%lld.%03lldS", ms / 1000, ms % 1000);
    // No trailing zeros in the fraction.
    std::string s = b;
    while (s[s.size() - 2] == '0') s.erase(s.size() - 2, 1);
    return s;
  }
  return b;
}

std::optional<std::chrono::system_clock::time_point> readDateTime(std::string_view t) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size test must stand before the fixed positions are indexed, since t[4] to t[16] are read
  // without a check of their own.
  if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return std::nullopt;
  // Second 60 is let in for a leap second and counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  long long micros = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    long long scale = 100000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      // Six decimals are kept, weighing 100000 down to 1 microsecond; later ones add 0.
      micros += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    int oh = 0, om = 0;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' ||
        !digits(t, at + 4, 2, om) || oh > 14 || om > 59)
      return std::nullopt;
    offsetMinutes = (t[at] == '-' ? -1 : 1) * (oh * 60 + om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  // The offset is subtracted because local time is ahead of UTC by that much: 00:10:43+02:00 is
  // 22:10:43Z on the day before.
  const long long seconds = daysFromCivil(year, month, day) * 86400LL + hour * 3600LL +
                            minute * 60LL + second - offsetMinutes * 60LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
}

std::tm utcCalendar(std::chrono::system_clock::time_point time) {
  using std::chrono::duration_cast;
  const long long seconds =
      duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. Second -1
  // becomes day -1 with 86399 seconds left, which is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Days since 1970-01-01 to a date of the proleptic Gregorian calendar, by 400-year eras that
  // start on 1 March (so that a leap day ends its year).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long dayOfEra = z - era * 146097;
  // Takes out the leap days passed so far, so that dividing by 365 gives whole years. Day 135080
  // of an era gives 134991 / 365 = 369.
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long m = (5 * dayOfYear + 2) / 153;  // 0 is March
  const long long day = dayOfYear - (153 * m + 2) / 5 + 1;
  // Month indexes 0 to 9 are March to December; 10 and 11 are January and February, which fall in
  // the next calendar year and so get the 1 added below.
  const long long month = m < 10 ? m + 3 : m - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(rest / 3600);
  tm.tm_min = static_cast<int>(rest / 60 % 60);
  tm.tm_sec = static_cast<int>(rest % 60);
  tm.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return tm;
}

std::string dateTimeText(std::chrono::system_clock::time_point time) {
  const std::tm tm = utcCalendar(time);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

}  // namespace ptzgate::onvif

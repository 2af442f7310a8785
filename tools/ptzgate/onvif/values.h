// The XML Schema values ONVIF requests and replies carry, read strictly (anything else is the
// client's error, answered with a fault) and written in their canonical forms.
#ifndef TOOLS_PTZGATE_ONVIF_VALUES_H
#define TOOLS_PTZGATE_ONVIF_VALUES_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace ptzgate::onvif {

// The shortest move's Timeout a client may ask for.
constexpr std::chrono::milliseconds kMinTimeout{1};

// An xs:float as a finite number ("0.5", "-1", "1e-1"); none for INF, NaN or other text.
std::optional<double> readNumber(std::string_view text);

// A preset token: the preset's number, 1 to 255, in decimal digits.
std::optional<uint8_t> readPresetToken(std::string_view text);

// An xs:duration of days, hours, minutes and seconds ("PT1.5S", "PT10S", "PT1M", "P0DT0H0M5S"),
// to the millisecond, at most a day; none for years or months (of no fixed length), a negative
// duration or other text.
std::optional<std::chrono::milliseconds> readDuration(std::string_view text);
// "PT10S", "PT0.25S".
std::string durationText(std::chrono::milliseconds duration);

// An xs:dateTime ("2027-01-01T00:10:43Z", "...43.125Z", "...43+02:00"); none for any other text,
// or for one without a zone (whose instant is unknown).
std::optional<std::chrono::system_clock::time_point> readDateTime(std::string_view text);
// The calendar date and time of `time` in UTC, to the second (tm_year from 1900, tm_mon from 0,
// as gmtime gives them, but the same on every OS and from any thread).
std::tm utcCalendar(std::chrono::system_clock::time_point time);
// "2027-01-01T00:10:43Z" in UTC, to the second.
std::string dateTimeText(std::chrono::system_clock::time_point time);

}  // namespace ptzgate::onvif

#endif

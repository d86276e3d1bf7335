#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace OV {

// Days since 1899-12-30 with the time of day as the fraction.
using TDateTime = double;

constexpr double cSecsPerDay = 86400.0;
constexpr double cMSecsPerDay = 86400000.0;
// Days between 1899-12-30 and 1970-01-01.
constexpr double cUnixDateDelta = 25569.0;

// Current local date and time.
TDateTime Now();
// Replaces the clock behind Now (tests); an empty function restores the system clock.
void SetNowFunction(std::function<TDateTime()> ANow);
// Current UTC date and time.
TDateTime NowUTC();

TDateTime UnixToDateTime(int64_t ASeconds);
int64_t DateTimeToUnix(TDateTime ADateTime);
// Seconds since 1970 of a broken-down UTC time (what timegm does, which POSIX lacks); the fields
// are taken as they stand, also outside their usual ranges.
int64_t UTCTimeToUnix(const std::tm& ATime);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                         int AMilliSecond);
void DecodeDateTime(TDateTime ADateTime, int& AYear, int& AMonth, int& ADay, int& AHour,
                    int& AMinute, int& ASecond, int& AMilliSecond);

// Local wall time of a UTC moment and back, by the host's time zone (TZ).
TDateTime UTCToLocal(TDateTime AUTC);
TDateTime LocalToUTC(TDateTime ALocal);

// Formats with the tokens yyyy, yy, mmmm, mmm, mm, m, dd, d, hh, h, nn, n, ss, s, zzz (mmm and
// mmmm are the host locale's abbreviated and full month names); any other character is copied,
// and text in double quotes is copied without its quotes.
std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime);

// The date-time as stored, written "yyyy-mm-ddThh:nn:ss.zzzZ" without any zone conversion: peers
// read the members of our JSON records in this form.
std::string DateToISO8601(TDateTime ADateTime);
// Reads an ISO 8601 date (extended or basic form, optional time with fraction, optional "Z" or
// UTC offset) and gives the moment in UTC; a text without a zone is taken as UTC already.
// Raises EConvertError when AText is not such a date.
TDateTime ISO8601ToDate(const std::string& AText);
bool TryISO8601ToDate(const std::string& AText, TDateTime& AValue);

} // namespace OV

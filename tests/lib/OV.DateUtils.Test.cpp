#include "OV.DateUtils.h"
#include "OV.SysUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using OV::EncodeDateTime;
using OV::TDateTime;

namespace {

constexpr double cOneMilliSecond = 1.0 / 86400000.0;

} // namespace

TEST(DateToISO8601Test, WritesTheStoredValueWithZ) {
  struct TCase {
    TDateTime Value;
    std::string Expected;
  };
  const std::vector<TCase> cCases = {
      {0, "1899-12-30T00:00:00.000Z"},
      {EncodeDateTime(2024, 1, 5, 13, 4, 5, 678), "2024-01-05T13:04:05.678Z"},
      {EncodeDateTime(2030, 12, 31, 23, 59, 59, 999), "2030-12-31T23:59:59.999Z"},
      {EncodeDateTime(2000, 2, 29, 0, 0, 0, 1), "2000-02-29T00:00:00.001Z"},
  };
  for (const TCase& Case : cCases)
    EXPECT_EQ(OV::DateToISO8601(Case.Value), Case.Expected);
}

TEST(ISO8601ToDateTest, ReadsTheFormsAndHonoursTheZone) {
  const TDateTime Moment = EncodeDateTime(2024, 1, 5, 13, 4, 5, 678);
  struct TCase {
    std::string Text;
    TDateTime Expected;
  };
  const std::vector<TCase> cCases = {
      {"2024-01-05T13:04:05.678Z", Moment},
      {"2024-01-05T14:04:05.678+01:00", Moment},
      {"2024-01-05T08:34:05.678-0430", Moment},
      {"2024-01-05T15:04:05.678+02", Moment},
      {"2024-01-05T13:04:05,678z", Moment},
      {"2024-01-05T13:04:05.6784Z", Moment},
      {"20240105T130405.678Z", Moment},
      {"2024-01-05T13:04:05.678", Moment},
      {"2024-01-05", EncodeDateTime(2024, 1, 5, 0, 0, 0, 0)},
      {"2024-01-05T13:04", EncodeDateTime(2024, 1, 5, 13, 4, 0, 0)},
      {"2024-01-05T00:30:00+01:00", EncodeDateTime(2024, 1, 4, 23, 30, 0, 0)},
      {"2024-01-05T24:00:00Z", EncodeDateTime(2024, 1, 6, 0, 0, 0, 0)},
      {"2024-02-29T12:00:00Z", EncodeDateTime(2024, 2, 29, 12, 0, 0, 0)},
      {"1899-12-30T00:00:00.000Z", 0},
  };
  for (const TCase& Case : cCases)
    EXPECT_NEAR(OV::ISO8601ToDate(Case.Text), Case.Expected, cOneMilliSecond / 2) << Case.Text;
}

TEST(ISO8601ToDateTest, RejectsOtherText) {
  for (const std::string Text :
       {"", "hello", "2024", "2024-1-5", "2024-13-01", "2023-02-29", "2024-01-32",
        "2024-01-05T25:00", "2024-01-05T24:00:01", "2024-01-05T13:60", "2024-01-05T",
        "2024-01-05T13:04:05+", "2024-01-05T13:04:05Zjunk", "2024-01-05T13:04:05.Z",
        "2024-01-05T13:04:05+24:00", "05/01/2024"}) {
    EXPECT_THROW(OV::ISO8601ToDate(Text), OV::EConvertError) << Text;
    TDateTime Value = 42;
    EXPECT_FALSE(OV::TryISO8601ToDate(Text, Value)) << Text;
    EXPECT_EQ(Value, 42) << Text;
  }
}

TEST(ISO8601ToDateTest, ReadsBackWhatIsWritten) {
  for (const TDateTime Value :
       {0.0, EncodeDateTime(2024, 7, 1, 2, 3, 4, 5), EncodeDateTime(1970, 1, 1, 0, 0, 0, 0),
        EncodeDateTime(2069, 6, 30, 23, 59, 59, 999)})
    EXPECT_NEAR(OV::ISO8601ToDate(OV::DateToISO8601(Value)), Value, cOneMilliSecond / 2);
}

TEST(FormatDateTimeTest, MonthNamesComeFromTheHostLocale) {
  setenv("LC_ALL", "C", 1);
  const TDateTime Value = EncodeDateTime(2027, 1, 5, 10, 0, 0, 0);
  EXPECT_EQ(OV::FormatDateTime("dd-mmm-yyyy", Value), "05-Jan-2027");
  EXPECT_EQ(OV::FormatDateTime("d mmmm yy", Value), "5 January 27");
  EXPECT_EQ(OV::FormatDateTime("yyyy/mm/dd", Value), "2027/01/05");
}

using namespace OV;

TEST(DateUtilsTest, FormatsTheTokensUsedForLogs) {
  const TDateTime Moment = EncodeDateTime(2025, 3, 7, 9, 5, 4, 32);
  EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss.zzz", Moment), "2025/03/07 09:05:04.032");
  EXPECT_EQ(FormatDateTime("yyyy-dd-mm", Moment), "2025-07-03");
  EXPECT_EQ(FormatDateTime("mm-dd hh:nn:ss.zzz", Moment), "03-07 09:05:04.032");
  EXPECT_EQ(FormatDateTime("yymmdd\"T\"hhnn", Moment), "250307T0905");
}

TEST(DateUtilsTest, EncodeDecodeRoundTripAndUnixEpoch) {
  EXPECT_DOUBLE_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  int Y, Mo, D, H, Mi, S, Ms;
  DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999), Y, Mo, D, H, Mi, S, Ms);
  EXPECT_EQ(std::vector<int>({Y, Mo, D, H, Mi, S, Ms}),
            std::vector<int>({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 1, 1, 0, 0, 0, 0)), 978307200);
}

TEST(DateUtilsTest, LocalTimeFollowsTheTimeZone) {
  const char* Previous = std::getenv("TZ");
  const std::string Saved = Previous ? Previous : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const TDateTime Winter = EncodeDateTime(2025, 1, 15, 12, 0, 0, 0);
  const TDateTime Summer = EncodeDateTime(2025, 7, 15, 12, 0, 0, 0);
  EXPECT_EQ(FormatDateTime("hh:nn", UTCToLocal(Winter)), "13:00");
  EXPECT_EQ(FormatDateTime("hh:nn", UTCToLocal(Summer)), "14:00");
  EXPECT_NEAR(LocalToUTC(UTCToLocal(Summer)), Summer, 1e-9);
  if (Previous)
    setenv("TZ", Saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DateUtilsTest, NowCanBeReplacedForTests) {
  const TDateTime Fixed = EncodeDateTime(2025, 3, 7, 1, 2, 3, 0);
  SetNowFunction([Fixed] { return Fixed; });
  EXPECT_DOUBLE_EQ(Now(), Fixed);
  SetNowFunction(nullptr);
  EXPECT_GT(Now(), Fixed);
}

TEST(DateUtilsTest, CivilDatesAcrossCenturiesAndLeapDays) {
  struct TCase {
    int Year, Month, Day;
    double Days;
  };
  for (const TCase& Case :
       {TCase{1900, 3, 1, 61}, TCase{2000, 2, 29, 36585}, TCase{2000, 3, 1, 36586},
        TCase{2100, 3, 1, 73110}, TCase{1600, 2, 29, -109512}, TCase{1, 1, 1, -693593},
        TCase{9999, 12, 31, 2958465}}) {
    SCOPED_TRACE(std::to_string(Case.Year) + "-" + std::to_string(Case.Month));
    EXPECT_DOUBLE_EQ(EncodeDateTime(Case.Year, Case.Month, Case.Day, 0, 0, 0, 0), Case.Days);
    int Y, Mo, D, H, Mi, S, Ms;
    DecodeDateTime(Case.Days, Y, Mo, D, H, Mi, S, Ms);
    EXPECT_EQ(std::vector<int>({Y, Mo, D}), std::vector<int>({Case.Year, Case.Month, Case.Day}));
  }
  EXPECT_DOUBLE_EQ(EncodeDateTime(2023, 1, 32, 0, 0, 0, 0), EncodeDateTime(2023, 2, 1, 0, 0, 0, 0))
      << "a day past the month's end counts on";
  EXPECT_EQ(OV::FormatDateTime("yyyy/mm/dd", EncodeDateTime(1969, 12, 31, 23, 0, 0, 0)),
            "1969/12/31");
}

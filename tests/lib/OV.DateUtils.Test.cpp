#include "OV.DateUtils.h"

#include <cstdlib>
#include <gtest/gtest.h>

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

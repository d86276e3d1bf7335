#include "OV.Json.h"

#include <gtest/gtest.h>
#include <limits>

using OV::TJSON;
using OV::TJSONHelper;

TEST(TJSONHelperTest, PlaceholderCompiles) {
  EXPECT_EQ(TJSONHelper::ToJSON(TJSON::object()), "{}");
}

TEST(TJSONHelperTest, StringsAreWrittenAsAsciiWithShortAndUnicodeEscapes) {
  const std::pair<std::string, std::string> Cases[] = {
      {"plain text / path", "\"plain text / path\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("a\x01"
                   "b\x1F",
                   4),
       "\"a\\u0001b\\u001F\""},
      {"del\x7F", "\"del\x7F\""},
      {"caf\xC3\xA9!", "\"caf\\u00E9!\""},
      {"\xE2\x82\xAC", "\"\\u20AC\""},
      {"\xF0\x9F\x98\x80 smile", "\"\\uD83D\\uDE00 smile\""},
      {"", "\"\""},
  };
  for (const auto& [Text, Expected] : Cases)
    EXPECT_EQ(TJSONHelper::ToJSON(TJSON(Text)), Expected) << Text;
}

TEST(TJSONHelperTest, ScalarsAndContainersKeepTheirOrderWithoutWhiteSpace) {
  TJSON Value = TJSON::object();
  Value["z"] = 0;
  Value["a"] = -42;
  Value["n"] = nullptr;
  Value["t"] = true;
  Value["f"] = false;
  Value["u"] = std::numeric_limits<uint64_t>::max();
  Value["d"] = 1.5;
  Value["l"] = TJSON::array({1, "x", TJSON::object(), TJSON::array()});
  EXPECT_EQ(TJSONHelper::ToJSON(Value), "{\"z\":0,\"a\":-42,\"n\":null,\"t\":true,\"f\":false,"
                                        "\"u\":18446744073709551615,\"d\":1.5,"
                                        "\"l\":[1,\"x\",{},[]]}");
}

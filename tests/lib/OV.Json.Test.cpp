#include "OV.Json.h"

#include <gtest/gtest.h>
#include <limits>

using OV::TJSON;
using OV::TJSONHelper;

struct TEscapeCase {
  std::string Input;
  std::string Expected;
};

class TJSONEscapeTest : public testing::TestWithParam<TEscapeCase> {};

TEST_P(TJSONEscapeTest, WritesAsciiOnlyString) {
  EXPECT_EQ(TJSONHelper::ToJSON(TJSON(GetParam().Input)), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, TJSONEscapeTest,
    testing::Values(TEscapeCase{"plain", "\"plain\""}, TEscapeCase{"a\"b", "\"a\\\"b\""},
                    TEscapeCase{"back\\slash", "\"back\\\\slash\""},
                    TEscapeCase{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
                    TEscapeCase{std::string("\x01\x1f", 2), "\"\\u0001\\u001F\""},
                    TEscapeCase{"/a/b", "\"/a/b\""}, TEscapeCase{"\x7f", "\"\x7f\""},
                    TEscapeCase{"caf\xc3\xa9", "\"caf\\u00E9\""},
                    TEscapeCase{"\xe2\x82\xac", "\"\\u20AC\""},
                    TEscapeCase{"\xf0\x9f\x98\x80", "\"\\uD83D\\uDE00\""},
                    TEscapeCase{"bad\xff", "\"bad\\uFFFD\""}));

TEST(TJSONHelperTest, CompactFormKeepsMemberOrderAndHasNoWhiteSpace) {
  TJSON Value = TJSON::object();
  Value["StatusCode"] = 0;
  Value["Results"] = TJSON::array({1, true, nullptr, "x"});
  Value["Ab\xc3\xa9"] = -5;
  EXPECT_EQ(TJSONHelper::ToJSON(Value),
            "{\"StatusCode\":0,\"Results\":[1,true,null,\"x\"],\"Ab\\u00E9\":-5}");
}

TEST(TJSONHelperTest, ParseReturnsDiscardedForInvalidText) {
  EXPECT_TRUE(TJSONHelper::Parse("{oops").is_discarded());
  EXPECT_TRUE(TJSONHelper::Parse("").is_discarded());
  EXPECT_EQ(TJSONHelper::Parse("{\"a\":1}")["a"], 1);
}

struct TTidyCase {
  std::string Name;
  std::string Input;
  std::string Expected;
};

class TJSONTidyTest : public testing::TestWithParam<TTidyCase> {};

TEST_P(TJSONTidyTest, PrettyPrints) {
  EXPECT_EQ(TJSONHelper::Tidy(GetParam().Input, 2), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TJSONTidyTest,
    testing::Values(
        TTidyCase{"EmptyObjectSpansThreeLines", "{}", "{\r\n  \r\n}"},
        TTidyCase{"EmptyArrayInsideObject", "{\"a\":[]}", "{\r\n  \"a\":[\r\n    \r\n  ]\r\n}"},
        TTidyCase{"Members", "{\"a\":1,\"b\":true}", "{\r\n  \"a\":1,\r\n  \"b\":true\r\n}"},
        TTidyCase{"StringsCopiedAsTheyAre", "{\"k\":\"{a, [b]} \\\" ,\"}",
                  "{\r\n  \"k\":\"{a, [b]} \\\" ,\"\r\n}"},
        TTidyCase{"WhiteSpaceOutsideStringsDropped", "{ \"a\" : 1 }", "{\r\n  \"a\":1\r\n}"}),
    [](const auto& AInfo) { return AInfo.param.Name; });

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

// Plain text is scanned eight bytes at a time: a character that needs escaping is found wherever
// it lies in a word, and at the end of the text.
TEST(TJSONHelperTest, EscapesAreFoundAtEveryPositionOfALongText) {
  const std::pair<std::string, std::string> Specials[] = {
      {"\"", "\\\""},      {"\\", "\\\\"},
      {"\r\n", "\\r\\n"},  {"\x1F", "\\u001F"},
      {"\x7F", "\x7F"},    {"\xC3\xA9", "\\u00E9"},
      {" ", " "},          {"~", "~"},
      {"\xFF", "\\uFFFD"}, {std::string(1, '\0'), "\\u0000"}};
  const std::string Plain = "ABCDEFGHIJKLMNOPQRSTUVWX";
  for (const auto& [Special, Escaped] : Specials)
    for (size_t At = 0; At <= Plain.size(); ++At) {
      const std::string Text = Plain.substr(0, At) + Special + Plain.substr(At);
      EXPECT_EQ(TJSONHelper::ToJSON(TJSON(Text)),
                "\"" + Plain.substr(0, At) + Escaped + Plain.substr(At) + "\"")
          << Escaped << " at " << At;
    }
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

// Text is written once, into room of the size counted first: an answer of encoded archives is
// as large as its archives, and growing it would copy it. AppendQuoted adds the same literal.
TEST(TJSONHelperTest, TextIsWrittenIntoExactlyItsSize) {
  std::string Mixed;
  for (int I = 0; I < 200; ++I)
    Mixed += std::string("line \"") + char('a' + I % 26) + "\"\\\r\n\t\x01\x7F" +
             "caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF/";
  TJSON Value = TJSON::object();
  Value["StatusCode"] = 0;
  Value["Results"] = TJSON::array({Mixed, Mixed + "x", TJSON::object({{"k\n", Mixed}}), -7, 1.25,
                                   nullptr, true, std::numeric_limits<uint64_t>::max()});
  const std::string Text = TJSONHelper::ToJSON(Value);
  EXPECT_EQ(Text.capacity(), Text.size());
  EXPECT_EQ(Text.substr(0, 28), "{\"StatusCode\":0,\"Results\":[\"");
  const std::string Quoted = TJSONHelper::QuoteString(Mixed);
  EXPECT_EQ(Quoted.capacity(), Quoted.size());
  EXPECT_EQ(Text.substr(27, Quoted.size()), Quoted);
  std::string Appended = "[";
  TJSONHelper::AppendQuoted(Appended, Mixed);
  EXPECT_EQ(Appended, "[" + Quoted);
}

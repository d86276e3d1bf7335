/*
 * Exercises TJsonConfig and TRESTJsonHelper on small files in a temporary home. TSample describes
 * its members in GetFields; Save writes them as tidy JSON and raises OnChanged, while FileToObject
 * creates the object and fills it from a file. A member of the wrong type is skipped and its key
 * reported, so that the rest still applies. Text that is no JSON object throws EConvertError, and
 * a missing, blank or null file yields no object.
 */
#include "OV.JsonConfig.h"
#include "OV.REST.Json.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

using namespace OV;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {
// The members with an F are the stored ones. FileName is not listed in GetFields and so stays out
// of the file.
class TSample : public TJsonConfig {
public:
  std::string FName;
  int FCount = 0;
  bool FEnabled = false;
  std::vector<std::string> FItems;
  std::string FileName;
  int Changed = 0;

  std::string GetConfigFileName() const override { return FileName; }
  // The table holds member pointers and no object, so one static copy serves all instances. Its
  // order is the order of the members in the saved file.
  const TJsonConfigFields& GetFields() const override {
    static const TJsonConfigFields Fields{
        JsonField("FName", &TSample::FName), JsonField("FCount", &TSample::FCount),
        JsonField("FEnabled", &TSample::FEnabled), JsonField("FItems", &TSample::FItems)};
    return Fields;
  }
};
} // namespace

// "FAppleIDDefault" loses its F and then has just its first letter lowered, which leaves the
// capitals of "IDD" alone. "Port" has no prefix to lose.
TEST(TJsonConfigTest, KeyDropsTheFAndLowersTheFirstLetter) {
  const TJsonConfigField Prefixed{"FAppleIDDefault", {}, {}};
  const TJsonConfigField Plain{"Port", {}, {}};
  EXPECT_EQ(Prefixed.Key(), "appleIDDefault");
  EXPECT_EQ(Plain.Key(), "port");
}

TEST(TJsonConfigTest, SaveWritesTidyAsciiFileAndRaisesOnChanged) {
  TTempHome Home;
  TSample Sample;
  Sample.FileName = Home.Path() + "/sub/sample.json";
  Sample.FName = "Jos\xc3\xa9";
  Sample.FCount = 7;
  Sample.FItems = {"/a/b"};
  int Changed = 0;
  // The counter grows only when the sender is this very object, so the final 1 proves both a
  // single event and the right sender.
  Sample.OnChanged = [&](TJsonConfig* ASender) { Changed += ASender == &Sample; };
  Sample.Save();
  EXPECT_EQ(ReadFile(Sample.FileName), "{\r\n  \"name\":\"Jos\\u00E9\",\r\n  \"count\":7,\r\n"
                                       "  \"enabled\":false,\r\n  \"items\":[\r\n    \"/a/b\"\r\n"
                                       "  ]\r\n}");
  EXPECT_EQ(Changed, 1);
}

TEST(TJsonConfigTest, FileToObjectMatchesKeysIgnoringCaseAndReportsWrongTypes) {
  TTempHome Home;
  const std::string File = Home.Path() + "/s.json";
  // "count" holds a string of digits, which is not converted: the field keeps 0. One number among
  // the items rejects the whole array, so "a" is not kept either. The unknown member is ignored
  // without a report.
  WriteFile(File, "{\"NAME\":\"x\",\"count\":\"7\",\"Enabled\":true,\"unknown\":1,"
                  "\"items\":[\"a\",2]}");
  std::shared_ptr<TSample> Sample;
  std::vector<std::string> WrongTypes;
  ASSERT_TRUE(TRESTJsonHelper::FileToObject(Sample, File, &WrongTypes));
  EXPECT_EQ(Sample->FName, "x");
  EXPECT_EQ(Sample->FCount, 0);
  EXPECT_TRUE(Sample->FEnabled);
  EXPECT_TRUE(Sample->FItems.empty());
  EXPECT_EQ(WrongTypes, std::vector<std::string>({"count", "items"}));
}

TEST(TJsonConfigTest, NumbersThatDoNotFitTheirFieldAreWrongTypedAndTheRestApplies) {
  TTempHome Home;
  struct TCase {
    std::string Members;
    std::vector<std::string> WrongTypes;
  };
  // 1e999 is well-formed JSON but too large for a double, and 2147483648 is one more than a 32-bit
  // int holds. 1e5 would fit by size, yet its exponent form makes it a floating-point number,
  // which an integer field refuses. Under "unknown" such a number is not reported, since no field
  // wants it.
  const std::vector<TCase> cCases = {
      {"\"count\":1e999", {"count"}},
      {"\"count\":-1E+400", {"count"}},
      {"\"items\":[\"a\", -1e999]", {"items"}},
      {"\"count\":1e999,\"enabled\":[1e999,{\"x\":-1e999}]", {"count", "enabled"}},
      {"\"unknown\":1e999", {}},
      {"\"count\":18446744073709551615", {"count"}},
      {"\"count\":2147483648", {"count"}},
      {"\"count\":-2147483649", {"count"}},
      {"\"count\":1e5", {"count"}},
  };
  const std::string File = Home.Path() + "/s.json";
  for (const TCase& Case : cCases) {
    SCOPED_TRACE(Case.Members);
    // The name comes after the odd member, so finding "x" in FName shows that reading went on past
    // it.
    WriteFile(File, "{" + Case.Members + ",\"name\":\"x\"}");
    std::shared_ptr<TSample> Sample;
    std::vector<std::string> WrongTypes;
    ASSERT_TRUE(TRESTJsonHelper::FileToObject(Sample, File, &WrongTypes));
    EXPECT_EQ(WrongTypes, Case.WrongTypes);
    EXPECT_EQ(Sample->FName, "x") << "the members after it still apply";
    EXPECT_EQ(Sample->FCount, 0);
    EXPECT_TRUE(Sample->FItems.empty());
  }
}

TEST(TJsonConfigTest, ManyNumbersOutOfRangeMakeTheFileCorrupt) {
  TTempHome Home;
  const std::string File = Home.Path() + "/s.json";
  // For a count of 2 this gives {"unknown":[1e999,1e999],"name":"x"}: the commas go before each
  // item but the first.
  const auto NumbersOutOfRange = [](int ACount) {
    std::string Items;
    for (int I = 0; I < ACount; ++I)
      Items += (I ? "," : "") + std::string("1e999");
    return "{\"unknown\":[" + Items + "],\"name\":\"x\"}";
  };
  std::shared_ptr<TSample> Sample;
  // The limit lies between these two calls: 64 such numbers in one file are tolerated, and the
  // 65th makes the whole file count as corrupt.
  WriteFile(File, NumbersOutOfRange(64));
  ASSERT_TRUE(TRESTJsonHelper::FileToObject(Sample, File));
  EXPECT_EQ(Sample->FName, "x");
  WriteFile(File, NumbersOutOfRange(65));
  EXPECT_THROW(TRESTJsonHelper::FileToObject(Sample, File), EConvertError);
}

// Having nothing to read is no error: the call returns false and the pointer stays null. Callers
// must tell this apart from the exception for corrupt text.
TEST(TJsonConfigTest, FileToObjectYieldsNothingForMissingBlankOrNull) {
  TTempHome Home;
  for (const std::string Text : {"", "  \r\n\t", "null"}) {
    WriteFile(Home.Path() + "/s.json", Text);
    std::shared_ptr<TSample> Sample;
    EXPECT_FALSE(TRESTJsonHelper::FileToObject(Sample, Home.Path() + "/s.json")) << Text;
    EXPECT_EQ(Sample, nullptr);
  }
  std::shared_ptr<TSample> Sample;
  EXPECT_FALSE(TRESTJsonHelper::FileToObject(Sample, Home.Path() + "/missing.json"));
}

TEST(TJsonConfigTest, FileToObjectRefusesTextThatIsNotAnObject) {
  TTempHome Home;
  // A number out of range is tolerated inside an object but must not hide other errors. Alone or
  // in an array it is still no object, and the last two texts lack a brace or have one too many.
  for (const std::string Text : {"{broken", "[1,2]", "42", "\"text\"", "1e999", " -1e999 ",
                                 "[1e999]", "{\"count\":1e999", "{\"count\":1e999}}"}) {
    WriteFile(Home.Path() + "/s.json", Text);
    std::shared_ptr<TSample> Sample;
    EXPECT_THROW(TRESTJsonHelper::FileToObject(Sample, Home.Path() + "/s.json"), EConvertError)
        << Text;
  }
}

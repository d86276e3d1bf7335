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
class TSample : public TJsonConfig {
public:
  std::string FName;
  int FCount = 0;
  bool FEnabled = false;
  std::vector<std::string> FItems;
  std::string FileName;
  int Changed = 0;

  std::string GetConfigFileName() const override { return FileName; }
  const TJsonConfigFields& GetFields() const override {
    static const TJsonConfigFields Fields{
        JsonField("FName", &TSample::FName), JsonField("FCount", &TSample::FCount),
        JsonField("FEnabled", &TSample::FEnabled), JsonField("FItems", &TSample::FItems)};
    return Fields;
  }
};
} // namespace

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
  for (const std::string Text : {"{broken", "[1,2]", "42", "\"text\""}) {
    WriteFile(Home.Path() + "/s.json", Text);
    std::shared_ptr<TSample> Sample;
    EXPECT_THROW(TRESTJsonHelper::FileToObject(Sample, Home.Path() + "/s.json"), EConvertError)
        << Text;
  }
}

#include "Tavro.Plist.h"
#include "Tavro.Test.Home.h"

#include "OV.Libplist.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Tavro;
using OV::EncodeDateTime;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

constexpr double cOneMilliSecond = 1.0 / 86400000.0;

const char* const cHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";

std::string PlistText(const std::string& ABody) {
  return std::string(cHeader) + "<dict>\n" + ABody + "</dict>\n</plist>\n";
}

// A decoded provisioning profile in miniature, with one value of every kind.
const std::string cProfileBody = "\t<key>AppIDName</key>\n"
                                 "\t<string>Example App</string>\n"
                                 "\t<key>Name</key>\n"
                                 "\t<string>Dev &amp; Test</string>\n"
                                 "\t<key>Version</key>\n"
                                 "\t<integer>1</integer>\n"
                                 "\t<key>Negative</key>\n"
                                 "\t<integer>-2147483648</integer>\n"
                                 "\t<key>Large</key>\n"
                                 "\t<integer>2147483648</integer>\n"
                                 "\t<key>Ratio</key>\n"
                                 "\t<real>0.5</real>\n"
                                 "\t<key>ProvisionsAllDevices</key>\n"
                                 "\t<true/>\n"
                                 "\t<key>CreationDate</key>\n"
                                 "\t<date>2024-01-01T00:00:00Z</date>\n"
                                 "\t<key>DER</key>\n"
                                 "\t<data>\n"
                                 "\tAAEC/w==\n"
                                 "\t</data>\n"
                                 "\t<key>Platform</key>\n"
                                 "\t<array>\n"
                                 "\t\t<string>iOS</string>\n"
                                 "\t\t<string>xrOS</string>\n"
                                 "\t</array>\n"
                                 "\t<key>DeveloperCertificates</key>\n"
                                 "\t<array>\n"
                                 "\t\t<data>\n"
                                 "\t\tMDEy\n"
                                 "\t\t</data>\n"
                                 "\t\t<data>\n"
                                 "\t\tQUJD\n"
                                 "\t\t</data>\n"
                                 "\t</array>\n"
                                 "\t<key>ProvisionedDevices</key>\n"
                                 "\t<array/>\n"
                                 "\t<key>Entitlements</key>\n"
                                 "\t<dict>\n"
                                 "\t\t<key>application-identifier</key>\n"
                                 "\t\t<string>ABCDE12345.com.example.app</string>\n"
                                 "\t\t<key>get-task-allow</key>\n"
                                 "\t\t<false/>\n"
                                 "\t</dict>\n";

// Sets the host's time zone for one test and puts the previous one back.
class TScopedTimeZone {
public:
  explicit TScopedTimeZone(const char* AZone) {
    if (const char* Previous = std::getenv("TZ"))
      FPrevious = Previous;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TScopedTimeZone() {
    if (FPrevious)
      setenv("TZ", FPrevious->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  std::optional<std::string> FPrevious;
};

class TPlistTest : public ::testing::Test {
protected:
  std::string FileName(const std::string& AName) const { return FHome.Path() + "/" + AName; }
  std::string Write(const std::string& AName, const std::string& AContent) const {
    WriteFile(FileName(AName), AContent);
    return FileName(AName);
  }
  IPlistDictPtr LoadProfile() const {
    IPlistPtr Plist = TPlist::Create(Write("profile.plist", PlistText(cProfileBody)));
    return Plist->GetDict();
  }
  static std::string KeyValueText(const IPlistDictPtr& ADict, const std::string& AKey) {
    std::string Value;
    ADict->GetKeyValue(AKey, Value);
    return Value;
  }

  TTempHome FHome;
};

// Writes AValue as a binary property list.
std::string BinaryPlist(plist_t AValue) {
  return OV::Libplist::ToBinary(AValue);
}

// Lays out AObjects, each the bytes of one object, as a binary property list whose root is object
// 0. Offsets and object references take one byte each, enough for the few objects used here; the
// library's writer cannot make the malformed lists the tests need.
std::string HandMadeBinaryPlist(const std::vector<std::string>& AObjects) {
  std::string Content = "bplist00";
  std::string Offsets;
  for (const std::string& Object : AObjects) {
    Offsets += static_cast<char>(Content.size());
    Content += Object;
  }
  const uint64_t TableOffset = Content.size();
  Content += Offsets;
  // Trailer: six unused bytes, the offset and reference sizes, then the object count, the root
  // object and the offset table's position as 64-bit big-endian numbers.
  Content += std::string(6, '\0') + "\x01\x01";
  for (const uint64_t Field : {uint64_t{AObjects.size()}, uint64_t{0}, TableOffset})
    for (int Shift = 56; Shift >= 0; Shift -= 8)
      Content += static_cast<char>((Field >> Shift) & 0xFF);
  return Content;
}

// Reads every key of the root of AFileName by position, then by name.
void ReadEveryKey(const std::string& AFileName) {
  const IPlistDictPtr Dict = TPlist::Create(AFileName)->GetDict();
  if (!Dict)
    return;
  for (int I = 0; I < Dict->GetKeyCount(); ++I) {
    IPlistKeyPtr Found;
    if (const auto Key = std::dynamic_pointer_cast<TPlistKey>(Dict->GetKey(I)))
      Dict->FindKey(Key->Name(), Found);
  }
}

} // namespace

// Loading

TEST_F(TPlistTest, FilesThatHoldNoDictionaryGiveNone) {
  struct TCase {
    std::string Name;
    std::optional<std::string> Content;
  };
  plist_t Array = plist_new_array();
  const std::string BinaryArray = BinaryPlist(Array);
  plist_free(Array);
  const std::vector<TCase> cCases = {
      {"missing.plist", std::nullopt},
      {"empty.plist", ""},
      {"text.plist", "hello"},
      {"json.plist", "{\"a\":1}"},
      {"openstep.plist", "{ a = 1; }"},
      {"truncated.plist", std::string(cHeader) + "<dict>\n\t<key>a</key>\n\t<string>x</string>\n"},
      {"array.plist", std::string(cHeader) + "<array>\n\t<string>x</string>\n</array>\n</plist>\n"},
      {"binary-array.plist", BinaryArray},
  };
  for (const TCase& Case : cCases) {
    if (Case.Content)
      Write(Case.Name, *Case.Content);
    EXPECT_EQ(TPlist::Create(FileName(Case.Name))->GetDict(), nullptr) << Case.Name;
  }
  EXPECT_EQ(TPlist::Create(FHome.Path())->GetDict(), nullptr);
}

using TPlistDeathTest = TPlistTest;

TEST_F(TPlistDeathTest, BinaryListsWithNulTextAreRefusedWithoutStoppingTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using namespace std::string_literals;
  // A dictionary of one entry whose key is object 1 and whose value is object 2.
  const std::string cEntry = "\xD1\x01\x02"s;
  const std::string cStringV = "\x51"s + "v";
  struct TCase {
    std::string Name;
    std::vector<std::string> Objects;
    // The key the list is read with; empty when the list must not load.
    std::string Key;
    std::string Value;
  };
  const std::vector<TCase> cCases = {
      // Malformed: the key is UTF-16 "a" followed by U+0000. The library keeps its length past the
      // NUL and asserts on reading such a key, which aborts the process.
      {"nul-in-key.plist", {cEntry, "\x62\x00"s + "a" + "\x00\x00"s, cStringV}, "", ""},
      // Malformed: the key is U+0000 alone.
      {"nul-key.plist", {cEntry, "\x61\x00\x00"s, cStringV}, "", ""},
      // Malformed: a string value holding U+0000, which has no XML form either.
      {"nul-in-value.plist",
       {cEntry, "\x51"s + "k", "\x63\x00"s + "x" + "\x00\x00\x00"s + "y"},
       "",
       ""},
      // Well-formed: a UTF-16 key without NUL ("\u00E9").
      {"utf16-key.plist", {cEntry, "\x61\x00\xE9"s, cStringV}, "\xC3\xA9", "v"},
      // Unusual but readable: one string object referred to as both the key and the value.
      {"shared-object.plist", {"\xD1\x01\x01"s, "\x51"s + "k"}, "k", "k"},
  };
  for (const TCase& Case : cCases) {
    SCOPED_TRACE(Case.Name);
    const std::string File = Write(Case.Name, HandMadeBinaryPlist(Case.Objects));
    // In a child process, since an assertion in the library ends the process that meets it.
    EXPECT_EXIT((ReadEveryKey(File), std::exit(0)), testing::ExitedWithCode(0), "");
    const IPlistDictPtr Dict = TPlist::Create(File)->GetDict();
    if (Case.Key.empty()) {
      EXPECT_EQ(Dict, nullptr);
      continue;
    }
    ASSERT_NE(Dict, nullptr);
    IPlistKeyPtr Key;
    EXPECT_TRUE(Dict->FindKey(Case.Key, Key));
    EXPECT_EQ(KeyValueText(Dict, Case.Key), Case.Value);
  }
}

TEST_F(TPlistTest, LoadingAgainDropsTheFormerDictionary) {
  TPlist Plist(Write("profile.plist", PlistText(cProfileBody)));
  ASSERT_NE(Plist.GetDict(), nullptr);
  Plist.LoadFromFile(FileName("missing.plist"));
  EXPECT_EQ(Plist.GetDict(), nullptr);
}

TEST_F(TPlistTest, ReadsBinaryPropertyLists) {
  TScopedTimeZone Zone("UTC0");
  plist_t Root = plist_new_dict();
  plist_dict_set_item(Root, "CFBundleIdentifier", plist_new_string("com.example.app"));
  plist_dict_set_item(Root, "Count", plist_new_uint(7));
  plist_dict_set_item(Root, "Enabled", plist_new_bool(1));
  // 2024-01-01T00:00:00.5Z
  plist_dict_set_item(Root, "Date", OV::Libplist::NewDate(725760000, 500000));
  plist_dict_set_item(Root, "Blob", OV::Libplist::NewData("\x00\x01\x02", 3));
  plist_t Nested = plist_new_dict();
  plist_dict_set_item(Nested, "Inner", plist_new_string("value"));
  plist_dict_set_item(Root, "Nested", Nested);
  const std::string FileNameBinary = Write("Info.plist", BinaryPlist(Root));
  plist_free(Root);

  IPlistDictPtr Dict = TPlist::Create(FileNameBinary)->GetDict();
  ASSERT_NE(Dict, nullptr);
  EXPECT_EQ(Dict->GetKeyCount(), 6);
  EXPECT_EQ(KeyValueText(Dict, "CFBundleIdentifier"), "com.example.app");
  bool Enabled = false;
  EXPECT_TRUE(Dict->GetKeyValue("Enabled", Enabled));
  EXPECT_TRUE(Enabled);
  OV::TDateTime Date = 0;
  EXPECT_TRUE(Dict->GetKeyValue("Date", Date));
  EXPECT_NEAR(Date, EncodeDateTime(2024, 1, 1, 0, 0, 0, 500), cOneMilliSecond / 2);
  IPlistDictPtr Inner;
  ASSERT_TRUE(Dict->GetKeyValue("Nested", Inner));
  EXPECT_EQ(KeyValueText(Inner, "Inner"), "value");
  EXPECT_EQ(Dict->GetKeyNativeValue("Blob").GetBytes(), (TBytes{0, 1, 2}));
  IPlistKeyPtr Count;
  ASSERT_TRUE(Dict->FindKey("Count", Count));
  EXPECT_EQ(Count->GetValueType(), TValueType::IntegerValue);
}

// Reading keys

TEST_F(TPlistTest, ValueTypesFollowTheStoredKind) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  const std::vector<std::pair<std::string, TValueType>> cCases = {
      {"AppIDName", TValueType::StringValue},  {"Version", TValueType::IntegerValue},
      {"Negative", TValueType::IntegerValue},  {"Large", TValueType::FloatValue},
      {"Ratio", TValueType::FloatValue},       {"ProvisionsAllDevices", TValueType::BooleanValue},
      {"CreationDate", TValueType::DateValue}, {"DER", TValueType::DataValue},
      {"Platform", TValueType::ArrayValue},    {"Entitlements", TValueType::DictionaryValue},
      {"Missing", TValueType::Unknown},
  };
  for (const auto& [Key, Expected] : cCases) {
    EXPECT_EQ(Dict->AddKey(Key)->GetValueType(), Expected) << Key;
    EXPECT_EQ(Dict->GetKeyNativeValue(Key).GetValueType(), Expected) << Key;
  }
  EXPECT_TRUE(Dict->GetKeyNativeValue("Missing").IsNone());
}

TEST_F(TPlistTest, KeysKeepTheFileOrderAndMatchExactly) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  ASSERT_EQ(Dict->GetKeyCount(), 13);
  EXPECT_EQ(Dict->GetKey(-1), nullptr);
  EXPECT_EQ(Dict->GetKey(Dict->GetKeyCount()), nullptr);
  std::string Name;
  ASSERT_NE(Dict->GetKey(0), nullptr);
  EXPECT_TRUE(Dict->GetKey(0)->GetValue(Name));
  EXPECT_EQ(Name, "Example App");
  EXPECT_TRUE(Dict->GetKey(1)->GetValue(Name));
  EXPECT_EQ(Name, "Dev & Test");
  EXPECT_EQ(Dict->GetKey(12)->GetValueType(), TValueType::DictionaryValue);

  IPlistKeyPtr Key;
  EXPECT_TRUE(Dict->FindKey("Name", Key));
  ASSERT_NE(Key, nullptr);
  Key = Dict->AddKey("placeholder");
  EXPECT_FALSE(Dict->FindKey("name", Key));
  EXPECT_EQ(Key, nullptr);
  EXPECT_FALSE(TPlistDict::CreateEmpty()->FindKey("Name", Key));
}

TEST_F(TPlistTest, AbsentKeysClearOrKeepTheCallersValue) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  std::string Text = "before";
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Text));
  EXPECT_EQ(Text, "");
  OV::TDateTime Date = 123.25;
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Date));
  EXPECT_EQ(Date, 123.25);
  bool Flag = true;
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Flag));
  EXPECT_TRUE(Flag);
  IPlistDictPtr Nested = Dict;
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Nested));
  EXPECT_EQ(Nested, nullptr);
  std::vector<std::string> Strings = {"x"};
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Strings));
  EXPECT_TRUE(Strings.empty());
  std::vector<TBytes> Blobs = {{1}};
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Blobs));
  EXPECT_TRUE(Blobs.empty());
  std::vector<TPlistValueRef> Refs(1);
  EXPECT_FALSE(Dict->GetKeyValue("Missing", Refs));
  EXPECT_TRUE(Refs.empty());
}

TEST_F(TPlistTest, ReadsArraysElementByElement) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  std::vector<std::string> Platforms;
  EXPECT_TRUE(Dict->GetKeyValue("Platform", Platforms));
  EXPECT_EQ(Platforms, (std::vector<std::string>{"iOS", "xrOS"}));
  std::vector<TBytes> Certificates;
  EXPECT_TRUE(Dict->GetKeyValue("DeveloperCertificates", Certificates));
  EXPECT_EQ(Certificates, (std::vector<TBytes>{{'0', '1', '2'}, {'A', 'B', 'C'}}));
  std::vector<TPlistValueRef> Refs;
  EXPECT_TRUE(Dict->GetKeyValue("DeveloperCertificates", Refs));
  ASSERT_EQ(Refs.size(), 2u);
  EXPECT_EQ(Refs[1].GetValueType(), TValueType::DataValue);
  EXPECT_EQ(Refs[1].GetBytes(), (TBytes{'A', 'B', 'C'}));
  std::vector<std::string> Devices = {"stale"};
  EXPECT_TRUE(Dict->GetKeyValue("ProvisionedDevices", Devices));
  EXPECT_TRUE(Devices.empty());
}

TEST_F(TPlistTest, ReadsScalarsWithTheirConversions) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  EXPECT_EQ(KeyValueText(Dict, "Version"), "1");
  EXPECT_EQ(KeyValueText(Dict, "Negative"), "-2147483648");
  EXPECT_EQ(KeyValueText(Dict, "Ratio"), "0.5");
  bool Flag = false;
  EXPECT_TRUE(Dict->GetKeyValue("ProvisionsAllDevices", Flag));
  EXPECT_TRUE(Flag);
  EXPECT_TRUE(Dict->GetKeyValue("Version", Flag));
  EXPECT_TRUE(Flag);
  // Kinds that have no such reading report false.
  std::string Text = "x";
  EXPECT_FALSE(Dict->GetKeyValue("Entitlements", Text));
  EXPECT_EQ(Text, "");
  Flag = false;
  EXPECT_FALSE(Dict->GetKeyValue("AppIDName", Flag));
  EXPECT_FALSE(Flag);
  OV::TDateTime Date = 5;
  EXPECT_FALSE(Dict->GetKeyValue("AppIDName", Date));
  EXPECT_EQ(Date, 5);
}

TEST_F(TPlistTest, KeyHandlesReportOnlyTheirOwnKind) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  const IPlistKeyPtr Name = Dict->AddKey("AppIDName");
  const IPlistKeyPtr Flag = Dict->AddKey("ProvisionsAllDevices");
  std::string Text = "x";
  bool Value = false;
  EXPECT_TRUE(Name->GetValue(Text));
  EXPECT_EQ(Text, "Example App");
  EXPECT_FALSE(Name->GetValue(Value));
  EXPECT_TRUE(Flag->GetValue(Value));
  EXPECT_TRUE(Value);
  EXPECT_FALSE(Flag->GetValue(Text));
  EXPECT_EQ(Text, "");
}

// Dates

TEST_F(TPlistTest, DatesReadAsLocalTimeOfTheHost) {
  struct TCase {
    const char* Zone;
    std::string Stored;
    OV::TDateTime Expected;
  };
  const std::vector<TCase> cCases = {
      {"CET-1", "2024-01-01T00:00:00Z", EncodeDateTime(2024, 1, 1, 1, 0, 0, 0)},
      {"UTC0", "2024-01-01T00:00:00Z", EncodeDateTime(2024, 1, 1, 0, 0, 0, 0)},
      {"EST5", "2024-01-01T00:00:00Z", EncodeDateTime(2023, 12, 31, 19, 0, 0, 0)},
      // A zone with summer time uses the offset in force at that date.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-01-01T00:00:00Z",
       EncodeDateTime(2024, 1, 1, 1, 0, 0, 0)},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-01T00:00:00Z",
       EncodeDateTime(2024, 7, 1, 2, 0, 0, 0)},
      // Outside the 32-bit second range of the storage.
      {"CET-1", "1900-01-01T00:00:00Z", EncodeDateTime(1900, 1, 1, 1, 0, 0, 0)},
      {"CET-1", "2100-06-30T12:00:00Z", EncodeDateTime(2100, 6, 30, 13, 0, 0, 0)},
  };
  for (const TCase& Case : cCases) {
    TScopedTimeZone Zone(Case.Zone);
    const IPlistDictPtr Dict =
        TPlist::Create(
            Write("date.plist", PlistText("\t<key>D</key>\n\t<date>" + Case.Stored + "</date>\n")))
            ->GetDict();
    ASSERT_NE(Dict, nullptr);
    OV::TDateTime Date = 0;
    EXPECT_TRUE(Dict->GetKeyValue("D", Date));
    EXPECT_NEAR(Date, Case.Expected, cOneMilliSecond / 2) << Case.Zone << " " << Case.Stored;
  }
}

TEST_F(TPlistTest, BinaryDatesBefore2001KeepTheirFraction) {
  TScopedTimeZone Zone("UTC0");
  plist_t Root = plist_new_dict();
  plist_dict_set_item(Root, "D", OV::Libplist::NewDate(-10, -250000));
  const std::string Name = Write("before.plist", BinaryPlist(Root));
  plist_free(Root);
  OV::TDateTime Date = 0;
  EXPECT_TRUE(TPlist::Create(Name)->GetDict()->GetKeyValue("D", Date));
  EXPECT_NEAR(Date, EncodeDateTime(2000, 12, 31, 23, 59, 49, 750), cOneMilliSecond / 2);
}

TEST_F(TPlistTest, DatesAreWrittenAsUTCWithoutZoneConversion) {
  TScopedTimeZone Zone("CET-1");
  const std::vector<std::pair<OV::TDateTime, std::string>> cCases = {
      {EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), "<date>2024-01-01T00:00:00Z</date>"},
      {EncodeDateTime(2024, 7, 1, 12, 30, 45, 0), "<date>2024-07-01T12:30:45Z</date>"},
      {EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), "<date>1899-12-30T00:00:00Z</date>"},
      {EncodeDateTime(2100, 1, 1, 0, 0, 0, 0), "<date>2100-01-01T00:00:00Z</date>"},
  };
  for (const auto& [Value, Expected] : cCases) {
    const auto Dict = TPlistDict::CreateEmpty();
    Dict->AddKey("CreationDate")->SetValue(Value);
    ASSERT_TRUE(Dict->SaveToFile(FileName("written.plist")));
    const std::string Text = ReadFile(FileName("written.plist"));
    EXPECT_NE(Text.find(Expected), std::string::npos) << Text;
  }
}

// Editing and saving

TEST_F(TPlistTest, AKeyHandleKeepsTheValueItWasMadeWith) {
  const auto Dict = TPlistDict::CreateEmpty();
  const IPlistKeyPtr Handle = Dict->AddKey("X");
  EXPECT_EQ(Handle->GetValueType(), TValueType::Unknown);
  EXPECT_EQ(Dict->GetKeyCount(), 0);
  Handle->SetValue("a");
  EXPECT_EQ(KeyValueText(Dict, "X"), "a");
  EXPECT_EQ(Handle->GetValueType(), TValueType::Unknown);
  IPlistKeyPtr Fresh;
  ASSERT_TRUE(Dict->FindKey("X", Fresh));
  EXPECT_EQ(Fresh->GetValueType(), TValueType::StringValue);

  Fresh->SetValue(true);
  std::string Text;
  EXPECT_TRUE(Fresh->GetValue(Text));
  EXPECT_EQ(Text, "a");
  EXPECT_EQ(Dict->AddKey("X")->GetValueType(), TValueType::BooleanValue);
  EXPECT_EQ(Dict->GetKeyCount(), 1);
}

TEST_F(TPlistTest, ReplacingAValueKeepsItsPlaceInTheKeyOrder) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  Dict->AddKey("Name")->SetValue("Renamed");
  Dict->AddKey("Added")->SetValue(false);
  std::string Text;
  EXPECT_TRUE(Dict->GetKey(1)->GetValue(Text));
  EXPECT_EQ(Text, "Renamed");
  bool Flag = true;
  EXPECT_TRUE(Dict->GetKey(13)->GetValue(Flag));
  EXPECT_FALSE(Flag);
}

TEST_F(TPlistTest, NestedEditsAreSavedWithTheRoot) {
  const std::string Template =
      Write("Info.template.plist",
            PlistText("\t<key>ApplicationProperties</key>\n\t<dict/>\n\t<key>Name</key>\n"
                      "\t<string>old</string>\n"));
  IPlistDictPtr Properties;
  IPlistDictPtr Root;
  {
    // The handles outlive the file object that loaded them.
    IPlistPtr Plist = TPlist::Create(Template);
    Root = Plist->GetDict();
    ASSERT_NE(Root, nullptr);
    ASSERT_TRUE(Root->GetKeyValue("ApplicationProperties", Properties));
  }
  Properties->AddKey("CFBundleIdentifier")->SetValue("com.example.app");
  Properties->AddKey("ApplicationPath")->SetValue("MyApp.app");
  Root->AddKey("Name")->SetValue("MyApp");
  ASSERT_TRUE(Root->SaveToFile(FileName("Info.plist")));

  EXPECT_EQ(ReadFile(FileName("Info.plist")), PlistText("\t<key>ApplicationProperties</key>\n"
                                                        "\t<dict>\n"
                                                        "\t\t<key>CFBundleIdentifier</key>\n"
                                                        "\t\t<string>com.example.app</string>\n"
                                                        "\t\t<key>ApplicationPath</key>\n"
                                                        "\t\t<string>MyApp.app</string>\n"
                                                        "\t</dict>\n"
                                                        "\t<key>Name</key>\n"
                                                        "\t<string>MyApp</string>\n"));
  IPlistDictPtr Reloaded;
  ASSERT_TRUE(TPlist::Create(FileName("Info.plist"))
                  ->GetDict()
                  ->GetKeyValue("ApplicationProperties", Reloaded));
  EXPECT_EQ(KeyValueText(Reloaded, "ApplicationPath"), "MyApp.app");
}

TEST_F(TPlistTest, SavesTheStandardXMLLayout) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  ASSERT_TRUE(Dict->SaveToFile(FileName("copy.plist")));
  EXPECT_EQ(ReadFile(FileName("copy.plist")), PlistText(cProfileBody));
}

TEST_F(TPlistTest, ANestedDictionarySavesAsAPlistOfItsOwn) {
  IPlistDictPtr Entitlements;
  ASSERT_TRUE(LoadProfile()->GetKeyValue("Entitlements", Entitlements));
  ASSERT_TRUE(Entitlements->SaveToFile(FileName("app.entitlements.plist")));
  EXPECT_EQ(ReadFile(FileName("app.entitlements.plist")),
            PlistText("\t<key>application-identifier</key>\n"
                      "\t<string>ABCDE12345.com.example.app</string>\n"
                      "\t<key>get-task-allow</key>\n"
                      "\t<false/>\n"));
  EXPECT_EQ(LoadProfile()->GetKeyNativeValue("Entitlements").GetDict()->GetKeyCount(), 2);
}

TEST_F(TPlistTest, AFailedSaveReportsFalseAndLeavesNothing) {
  const IPlistDictPtr Dict = LoadProfile();
  ASSERT_NE(Dict, nullptr);
  EXPECT_FALSE(Dict->SaveToFile(FileName("no-such-folder/out.plist")));
  EXPECT_FALSE(std::filesystem::exists(FileName("no-such-folder")));
}

TEST_F(TPlistTest, AHandleOnAReplacedDictionaryStaysSafe) {
  const IPlistDictPtr Dict = LoadProfile();
  IPlistDictPtr Entitlements;
  ASSERT_TRUE(Dict->GetKeyValue("Entitlements", Entitlements));
  Dict->AddKey("Entitlements")->SetValue("replaced");
  EXPECT_EQ(Entitlements->GetKeyCount(), 0);
  Entitlements->AddKey("get-task-allow")->SetValue(true);
  EXPECT_EQ(KeyValueText(Dict, "Entitlements"), "replaced");
  EXPECT_FALSE(Entitlements->SaveToFile(FileName("gone.plist")));
}

TEST_F(TPlistTest, AnEmptyRootStillOpensAndClosesOnLinesOfItsOwn) {
  IPlistDictPtr Loaded;
  // Nested empty containers keep the short form.
  Write("nested.plist",
        PlistText("\t<key>Inner</key>\n\t<dict/>\n\t<key>List</key>\n\t<array/>\n"));
  ASSERT_TRUE(TPlist::Create(FileName("nested.plist"))->GetDict()->GetKeyValue("Inner", Loaded));
  ASSERT_TRUE(TPlist::Create(FileName("nested.plist"))->GetDict()->SaveToFile(FileName("n.plist")));
  EXPECT_EQ(ReadFile(FileName("n.plist")),
            PlistText("\t<key>Inner</key>\n\t<dict/>\n\t<key>List</key>\n\t<array/>\n"));

  ASSERT_TRUE(Loaded->SaveToFile(FileName("empty.plist")));
  EXPECT_EQ(ReadFile(FileName("empty.plist")), PlistText(""));
  ASSERT_TRUE(TPlistDict::CreateEmpty()->SaveToFile(FileName("new.plist")));
  EXPECT_EQ(ReadFile(FileName("new.plist")), PlistText(""));
  EXPECT_EQ(TPlist::Create(FileName("new.plist"))->GetDict()->GetKeyCount(), 0);
}

// Some editors put a byte-order mark before the declaration; the system's reader skips it.
TEST_F(TPlistTest, ATextWithAByteOrderMarkIsRead) {
  const IPlistPtr Plist =
      TPlist::Create(Write("bom.plist", "\xEF\xBB\xBF" + PlistText("\t<key>A</key>\n\t<true/>\n")));
  ASSERT_TRUE(Plist->GetDict());
  EXPECT_EQ(Plist->GetDict()->GetKeyCount(), 1);
}

TEST_F(TPlistTest, RemovingAKeyTakesItsValueAlong) {
  const auto Root = TPlistDict::LoadFromFile(
      Write("r.plist", PlistText("\t<key>A</key>\n\t<true/>\n\t<key>Inner</key>\n\t<dict>\n"
                                 "\t\t<key>B</key>\n\t\t<string>b</string>\n\t</dict>\n")));
  ASSERT_TRUE(Root);
  IPlistDictPtr Inner;
  ASSERT_TRUE(Root->GetKeyValue("Inner", Inner));
  EXPECT_TRUE(std::static_pointer_cast<TPlistDict>(Inner)->RemoveKey("B"));
  EXPECT_FALSE(std::static_pointer_cast<TPlistDict>(Inner)->RemoveKey("B"));
  EXPECT_FALSE(Root->RemoveKey("a"));
  EXPECT_TRUE(Root->RemoveKey("A"));
  EXPECT_EQ(Root->GetKeyCount(), 1);
  EXPECT_EQ(Inner->GetKeyCount(), 0);
  const std::string XML = Root->ToXML();
  EXPECT_EQ(XML.find("<key>A</key>"), std::string::npos) << XML;
  EXPECT_EQ(XML.find("<key>B</key>"), std::string::npos) << XML;
}

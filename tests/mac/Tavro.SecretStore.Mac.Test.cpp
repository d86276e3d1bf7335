// The login keychain as the Mac's secret store: every command goes to "security -i" on its
// standard input, so neither the password nor the Apple ID is ever on a command line.
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Credentials.h"
#include "Tavro.SecretStore.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"

#include <gtest/gtest.h>

using namespace Tavro;
using Args = std::vector<std::string>;

namespace {

constexpr const char* cPassword = "abcd-efgh-ijkl-mnop";

TEST(TSecretStoreMacTest, CommandsGoToSecurityOnItsStandardInput) {
  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  // The interactive tool may show its prompt before what the command prints.
  Security.When("-i").Answer("security> " + std::string(cPassword) + "\nsecurity> ");
  std::string Problem;
  ASSERT_TRUE(TSecretStore::Store("dev \"x\"@example.com", cPassword, Problem)) << Problem;
  std::string Secret;
  EXPECT_EQ(TSecretStore::Lookup("dev@example.com", Secret, Problem), TSecretStore::TLookup::Found);
  EXPECT_EQ(Secret, cPassword);
  EXPECT_TRUE(TSecretStore::Forget("dev@example.com", Problem));
  const auto Calls = Security.Calls();
  ASSERT_EQ(Calls.size(), 4u);
  for (const auto& Call : Calls)
    EXPECT_EQ(Call.Args, Args{"-i"});
  EXPECT_EQ(Calls[0].Input, "add-generic-password -U -s \"Tavro\" -a \"dev \\\"x\\\"@example.com\" "
                            "-l \"Tavro\" -w \"" +
                                std::string(cPassword) + "\"\n");
  // Storing is confirmed by reading the item back.
  EXPECT_EQ(Calls[1].Input,
            "find-generic-password -s \"Tavro\" -a \"dev \\\"x\\\"@example.com\" -w\n");
  EXPECT_EQ(Calls[2].Input, "find-generic-password -s \"Tavro\" -a \"dev@example.com\" -w\n");
  EXPECT_EQ(Calls[3].Input, "delete-generic-password -s \"Tavro\" -a \"dev@example.com\"\n");
  EXPECT_EQ(TSecretStore::AltoolPasswordItem(), "Tavro");
  EXPECT_EQ(TSecretStore::Name(), "the login keychain");
}

TEST(TSecretStoreMacTest, AMissingItemOrALockedKeychain) {
  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  auto& Security = Tools.Tool("/usr/bin/security");
  Security.Answer("", 44,
                  "security: SecKeychainSearchCopyNext: The specified item could not be found in "
                  "the keychain.\n");
  std::string Secret, Problem;
  EXPECT_EQ(TSecretStore::Lookup("dev@example.com", Secret, Problem),
            TSecretStore::TLookup::NotFound);
  // A store the tool says it made but that cannot be read back did not happen.
  EXPECT_FALSE(TSecretStore::Store("dev@example.com", cPassword, Problem));
  EXPECT_FALSE(Problem.empty());
  EXPECT_EQ(Problem.find(cPassword), std::string::npos) << Problem;
  // Lines a command line cannot hold are refused before anything runs.
  const size_t Before = Security.CallCount();
  EXPECT_FALSE(TSecretStore::Store("dev@example.com", "pass\nadd-generic-password", Problem));
  EXPECT_EQ(Security.CallCount(), Before);
}

// On a Mac altool reads the stored password from the keychain itself: the upload names the item,
// and the password reaches neither its arguments nor its environment.
TEST(TSecretStoreMacTest, AltoolReadsTheStoredPasswordFromTheKeychainItself) {
  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  Tools.Tool("/usr/bin/security").Answer(std::string(cPassword) + "\n");
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun").Answer("No errors uploading\n");
  Tavro::Test::WriteOwnerOnlyFile(Home.Documents() + "/options.json",
                                  R"({"appleIDDefault":"dev@example.com"})");
  TTavroConfig::ResetCurrent();
  TALToolInfo Job;
  Job.AppleID = "dev@example.com";
  Job.Target = Home.Path() + "/App.ipa";
  Job.AppType = "ios";
  TCredentials::FillDefaultPassword(*TTavroConfig::GetCurrent(), Job);
  EXPECT_EQ(Job.Password, cPassword);
  EXPECT_EQ(Job.PasswordItem, "Tavro");
  std::string Output;
  ASSERT_EQ(TALTool::UploadApp(Job, Output), 0) << Output;
  const auto Calls = Xcrun.Calls();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Args, (Args{"altool", "--upload-app", "-u", "dev@example.com", "-p",
                                 "@keychain:Tavro", "-f", Job.Target, "--type", "ios"}));
  EXPECT_EQ(Calls[0].Environment.count(TALTool::cPasswordVariable), 0u);
  // Another Apple ID than the item's account gets the password through its environment.
  TALToolInfo Other = Job;
  Other.AppleID = "other@example.com";
  Other.Password.clear();
  TCredentials::FillDefaultPassword(*TTavroConfig::GetCurrent(), Other);
  EXPECT_EQ(Other.PasswordItem, "");
}

} // namespace

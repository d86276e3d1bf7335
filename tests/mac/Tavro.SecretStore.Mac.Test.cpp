// The login keychain as the Mac's secret store: every command goes to "security -i" on its
// standard input, so neither the password nor the Apple ID is ever on a command line.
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

} // namespace

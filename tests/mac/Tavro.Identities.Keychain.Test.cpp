#include "Tavro.Identities.h"

#include "Tavro.Test.Certificates.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>

using Tavro::TIdentities;
using Tavro::TIdentitiesFetcher;
using Tavro::Test::TFakeTools;

namespace {

using TArgs = std::vector<std::string>;

// One certificate of the fake keychain.
struct TCertificate {
  std::string Name;
  std::string NotAfter;
  std::string DER = Tavro::Test::CertificateDER({Name, NotAfter});
  std::string Hash = Tavro::Test::SHA1OfDER(DER);
  std::string PEM = Tavro::Test::PEMOfDER(DER);
};

std::string Entry(int ANumber, const TCertificate& ACertificate, const std::string& AMark = "") {
  return "  " + std::to_string(ANumber) + ") " + ACertificate.Hash + " \"" + ACertificate.Name +
         "\"" + (AMark.empty() ? "" : " (" + AMark + ")") + "\n";
}

std::vector<std::string> Long(const TIdentities& AIdentities) {
  std::vector<std::string> Texts;
  for (const auto& Identity : AIdentities)
    Texts.push_back(Identity.Description + " | " + std::to_string(Identity.Expiry));
  return Texts;
}

std::string At(int AYear, int AMonth, int ADay) {
  return std::to_string(OV::EncodeDateTime(AYear, AMonth, ADay, 0, 0, 0, 0));
}

class KeychainIdentitiesTest : public testing::Test {
protected:
  Tavro::Test::TTempHome FHome;
  TFakeTools FTools;
  Tavro::Test::TFakeTool& FSecurity = FTools.Tool("/usr/bin/security");

  TCertificate FJane{"Apple Development: Jane Doe (ABCDE12345)", "20300601000000Z"};
  TCertificate FOld{"iPhone Developer: Jane Doe (ABCDE12345)", "20200601000000Z"};
  TCertificate FGone{"Developer ID Application: Jane Doe (ABCDE12345)", "20310101000000Z"};

  void Certificates(const TCertificate& ACertificate, const std::string& APEM) {
    FSecurity.When("find-certificate -a -c " + ACertificate.Name + " -p").Answer(APEM);
  }
  TArgs FindCertificateCall(const std::string& AName) const {
    return {"find-certificate", "-a", "-c", AName, "-p"};
  }
};

} // namespace

TEST_F(KeychainIdentitiesTest, ValidAndExpiredIdentitiesAreListedRevokedOnesAreNot) {
  FSecurity.When("find-identity *")
      .Answer("Policy: Code Signing\n  Matching identities\n" + Entry(1, FJane) +
              Entry(2, FOld, "CSSMERR_TP_CERT_EXPIRED") +
              Entry(3, FGone, "CSSMERR_TP_CERT_REVOKED") +
              "     3 identities found\n\n  Valid identities only\n" + Entry(1, FJane) +
              "     1 valid identities found\n");
  Certificates(FJane, FJane.PEM);
  Certificates(FOld, FOld.PEM);
  Certificates(FGone, FGone.PEM);

  EXPECT_EQ(Long(TIdentitiesFetcher::GetIdentities()),
            (std::vector<std::string>{FJane.Name + " | " + At(2030, 6, 1),
                                      FOld.Name + " | " + At(2020, 6, 1)}));
  const auto Calls = FSecurity.Calls();
  ASSERT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Calls[0].Args, (TArgs{"find-identity", "-p", "codesigning"}));
  EXPECT_EQ(Calls[1].Args, FindCertificateCall(FJane.Name));
  EXPECT_EQ(Calls[2].Args, FindCertificateCall(FOld.Name));
}

// Two certificates may share a name (a renewed one beside the old one): the list's hash tells
// which is whose, and the name is asked for once.
TEST_F(KeychainIdentitiesTest, IdentitiesOfTheSameNameGetTheirOwnCertificates) {
  const TCertificate Renewed{FJane.Name, "20320101000000Z"};
  FSecurity.When("find-identity *")
      .Answer(Entry(1, Renewed) + Entry(2, FJane) + "     2 identities found\n");
  Certificates(FJane, FJane.PEM + Renewed.PEM);

  EXPECT_EQ(Long(TIdentitiesFetcher::GetIdentities()),
            (std::vector<std::string>{FJane.Name + " | " + At(2032, 1, 1),
                                      FJane.Name + " | " + At(2030, 6, 1)}));
  EXPECT_EQ(FSecurity.CallCount(), 2u);
}

TEST_F(KeychainIdentitiesTest, ACertificateThatCannotBeReadLeavesTheNameWithoutExpiry) {
  FSecurity.When("find-identity *").Answer(Entry(1, FJane) + "     1 identities found\n");
  FSecurity.When("find-certificate *")
      .Answer("", 44,
              "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
              "keychain.\n");
  EXPECT_EQ(Long(TIdentitiesFetcher::GetIdentities()),
            (std::vector<std::string>{FJane.Name + " | " + std::to_string(0.0)}));
}

TEST_F(KeychainIdentitiesTest, NoIdentitiesOrAFailedQueryGiveAnEmptyList) {
  FSecurity.When("find-identity *")
      .Answer("Policy: Code Signing\n  Matching identities\n     0 identities found\n\n"
              "  Valid identities only\n     0 valid identities found\n")
      .Answer("", 1,
              "security: SecKeychainCopySearchList: A default keychain could not be found.\n");
  EXPECT_TRUE(TIdentitiesFetcher::GetIdentities().empty());
  EXPECT_TRUE(TIdentitiesFetcher::GetIdentities().empty());
  EXPECT_EQ(FSecurity.CallCount(), 2u);
}

TEST_F(KeychainIdentitiesTest, DeveloperCertificatesWithoutTheirKeyAreTold) {
  const TCertificate Lonely{"Developer ID Installer: Jane Doe (ABCDE12345)", "20290101000000Z"};
  const TCertificate Authority{"Apple Worldwide Developer Relations Certification Authority",
                               "20300220000000Z"};
  FSecurity.When("find-identity *")
      .Answer(Entry(1, FJane) + Entry(2, FGone, "CSSMERR_TP_CERT_REVOKED") +
              "     2 identities found\n");
  FSecurity.When("find-certificate -a -p")
      .Answer(Authority.PEM + FJane.PEM + Lonely.PEM + FGone.PEM);

  EXPECT_EQ(Long(TIdentitiesFetcher::GetCertificatesWithoutKey()),
            (std::vector<std::string>{Lonely.Name + " | " + At(2029, 1, 1)}));
  EXPECT_EQ(FSecurity.Calls().back().Args, (TArgs{"find-certificate", "-a", "-p"}));
}

TEST_F(KeychainIdentitiesTest, TheFolderIsTheUsersKeychains) {
  EXPECT_EQ(TIdentitiesFetcher::GetIdentitiesPath(), FHome.Path() + "/Library/Keychains");
}

TEST_F(KeychainIdentitiesTest, WithoutTheIdentityListNoCertificateIsToldToLackItsKey) {
  FSecurity.When("find-identity *").Answer("", 1, "security: keychain locked\n");
  FSecurity.When("find-certificate -a -p").Answer(FJane.PEM);
  EXPECT_TRUE(TIdentitiesFetcher::GetCertificatesWithoutKey().empty());
}

#include "Tavro.Keychain.h"

#include "Tavro.Test.Certificates.h"
#include "Tavro.Test.Profiles.h"

#include <gtest/gtest.h>

using Tavro::TKeychain;
using Tavro::TKeychainIdentity;

namespace {

constexpr const char* cHashA = "0123456789ABCDEF0123456789ABCDEF01234567";
constexpr const char* cHashB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
constexpr const char* cHashC = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

std::string Entry(int ANumber, const std::string& AHash, const std::string& AName,
                  const std::string& AMark = "") {
  return "  " + std::to_string(ANumber) + ") " + AHash + " \"" + AName + "\"" +
         (AMark.empty() ? "" : " (" + AMark + ")") + "\n";
}

std::vector<std::string> Fields(const std::vector<TKeychainIdentity>& AIdentities) {
  std::vector<std::string> Texts;
  for (const TKeychainIdentity& Identity : AIdentities)
    Texts.push_back(Identity.Hash + " " + Identity.Name + " [" + Identity.Problem + "]");
  return Texts;
}

} // namespace

// Samples in the tool's layout: without -v the matching identities come first, each invalid one
// with its reason, then the valid ones again; with -v only the valid ones.
TEST(KeychainFindIdentityTest, TheFirstListOfTheReportInOrderWithItsMarks) {
  const std::string Jane = "Apple Development: Jane Doe (ABCDE12345)";
  const std::string Old = "iPhone Developer: Jane Doe (ABCDE12345)";
  const std::string Gone = "Developer ID Application: Jane Doe (ABCDE12345)";
  struct TCase {
    const char* Name;
    std::string Output;
    std::vector<std::string> Expected;
  };
  const TCase Cases[] = {
      {"all identities",
       "Policy: Code Signing\n  Matching identities\n" + Entry(1, cHashA, Jane) +
           Entry(2, cHashB, Old, "CSSMERR_TP_CERT_EXPIRED") +
           Entry(3, cHashC, Gone, "CSSMERR_TP_CERT_REVOKED") +
           "     3 identities found\n\n  Valid identities only\n" + Entry(1, cHashA, Jane) +
           "     1 valid identities found\n",
       {std::string(cHashA) + " " + Jane + " []",
        std::string(cHashB) + " " + Old + " [CSSMERR_TP_CERT_EXPIRED]",
        std::string(cHashC) + " " + Gone + " [CSSMERR_TP_CERT_REVOKED]"}},
      {"valid identities only (-v)",
       Entry(1, cHashA, Jane) + Entry(2, cHashC, Gone) + "     2 valid identities found\n",
       {std::string(cHashA) + " " + Jane + " []", std::string(cHashC) + " " + Gone + " []"}},
      {"none",
       "Policy: Code Signing\n  Matching identities\n     0 identities found\n\n"
       "  Valid identities only\n     0 valid identities found\n",
       {}},
      {"nothing at all", "", {}},
      {"a chain that is not trusted, lower-case digits, CR LF",
       "  1) " + std::string("0123456789abcdef0123456789abcdef01234567") + " \"" + Jane +
           "\" (CSSMERR_TP_NOT_TRUSTED)\r\n     1 identities found\r\n",
       {std::string(cHashA) + " " + Jane + " [CSSMERR_TP_NOT_TRUSTED]"}},
      {"quotes and parentheses inside the name",
       Entry(1, cHashA, "Apple Development: Jane \"JD\" Doe (Ltd) (ABCDE12345)",
             "CSSMERR_TP_CERT_EXPIRED") +
           Entry(2, cHashB, "Odd \" name") + "     2 identities found\n",
       {std::string(cHashA) + " Apple Development: Jane \"JD\" Doe (Ltd) (ABCDE12345) " +
            "[CSSMERR_TP_CERT_EXPIRED]",
        std::string(cHashB) + " Odd \" name []"}},
      {"lines that are no entries",
       "security: SecPolicyCreateWithProperties: unknown\n" + Entry(1, cHashA, Jane) +
           "  2) 0123 \"too short a hash\"\n  3) " + cHashB + " unquoted\n" +
           "     1 identities found\n",
       {std::string(cHashA) + " " + Jane + " []"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Fields(TKeychain::ParseFindIdentity(Case.Output)), Case.Expected);
  }
}

TEST(KeychainFindIdentityTest, MarksTellExpiredFromRevoked) {
  const auto Identities = TKeychain::ParseFindIdentity(
      Entry(1, cHashA, "A") + Entry(2, cHashB, "B", "CSSMERR_TP_CERT_EXPIRED") +
      Entry(3, cHashC, "C", "CSSMERR_TP_CERT_REVOKED"));
  ASSERT_EQ(Identities.size(), 3u);
  EXPECT_TRUE(Identities[0].IsValid());
  EXPECT_FALSE(Identities[0].IsExpired() || Identities[0].IsRevoked());
  EXPECT_TRUE(Identities[1].IsExpired());
  EXPECT_FALSE(Identities[1].IsValid() || Identities[1].IsRevoked());
  EXPECT_TRUE(Identities[2].IsRevoked());
  EXPECT_FALSE(Identities[2].IsValid() || Identities[2].IsExpired());
}

// find-certificate -a -p prints the certificates one after another; with -Z each comes after
// its hashes and attributes.
TEST(KeychainCertificatesTest, EachCertificateWithItsHashNameAndExpiry) {
  const std::string First = Tavro::Test::CertificateDER(
      {"Apple Development: Jane Doe (ABCDE12345)", "20300601120000.750Z"});
  const std::string Second = Tavro::Test::CertificateDER({"", "20200101000000Z"});
  const std::string Output = "SHA-1 hash: " + Tavro::Test::SHA1OfDER(First) +
                             "\nkeychain: \"/Users/jane/Library/Keychains/login.keychain-db\"\n" +
                             Tavro::Test::PEMOfDER(First) + Tavro::Test::PEMOfDER(Second) +
                             "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                             "-----END CERTIFICATE-----\n" +
                             Tavro::Test::PEMOfDER(First);
  const auto Certificates = TKeychain::ParseCertificates(Output);
  ASSERT_EQ(Certificates.size(), 3u);
  EXPECT_EQ(Certificates[0].Hash, Tavro::Test::SHA1OfDER(First));
  EXPECT_EQ(Certificates[0].Summary, "Apple Development: Jane Doe (ABCDE12345)");
  EXPECT_EQ(Certificates[0].Expiry, OV::EncodeDateTime(2030, 6, 1, 12, 0, 0, 0));
  EXPECT_EQ(Certificates[1].Hash, Tavro::Test::SHA1OfDER(Second));
  EXPECT_EQ(Certificates[1].Summary, "");
  EXPECT_EQ(Certificates[1].Expiry, OV::EncodeDateTime(2020, 1, 1, 0, 0, 0, 0));
  // After the block that is no certificate.
  EXPECT_EQ(Certificates[2].Hash, Tavro::Test::SHA1OfDER(First));

  EXPECT_TRUE(TKeychain::ParseCertificates("").empty());
  EXPECT_TRUE(TKeychain::ParseCertificates("security: SecKeychainSearchCopyNext: The specified "
                                           "item could not be found in the keychain.\n")
                  .empty());
}

TEST(KeychainCertificatesTest, DeveloperCertificatesByTheStartOfTheirName) {
  const std::pair<const char*, bool> Cases[] = {
      {"Apple Development: Jane Doe (ABCDE12345)", true},
      {"Apple Distribution: Example Ltd (ABCDE12345)", true},
      {"iPhone Developer: Jane Doe (ABCDE12345)", true},
      {"iPhone Distribution: Example Ltd (ABCDE12345)", true},
      {"Mac Developer: Jane Doe (ABCDE12345)", true},
      {"3rd Party Mac Developer Installer: Example Ltd (ABCDE12345)", true},
      {"Developer ID Application: Example Ltd (ABCDE12345)", true},
      {"Developer ID Installer: Example Ltd (ABCDE12345)", true},
      {"Developer ID Certification Authority", false},
      {"Apple Worldwide Developer Relations Certification Authority", false},
      {"Apple Development", false},
      {"apple development: Jane Doe", false},
      {"", false},
  };
  for (const auto& [Name, Expected] : Cases)
    EXPECT_EQ(TKeychain::IsDeveloperCertificateName(Name), Expected) << Name;
}

#include "Tavro.Identities.h"

#include "OV.IOUtils.Helpers.h"
#include "OV.UIThread.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Profiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

using Tavro::TIdentities;
using Tavro::TIdentitiesFetcher;
using Tavro::Test::TIdentityFixture;

class IdentitiesTest : public testing::Test {
protected:
  std::string File(const std::string& AName) const {
    return TIdentitiesFetcher::GetIdentitiesPath() + "/" + AName;
  }
  static TIdentityFixture Named(const std::string& AName,
                                const std::string& ANotAfter = "20300601120000Z") {
    return TIdentityFixture{AName, ANotAfter};
  }
  static std::vector<std::string> Descriptions(const TIdentities& AIdentities) {
    std::vector<std::string> Names;
    for (const auto& Identity : AIdentities)
      Names.push_back(Identity.Description);
    return Names;
  }

  Tavro::Test::TTempHome Home;
};

TEST_F(IdentitiesTest, TheFolderIsInTheApplicationSupportFolder) {
  EXPECT_EQ(TIdentitiesFetcher::GetIdentitiesPath(),
            Home.Path() + "/.local/share/" + OV::TPathHelper::GetAppName() + "/Identities");
}

TEST_F(IdentitiesTest, NoFilesNoIdentities) {
  EXPECT_TRUE(TIdentitiesFetcher::GetIdentities().empty());
}

TEST_F(IdentitiesTest, FilesThatHoldAnIdentityInFileNameOrder) {
  Tavro::Test::WritePKCS12(File("d-plain.p12"), Named("Developer ID Application: D (TEAM)"));
  Tavro::Test::WritePKCS12(File("a-legacy.p12"), Named("Apple Development: A (TEAM)"), "", true);
  Tavro::Test::WritePEM(File("c-pair.pem"), Named("Developer ID Installer: C (TEAM)"), true);
  Tavro::Test::WritePEM(File("b-certificate-only.pem"), Named("No Key"), false);
  Tavro::Test::WritePEM(File("e-encrypted-key.pem"), Named("Encrypted Key"), true, "secret");
  Tavro::Test::WritePKCS12(File("f-password.p12"), Named("Password"), "secret");
  Tavro::Test::WriteFile(File("g-garbage.p12"), "not an identity");
  Tavro::Test::WriteFile(File("h-empty.pem"), "");
  fs::create_directories(File("i-folder.p12"));

  EXPECT_EQ(
      Descriptions(TIdentitiesFetcher::GetIdentities()),
      (std::vector<std::string>{"Apple Development: A (TEAM)", "Developer ID Installer: C (TEAM)",
                                "Developer ID Application: D (TEAM)"}));
}

TEST_F(IdentitiesTest, ExpiryIsTheValidityEndInWholeSeconds) {
  struct TCase {
    std::string NotAfter;
    OV::TDateTime Expiry;
  };
  const TCase Cases[] = {
      {"20300601120000Z", OV::EncodeDateTime(2030, 6, 1, 12, 0, 0, 0)},
      {"20300601120000.750Z", OV::EncodeDateTime(2030, 6, 1, 12, 0, 0, 0)},
      {"270105000000Z", OV::EncodeDateTime(2027, 1, 5, 0, 0, 0, 0)},
      {"20991231235959Z", OV::EncodeDateTime(2099, 12, 31, 23, 59, 59, 0)},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.NotAfter);
    Tavro::Test::WritePEM(File("identity.pem"), Named("Identity", Case.NotAfter), true);
    const TIdentities Identities = TIdentitiesFetcher::GetIdentities();
    ASSERT_EQ(Identities.size(), 1u);
    EXPECT_EQ(OV::DateToISO8601(Identities[0].Expiry), OV::DateToISO8601(Case.Expiry));
    EXPECT_EQ(Identities[0].Expiry, Case.Expiry);
  }
}

TEST_F(IdentitiesTest, SameDescriptionsAreAllListed) {
  Tavro::Test::WritePKCS12(File("1.p12"), Named("Developer ID Application: Same (TEAM)"));
  Tavro::Test::WritePKCS12(File("2.p12"), Named("Developer ID Application: Same (TEAM)"));
  EXPECT_EQ(TIdentitiesFetcher::GetIdentities().size(), 2u);
}

TEST_F(IdentitiesTest, IdentitiesWithoutACommonNameAreKept) {
  Tavro::Test::WritePKCS12(File("nameless.p12"), Named(""));
  const TIdentities Identities = TIdentitiesFetcher::GetIdentities();
  ASSERT_EQ(Identities.size(), 1u);
  EXPECT_EQ(Identities[0].Description, "");
  EXPECT_EQ(Identities[0].Expiry, OV::EncodeDateTime(2030, 6, 1, 12, 0, 0, 0));
}

TEST_F(IdentitiesTest, EveryPairOfAPEMFileCounts) {
  Tavro::Test::WritePEM(File("first.pem"), Named("First"), true);
  Tavro::Test::WritePEM(File("second.pem"), Named("Second"), true);
  Tavro::Test::WritePEM(File("loose.pem"), Named("Loose"), false);
  // A bundle: two pairs and a certificate whose key is elsewhere.
  Tavro::Test::WriteFile(File("bundle.pem"), Tavro::Test::ReadFile(File("first.pem")) +
                                                 Tavro::Test::ReadFile(File("loose.pem")) +
                                                 Tavro::Test::ReadFile(File("second.pem")));
  EXPECT_EQ(Descriptions(TIdentitiesFetcher::ReadIdentityFile(File("bundle.pem"))),
            (std::vector<std::string>{"First", "Second"}));
}

TEST_F(IdentitiesTest, FetchDeliversOnTheUIThread) {
  Tavro::Test::WritePKCS12(File("one.p12"), Named("Developer ID Application: One (TEAM)"));
  int Argc = 1;
  char Name[] = "identities";
  char* Argv[] = {Name, nullptr};
  QCoreApplication App(Argc, Argv);
  bool Called = false;
  bool OnUIThread = false;
  TIdentities Received;
  TIdentitiesFetcher::Fetch([&](TIdentities AIdentities) {
    Called = true;
    OnUIThread = OV::TUIThread::IsCurrent();
    Received = std::move(AIdentities);
  });
  QElapsedTimer Timer;
  Timer.start();
  while (!Called && Timer.elapsed() < 30000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_TRUE(Called);
  EXPECT_TRUE(OnUIThread);
  EXPECT_EQ(Descriptions(Received),
            std::vector<std::string>{"Developer ID Application: One (TEAM)"});
}

} // namespace

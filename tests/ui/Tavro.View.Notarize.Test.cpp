#include "Tavro.Helpers.h"
#include "Tavro.View.Notarize.h"

#include "OV.DialogService.h"
#include "OV.OpenDialog.h"
#include "OV.RunProcess.h"
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Identities.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.ApiKey.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Log.h"
#include "Tavro.Test.NotarizingWindow.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.NotarizeSection.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TFakeAnswer;
using Tavro::Test::TFakeTools;
using Tavro::Test::TLogRecorder;
using Tavro::Test::TPollGate;
using Tavro::Test::TTempHome;

namespace {

constexpr const char* cPassword = "abcd-efgh-ijkl-mnop";

const std::string cProviderTable =
    "ProviderName       ProviderShortname PublicID                             WWDRTeamID \n"
    "------------------ ----------------- ------------------------------------ ---------- \n"
    "Jane Doe           JaneDoe123        69a6de7e-0000-47e3-e053-5b8c7c11a4d1 AB12CD34EF\n"
    "Example Team       ExampleCo         69a6de7e-1111-47e3-e053-5b8c7c11a4d1 ZY98XW76VU\n"
    "Example Team Two   ExampleCo         69a6de7e-2222-47e3-e053-5b8c7c11a4d1 QQ98XW76VU\n";

// A macOS app bundle; an empty identifier leaves the key out.
void MakeApp(const std::string& APath, const std::string& ABundleID,
             const std::string& AVersion = "1.0") {
  std::string Keys;
  if (!ABundleID.empty())
    Keys += "<key>CFBundleIdentifier</key><string>" + ABundleID + "</string>";
  if (!AVersion.empty())
    Keys += "<key>CFBundleVersion</key><string>" + AVersion + "</string>";
  Tavro::Test::WriteFile(
      APath + "/Contents/Info.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + Keys +
          "</dict></plist>\n");
}

void AddIdentity(const std::string& AFile, const std::string& ACommonName) {
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/" + AFile,
                           {.CommonName = ACommonName});
}

class NotarizeViewTest : public Tavro::Test::TNotarizingWindowTest<TNotarizeView> {
protected:
  void WriteCredentials(const std::string& AExtra = "") {
    WriteOptions(
        std::string(R"({"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":")") +
        cPassword + "\"" + AExtra + "}");
  }

  // The fakes of a notarization that notarytool accepts at the first status query.
  // With AInProgressFirst the first status query answers that the service is still working.
  void AcceptingNotary(bool AInProgressFirst = false) {
    auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
    Xcrun.When("notarytool --help").Answer("usage");
    Xcrun.When("notarytool submit *").Answer("Conducting pre-submission checks\n  id: 2efe-17\n");
    auto& Status = Xcrun.When("notarytool info *");
    if (AInProgressFirst)
      Status.Answer("  status: In Progress\n");
    Status.Answer("  status: Accepted\n");
    Xcrun.When("altool --list-providers *").Answer(cProviderTable);
    Tools.Tool("/usr/bin/codesign").Answer("");
    Tools.Tool("/usr/bin/ditto").Answer("");
  }

  QComboBox* Certs() const { return Child<QComboBox>("CertComboBox"); }
  QComboBox* Providers() const { return Child<QComboBox>("ProvidersComboBox"); }
  QPushButton* RunButton() const { return Child<QPushButton>("ExecutelButton"); }
  QLabel* Status() const { return Child<QLabel>("StatusLabel"); }
  int ProviderLookups() {
    int Count = 0;
    for (const auto& Call : Tools.Tool("/usr/bin/xcrun").Calls())
      Count += Call.Args.size() > 1 && Call.Args[1] == "--list-providers" ? 1 : 0;
    return Count;
  }

  // A window ready to run: credentials, an identity, a target bundle with its identifier.
  // The provider listing answers, and the remembered provider is chosen: a run needs one.
  void ShowReady(bool AWithIdentity = true) {
    Tools.Tool("/usr/bin/xcrun").When("altool --list-providers *").Answer(cProviderTable);
    WriteCredentials(",\"notarizationAppPath\":\"" + App("Ready.app") +
                     "\",\"providerDefault\":\"JaneDoe123\"");
    MakeApp(App("Ready.app"), "com.example.ready");
    if (AWithIdentity)
      AddIdentity("one.p12", "Developer ID Application: Example Team (ABCDE12345)");
    Show();
  }
  void RunAndWait() {
    ASSERT_TRUE(RunButton()->isEnabled());
    OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
    QTest::mouseClick(RunButton(), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  }
};

} // namespace

TEST_F(NotarizeViewTest, TheWindowHoldsItsControls) {
  View = std::make_unique<TNotarizeView>();
  // The form's width; the height is the content's (no band below the form).
  EXPECT_EQ(View->width(), 648);
  EXPECT_EQ(View->height(), View->sizeHint().height());
  EXPECT_EQ(Child<QPushButton>("CancelButton")->text(), "Close");
  EXPECT_EQ(Child<QPushButton>("SelectTargetButton")->text(), "...");
  EXPECT_EQ(Child<QCheckBox>("StapleCheckBox")->text(), "Staple Ticket");
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Child<QWidget>("FaderRectangle")->isHidden());
  for (const char* Name : {"TargetLabel", "AppleIDLayout", "NotarizeLayout", "ControlsLayout",
                           "ShowAppSpecificPasswordImage", "CertsAni", "ProvidersAni", "BusyAni"})
    Child<QWidget>(Name);
  Show();
  EXPECT_EQ(View->windowTitle(), "Notarize");
  EXPECT_EQ(RunButton()->text(), "Notarize");
  EXPECT_EQ(OV::TOpenDialog::LastRequest(), std::nullopt);
}

struct TIdentityCase {
  std::vector<std::string> Names;
  QStringList Expected; // the tag strings; empty for the placeholder
};

TEST_F(NotarizeViewTest, OnlyDeveloperIDApplicationIdentitiesAreListedElseThePlaceholder) {
  const std::vector<TIdentityCase> Cases{
      {{}, {}},
      {{"Apple Development: Jane (A1)", "Developer ID Installer: Team (B2)"}, {}},
      {{"Developer ID Application: One (C3)", "Apple Development: Jane (A1)",
        "Developer ID Installer: Team (B2)", "Developer ID Application: Two (D4)",
        "developer ID Application: lower (E5)"},
       {"Developer ID Application: One (C3)", "Developer ID Application: Two (D4)"}},
  };
  for (const TIdentityCase& Case : Cases) {
    std::filesystem::remove_all(TIdentitiesFetcher::GetIdentitiesPath());
    for (size_t I = 0; I < Case.Names.size(); ++I)
      AddIdentity("id" + std::to_string(I) + ".p12", Case.Names[I]);
    ShowReady(false);
    QStringList Tags;
    for (int I = 0; I < Certs()->count(); ++I)
      Tags << Certs()->itemData(I, TNotarizeSection::cTagStringRole).toString();
    EXPECT_EQ(Certs()->currentIndex(), 0);
    if (Case.Expected.isEmpty()) {
      ASSERT_EQ(Certs()->count(), 1);
      EXPECT_EQ(Certs()->itemText(0), "No Developer ID Application certificates found");
      EXPECT_EQ(Certs()->property("Tag").toInt(), 1);
      EXPECT_FALSE(RunButton()->isEnabled());
    } else {
      EXPECT_EQ(Tags, Case.Expected);
      EXPECT_EQ(Certs()->property("Tag").toInt(), 0);
      EXPECT_TRUE(RunButton()->isEnabled());
    }
    View->hide();
  }
}

// The box says why in the tool's words, and a ticket that could not be stapled is no refused
// notarization.
TEST_F(NotarizeViewTest, TheOutcomeNamesTheCause) {
  const struct {
    std::string Name;
    std::function<void(Tavro::Test::TFakeTool&)> Answer;
    bool Staple;
    std::string Message;
    OV::TMsgDlgType Kind;
  } Cases[] = {
      {"refused credentials",
       [](auto& AXcrun) {
         AXcrun.When("notarytool submit *")
             .Answer(TFakeAnswer{.StdOut = "Conducting pre-submission checks\n",
                                 .StdErr = "Error: HTTP status code: 401. Invalid credentials.\n",
                                 .ExitCode = 69});
       },
       false,
       "Notarization failed:\nConducting pre-submission checks\nError: HTTP status code: "
       "401. Invalid credentials.",
       OV::TMsgDlgType::Warning},
      {"invalid, with the developer log's issue",
       [](auto& AXcrun) {
         AXcrun.When("notarytool submit *").Answer("  id: 2efe-17\n");
         AXcrun.When("notarytool info *").Answer("  status: Invalid\n");
         AXcrun.When("notarytool log *")
             .Answer(R"({"issues":[{"severity":"error","path":"App.zip/Ready.app",
               "message":"The binary is not signed with a valid Developer ID certificate."}]})");
       },
       false,
       "Notarization failed:\nerror: App.zip/Ready.app: The binary is not signed with a valid "
       "Developer ID certificate.",
       OV::TMsgDlgType::Warning},
      {"accepted, but not stapled",
       [](auto& AXcrun) {
         AXcrun.When("notarytool submit *").Answer("  id: 2efe-17\n");
         AXcrun.When("notarytool info *").Answer("  status: Accepted\n");
         AXcrun.When("stapler staple *")
             .Answer(TFakeAnswer{.StdErr = "The staple and validate action failed! Error 65.\n",
                                 .ExitCode = 65});
       },
       true,
       "Notarization succeeded, but the ticket could not be stapled:\nThe staple and validate "
       "action failed! Error 65.",
       OV::TMsgDlgType::Warning},
  };
  ShowReady();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Tavro::Test::TFakeTools CaseTools;
    auto& Xcrun = CaseTools.Tool("/usr/bin/xcrun");
    Xcrun.When("notarytool --help").Answer("usage");
    Case.Answer(Xcrun);
    CaseTools.Tool("/usr/bin/codesign");
    CaseTools.Tool("/usr/bin/ditto");
    Child<QCheckBox>("StapleCheckBox")->setChecked(Case.Staple);
    RunAndWait();
    const auto Request = OV::TDialog::LastRequest();
    ASSERT_TRUE(Request.has_value());
    // The outcome names the target, offers to reveal it and, having failed, the log.
    EXPECT_EQ(Request->Message, Case.Message + "\nFile: " + App("Ready.app"));
    EXPECT_EQ(Request->Kind, Case.Kind);
    EXPECT_EQ(Request->Actions, (std::vector<std::string>{"Show in Folder", "Open Messages"}));
  }
}

// productsign needs an installer identity: a package lists those, an app the application ones.
TEST_F(NotarizeViewTest, APackageIsSignedWithAnInstallerIdentity) {
  AddIdentity("app.p12", "Developer ID Application: Team (C3)");
  AddIdentity("installer.p12", "Developer ID Installer: Team (B2)");
  ShowReady(false);
  const auto Tags = [this] {
    QStringList Result;
    for (int I = 0; I < Certs()->count(); ++I)
      Result << Certs()->itemData(I, TNotarizeSection::cTagStringRole).toString();
    return Result;
  };
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View->IsFetching(); }));
  EXPECT_EQ(Tags(), QStringList{"Developer ID Application: Team (C3)"});

  const std::string Package = App("Tool.pkg");
  Tavro::Test::WriteFile(Package, "unsigned package");
  Edit("TargetEdit")->setText(QString::fromStdString(Package));
  Edit("BundleIDEdit")->setText("com.example.tool");
  EXPECT_EQ(Tags(), QStringList{"Developer ID Installer: Team (B2)"});

  AcceptingNotary();
  Tools.Tool("/usr/bin/productsign")
      .Answer(TFakeAnswer{.Files = {{.Arg = -1, .Content = "signed package"}}});
  RunAndWait();
  const auto Calls = Tools.Tool("/usr/bin/productsign").Calls();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Args.at(1), "Developer ID Installer: Team (B2)");

  Edit("TargetEdit")->setText(QString::fromStdString(App("Ready.app")));
  EXPECT_EQ(Tags(), QStringList{"Developer ID Application: Team (C3)"});
}

TEST_F(NotarizeViewTest, WithoutBothCredentialsNoProviderLookupStartsAndRunStaysDisabled) {
  AcceptingNotary();
  for (const char* Options : {R"({"appleIDDefault":"jane@example.com"})",
                              R"({"appSpecificPasswordDefault":"secret"})", "{}"}) {
    WriteOptions(Options);
    View.reset();
    MakeApp(App("Ready.app"), "com.example.ready");
    AddIdentity("one.p12", "Developer ID Application: Example Team (ABCDE12345)");
    Show();
    Edit("TargetEdit")->setText(QString::fromStdString(App("Ready.app")));
    Edit("BundleIDEdit")->setText("com.example.ready");
    EXPECT_EQ(ProviderLookups(), 0) << Options;
    EXPECT_FALSE(RunButton()->isEnabled()) << Options;
  }
  // The same window with both credentials does look them up.
  WriteCredentials();
  View.reset();
  Show();
  EXPECT_EQ(ProviderLookups(), 1);
}

TEST_F(NotarizeViewTest, TheDefaultProviderIsSelectedTheLastMatchWinning) {
  AcceptingNotary();
  struct TCase {
    std::string Default;
    int Selected;
  };
  for (const TCase& Case :
       {TCase{"ExampleCo", 2}, TCase{"JaneDoe123", 0}, TCase{"examplecom", -1}, TCase{"", -1}}) {
    WriteCredentials(",\"providerDefault\":\"" + Case.Default + "\"");
    View.reset();
    Show();
    ASSERT_EQ(Providers()->count(), 3) << Case.Default;
    EXPECT_EQ(Providers()->itemText(1), "Example Team (ExampleCo)");
    // Key column 3 by default: the WWDR team ID.
    EXPECT_EQ(Providers()->itemData(1, TNotarizeSection::cTagStringRole).toString(), "ZY98XW76VU");
    EXPECT_EQ(Providers()->currentIndex(), Case.Selected) << Case.Default;
  }
  // The lookup ran with the stored Apple ID, the password only in altool's environment.
  const auto Calls = Tools.Tool("/usr/bin/xcrun").Calls();
  ASSERT_FALSE(Calls.empty());
  const auto& Args = Calls.back().Args;
  EXPECT_NE(std::find(Args.begin(), Args.end(), "jane@example.com"), Args.end());
  EXPECT_EQ(std::find(Args.begin(), Args.end(), cPassword), Args.end());
  EXPECT_EQ(Calls.back().Environment.at(TALTool::cPasswordVariable), cPassword);
}

TEST_F(NotarizeViewTest, EditedCredentialsAreLookedUpAgainWhenAnEditLosesFocus) {
  AcceptingNotary();
  WriteOptions(R"({"appleIDDefault":"jane@example.com"})");
  Show();
  QLineEdit* Password = Edit("PasswordEdit");
  QLineEdit* AppleID = Edit("AppleIDEdit");
  const auto Leave = [this](QLineEdit* AEdit) {
    QFocusEvent Out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(AEdit, &Out);
    ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsFetching(); }));
  };
  // Leaving an edit that was not changed looks nothing up.
  Leave(AppleID);
  Leave(Password);
  EXPECT_EQ(ProviderLookups(), 0);

  QTest::keyClicks(Password, "pw");
  EXPECT_EQ(ProviderLookups(), 0);
  Leave(Password);
  EXPECT_EQ(ProviderLookups(), 1);
  EXPECT_EQ(Providers()->count(), 3);
  // Unchanged since: leaving again looks nothing up.
  Leave(Password);
  Leave(AppleID);
  EXPECT_EQ(ProviderLookups(), 1);
  // A change in the other edit counts as well.
  QTest::keyClicks(AppleID, "x");
  Leave(AppleID);
  EXPECT_EQ(ProviderLookups(), 2);
  // A deletion that empties an edit is a change, but empty credentials are not looked up.
  Password->selectAll();
  QTest::keyClick(Password, Qt::Key_Delete);
  Leave(Password);
  EXPECT_EQ(ProviderLookups(), 2);
  EXPECT_EQ(Providers()->count(), 3);
}

TEST_F(NotarizeViewTest, ThePasswordShowsWhileTheEyeIsPressed) {
  WriteCredentials();
  Show();
  // The chosen identity's whole caption is the tip of its field, which may be too narrow for it.
  EXPECT_EQ(Certs()->toolTip(), Certs()->currentText());
  EXPECT_FALSE(Certs()->toolTip().isEmpty());
  auto* Eye = Child<QLabel>("ShowAppSpecificPasswordImage");
  EXPECT_FALSE(Eye->pixmap().isNull());
  QTest::mousePress(Eye, Qt::LeftButton);
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Normal);
  QTest::mouseRelease(Eye, Qt::LeftButton);
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Password);
}

TEST_F(NotarizeViewTest, AFailedProviderLookupLeavesTheListEmptyAndLogsWhy) {
  Tools.Tool("/usr/bin/xcrun").Answer("", 1, "Unable to validate your application.\n");
  WriteCredentials();
  Show();
  EXPECT_EQ(Providers()->count(), 0);
  EXPECT_EQ(OV::TDialog::LastRequest(), std::nullopt);
  EXPECT_TRUE(Log->Contains("The providers of jane@example.com could not be listed (exit code 1); "
                            "the Providers list stays empty"));
  bool ToolLine = false;
  for (const std::string& Line : Log->Lines())
    ToolLine = ToolLine || (Line.rfind("List Providers failed with exit code: 1", 0) == 0 &&
                            Line.find("Unable to validate") != std::string::npos);
  EXPECT_TRUE(ToolLine);
}

TEST_F(NotarizeViewTest, TheBundleIdentifierComesFromTheBundleAndIsNeverOverwritten) {
  MakeApp(App("First.app"), "com.example.first");
  MakeApp(App("Second.app"), "com.example.second");
  WriteCredentials(",\"notarizationAppPath\":\"" + App("First.app") + "\"");
  Show();
  EXPECT_EQ(Edit("TargetEdit")->text().toStdString(), App("First.app"));
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.first");

  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Second.app"));
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("TargetEdit")->text().toStdString(), App("Second.app"));
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.first");
  ASSERT_TRUE(OV::TOpenDialog::LastRequest().has_value());
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Filter,
            "Apps, disk images and packages (*.app *.dmg *.pkg)|*.app;*.dmg;*.pkg");

  // With the field emptied, the panel's choice fills it; typing a path does not.
  Edit("BundleIDEdit")->clear();
  QTest::keyClicks(Edit("TargetEdit"), "x");
  Edit("TargetEdit")->setText(QString::fromStdString(App("First.app")));
  EXPECT_TRUE(Edit("BundleIDEdit")->text().isEmpty());
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Second.app"));
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.second");
  // A cancelled panel changes nothing.
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("TargetEdit")->text().toStdString(), App("Second.app"));
}

TEST_F(NotarizeViewTest, AnAppNamedInCapitalsIsTakenAsAnApp) {
  MakeApp(App("Upper.APP"), "com.example.upper");
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Upper.APP"));
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("TargetEdit")->text().toStdString(), App("Upper.APP"));
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.upper");
  const auto Request = OV::TOpenDialog::LastRequest();
  ASSERT_TRUE(Request);
  EXPECT_EQ(Request->Title, "Select app, disk image or package");
  // Bundles are folders, packages and disk images files: the panel takes both.
  EXPECT_TRUE(Request->CanChooseFiles);
  EXPECT_TRUE(Request->CanChooseDirectories);
  EXPECT_EQ(Request->AllowedFileTypes, (std::vector<std::string>{"app", "dmg", "pkg"}));
}

TEST_F(NotarizeViewTest, TheRunNeedsAnExistingTargetAndABundleIdentifier) {
  ShowReady();
  EXPECT_TRUE(RunButton()->isEnabled());
  Edit("TargetEdit")->setText(QString::fromStdString(App("Missing.app")));
  EXPECT_FALSE(RunButton()->isEnabled());
  // A file counts as well as a folder.
  Tavro::Test::WriteFile(App("Disk.dmg"), "image");
  Edit("TargetEdit")->setText(QString::fromStdString(App("Disk.dmg")));
  EXPECT_TRUE(RunButton()->isEnabled());
  Edit("BundleIDEdit")->clear();
  EXPECT_FALSE(RunButton()->isEnabled());
  QTest::keyClicks(Edit("BundleIDEdit"), "com.example.disk");
  EXPECT_TRUE(RunButton()->isEnabled());
  Edit("AppleIDEdit")->clear();
  EXPECT_FALSE(RunButton()->isEnabled());
}

TEST_F(NotarizeViewTest, ASuccessfulRunNotarizesWithTheChosenValuesAndSaysSo) {
  AcceptingNotary();
  ShowReady();
  Child<QCheckBox>("StapleCheckBox")->setChecked(true);
  Tools.Tool("/usr/bin/xcrun")
      .When("stapler staple *")
      .Answer("The staple and validate action worked!\n");
  Providers()->setCurrentIndex(0);
  RunAndWait();

  const auto Request = OV::TDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Message, "Notarization succeeded\nFile: " + App("Ready.app"));
  EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Information);
  EXPECT_EQ(Request->Buttons, OV::TMsgDlgButtons{OV::TMsgDlgBtn::OK});
  EXPECT_EQ(Request->Actions, std::vector<std::string>{"Show in Folder"});
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->NotarizationAppPath, App("Ready.app"));

  const auto Codesign = Tools.Tool("/usr/bin/codesign").Calls();
  ASSERT_EQ(Codesign.size(), 1u);
  EXPECT_EQ(Codesign[0].Args.at(Codesign[0].Args.size() - 2),
            "Developer ID Application: Example Team (ABCDE12345)");
  bool Submitted = false;
  bool Stapled = false;
  for (const auto& Call : Tools.Tool("/usr/bin/xcrun").Calls()) {
    const auto& Args = Call.Args;
    if (Args.size() > 1 && Args[0] == "notarytool" && Args[1] == "submit") {
      Submitted = true;
      EXPECT_EQ(Args.at(7), "AB12CD34EF"); // --team-id: the chosen provider's key
    }
    Stapled = Stapled || (Args.size() > 1 && Args[0] == "stapler");
  }
  EXPECT_TRUE(Submitted);
  EXPECT_TRUE(Stapled);
  EXPECT_TRUE(Child<QWidget>("FaderRectangle")->isHidden());
  EXPECT_TRUE(Status()->text().isEmpty());
}

// One choice of credentials: the window shows the chosen kind's fields only, asks for them, and
// notarytool gets that kind alone.
TEST_F(NotarizeViewTest, TheChosenKindOfCredentialsIsTheOneNotarytoolGets) {
  using Tavro::Test::TTestApiKey;
  const std::string Key = TTestApiKey::Write(Home.Path() + "/keys");
  AcceptingNotary();
  ShowReady();
  auto* Kind = Child<QComboBox>("CredentialKindComboBox");
  ASSERT_EQ(Kind->count(), 3);
  EXPECT_EQ(Kind->currentText(), "Apple ID and password");
  struct TCase {
    int Index;
    std::vector<std::pair<const char*, std::string>> Fields;
    std::string Missing;
    std::vector<std::string> Credentials;
  };
  const TCase Cases[] = {
      {1,
       {{"KeychainProfileEdit", "Tavro Notary"}},
       "Enter the name of the keychain profile",
       {"--keychain-profile", "Tavro Notary"}},
      {2,
       {{"ApiKeyIDEdit", TTestApiKey::cKeyID},
        {"ApiIssuerIDEdit", TTestApiKey::cIssuerID},
        {"ApiKeyPathEdit", Key}},
       "Enter the API key's ID, issuer ID and .p8 file",
       {"--key", Key, "--key-id", TTestApiKey::cKeyID, "--issuer", TTestApiKey::cIssuerID}},
      {0,
       {},
       "",
       {"--apple-id", "jane@example.com", "--password", cPassword, "--team-id", "AB12CD34EF"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Index);
    Kind->setCurrentIndex(Case.Index);
    EXPECT_EQ(Child<QLineEdit>("AppleIDEdit")->isVisible(), Case.Index == 0);
    EXPECT_EQ(Child<QLineEdit>("PasswordEdit")->isVisible(), Case.Index == 0);
    EXPECT_EQ(Child<QLineEdit>("KeychainProfileEdit")->isVisible(), Case.Index == 1);
    EXPECT_EQ(Child<QLineEdit>("ApiKeyPathEdit")->isVisible(), Case.Index == 2);
    if (!Case.Missing.empty()) {
      EXPECT_FALSE(RunButton()->isEnabled());
      EXPECT_EQ(Status()->text().toStdString(), Case.Missing);
    }
    for (const auto& [Name, Value] : Case.Fields)
      Child<QLineEdit>(Name)->setText(QString::fromStdString(Value));
    const size_t Before = Tools.Tool("/usr/bin/xcrun").CallCount();
    RunAndWait();
    EXPECT_EQ(OV::TDialog::LastRequest()->Message.rfind("Notarization succeeded\n", 0), 0u)
        << OV::TDialog::LastRequest()->Message;
    const auto Calls = Tools.Tool("/usr/bin/xcrun").Calls();
    std::vector<std::string> Submit;
    for (size_t I = Before; I < Calls.size(); ++I)
      if (Calls[I].Args.size() > 1 && Calls[I].Args[1] == "submit")
        Submit = Calls[I].Args;
    ASSERT_GT(Submit.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(Submit.begin() + 2, Submit.end() - 2), Case.Credentials);
  }
}

TEST_F(NotarizeViewTest, WhileBusyTheFaderCoversTheControlsAndTheStatusLineNamesTheStep) {
  AcceptingNotary(true);
  ShowReady();
  TPollGate Gate(*View);
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Gate.Waiting(); }));
  QCoreApplication::processEvents();

  EXPECT_TRUE(View->IsExecuting());
  auto* Fader = Child<QWidget>("FaderRectangle");
  EXPECT_TRUE(Fader->isVisible());
  EXPECT_TRUE(Child<QWidget>("BusyAni")->isVisible());
  EXPECT_TRUE(Fader->geometry().contains(Child<QWidget>("ControlsLayout")->geometry()));
  EXPECT_FALSE(RunButton()->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("CancelButton")->isEnabled());
  // The step by its name and the time run so far, not the tools' raw lines.
  ASSERT_TRUE(ProcessEventsUntil([this] {
    return Status()->text().startsWith("Waiting for Apple (0 min)\u2026  0:0");
  })) << Status()->text().toStdString();
  TLogger::Log("Executing: /usr/bin/xcrun notarytool info", TLogLevel::Normal);
  TLogger::Log("something broke", TLogLevel::Error);
  QCoreApplication::processEvents();
  EXPECT_TRUE(Status()->text().startsWith("Waiting for Apple")) << Status()->text().toStdString();
  EXPECT_TRUE(Child<QPushButton>("StopJobButton")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("StopJobButton")->isEnabled());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "notarize-busy"));

  Gate.Release();
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  EXPECT_FALSE(Child<QPushButton>("StopJobButton")->isVisible());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "Notarization succeeded\nFile: " + App("Ready.app"));
  // Every line the status line could have shown.
  bool SawSubmit = false;
  for (const std::string& Line : Log->Lines()) {
    EXPECT_EQ(Line.find(cPassword), std::string::npos) << Line;
    SawSubmit = SawSubmit || Line.find("notarytool submit") != std::string::npos;
  }
  EXPECT_TRUE(SawSubmit);
}

TEST_F(NotarizeViewTest, WithTheStandInToolsTheRunFailsWithAWarningAndTheHint) {
  setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
  ShowReady();
  // The stand-ins list no providers: one is put in the list as if they had.
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsFetching(); }));
  Providers()->addItem("Jane Doe (JaneDoe123)", "AB12CD34EF");
  Providers()->setCurrentIndex(Providers()->count() - 1);
  RunAndWait();
  const auto Request = OV::TDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Message, "Notarization failed:\ncodesign is not available on this "
                              "platform\nFile: " +
                                  App("Ready.app"));
  EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Warning);
  bool Cause = false;
  for (const std::string& Line : Log->Lines())
    Cause = Cause || (Line.find("failed with exit code") != std::string::npos &&
                      Line.find("not available on this platform") != std::string::npos);
  EXPECT_TRUE(Cause);
  EXPECT_FALSE(View->IsExecuting());
  EXPECT_TRUE(RunButton()->isEnabled());
}

TEST_F(NotarizeViewTest, ClosingSavesTheOptionsAndTheSelectedProviderOnly) {
  AcceptingNotary();
  WriteCredentials(",\"providerDefault\":\"Earlier\"");
  Show();
  ASSERT_EQ(Providers()->currentIndex(), -1);
  std::filesystem::remove(OptionsFile());
  QTest::mouseClick(Child<QPushButton>("CancelButton"), Qt::LeftButton);
  EXPECT_FALSE(View->isVisible());
  ASSERT_TRUE(std::filesystem::exists(OptionsFile()));
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->ProviderDefault, "Earlier");

  View.reset();
  Show();
  Providers()->setCurrentIndex(1);
  View->close();
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->ProviderDefault, "ZY98XW76VU");
  // What closing remembers is selected again at the next showing.
  View.reset();
  Show();
  EXPECT_EQ(Providers()->currentIndex(), 1);
}

TEST_F(NotarizeViewTest, Screenshot) {
  AcceptingNotary();
  WriteCredentials(",\"providerDefault\":\"ExampleCo\"");
  ShowReady();
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "notarize"));
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Password);
}

TEST_F(NotarizeViewTest, ADisabledNotarizeSaysWhyInItsToolTipAndTheStatusLine) {
  ShowReady();
  ASSERT_TRUE(RunButton()->isEnabled());
  EXPECT_TRUE(Status()->text().isEmpty());
  EXPECT_TRUE(RunButton()->toolTip().isEmpty());
  const QString Target = Edit("TargetEdit")->text();
  const QString Password = Edit("PasswordEdit")->text();
  struct TCase {
    const char* Name;
    std::function<void()> Break;
    std::function<void()> Mend;
    QString Why;
  };
  const std::vector<TCase> Cases{
      {"no target", [&] { Edit("TargetEdit")->setText(QString::fromStdString(App("Gone.app"))); },
       [&] { Edit("TargetEdit")->setText(Target); }, "Choose an app, disk image or package"},
      {"no bundle identifier", [&] { Edit("BundleIDEdit")->clear(); },
       [&] { Edit("BundleIDEdit")->setText("com.example.ready"); }, "Enter the bundle identifier"},
      {"no password", [&] { Edit("PasswordEdit")->clear(); },
       [&] { Edit("PasswordEdit")->setText(Password); },
       "Enter the Apple ID and app-specific password"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.Break();
    QCoreApplication::processEvents();
    EXPECT_FALSE(RunButton()->isEnabled());
    EXPECT_EQ(RunButton()->toolTip(), Case.Why);
    EXPECT_EQ(Status()->text(), Case.Why);
    Case.Mend();
    QCoreApplication::processEvents();
    EXPECT_TRUE(RunButton()->isEnabled());
    EXPECT_TRUE(RunButton()->toolTip().isEmpty());
    EXPECT_TRUE(Status()->text().isEmpty());
  }
}

TEST_F(NotarizeViewTest, WithoutAnIdentityNotarizeAsksForOne) {
  ShowReady(false);
  EXPECT_FALSE(RunButton()->isEnabled());
  EXPECT_EQ(RunButton()->toolTip(), "Choose a certificate");
  EXPECT_EQ(Status()->text(), "Choose a certificate");
}

TEST_F(NotarizeViewTest, TheTargetPanelIsTitledAndStartsBesideTheTargetElseAtHome) {
  TFolderMemory::Clear();
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  ASSERT_TRUE(OV::TOpenDialog::LastRequest());
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Title, "Select app, disk image or package");
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Home.Path());
  const std::string Folder = Home.Path() + "/builds";
  MakeApp(Folder + "/My.app", "com.example.my");
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/My.app");
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  // The folder chosen last, also once the target has been typed away.
  Edit("TargetEdit")->clear();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(Child<QPushButton>("SelectTargetButton"), Qt::LeftButton);
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Folder);
}

namespace {

// Cancel ends the tool the job runs (here codesign, which would sleep for a minute), starts no
// other, and the box says what was left undone; nothing of the job is left running.
TEST_F(NotarizeViewTest, CancelEndsTheToolsOfTheJobAndSaysWhatWasLeftUndone) {
  AcceptingNotary();
  ShowReady();
  const std::string PidFile = Home.Path() + "/codesign.pid";
  Tavro::Test::WriteSleepingTool(Tools.Root(), "/usr/bin/codesign", PidFile);
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  const int Pid = Tavro::Test::SleepingToolPid(PidFile);
  ASSERT_GT(Pid, 0);
  ASSERT_TRUE(ProcessEventsUntil([this] { return Status()->text().startsWith("Signing\u2026"); }))
      << Status()->text().toStdString();
  auto* Stop = Child<QPushButton>("StopJobButton");
  ASSERT_TRUE(Stop->isVisible());
  QTest::mouseClick(Stop, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  EXPECT_TRUE(Tavro::Test::ProcessGone(Pid));
  EXPECT_EQ(OV::TProcessRegistry::ChildCount(), 0u);
  const auto Request = OV::TDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Message, "Notarization was cancelled.\nLeft undone: Signing, Uploading for "
                              "notarization, Waiting for Apple");
  for (const auto& Call : Tools.Tool("/usr/bin/xcrun").Calls())
    EXPECT_NE(Call.Args.at(0) + " " + Call.Args.at(1), "notarytool submit");
  EXPECT_FALSE(Stop->isVisible());
  EXPECT_TRUE(RunButton()->isEnabled());
}

// The wait between status queries ends at Cancel too, with no tool running at that moment.
TEST_F(NotarizeViewTest, CancelEndsTheWaitForApple) {
  AcceptingNotary(true);
  ShowReady();
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil(
      [this] { return Status()->text().startsWith("Waiting for Apple (0 min)\u2026"); }));
  QTest::mouseClick(Child<QPushButton>("StopJobButton"), Qt::LeftButton);
  // The wait would last the notarization sleep time, 30 seconds.
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "Notarization was cancelled.\nLeft undone: Waiting for Apple");
  EXPECT_EQ(OV::TProcessRegistry::ChildCount(), 0u);
}

// No provider chosen, no run: the submission would carry an empty team.
TEST_F(NotarizeViewTest, ARunNeedsAProvider) {
  AcceptingNotary();
  ShowReady();
  ASSERT_TRUE(RunButton()->isEnabled());
  Providers()->setCurrentIndex(-1);
  EXPECT_FALSE(RunButton()->isEnabled());
  EXPECT_EQ(RunButton()->toolTip(), "Choose a provider");
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  EXPECT_FALSE(View->IsExecuting());
  Providers()->setCurrentIndex(0);
  RunAndWait();
  for (const auto& Call : Tools.Tool("/usr/bin/xcrun").Calls()) {
    if (Call.Args.size() > 7 && Call.Args[0] == "notarytool" && Call.Args[1] == "submit") {
      EXPECT_EQ(Call.Args.at(7), "AB12CD34EF");
    }
  }
}

// Brought back while it notarizes, the window keeps its form and looks nothing up again.
TEST_F(NotarizeViewTest, ReopenedWhileBusyItStartsNoSecondLookup) {
  AcceptingNotary(true);
  ShowReady();
  TPollGate Gate(*View);
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(RunButton(), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Gate.Waiting(); }));
  const int Lookups = ProviderLookups();
  const QString Target = Edit("TargetEdit")->text();
  View->close();
  View->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(ProviderLookups(), Lookups);
  EXPECT_FALSE(View->IsFetching());
  EXPECT_EQ(Edit("TargetEdit")->text(), Target);
  Gate.Release();
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
}

// A target typed or pasted is read as one chosen in the dialog: its bundle identifier fills an
// empty field.
TEST_F(NotarizeViewTest, ATypedTargetFillsTheBundleIdentifier) {
  ShowReady();
  MakeApp(App("Typed.app"), "com.example.typed");
  Edit("BundleIDEdit")->clear();
  Edit("TargetEdit")->clear();
  QTest::keyClicks(Edit("TargetEdit"), QString::fromStdString(App("Typed.app")));
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.typed");
  // A field the user filled stays.
  Edit("BundleIDEdit")->setText("com.example.mine");
  Edit("TargetEdit")->selectAll();
  QTest::keyClicks(Edit("TargetEdit"), QString::fromStdString(App("Ready.app")));
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.mine");
}

} // namespace

namespace {

// The chosen certificate's whole caption shows in its field, expiry and state included: the
// window widens for it, and stays on the screen, rather than cut it.
TEST_F(NotarizeViewTest, TheCertificateFieldShowsItsWholeCaption) {
  const QDateTime Soon = QDateTime::currentDateTimeUtc().addDays(20);
  Tavro::Test::WritePKCS12(
      TIdentitiesFetcher::GetIdentitiesPath() + "/soon.p12",
      {.CommonName = "Developer ID Application: Longer Team Name Ltd (ABCDE12345)",
       .NotAfter = Soon.toString("yyyyMMddHHmmss").toStdString() + "Z"});
  ShowReady(false);
  ASSERT_TRUE(ProcessEventsUntil([this] { return Certs()->currentText().contains("expires in"); }))
      << Certs()->currentText().toStdString();
  QCoreApplication::processEvents();
  QStyleOptionComboBox Option;
  Option.initFrom(Certs());
  const QRect Field = Certs()->style()->subControlRect(QStyle::CC_ComboBox, &Option,
                                                       QStyle::SC_ComboBoxEditField, Certs());
  EXPECT_GE(Field.width(), Certs()->fontMetrics().horizontalAdvance(Certs()->currentText()));
  EXPECT_TRUE(View->screen()->availableGeometry().contains(
      View->geometry().marginsAdded(TWindowHelper::FrameMargins(View.get()))));
}

// The eye is reached by Tab, and Space held on it shows the password as the mouse does.
TEST_F(NotarizeViewTest, TheEyeShowsThePasswordFromTheKeyboardToo) {
  ShowReady();
  // The chosen identity's whole caption is the tip of its field, which may be too narrow for it.
  EXPECT_EQ(Certs()->toolTip(), Certs()->currentText());
  EXPECT_FALSE(Certs()->toolTip().isEmpty());
  auto* Eye = Child<QLabel>("ShowAppSpecificPasswordImage");
  Edit("PasswordEdit")->setFocus();
  QTest::keyClick(Edit("PasswordEdit"), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), Eye);
  QTest::keyPress(Eye, Qt::Key_Space);
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Normal);
  QTest::keyRelease(Eye, Qt::Key_Space);
  EXPECT_EQ(Edit("PasswordEdit")->echoMode(), QLineEdit::Password);
}

} // namespace

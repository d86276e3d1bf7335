#include "Tavro.Helpers.h"
#include "Tavro.View.CreateInstall.h"

#include "OV.DialogService.h"
#include "OV.MRUComboEdit.h"
#include "OV.OpenDialog.h"
#include "OV.RunProcess.h"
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

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TFakeTools;
using Tavro::Test::TLogRecorder;
using Tavro::Test::TTempHome;

namespace {

using TArgs = std::vector<std::string>;

// Keeps the order and any duplicates, so comparing the result checks where an entry stands and
// that it is there once.
QStringList Items(const QComboBox* ACombo) {
  QStringList Result;
  for (int I = 0; I < ACombo->count(); ++I)
    Result << ACombo->itemText(I);
  return Result;
}

// An app bundle; an empty value leaves its key out.
void MakeApp(const std::string& APath, const std::string& ABundleID, const std::string& AVersion) {
  // The values go into the XML unescaped, so they must not hold markup characters such as & or <.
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

// One run of the helper: the list before, newest first, the typed text, and the list that must
// result.
struct TMRUCase {
  QStringList Items;
  QString Text;
  QStringList Expected;
};

// The text moves to the front and the other entries keep their relative order. With New, Mid, My
// in the list and My typed, My leaves index 2 for index 0 and the result is My, New, Mid; the
// length grows only when the text is new.
TEST(MRUComboEditTest, TheCurrentTextGoesToTheTopOnceWhateverItsCase) {
  const std::vector<TMRUCase> Cases{
      {{}, "/a/My.app", {"/a/My.app"}},
      {{"/a/My.app"}, "/a/My.app", {"/a/My.app"}},
      {{"/b/New.app", "/a/My.app"}, "/c/Third.app", {"/c/Third.app", "/b/New.app", "/a/My.app"}},
      {{"/b/New.app", "/c/Mid.app", "/a/My.app"},
       "/a/My.app",
       {"/a/My.app", "/b/New.app", "/c/Mid.app"}},
      // An older entry typed in another case moves up and takes the typed text.
      {{"/b/New.app", "/a/my.APP"}, "/A/My.app", {"/A/My.app", "/b/New.app"}},
  };
  for (const TMRUCase& Case : Cases) {
    QComboBox Combo;
    Combo.setEditable(true);
    Combo.addItems(Case.Items);
    // Changes the edit field without touching the list, just as typing does, so the helper has to
    // find or insert the entry itself.
    Combo.setEditText(Case.Text);
    OV::TComboEditHelper::UpdateMRU(&Combo);
    EXPECT_EQ(Items(&Combo), Case.Expected) << Case.Text.toStdString();
    // Moving entries in a combo box can change its current text, so the typed path is checked
    // apart from the list.
    EXPECT_EQ(Combo.currentText(), Case.Text);
    // Twice in a row changes nothing more.
    OV::TComboEditHelper::UpdateMRU(&Combo);
    EXPECT_EQ(Items(&Combo), Case.Expected);
  }
}

// A round trip: the values are joined into one parameter string, and splitting that string must
// give back the same arguments, nine in each case.
TEST(CreateInstallParamsTest, EveryValueIsOneArgumentWhateverItHolds) {
  struct TCase {
    std::string Identifier;
    std::string Version;
  };
  // The second identifier would break into further arguments if its quotes were not escaped. The
  // third ends in a backslash, which must not join up with the quote that closes the argument.
  for (const TCase& Case :
       {TCase{"com.example.my", "1.0"}, TCase{"com.example\" --scripts \"/tmp/evil", "1.0"},
        TCase{"id with spaces\\", "2.0 \"beta\""}}) {
    // The app path ends in a slash. It stays as given for --root, while the install location still
    // gets the bundle's name: "/Applications" becomes "/Applications/My App.app".
    const std::string Params = TCreateInstallView::PkgBuildParams(
        "/w/My App.app/", "/Applications", Case.Identifier, Case.Version, "/o/My App.pkg");
    EXPECT_EQ(OV::ParamsToArgs(Params),
              (TArgs{"--root", "/w/My App.app/", "--install-location", "/Applications/My App.app",
                     "--identifier", Case.Identifier, "--version", Case.Version, "/o/My App.pkg"}))
        << Params;
  }
}

// Adds to the shared window fixture the steps these tests repeat: writing the remembered apps,
// reaching the controls by name, running a job to its end and reading the box it leaves.
class CreateInstallViewTest : public Tavro::Test::TNotarizingWindowTest<TCreateInstallView> {
protected:
  // Options that remember the given bundles, newest first.
  void RememberApps(const std::vector<std::string>& AApps, const std::string& AExtra = "") {
    // Builds the JSON array by hand: paths a and b give "a","b", the first without a comma because
    // the list is still empty. The paths are not escaped, and AExtra follows the array directly,
    // so it must begin with its own comma.
    std::string List;
    for (const std::string& AppPath : AApps)
      List += (List.empty() ? "\"" : ",\"") + AppPath + "\"";
    WriteOptions("{\"installerAppPaths\":[" + List + "]" + AExtra + "}");
  }
  // The controls are looked up by name, so these strings have to match the names the window gives
  // them.
  QComboBox* AppCombo() const { return Child<QComboBox>("AppPathComboEdit"); }
  QCheckBox* Notarize() const { return Child<QCheckBox>("NotarizeCheckBox"); }
  QCheckBox* NotarizeOnly() const { return Child<QCheckBox>("NotarizeOnlyCheckBox"); }
  QPushButton* CreateButton() const { return Child<QPushButton>("CreateInstallButton"); }

  // Create, answering the folder panel with AFolder; waits for the outcome.
  void CreateInto(const std::string& AFolder) {
    // A click on a disabled button does nothing. The wait below would then end at once and the
    // caller would read the outcome of an earlier step. A fatal failure here leaves this helper
    // but not the test that called it.
    ASSERT_TRUE(CreateButton()->isEnabled());
    // Both answers are in place before the click: the first picks the folder, the second dismisses
    // the box that reports the outcome.
    OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, AFolder);
    OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
    QTest::mouseClick(CreateButton(), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  }
  std::string Outcome() const {
    // The text for a missing box makes a failed comparison readable. The request is the last one
    // recorded, so it speaks for a job only once that job has ended.
    const auto Request = OV::TDialog::LastRequest();
    return Request ? Request->Message : "(no box)";
  }
  // The provider listing answers; with cProviderOption the remembered provider is chosen, as a
  // notarization needs one.
  void AnswerProviders() {
    // The answer is tied to the listing command alone; other xcrun commands need answers of their
    // own.
    Tools.Tool("/usr/bin/xcrun")
        .When("altool --list-providers *")
        .Answer("Name         Short     PublicID WWDRTeamID\n"
                "------------ --------- -------- ----------\n"
                "Example Team ExampleCo 69a6de7e ZY98XW76VU\n");
  }
  // Starts with a comma because it is appended behind the app list. ExampleCo is the short name in
  // the listing above.
  static constexpr const char* cProviderOption = R"(,"providerDefault":"ExampleCo")";
  // A provider put in the list as if the lookup had found it (the stand-ins find none).
  void ChooseProvider() {
    // The item's data is the team ID, which a submission with an Apple ID passes on as --team-id.
    // Selecting the last index works whether or not the list already had entries.
    auto* Providers = Child<QComboBox>("ProvidersComboBox");
    Providers->addItem("Example Team (ExampleCo)", "ZY98XW76VU");
    Providers->setCurrentIndex(Providers->count() - 1);
  }
};

} // namespace

// The window must grow by the section when the box is ticked and come back to exactly its first
// height when it is unticked.
TEST_F(CreateInstallViewTest, TheNotarizationSectionFollowsItsBoxAndTheWindowHeight) {
  View = std::make_unique<TCreateInstallView>();
  // The title, width, default location and button text are there as soon as the window is built,
  // before it is shown.
  EXPECT_EQ(View->windowTitle(), "Create Installer");
  EXPECT_EQ(View->width(), 824);
  EXPECT_EQ(Edit("DestPathEdit")->text(), "/Applications");
  EXPECT_EQ(CreateButton()->text(), "Create");
  auto* Section = Child<QWidget>("NotarizeLayout");
  Show();
  // Unchecked at the start: the section is hidden and the window no higher than the rest.
  EXPECT_FALSE(Notarize()->isChecked());
  EXPECT_FALSE(Section->isVisible());
  EXPECT_FALSE(NotarizeOnly()->isEnabled());
  // The height without the section is the baseline for the growth and for the return at the end.
  const int Without = View->height();
  EXPECT_EQ(Without, View->sizeHint().height());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "createinstall-without-notarization"));

  Notarize()->setChecked(true);
  EXPECT_TRUE(Section->isVisible());
  // The new height may arrive only with later events, so it is waited for instead of being read
  // straight after the tick.
  ASSERT_TRUE(ProcessEventsUntil([&] { return View->height() > Without; }));
  const int SectionHeight = Section->height();
  // A section that is visible but squeezed flat would pass the visibility check, so it must also
  // have a real height.
  ASSERT_GT(SectionHeight, 100);
  EXPECT_EQ(View->height(), View->sizeHint().height());
  EXPECT_TRUE(NotarizeOnly()->isEnabled());
  // Ticked so that unticking the parent has something to clear.
  NotarizeOnly()->setChecked(true);

  // Unchecking the parent unchecks and disables "Notarize only".
  Notarize()->setChecked(false);
  EXPECT_FALSE(NotarizeOnly()->isChecked());
  EXPECT_FALSE(NotarizeOnly()->isEnabled());
  EXPECT_FALSE(Section->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([&] { return View->height() == Without; }));
}

// Goes through the ways a path can get into the box: remembered, chosen from the list, typed, and
// answered by the panel. Each of them has to replace the identifier, bundle ID and version
// together.
TEST_F(CreateInstallViewTest, ShowingReadsTheFirstRememberedBundleAndEveryChangeReadsTheNewOne) {
  MakeApp(App("My.app"), "com.example.my", "1.2.3");
  MakeApp(App("Other.app"), "com.example.other", "9");
  RememberApps({App("My.app"), App("Other.app")});
  Show();
  EXPECT_EQ(Items(AppCombo()), (QStringList{QString::fromStdString(App("My.app")),
                                            QString::fromStdString(App("Other.app"))}));
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.my");
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.my");
  EXPECT_EQ(Edit("VersionEdit")->text(), "1.2.3");
  EXPECT_TRUE(CreateButton()->isEnabled());

  // Choosing from the list reads the chosen bundle.
  AppCombo()->setCurrentIndex(1);
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.other");
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.other");
  EXPECT_EQ(Edit("VersionEdit")->text(), "9");
  // A path to no app leaves no details of another app to build with.
  AppCombo()->setEditText(QString::fromStdString(App("Missing.app")));
  for (const char* Name : {"IdEdit", "BundleIDEdit", "VersionEdit"})
    EXPECT_EQ(Edit(Name)->text(), "") << Name;
  EXPECT_FALSE(CreateButton()->isEnabled());
  // Typing the path of an app reads it.
  AppCombo()->setEditText(QString::fromStdString(App("My.app")));
  // Create needs a version, so its return here also shows that the details cleared for the missing
  // app were read again.
  EXPECT_EQ(Edit("VersionEdit")->text(), "1.2.3");
  EXPECT_TRUE(CreateButton()->isEnabled());
  // So does the selection panel, which asks for app bundles, starting beside the current one.
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Other.app"));
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.other");
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.other");
  EXPECT_EQ(Edit("VersionEdit")->text(), "9");
  const auto Request = OV::TOpenDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Title, "Select application");
  EXPECT_EQ(Request->Filter, "Applications (*.app)|*.app");
  // An app bundle is a folder on disk, so the panel must accept folders; plain files are refused.
  EXPECT_TRUE(Request->CanChooseDirectories);
  EXPECT_FALSE(Request->CanChooseFiles);
  // Matched in any letter case by the panel itself, not by listing "APP" beside "app".
  EXPECT_EQ(Request->AllowedFileTypes, (std::vector<std::string>{"app"}));
  EXPECT_EQ(Request->Directory, Home.Path());
}

// The Mac's disks ignore letter case, so X.APP is an app bundle: the answered panel and the real
// one take it, the real one as a whole instead of opening it.
TEST_F(CreateInstallViewTest, AnAppNamedInCapitalsIsTakenByTheApplicationPanel) {
  MakeApp(App("Upper.APP"), "com.example.upper", "2.0");
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Upper.APP"));
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.upper");
  EXPECT_EQ(Edit("VersionEdit")->text(), "2.0");

  // Emptied first, so that the path and identifier checked below can come only from the second
  // panel.
  AppCombo()->setCurrentText("");
  // No answer is prepared this time, so the click opens a real QFileDialog.
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  // The guarded pointer turns null when the dialog is deleted. That is how the closing is noticed
  // below, where a plain pointer would be left dangling.
  QPointer<QFileDialog> Panel = View->findChild<QFileDialog*>("OpenDialog");
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->windowTitle(), "Select application");
  EXPECT_EQ(Panel->nameFilters(), QStringList{"Applications (*.app)"});
  Panel->selectFile(QString::fromStdString(App("Upper.APP")));
  // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
  // virtual, so the file dialog's own version still runs.
  static_cast<QDialog*>(Panel.data())->accept();
  ASSERT_TRUE(ProcessEventsUntil([&Panel] { return Panel.isNull(); })) << "the panel closed";
  EXPECT_EQ(AppCombo()->currentText().toStdString(), App("Upper.APP"));
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.upper");
}

// The bundle has an identifier but no version, so the version is the one thing that holds Create
// back.
TEST_F(CreateInstallViewTest, ABundleWithoutCFBundleVersionKeepsCreateDisabled) {
  MakeApp(App("My.app"), "com.example.my", "");
  RememberApps({App("My.app")});
  Show();
  EXPECT_EQ(Edit("IdEdit")->text(), "com.example.my");
  EXPECT_TRUE(Edit("VersionEdit")->text().isEmpty());
  EXPECT_FALSE(CreateButton()->isEnabled());
  // A blank does not count as a version. After the next key the field holds " 1", which does.
  QTest::keyClicks(Edit("VersionEdit"), " ");
  EXPECT_FALSE(CreateButton()->isEnabled());
  QTest::keyClicks(Edit("VersionEdit"), "1");
  EXPECT_TRUE(CreateButton()->isEnabled());
}

// Adds what a notarization needs step by step: the account is there from the start, then come the
// installer certificate and the provider. Create must stay disabled until the last of them is
// present.
TEST_F(CreateInstallViewTest, NotarizationNeedsCredentialsAndAnInstallerIdentity) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")},
               R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"pw")");
  // The provider lookup fails, so the list offers no provider until the test adds one.
  Tools.Tool("/usr/bin/xcrun").Answer("", 1, "no providers\n");
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/app.p12",
                           {.CommonName = "Developer ID Application: Team (A1)"});
  Show();
  auto* Certs = Child<QComboBox>("CertComboBox");
  // An application certificate does not serve for signing a package. The single item is a message
  // in place of a certificate, so a count of 1 does not mean that one was found.
  ASSERT_EQ(Certs->count(), 1);
  EXPECT_EQ(Certs->itemText(0), "No Developer ID Installer certificates found");
  // Building without notarization needs no certificate.
  EXPECT_TRUE(CreateButton()->isEnabled());
  Notarize()->setChecked(true);
  EXPECT_FALSE(CreateButton()->isEnabled());

  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Team (A1)"});
  // The certificate file was written while the window was open; showing the window anew makes it
  // read the identities again.
  View->hide();
  Show();
  Notarize()->setChecked(true);
  // The full certificate name is kept in the item's data, so this check does not depend on how the
  // list words its text.
  EXPECT_EQ(Certs->itemData(0, TNotarizeSection::cTagStringRole).toString(),
            "Developer ID Installer: Team (A1)");
  // The providers could not be listed: without one, the submission would name no team.
  EXPECT_FALSE(CreateButton()->isEnabled());
  EXPECT_EQ(CreateButton()->toolTip(), "Choose a provider");
  ChooseProvider();
  EXPECT_TRUE(CreateButton()->isEnabled());
  // Blanks count as no password, so Create goes back to disabled.
  Edit("PasswordEdit")->setText("  ");
  EXPECT_FALSE(CreateButton()->isEnabled());
}

TEST_F(CreateInstallViewTest, GeneratingRunsPkgbuildIntoTheChosenFolderAndRemembersTheBundle) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  MakeApp(App("Old.app"), "com.example.old", "2.0");
  // The app to be built is the second entry, so that a successful run has to move it to the top.
  RememberApps({App("Old.app"), App("My.app")});
  auto& PkgBuild = Tools.Tool("/usr/bin/pkgbuild").Answer("pkgbuild: Wrote package\n");
  Show();
  AppCombo()->setCurrentIndex(1);
  Edit("IdEdit")->setText("com.example.my");
  Edit("VersionEdit")->setText("1.0");
  CreateInto("/Users/x/Out");

  ASSERT_EQ(PkgBuild.CallCount(), 1u);
  // The folder and the bundle's name make the package path: /Users/x/Out and My.app give
  // /Users/x/Out/My.pkg. The bundle's name is also added to the install location.
  EXPECT_EQ(PkgBuild.Calls()[0].Args,
            (TArgs{"--root", App("My.app"), "--install-location", "/Applications/My.app",
                   "--identifier", "com.example.my", "--version", "1.0", "/Users/x/Out/My.pkg"}));
  EXPECT_EQ(Outcome(), "Installer generation succeeded\nFile: /Users/x/Out/My.pkg");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Information);
  // The log must show the very string that PkgBuildParams makes, including its quoting.
  EXPECT_TRUE(Log->Contains("Executing: /usr/bin/pkgbuild " +
                            TCreateInstallView::PkgBuildParams(App("My.app"), "/Applications",
                                                               "com.example.my", "1.0",
                                                               "/Users/x/Out/My.pkg")));
  const auto Panel = OV::TOpenDialog::LastRequest();
  ASSERT_TRUE(Panel.has_value());
  EXPECT_EQ(Panel->Title, "Select target folder");
  EXPECT_EQ(Panel->Filter, "");
  EXPECT_TRUE(Panel->AllowedFileTypes.empty());
  EXPECT_TRUE(Panel->CanChooseDirectories);
  EXPECT_FALSE(Panel->CanChooseFiles);

  // The older entry went to the top without a second copy; twice in a row keeps one entry.
  TTavroConfig::ResetCurrent();
  // The loaded options were dropped just before, so this reads what the run wrote to disk and not
  // a copy left in memory.
  EXPECT_EQ(TTavroConfig::GetCurrent()->InstallerAppPaths,
            (std::vector<std::string>{App("My.app"), App("Old.app")}));
  EXPECT_EQ(TTavroConfig::GetCurrent()->InstallerTargetPath, "/Users/x/Out");
  CreateInto("/Users/x/Out");
  EXPECT_EQ(Items(AppCombo()), (QStringList{QString::fromStdString(App("My.app")),
                                            QString::fromStdString(App("Old.app"))}));
  TTavroConfig::ResetCurrent();
  EXPECT_EQ(TTavroConfig::GetCurrent()->InstallerAppPaths,
            (std::vector<std::string>{App("My.app"), App("Old.app")}));
}

// Cancelling the folder panel must leave no trace: no tool run, no box, and no target folder in
// the saved options.
TEST_F(CreateInstallViewTest, ACancelledPanelLeavesTheWindowIdle) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")});
  auto& PkgBuild = Tools.Tool("/usr/bin/pkgbuild");
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  EXPECT_FALSE(View->IsExecuting());
  EXPECT_EQ(PkgBuild.CallCount(), 0u);
  EXPECT_EQ(OV::TDialog::LastRequest(), std::nullopt);
  TTavroConfig::ResetCurrent();
  EXPECT_TRUE(TTavroConfig::GetCurrent()->InstallerTargetPath.empty());
}

// Three runs fail in turn: building with notarization, building alone and notarizing alone. Each
// box must name the step the user asked for, while the cause comes from the tool that failed.
TEST_F(CreateInstallViewTest, FailuresNameTheStepThatWasAskedFor) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")},
               R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"pw")");
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Team (A1)"});
  // The stand-ins of the real tools, which are not available on this platform.
  setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
  Show();
  ChooseProvider();
  // The tail of the box text in the first two runs, which both aim at the same package in the home
  // folder.
  const std::string File = "\nFile: " + Home.Path() + "/My.pkg";

  // pkgbuild fails: no notarization is tried.
  Notarize()->setChecked(true);
  CreateInto(Home.Path());
  // The box names the cause in the tool's own words, and the package it was to make.
  EXPECT_EQ(Outcome(), "Installer generation and notarization failed:\npkgbuild is not "
                       "available on this platform" +
                           File);
  // No package was made, so there is nothing to show in a folder and the messages are the only
  // action offered.
  EXPECT_EQ(OV::TDialog::LastRequest()->Actions, std::vector<std::string>{"Open Messages"});
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
  // The pattern ends in a backslash and the letter n, not a line break: the tool's line end stands
  // in the log as these two characters, which keeps the entry on one line.
  EXPECT_TRUE(
      Log->Contains("Package generation failed: pkgbuild is not available on this platform\\n"));
  // No productsign command in the log proves that the job stopped after pkgbuild failed.
  for (const std::string& Line : Log->Lines())
    EXPECT_EQ(Line.find("productsign"), std::string::npos) << Line;

  Notarize()->setChecked(false);
  CreateInto(Home.Path());
  EXPECT_EQ(Outcome(),
            "Installer generation failed:\npkgbuild is not available on this platform" + File);

  // Notarizing a package only.
  Tavro::Test::WriteFile(App("Given.pkg"), "xar!");
  Notarize()->setChecked(true);
  NotarizeOnly()->setChecked(true);
  // The two runs before logged pkgbuild. Without clearing, the check at the end that it does not
  // appear would fail on their lines.
  Log->Clear();
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, App("Given.pkg"));
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  EXPECT_EQ(Outcome(),
            "Installer notarization failed:\nproductsign is not available on this platform"
            "\nFile: " +
                App("Given.pkg"));
  // The package is there: the box offers to show it.
  EXPECT_EQ(OV::TDialog::LastRequest()->Actions,
            (std::vector<std::string>{"Show in Folder", "Open Messages"}));
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Filter, "Installer files (*.pkg)|*.pkg");
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Home.Path());
  // rfind with position 0 tests for a prefix. The command goes on after the package path, so only
  // its start up to that path is compared, including the quoted certificate name.
  bool Signed = false;
  for (const std::string& Line : Log->Lines())
    Signed =
        Signed || Line.rfind("Executing: /usr/bin/productsign --sign \"Developer ID Installer: "
                             "Team (A1)\" \"" +
                                 App("Given.pkg") + "\"",
                             0) == 0;
  EXPECT_TRUE(Signed);
  for (const std::string& Line : Log->Lines())
    EXPECT_EQ(Line.find("pkgbuild"), std::string::npos) << Line;
}

// Follows one job through building, signing, submitting and waiting, and looks at the window while
// it is busy as well as at the end.
TEST_F(CreateInstallViewTest, GenerationWithNotarizationSignsTheNewPackage) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps(
      {App("My.app")},
      R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"pw","providerKeyColumn":1)" +
          std::string(cProviderOption));
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Team (A1)"});
  AnswerProviders();
  Tools.Tool("/usr/bin/pkgbuild").Answer("");
  // Besides being recorded, the call leaves a file with this content, in the place of the signed
  // package.
  auto& Productsign =
      Tools.Tool("/usr/bin/productsign").Answer({.Files = {{.Arg = -1, .Content = "signed"}}});
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: 77\n");
  // Two answers in turn: the first status is still in progress, so the job has to wait and ask
  // again before it is accepted.
  Xcrun.When("notarytool info *").Answer("  status: In Progress\n").Answer("  status: Accepted\n");
  Show();
  Notarize()->setChecked(true);
  // Holds the job at its wait between two status requests, so the busy state can be looked at for
  // as long as needed. It has to exist before the job starts.
  Tavro::Test::TPollGate Gate(*View);
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Home.Path());
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Gate.Waiting(); }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(View->IsExecuting());
  EXPECT_TRUE(Child<QWidget>("FaderRectangle")->isVisible());
  EXPECT_FALSE(CreateButton()->isEnabled());
  // The text carries a running clock. The prefix ends at "0:0", so it fits any second from 0:00 to
  // 0:09 and does not depend on the exact moment.
  ASSERT_TRUE(ProcessEventsUntil([this] {
    return Child<QLabel>("StatusLabel")->text().startsWith("Waiting for Apple (0 min)\u2026  0:0");
  })) << Child<QLabel>("StatusLabel")->text().toStdString();
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "createinstall-busy"));
  // The job stays at its wait until this call, so it must come before waiting for the end.
  Gate.Release();
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  EXPECT_EQ(Outcome(),
            "Installer generation and notarization succeeded\nFile: " + Home.Path() + "/My.pkg");
  ASSERT_EQ(Productsign.CallCount(), 1u);
  // The arguments start with --sign and the certificate, so index 2 is the package to be signed:
  // the one pkgbuild was told to write.
  EXPECT_EQ(Productsign.Calls()[0].Args.at(2), Home.Path() + "/My.pkg");
}

// The kind of credentials chosen in the window is the one notarytool gets for the new package.
TEST_F(CreateInstallViewTest, TheChosenKindOfCredentialsNotarizesThePackage) {
  using Tavro::Test::TTestApiKey;
  const std::string Key = TTestApiKey::Write(Home.Path() + "/keys");
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")},
               R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"pw")");
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Team (A1)"});
  Tools.Tool("/usr/bin/pkgbuild").Answer("");
  Tools.Tool("/usr/bin/productsign").Answer({.Files = {{.Arg = -1, .Content = "signed"}}});
  auto& Xcrun = Tools.Tool("/usr/bin/xcrun");
  Xcrun.When("notarytool --help").Answer("usage");
  Xcrun.When("notarytool submit *").Answer("  id: 77\n");
  Xcrun.When("notarytool info *").Answer("  status: Accepted\n");
  Show();
  Notarize()->setChecked(true);
  auto* Kind = Child<QComboBox>("CredentialKindComboBox");
  // Index is the entry in the list of kinds, Fields are the edits to fill in by name, and
  // Credentials are the arguments that notarytool must then receive.
  struct TCase {
    int Index;
    std::vector<std::pair<const char*, std::string>> Fields;
    std::vector<std::string> Credentials;
  };
  // The cases run on one window, so each also shows that values entered for an earlier kind do not
  // leak into the arguments of the next. The last has no fields to fill because the Apple ID and
  // password came from the options.
  const TCase Cases[] = {
      {2,
       {{"ApiKeyIDEdit", TTestApiKey::cKeyID},
        {"ApiIssuerIDEdit", TTestApiKey::cIssuerID},
        {"ApiKeyPathEdit", Key}},
       {"--key", Key, "--key-id", TTestApiKey::cKeyID, "--issuer", TTestApiKey::cIssuerID}},
      {1, {{"KeychainProfileEdit", "Tavro"}}, {"--keychain-profile", "Tavro"}},
      {0, {}, {"--apple-id", "jane@example.com", "--password", "pw", "--team-id", "ZY98XW76VU"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Index);
    Kind->setCurrentIndex(Case.Index);
    for (const auto& [Name, Value] : Case.Fields)
      Child<QLineEdit>(Name)->setText(QString::fromStdString(Value));
    // An Apple ID needs its provider; a keychain profile and an API key name their team.
    if (Case.Index == 0)
      ChooseProvider();
    // The recorded calls add up over the cases. Counting them here lets the search below start
    // with the calls of this case.
    const size_t Before = Xcrun.CallCount();
    // Each case makes the package anew: no question about replacing the last one's.
    std::filesystem::remove(Home.Path() + "/My.pkg");
    OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Home.Path());
    OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
    QTest::mouseClick(CreateButton(), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
    EXPECT_EQ(Outcome().rfind("Installer generation and notarization succeeded\n", 0), 0u)
        << Outcome();
    const auto Calls = Xcrun.Calls();
    std::vector<std::string> Submit;
    for (size_t I = Before; I < Calls.size(); ++I)
      if (Calls[I].Args.size() > 1 && Calls[I].Args[1] == "submit")
        Submit = Calls[I].Args;
    ASSERT_GT(Submit.size(), 2u);
    // Drops "notarytool submit" in front and the last two arguments, which leaves the credentials.
    // For the keychain case that is --keychain-profile and Tavro, and nothing else may stand
    // beside them.
    EXPECT_EQ(std::vector<std::string>(Submit.begin() + 2, Submit.end() - 2), Case.Credentials);
  }
}

TEST_F(CreateInstallViewTest, ClosingRemembersASelectedProviderOnly) {
  // The remembered provider matches nothing in the listing, so the list has an entry but none is
  // selected.
  RememberApps(
      {},
      R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"pw","providerDefault":"Earlier")");
  Tools.Tool("/usr/bin/xcrun")
      .Answer("Name         Short     PublicID WWDRTeamID\n"
              "------------ --------- -------- ----------\n"
              "Example Team ExampleCo 69a6de7e ZY98XW76VU\n");
  Show();
  auto* Providers = Child<QComboBox>("ProvidersComboBox");
  ASSERT_EQ(Providers->count(), 1);
  EXPECT_EQ(Providers->currentIndex(), -1);
  // The options file is set aside and deleted, so its mere existence after closing tells whether
  // closing wrote anything.
  const std::string Before = Tavro::Test::ReadFile(OptionsFile());
  std::filesystem::remove(OptionsFile());
  QTest::mouseClick(Child<QPushButton>("CancelButton"), Qt::LeftButton);
  EXPECT_FALSE(View->isVisible());
  EXPECT_FALSE(std::filesystem::exists(OptionsFile()));

  // Puts the same options back, so the second round differs from the first by the selection and by
  // the way of closing.
  Tavro::Test::WriteFile(OptionsFile(), Before);
  Show();
  // The window was hidden and not rebuilt, so the pointer taken before the first closing still
  // refers to its list.
  Providers->setCurrentIndex(0);
  View->close();
  TTavroConfig::ResetCurrent();
  // What gets saved is the team ID of the chosen row, not its name or short name.
  EXPECT_EQ(TTavroConfig::GetCurrent()->ProviderDefault, "ZY98XW76VU");
}

// Fills the window with an app, an account, a certificate and a provider, then saves its picture.
// The one check is that the picture could be saved.
TEST_F(CreateInstallViewTest, Screenshots) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps(
      {App("My.app")},
      R"(,"appleIDDefault":"jane@example.com","appSpecificPasswordDefault":"abcd-efgh-ijkl-mnop")");
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Example Team (ABCDE12345)"});
  Tools.Tool("/usr/bin/xcrun")
      .Answer("ProviderName       ProviderShortname PublicID WWDRTeamID\n"
              "------------------ ----------------- -------- ----------\n"
              "Example Team       ExampleCo         69a6de7e ZY98XW76VU\n");
  Show();
  Notarize()->setChecked(true);
  Child<QComboBox>("ProvidersComboBox")->setCurrentIndex(0);
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "createinstall"));
}

TEST_F(CreateInstallViewTest, ADisabledCreateSaysWhyInItsToolTipAndTheStatusLine) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  Show();
  // Each call also checks that the tool tip and the status line agree. Returning "(enabled)" for
  // an enabled button lets one comparison cover both the state and the reason.
  const auto Why = [this] {
    EXPECT_EQ(CreateButton()->toolTip(), Child<QLabel>("StatusLabel")->text());
    return CreateButton()->isEnabled() ? QString("(enabled)") : CreateButton()->toolTip();
  };
  // No app is remembered, so the missing app is the first reason given.
  EXPECT_EQ(Why(), "Choose an app");
  AppCombo()->setCurrentText(QString::fromStdString(App("My.app")));
  EXPECT_EQ(Why(), "(enabled)");
  EXPECT_TRUE(Child<QLabel>("StatusLabel")->text().isEmpty());
  struct TCase {
    const char* Edit;
    QString Why;
  };
  // One field at a time is blanked and then restored, so just one of these reasons applies at each
  // check.
  for (const TCase& Case : {TCase{"DestPathEdit", "Enter the install location"},
                            TCase{"IdEdit", "Enter the package identifier"},
                            TCase{"VersionEdit", "Enter the version"}}) {
    SCOPED_TRACE(Case.Edit);
    const QString Kept = Edit(Case.Edit)->text();
    Edit(Case.Edit)->setText(" ");
    EXPECT_EQ(Why(), Case.Why);
    Edit(Case.Edit)->setText(Kept);
    EXPECT_EQ(Why(), "(enabled)");
  }
  Notarize()->setChecked(true);
  // The account and the certificate are both missing here, and the account is named first. Once it
  // is filled in, the certificate becomes the reason.
  EXPECT_EQ(Why(), "Enter the Apple ID and app-specific password");
  Edit("AppleIDEdit")->setText("jane@example.com");
  Edit("PasswordEdit")->setText("pw");
  EXPECT_EQ(Why(), "Choose a certificate");
}

TEST_F(CreateInstallViewTest, ThePanelsAreTitledAndStartInAUsefulFolder) {
  // The remembered folders are shared beyond one window. One left by an earlier test would change
  // where the first panel starts.
  TFolderMemory::Clear();
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  ASSERT_TRUE(OV::TOpenDialog::LastRequest());
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Title, "Select application");
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Home.Path());
  const std::string Apps = Home.Path() + "/apps";
  // This app lies in a folder of its own, so the remembered folder can be told apart from the home
  // folder.
  MakeApp(Apps + "/My.app", "com.example.my", "1.0");
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Apps + "/My.app");
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  // The app typed away: the folder it was chosen from.
  AppCombo()->setCurrentText("");
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(Child<QPushButton>("SelectAppButton"), Qt::LeftButton);
  // With no app in the box to start beside, the panel falls back to the folder of the last choice.
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Apps);

  // Notarize only: the package panel starts in the target folder, else at home.
  AppCombo()->setCurrentText(QString::fromStdString(Apps + "/My.app"));
  Edit("AppleIDEdit")->setText("jane@example.com");
  Edit("PasswordEdit")->setText("pw");
  Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/installer.p12",
                           {.CommonName = "Developer ID Installer: Team (A1)"});
  // Shown anew so that the certificate just written is found.
  View->hide();
  Show();
  Notarize()->setChecked(true);
  NotarizeOnly()->setChecked(true);
  // Filled in again after the second showing, because Create needs both fields to hold text.
  Edit("AppleIDEdit")->setText("jane@example.com");
  Edit("PasswordEdit")->setText("pw");
  // Waits for the provider lookup to finish; a result arriving later could change the list after
  // the test has added its entry.
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsFetching(); }));
  ChooseProvider();
  ASSERT_TRUE(CreateButton()->isEnabled()) << CreateButton()->toolTip().toStdString();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Title, "Select package");
  EXPECT_EQ(OV::TOpenDialog::LastRequest()->Directory, Home.Path());

  // The real panel: its file type is labelled once, as the filter writes it.
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  // No answer was left for this second click, so the window opened a real panel, found here by its
  // object name.
  auto* Panel = View->findChild<QFileDialog*>("OpenDialog");
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->nameFilters(), QStringList{"Installer files (*.pkg)"});
  EXPECT_EQ(Panel->windowTitle(), "Select package");
  // Both paths go through QDir, so a difference in spelling, such as a trailing slash, does not
  // matter.
  EXPECT_EQ(QDir(Panel->directory()).absolutePath(),
            QDir(QString::fromStdString(Home.Path())).absolutePath());
  // Leaves the panel without choosing, so no job starts, and lets the events of its closing run
  // before the test ends.
  Panel->reject();
  QCoreApplication::processEvents();
}

namespace {

// Cancel ends pkgbuild, which would sleep for a minute; nothing is notarized and nothing of the
// job is left running.
TEST_F(CreateInstallViewTest, CancelEndsPkgbuildAndSaysWhatWasLeftUndone) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")});
  const std::string PidFile = Home.Path() + "/pkgbuild.pid";
  // Set up without an answer just to count calls; the count must still be 0 at the end.
  Tools.Tool("/usr/bin/productsign");
  Tavro::Test::WriteSleepingTool(Tools.Root(), "/usr/bin/pkgbuild", PidFile);
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Home.Path());
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  // A process ID proves that the tool is really running. Without it the click on the stop button
  // could come before there was anything to end.
  const int Pid = Tavro::Test::SleepingToolPid(PidFile);
  ASSERT_GT(Pid, 0);
  EXPECT_TRUE(Child<QLabel>("StatusLabel")->text().startsWith("Building the package\u2026"));
  QTest::mouseClick(Child<QPushButton>("StopJobButton"), Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IsExecuting(); }));
  // An idle window is not enough: the process itself must have ended, and the registry of child
  // processes must be empty.
  EXPECT_TRUE(Tavro::Test::ProcessGone(Pid));
  EXPECT_EQ(OV::TProcessRegistry::ChildCount(), 0u);
  EXPECT_EQ(Outcome(), "Create Installer was cancelled.\nLeft undone: Building the package");
  EXPECT_EQ(Tools.Tool("/usr/bin/productsign").CallCount(), 0u);
}

// A package of the app's name in the chosen folder is replaced only when the user says so.
TEST_F(CreateInstallViewTest, AnExistingPackageIsReplacedOnlyWhenTheUserSaysSo) {
  MakeApp(App("My.app"), "com.example.my", "1.0");
  RememberApps({App("My.app")});
  auto& PkgBuild = Tools.Tool("/usr/bin/pkgbuild").Answer("");
  const std::string Out = Home.Path() + "/out";
  // The name matches what My.app would be built to, so the job would overwrite this file.
  Tavro::Test::WriteFile(Out + "/My.pkg", "the earlier package");
  Show();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Out);
  // This answers the question about replacing, the first box of this run. No outcome box follows,
  // because the job does not start.
  OV::TDialog::SetNextAnswer(OV::TModalResult::No);
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, Out + "/My.pkg exists already. Replace it?");
  // With No as the default, confirming the box without reading it keeps the earlier package.
  EXPECT_EQ(OV::TDialog::LastRequest()->DefaultButton, OV::TMsgDlgBtn::No);
  EXPECT_FALSE(View->IsExecuting());
  EXPECT_EQ(PkgBuild.CallCount(), 0u);

  OV::TDialog::ClearLastRequest();
  OV::TOpenDialog::SetNextAnswer(OV::TModalResult::OK, Out);
  OV::TDialog::SetNextAnswer(OV::TModalResult::Yes);
  // The panel and the question are both dealt with before this call returns. The answer for the
  // outcome box is therefore set after it and does not take the place of the Yes.
  QTest::mouseClick(CreateButton(), Qt::LeftButton);
  // The question is answered by now; this answers the outcome box that follows.
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View->IsExecuting(); }));
  ASSERT_EQ(PkgBuild.CallCount(), 1u);
  EXPECT_EQ(PkgBuild.Calls()[0].Args.back(), Out + "/My.pkg");
}

} // namespace

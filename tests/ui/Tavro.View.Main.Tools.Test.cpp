#include "OV.Connectivity.IPMonitor.h"
#include "OV.DialogService.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Menus.h"
#include "OV.OSDevice.h"
#include "OV.RunProcess.h"
#include "Tavro.Config.h"
#include "Tavro.Deployer.h"
#include "Tavro.Helpers.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.Test.FakePAServerRunner.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.Test.Xcode.h"
#include "Tavro.View.Main.h"
#include "Tavro.View.PAServers.h"
#include "Tavro.View.Wait.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TTempHome;

namespace {

using TStrings = std::vector<std::string>;

// The main view's tool rows, in a home of the test's own with the service left off and a
// PAServer runner that only records.
class MainViewToolsTest : public ::testing::Test {
protected:
  static constexpr int cBuildIPARow = 7;
  static constexpr int cPAServersRow = 10;

  MainViewToolsTest() {
    TPAServersConfig::ResetCurrent();
    OV::TDialog::ClearLastRequest();
    OV::TFileOpenDialog::ClearLastRequest();
    OV::TOSDevice::SetRevealHandler(
        [this](const std::vector<std::string>& AFiles) { Revealed.push_back(AFiles); });
    Tavro::Test::WriteFile(Home.Documents() + "/options.json", "{\"port\":0}");
    TTavroConfig::ResetCurrent();
  }
  ~MainViewToolsTest() override {
    View.reset();
    OV::TOSDevice::SetRevealHandler(nullptr);
    TPAServersConfig::ResetCurrent();
  }
  static void TearDownTestSuite() { OV::ReleaseIPMonitor(); }

  void WriteServers(const std::string& AJson) {
    Tavro::Test::WriteOwnerOnlyFile(Home.Documents() + "/paservers.json", AJson);
  }
  void CreateView() {
    View = std::make_unique<TMainView>();
    for (int I = 0; I < 5; ++I)
      QCoreApplication::processEvents();
  }
  OV::TPlatformMenuItem* PAServers() const { return View->Menu()->Item(cPAServersRow); }
  TStrings SubTitles() const {
    TStrings Titles;
    for (int I = 0; I < PAServers()->Count(); ++I)
      Titles.push_back(PAServers()->SubItem(I)->Title());
    return Titles;
  }
  OV::TPlatformMenuItem* Separator() const {
    return PAServers()->SubItem(PAServers()->Count() - 2);
  }
  void ChooseSub(int AIndex) const { PAServers()->SubItem(AIndex)->Action()->trigger(); }
  void ChooseConfigure() const { ChooseSub(PAServers()->Count() - 1); }
  void BuildIPA() const { View->Menu()->Item(cBuildIPARow)->Action()->trigger(); }

  TTempHome Home;
  Tavro::Test::TFakePAServerRunnerScope Runner;
  std::vector<std::vector<std::string>> Revealed;
  std::unique_ptr<TMainView> View;
};

} // namespace

TEST_F(MainViewToolsTest, WithNoServerTheSubMenuHoldsAHiddenSeparatorAndConfigure) {
  CreateView();
  ASSERT_EQ(SubTitles(), (TStrings{"-", "Configure"}));
  EXPECT_FALSE(Separator()->Visible());
  EXPECT_TRUE(PAServers()->SubItem(1)->Visible());
  EXPECT_EQ(PAServers()->SubMenu()->actions().size(), 2);
}

TEST_F(MainViewToolsTest, TheSubMenuListsTheConfiguredServersInOrder) {
  WriteServers(R"({"servers":[{"appPath":"/Applications/PAServer-23.0.app","port":64211},
                              {"appPath":"/Applications/PAServer.app","port":64212}]})");
  CreateView();
  EXPECT_EQ(SubTitles(), (TStrings{"PAServer-23.0 : 64211", "PAServer : 64212", "-", "Configure"}));
  EXPECT_TRUE(Separator()->Visible());
  for (int I = 0; I < 2; ++I)
    EXPECT_EQ(PAServers()->SubItem(I)->Index(), I);
}

TEST_F(MainViewToolsTest, ASubItemStartsItsServerAndAStaleOneDoesNothing) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  ChooseSub(1);
  EXPECT_EQ(Runner->Runs, (std::vector<std::pair<std::string, int>>{{"/b/Two.app", 7002}}));
  // A server removed without a save leaves its sub-item behind for a moment.
  TPAServersHelper::Delete(TPAServersConfig::GetCurrent()->Servers, 1);
  ChooseSub(1);
  EXPECT_EQ(Runner->Runs.size(), 1u);
}

TEST_F(MainViewToolsTest, ASubItemOfARunningServerSaysSoAndOneThatCannotStartSaysWhy) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  Runner->Running = {"/a/One.app"};
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  ChooseSub(0);
  EXPECT_TRUE(Runner->Runs.empty());
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, "/a/One.app is running already");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Information);

  Runner->Running.clear();
  Runner->RunError =
      "No terminal emulator was found; install a terminal such as xterm or gnome-terminal, or set "
      "TERMINAL to one";
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  ChooseSub(0);
  EXPECT_EQ(Runner->Runs.size(), 1u);
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, Runner->RunError);
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
}

TEST_F(MainViewToolsTest, AddingInTheWindowRebuildsTheSubMenuAtOnce) {
  CreateView();
  EXPECT_EQ(View->PAServersView(), nullptr) << "made on first use";
  ChooseConfigure();
  TPAServersView* Window = View->PAServersView();
  ASSERT_NE(Window, nullptr);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_EQ(Window->parent(), View.get());

  const auto Installation = [this](const std::string& AName) {
    const std::string Server = Home.Path() + "/Applications/" + AName + "/Contents/MacOS/paserver";
    Tavro::Test::WriteFile(Server, "#!/bin/sh\n");
    std::filesystem::permissions(Server, std::filesystem::perms::owner_all);
    return Home.Path() + "/Applications/" + AName;
  };
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Installation("PAServer.app"));
  QTest::mouseClick(Window->findChild<QPushButton*>("AddButton"), Qt::LeftButton);
  EXPECT_EQ(SubTitles(), (TStrings{"PAServer : 64211", "-", "Configure"}));
  EXPECT_TRUE(Separator()->Visible());
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Installation("Other.app"));
  QTest::mouseClick(Window->findChild<QPushButton*>("AddButton"), Qt::LeftButton);
  EXPECT_EQ(SubTitles(), (TStrings{"PAServer : 64211", "Other : 64211", "-", "Configure"}));

  // Closed, it is hidden; Configure brings back the same window.
  Window->close();
  ChooseConfigure();
  EXPECT_EQ(View->PAServersView(), Window);
  EXPECT_TRUE(Window->isVisible());
}

TEST_F(MainViewToolsTest, ACancelledBuildIPAShowsNoWaitWindow) {
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  BuildIPA();
  ASSERT_TRUE(OV::TFileOpenDialog::LastRequest());
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Title, "Select application");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Filter, "Applications (*.app)|*.app");
  EXPECT_FALSE(View->WaitView()->isVisible());
  QCoreApplication::processEvents();
  EXPECT_TRUE(Revealed.empty());
  EXPECT_FALSE(OV::TDialog::LastRequest());
}

TEST_F(MainViewToolsTest, BuildIPAStartsAtHomeThenWhereTheLastAppWasChosen) {
  TFolderMemory::Clear();
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  BuildIPA();
  ASSERT_TRUE(OV::TFileOpenDialog::LastRequest());
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Directory, Home.Path());
  const std::string Folder = Home.Path() + "/builds";
  std::filesystem::create_directories(Folder + "/NoBundle");
  // Even a choice that is refused tells where the user looks for apps.
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/NoBundle");
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  BuildIPA();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  BuildIPA();
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Directory, Folder);
}

TEST_F(MainViewToolsTest, BuildIPAArchivesBesideTheBundleAndRevealsTheFile) {
  // The real security stand-in decodes the bundle's profile; the export is a fake.
  Tavro::Test::TFakeTools Tools;
  auto& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                     Tools.Root() + "/usr/bin/security");
  const std::string Folder = Home.Path() + "/path";
  Tavro::Test::MakeBundle(Folder + "/My.app", Tavro::Test::TBundleFixture{});
  XcodeBuild.Answer(
      {.StdOut = "** EXPORT SUCCEEDED **\n", .Files = {{.Path = Folder + "/My.ipa"}}});
  CreateView();

  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/My.app");
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  BuildIPA();
  EXPECT_TRUE(View->WaitView()->isVisible());
  EXPECT_EQ(View->WaitView()->windowTitle(), "Archiving\u2026");
  ASSERT_TRUE(ProcessEventsUntil([this] { return !Revealed.empty(); }));
  EXPECT_EQ(Revealed, (std::vector<std::vector<std::string>>{{Folder + "/My.ipa"}}));
  EXPECT_FALSE(View->WaitView()->isVisible());
  // Where the archive is, besides revealing it.
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, "The IPA is ready: " + Folder + "/My.ipa");
  ASSERT_EQ(XcodeBuild.CallCount(), 2u);
  EXPECT_EQ(XcodeBuild.Calls()[1].Args[4], Folder) << "exported beside the bundle";

  // An archive that is there already is replaced only when the user says so.
  const size_t Runs = XcodeBuild.CallCount();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/My.app");
  OV::TDialog::SetNextAnswer(OV::TModalResult::No);
  BuildIPA();
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, Folder + "/My.ipa exists already. Replace it?");
  EXPECT_EQ(OV::TDialog::LastRequest()->DefaultButton, OV::TMsgDlgBtn::No);
  EXPECT_FALSE(View->WaitView()->isVisible());
  EXPECT_EQ(XcodeBuild.CallCount(), Runs);
}

// The Mac's disks ignore letter case: X.APP is an app bundle as X.app is.
TEST_F(MainViewToolsTest, BuildIPATakesABundleWhateverTheCaseOfItsExtension) {
  Tavro::Test::TFakeTools Tools;
  auto& XcodeBuild = Tools.Tool("/usr/bin/xcodebuild");
  fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                     Tools.Root() + "/usr/bin/security");
  const std::string Folder = Home.Path() + "/upper";
  Tavro::Test::MakeBundle(Folder + "/X.APP", Tavro::Test::TBundleFixture{});
  XcodeBuild.Answer({.StdOut = "** EXPORT SUCCEEDED **\n", .Files = {{.Path = Folder + "/X.ipa"}}});
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/X.APP");
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  BuildIPA();
  EXPECT_TRUE(View->WaitView()->isVisible()) << "taken as a bundle, not refused";
  ASSERT_TRUE(ProcessEventsUntil([this] { return !Revealed.empty(); }));
  EXPECT_EQ(Revealed, (std::vector<std::vector<std::string>>{{Folder + "/X.ipa"}}));
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, "The IPA is ready: " + Folder + "/X.ipa");
}

TEST_F(MainViewToolsTest, BuildIPARefusesWhatIsNoAppBundleAtOnce) {
  CreateView();
  const std::string Folder = Home.Path() + "/Plain";
  fs::create_directories(Folder);
  for (const std::string& Chosen : {Folder, Home.Path() + "/Missing.app"}) {
    SCOPED_TRACE(Chosen);
    OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Chosen);
    OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
    BuildIPA();
    ASSERT_TRUE(OV::TDialog::LastRequest());
    EXPECT_EQ(OV::TDialog::LastRequest()->Message, Chosen + " is not an .app bundle");
    EXPECT_FALSE(View->WaitView()->isVisible());
  }
}

TEST_F(MainViewToolsTest, AFailedBuildIPAHidesTheWaitWindowAndShowsTheMessage) {
  Tavro::Test::TFakeTools Tools;
  // A bundle without anything in it: the archive cannot be built.
  const std::string Bundle = Home.Path() + "/nowhere/My.app";
  fs::create_directories(Bundle);
  TTargetInfo Info;
  Info.FileName = Bundle;
  Info.BuildKind = 1;
  std::string Expected;
  ASSERT_NE(TDeployer::DeployIOS(Info, Expected), TDeployResult::Success);
  ASSERT_FALSE(Expected.empty());
  CreateView();

  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Bundle);
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  BuildIPA();
  ASSERT_TRUE(ProcessEventsUntil([] { return OV::TDialog::LastRequest().has_value(); }));
  // The message names the user's app first, then the archiver's reason with the path into its
  // working copy told as the path in the app, then what to do; the box offers the log.
  const std::string Into = Home.Path() + "/nowhere/My.archive/Products/My.app/";
  ASSERT_NE(Expected.find(Into), std::string::npos) << Expected;
  std::string Told = Expected;
  Told.replace(Told.find(Into), Into.size(), Bundle + "/");
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "Building the IPA of " + Bundle + " failed:\n" + Told +
                "\nCheck that the app was built for a device and signed with a provisioning "
                "profile, then build the IPA again.");
  EXPECT_EQ(OV::TDialog::LastRequest()->Actions, std::vector<std::string>{"Open Messages"});
  EXPECT_FALSE(View->WaitView()->isVisible());
  EXPECT_TRUE(Revealed.empty());
}

TEST_F(MainViewToolsTest, MenuWithPAServersScreenshot) {
  WriteServers(R"({"servers":[{"appPath":"/Applications/PAServer 23.0.app","port":64211},
                              {"appPath":"/Applications/PAServer 22.0.app","port":64212}]})");
  CreateView();
  QMenu* Menu = View->Menu()->Menu();
  Menu->popup(QPoint(0, 0));
  ASSERT_TRUE(ProcessEventsUntil([Menu] { return Menu->isVisible(); }));
  Menu->setActiveAction(PAServers()->Action());
  QMenu* Sub = PAServers()->SubMenu();
  Sub->popup(Menu->geometry().topRight() + Menu->actionGeometry(PAServers()->Action()).topLeft());
  ASSERT_TRUE(ProcessEventsUntil([Sub] { return Sub->isVisible(); }));
  // Both menus in one picture, the sub-menu beside its row as it opens.
  const int SubTop = Menu->actionGeometry(PAServers()->Action()).top();
  QPixmap Picture(Menu->width() + Sub->width(), std::max(Menu->height(), SubTop + Sub->height()));
  Picture.fill(Qt::transparent);
  {
    QPainter Painter(&Picture);
    Painter.drawPixmap(0, 0, Menu->grab());
    Painter.drawPixmap(Menu->width(), SubTop, Sub->grab());
  }
  QLabel Both;
  Both.setAttribute(Qt::WA_TranslucentBackground);
  Both.setPixmap(Picture);
  Both.resize(Picture.size());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&Both, "menu-paservers"));
  Sub->hide();
  Menu->hide();
}

namespace {

// While an IPA is built the tray menu has a row for the job, which brings the wait window back;
// the wait window's Cancel ends the archiver (which would sleep for a minute), and the box says
// what was left undone.
TEST_F(MainViewToolsTest, BuildIPAShowsInTheTrayAndCancelEndsTheArchiver) {
  Tavro::Test::TFakeTools Tools;
  const std::string PidFile = Home.Path() + "/xcodebuild.pid";
  Tavro::Test::WriteSleepingTool(Tools.Root(), "/usr/bin/xcodebuild", PidFile);
  fs::create_symlink(std::string(TAVRO_STANDIN_ROOT) + "/usr/bin/security",
                     Tools.Root() + "/usr/bin/security");
  const std::string Folder = Home.Path() + "/path";
  Tavro::Test::MakeBundle(Folder + "/My.app", Tavro::Test::TBundleFixture{});
  CreateView();
  EXPECT_FALSE(View->JobItem()->Visible());

  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/My.app");
  BuildIPA();
  const int Pid = Tavro::Test::SleepingToolPid(PidFile);
  ASSERT_GT(Pid, 0);
  ASSERT_TRUE(View->IPAJob()->IsRunning());
  EXPECT_TRUE(View->JobItem()->Visible());
  EXPECT_EQ(View->JobItem()->Title(), "Job running: Archiving\u2026");
  auto* Step = View->WaitView()->findChild<QLabel*>("StepLabel");
  ASSERT_NE(Step, nullptr);
  EXPECT_TRUE(Step->text().startsWith("Building the IPA\u2026  0:0")) << Step->text().toStdString();
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View->WaitView(), "wait-job"));
  // Hidden, and brought back from the tray.
  View->WaitView()->hide();
  View->JobItem()->Action()->trigger();
  EXPECT_TRUE(View->WaitView()->isVisible());

  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  auto* Cancel = View->WaitView()->findChild<QPushButton*>("CancelButton");
  ASSERT_NE(Cancel, nullptr);
  QTest::mouseClick(Cancel, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([this] { return !View->IPAJob()->IsRunning(); }));
  EXPECT_TRUE(Tavro::Test::ProcessGone(Pid));
  EXPECT_EQ(OV::TProcessRegistry::ChildCount(), 0u);
  EXPECT_FALSE(View->WaitView()->isVisible());
  EXPECT_FALSE(View->JobItem()->Visible());
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "Build IPA was cancelled.\nLeft undone: Building the IPA");
  EXPECT_TRUE(Revealed.empty());
}

} // namespace

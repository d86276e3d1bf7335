#include "Tavro.View.PAServers.h"

#include "OV.DialogService.h"
#include "OV.IOUtils.Helpers.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.Test.FakePAServerRunner.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;

namespace {

using TRuns = std::vector<std::pair<std::string, int>>;
using TStrings = std::vector<std::string>;

// A window over the list in a home of the test's own, with a runner that only records.
class PAServersViewTest : public ::testing::Test {
protected:
  PAServersViewTest() {
    TPAServersConfig::ResetCurrent();
    OV::TDialog::ClearLastRequest();
    OV::TFileOpenDialog::ClearLastRequest();
  }
  ~PAServersViewTest() override {
    View.reset();
    TPAServersConfig::ResetCurrent();
  }

  void WriteServers(const std::string& AJson) {
    Tavro::Test::WriteOwnerOnlyFile(OV::TPathHelper::GetAppDocumentsFile("paservers.json"), AJson);
  }
  void CreateView() {
    View = std::make_unique<TPAServersView>();
    View->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
  }

  template <class T> T* Child(const char* AName) const {
    T* Found = View->findChild<T*>(AName);
    EXPECT_NE(Found, nullptr) << AName;
    return Found;
  }
  QListWidget* List() const { return Child<QListWidget>("ServersListBox"); }
  QLineEdit* PortEdit() const { return Child<QLineEdit>("PortEdit"); }
  void Click(const char* AButton) const {
    QTest::mouseClick(Child<QPushButton>(AButton), Qt::LeftButton);
  }
  void ClickEntry(int ARow) const {
    const QRect Rect = List()->visualItemRect(List()->item(ARow));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, Rect.center());
  }
  void TypePort(const QString& AText) const {
    PortEdit()->clear();
    QTest::keyClicks(PortEdit(), AText);
  }
  void Add(const std::string& APath) const {
    OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::OK, APath);
    Click("AddButton");
  }
  // A PAServer bundle in the test's home: its server executable inside.
  std::string Installation(const std::string& AName,
                           const std::string& AExecutable = "/Contents/MacOS/paserver") const {
    const std::string Path = Home.Path() + "/Applications/" + AName;
    const std::filesystem::path Server = Path + AExecutable;
    std::filesystem::create_directories(Server.parent_path());
    Tavro::Test::WriteFile(Server.string(), "#!/bin/sh\n");
    std::filesystem::permissions(Server, std::filesystem::perms::owner_all);
    return Path;
  }
  QString Status() const { return View->StatusText()->text(); }
  TStrings Entries() const {
    TStrings Texts;
    for (int I = 0; I < List()->count(); ++I)
      Texts.push_back(List()->item(I)->text().toStdString());
    return Texts;
  }
  bool Enabled(const char* AButton) const { return Child<QPushButton>(AButton)->isEnabled(); }
  std::string SavedFile() const {
    return ReadFile(OV::TPathHelper::GetAppDocumentsFile("paservers.json"));
  }

  TTempHome Home;
  Tavro::Test::TFakePAServerRunnerScope Runner;
  std::unique_ptr<TPAServersView> View;
};

} // namespace

TEST_F(PAServersViewTest, TheWindowHoldsItsControlsAndStartsEmptyWithNothingToActOn) {
  CreateView();
  EXPECT_EQ(View->windowTitle(), "PAServers");
  EXPECT_EQ(View->size(), QSize(488, 288));
  for (const char* Name :
       {"AddButton", "RemoveButton", "StartStopButton", "SaveButton", "CloseButton"})
    Child<QPushButton>(Name);
  EXPECT_EQ(Child<QPushButton>("AddButton")->text(), "Add\u2026");
  EXPECT_EQ(Child<QPushButton>("StartStopButton")->text(), "Start");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(View->ServerItemIndex(), -1);
  EXPECT_TRUE(Enabled("AddButton"));
  for (const char* Name : {"RemoveButton", "StartStopButton", "SaveButton"})
    EXPECT_FALSE(Enabled(Name)) << Name << " with nothing selected";
  EXPECT_TRUE(Runner->Checks.empty());
}

// The hint stands in the list's area, not in the list, which holds one entry per server.
TEST_F(PAServersViewTest, AnEmptyListSaysHowToAddAServer) {
  CreateView();
  QLabel* Hint = View->EmptyHint();
  ASSERT_NE(Hint, nullptr);
  EXPECT_TRUE(Hint->isVisible());
  EXPECT_EQ(Hint->text(),
            "No PAServer added yet.\nChoose Add\u2026 to add a PAServer installation.");
  EXPECT_EQ(List()->count(), 0);
  EXPECT_TRUE(List()->viewport()->isAncestorOf(Hint));
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "paservers-empty"));

  Add(Installation("PAServer.app"));
  EXPECT_FALSE(Hint->isVisible());
  EXPECT_EQ(List()->count(), 1);
  // The list takes clicks as before.
  ClickEntry(0);
  EXPECT_EQ(View->ServerItemIndex(), 0);

  OV::TDialog::SetNextAnswer(OV::TModalResult::Yes);
  Click("RemoveButton");
  EXPECT_EQ(List()->count(), 0);
  EXPECT_TRUE(Hint->isVisible());
}

TEST_F(PAServersViewTest, TheHintIsNotShownOverAListFilledFromTheFile) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  EXPECT_FALSE(View->EmptyHint()->isVisible());
}

// Save is there for a changed port of the selected server only; once saved, it is off again.
TEST_F(PAServersViewTest, SaveIsEnabledOnlyForAPortThatDiffersFromTheSavedOne) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  struct TCase {
    QString Typed;
    bool Enabled;
    QString Tip;
  };
  const QString Saved = "This port is saved already";
  for (const TCase& Case :
       {TCase{"", false, "Port must be 1\u201365535"}, TCase{"7001", false, Saved},
        TCase{"07001", false, Saved}, TCase{"7002", true, ""}, TCase{"7001", false, Saved},
        TCase{"8000", true, ""}}) {
    SCOPED_TRACE(Case.Typed.toStdString());
    TypePort(Case.Typed);
    EXPECT_EQ(Enabled("SaveButton"), Case.Enabled);
    EXPECT_EQ(Child<QPushButton>("SaveButton")->toolTip(), Case.Tip);
  }
  Click("SaveButton");
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, 8000);
  EXPECT_FALSE(Enabled("SaveButton")) << "saved: nothing left to save";
  EXPECT_EQ(Child<QPushButton>("SaveButton")->toolTip(), Saved);
  // Against the port of the server now selected, not the one before.
  ClickEntry(1);
  EXPECT_FALSE(Enabled("SaveButton"));
  TypePort("8000");
  EXPECT_TRUE(Enabled("SaveButton"));
}

// The arrow keys select as a click does, so that the port shown, saved and started is always
// the selected server's.
TEST_F(PAServersViewTest, SelectingWithTheKeyboardShowsThatServersPort) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Down);
  EXPECT_EQ(List()->currentRow(), 1);
  EXPECT_EQ(PortEdit()->text(), "7002");
  EXPECT_EQ(View->ServerItemIndex(), 1);
  EXPECT_EQ(Runner->Checks, (TStrings{"/a/One.app", "/b/Two.app"}));
  EXPECT_FALSE(Enabled("SaveButton"));
  Click("StartStopButton");
  EXPECT_EQ(Runner->Runs, (TRuns{{"/b/Two.app", 7002}}));
}

// Start reached by other means than its button (a shortcut, the action) does nothing either.
TEST_F(PAServersViewTest, StartWithNothingSelectedAsksNothingAndStartsNothing) {
  CreateView();
  View->StartStopActionExecute();
  // Emptied again by removing the only server.
  Add(Installation("PAServer.app"));
  OV::TDialog::SetNextAnswer(OV::TModalResult::Yes);
  Click("RemoveButton");
  ASSERT_EQ(List()->count(), 0);
  View->StartStopActionExecute();
  View->SaveActionExecute();
  EXPECT_EQ(Runner->PermissionRequests, 0);
  EXPECT_TRUE(Runner->Runs.empty());
  EXPECT_TRUE(TPAServersConfig::GetCurrent()->Servers.empty());
}

TEST_F(PAServersViewTest, TheListIsFilledOnceAndTheFirstServerSelectedAndChecked) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  EXPECT_EQ(Entries(), (TStrings{"/a/One.app", "/b/Two.app"}));
  EXPECT_EQ(List()->currentRow(), 0);
  EXPECT_EQ(PortEdit()->text(), "7001");
  EXPECT_EQ(View->ServerItemIndex(), 0);
  EXPECT_EQ(Runner->Checks, (TStrings{"/a/One.app"}));
  for (const char* Name : {"RemoveButton", "StartStopButton"})
    EXPECT_TRUE(Enabled(Name)) << Name;
  EXPECT_FALSE(Enabled("SaveButton")) << "the port shown is the saved one";
}

TEST_F(PAServersViewTest, ClickingTheSelectedEntryAgainRunsNoSecondCheck) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  View->StatusText()->setText("Running");
  ClickEntry(0);
  EXPECT_EQ(Runner->Checks, (TStrings{"/a/One.app"}));
  EXPECT_EQ(View->StatusText()->text(), "Running") << "nothing happened";
  ClickEntry(1);
  EXPECT_EQ(Runner->Checks, (TStrings{"/a/One.app", "/b/Two.app"}));
  EXPECT_EQ(PortEdit()->text(), "7002");
  EXPECT_EQ(View->ServerItemIndex(), 1);
  EXPECT_TRUE(View->StatusText()->text().isEmpty());
  ClickEntry(1);
  EXPECT_EQ(Runner->Checks.size(), 2u);
}

TEST_F(PAServersViewTest, AddingSelectsTheNewEntryWithTheDefaultPortAndSaves) {
  CreateView();
  const std::string Path = Installation("PAServer.app");
  Add(Path);
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Title, "Select PAServer installation");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Filter, "Applications (*.app)|*.app");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->DefaultExt, "app");
  EXPECT_EQ(Entries(), (TStrings{Path}));
  EXPECT_EQ(List()->currentRow(), 0);
  EXPECT_TRUE(List()->item(0)->isSelected());
  EXPECT_EQ(PortEdit()->text(), "64211");
  EXPECT_NE(SavedFile().find("\"appPath\":\"" + Path + "\""), std::string::npos);
  // The new entry is in the list's selection but was not selected by a click.
  EXPECT_EQ(View->ServerItemIndex(), -1);
  EXPECT_TRUE(Runner->Checks.empty());
  // Its port is the one just saved: nothing to save until it is changed.
  EXPECT_FALSE(Enabled("SaveButton"));
  EXPECT_TRUE(Enabled("StartStopButton"));
}

TEST_F(PAServersViewTest, AServerAddedAgainInOtherLetterCaseIsRefusedWithAWarning) {
  CreateView();
  const std::string Path = Installation("PAServer.app");
  // The same installation by another spelling (a disk that ignores case, as the Mac's does).
  const std::string Other = Installation("paserver.APP");
  Add(Path);
  const std::string Saved = SavedFile();
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  Add(Other);
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, Other + " has already been added");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
  EXPECT_EQ(Entries(), (TStrings{Path}));
  EXPECT_EQ(SavedFile(), Saved);
}

TEST_F(PAServersViewTest, AddAcceptsOnlyAPAServerInstallation) {
  CreateView();
  const std::string Bundle = Installation("PAServer 23.0.app");
  const std::string Folder = Installation("paserver-linux", "/paserver");
  const std::string Other = Home.Path() + "/Applications/Other.app";
  std::filesystem::create_directories(Other + "/Contents/MacOS");
  for (const std::string& Refused : {Other, Home.Path() + "/Missing.app", Home.Path()}) {
    SCOPED_TRACE(Refused);
    OV::TDialog::ClearLastRequest();
    OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
    Add(Refused);
    ASSERT_TRUE(OV::TDialog::LastRequest());
    EXPECT_EQ(OV::TDialog::LastRequest()->Message, Refused + " is not a PAServer installation");
    EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
    EXPECT_TRUE(Entries().empty());
  }
  Add(Bundle);
  // Here, where there are no bundles, a folder holding the server is one; a trailing slash
  // names the same folder.
  Add(Folder + "/");
  EXPECT_EQ(Entries(), (TStrings{Bundle, Folder}));
}

TEST_F(PAServersViewTest, TheOpenDialogStartsBesideTheLastServerAddedElseAtHome) {
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  Click("AddButton");
  ASSERT_TRUE(OV::TFileOpenDialog::LastRequest());
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Directory, Home.Path());
  Add(Installation("PAServer.app"));
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  Click("AddButton");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Directory, Home.Path() + "/Applications");
}

TEST_F(PAServersViewTest, ACancelledOpenDialogAddsNothing) {
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  Click("AddButton");
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(OV::TDialog::LastRequest());
}

TEST_F(PAServersViewTest, ThePortTakesDigitsOnlyAndOnly1To65535CanBeSavedOrStarted) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  struct TCase {
    QString Typed;
    QString Shown; // what the edit holds: letters and signs are not taken
    bool Usable;
  };
  for (const TCase& Case :
       {TCase{"8080", "8080", true}, TCase{"70x", "70", true}, TCase{"-5", "5", true},
        TCase{"1", "1", true}, TCase{"65535", "65535", true}, TCase{"", "", false},
        TCase{"0", "0", false}, TCase{"65536", "65536", false}, TCase{"99999", "99999", false}}) {
    SCOPED_TRACE(Case.Typed.toStdString());
    TypePort(Case.Typed);
    EXPECT_EQ(PortEdit()->text(), Case.Shown);
    EXPECT_EQ(Enabled("SaveButton"), Case.Usable);
    EXPECT_EQ(Enabled("StartStopButton"), Case.Usable);
    // A button that cannot be used says why, in its tool tip and in the status bar.
    const QString Why = Case.Usable ? "" : "Port must be 1\u201365535";
    EXPECT_EQ(Child<QPushButton>("SaveButton")->toolTip(), Why);
    EXPECT_EQ(Child<QPushButton>("StartStopButton")->toolTip(), Why);
    EXPECT_EQ(Status(), Why);
    if (!Case.Usable)
      continue;
    Click("SaveButton");
    EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, Case.Shown.toInt());
    EXPECT_NE(SavedFile().find("\"port\":" + Case.Shown.toStdString()), std::string::npos);
  }
}

TEST_F(PAServersViewTest, ReturnInThePortSavesIt) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  TypePort("8123");
  QTest::keyClick(PortEdit(), Qt::Key_Return);
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, 8123);
  EXPECT_NE(SavedFile().find("\"port\":8123"), std::string::npos);
  // Not with a port that cannot be used.
  TypePort("0");
  QTest::keyClick(PortEdit(), Qt::Key_Return);
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, 8123);
}

TEST_F(PAServersViewTest, RemovingAsksWithNoAsDefaultAndOnlyYesRemoves) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two.app","port":7002}]})");
  CreateView();
  OV::TDialog::SetNextAnswer(OV::TModalResult::No);
  Click("RemoveButton");
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, "Delete selected item?");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Confirmation);
  EXPECT_EQ(OV::TDialog::LastRequest()->DefaultButton, OV::TMsgDlgBtn::No);
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers.size(), 2u);

  OV::TDialog::SetNextAnswer(OV::TModalResult::Yes);
  Click("RemoveButton");
  EXPECT_EQ(Entries(), (TStrings{"/b/Two.app"}));
  ASSERT_EQ(TPAServersConfig::GetCurrent()->Servers.size(), 1u);
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].AppPath, "/b/Two.app");
  EXPECT_EQ(SavedFile().find("One.app"), std::string::npos);
  EXPECT_TRUE(PortEdit()->text().isEmpty()) << "the removed server's port is gone";
  // Nothing is selected afterwards, so nothing can be started, saved or removed by mistake.
  for (const char* Name : {"RemoveButton", "StartStopButton", "SaveButton"})
    EXPECT_FALSE(Enabled(Name)) << Name;
  // The remaining entry is a new selection.
  ClickEntry(0);
  EXPECT_EQ(Runner->Checks.back(), "/b/Two.app");
  EXPECT_EQ(PortEdit()->text(), "7002");
}

TEST_F(PAServersViewTest, StartRunsTheSelectedServerOnThePortInTheEditSavedOrNot) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001},
                              {"appPath":"/b/Two app.app","port":7002}]})");
  CreateView();
  ClickEntry(1);
  TypePort("9000");
  Click("StartStopButton");
  EXPECT_EQ(Runner->Runs, (TRuns{{"/b/Two app.app", 9000}}));
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[1].Port, 7002) << "starting saves nothing";
  EXPECT_EQ(Status(), "/b/Two app.app started in a terminal");
  EXPECT_EQ(Child<QPushButton>("StartStopButton")->text(), "Start");
}

TEST_F(PAServersViewTest, StartOfARunningServerSaysSoAndStartsNoOther) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  Runner->Running = {"/a/One.app"};
  Click("StartStopButton");
  EXPECT_TRUE(Runner->Runs.empty());
  EXPECT_EQ(Status(), "/a/One.app is running already");
  EXPECT_FALSE(OV::TDialog::LastRequest());
}

TEST_F(PAServersViewTest, AServerThatCouldNotStartSaysWhyInTheStatusBar) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  Runner->RunError =
      "No terminal emulator was found; install a terminal such as xterm or gnome-terminal, or set "
      "TERMINAL to one";
  Click("StartStopButton");
  EXPECT_EQ(Runner->Runs.size(), 1u);
  EXPECT_EQ(Status(), QString::fromStdString(Runner->RunError));
}

TEST_F(PAServersViewTest, StartWithoutPermissionWarnsAndRunsNothing) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  Runner->Permission = false;
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  Click("StartStopButton");
  EXPECT_EQ(Runner->PermissionRequests, 1);
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message, "Cannot start PAServer without permission");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
  EXPECT_TRUE(Runner->Runs.empty());
}

TEST_F(PAServersViewTest, CloseHidesTheWindowAndKeepsAnUnsavedPort) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  TypePort("8000");
  Click("CloseButton");
  EXPECT_FALSE(View->isVisible());
  View->show();
  EXPECT_EQ(PortEdit()->text(), "8000");
  EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, 7001);
}

TEST_F(PAServersViewTest, WindowScreenshot) {
  WriteServers(R"({"servers":[{"appPath":"/Applications/PAServer 23.0.app","port":64211},
                              {"appPath":"/Applications/PAServer 22.0.app","port":64212}]})");
  CreateView();
  View->StatusText()->setText("");
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "paservers"));
}

TEST_F(PAServersViewTest, ARefusedPermissionSaysWhyAndWhereToGrantIt) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  Runner->Permission = false;
  Runner->Refusal = TPAServerRunner::AutomationRefusedText();
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  Click("StartStopButton");
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "Cannot start PAServer without permission\n\n" + Runner->Refusal);
  EXPECT_NE(Runner->Refusal.find("System Settings \u203a Privacy & Security \u203a Automation"),
            std::string::npos);
  EXPECT_TRUE(Runner->Runs.empty());
}

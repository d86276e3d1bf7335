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
  EXPECT_EQ(Child<QPushButton>("AddButton")->text(), "Add..");
  EXPECT_EQ(Child<QPushButton>("StartStopButton")->text(), "Start");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(View->ServerItemIndex(), -1);
  EXPECT_TRUE(Enabled("AddButton"));
  for (const char* Name : {"RemoveButton", "StartStopButton", "SaveButton"})
    EXPECT_FALSE(Enabled(Name)) << Name << " with nothing selected";
  EXPECT_TRUE(Runner->Checks.empty());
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
  for (const char* Name : {"RemoveButton", "StartStopButton", "SaveButton"})
    EXPECT_TRUE(Enabled(Name)) << Name;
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
  Add("/Applications/PAServer.app");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->Filter, "Applications|*.app");
  EXPECT_EQ(OV::TFileOpenDialog::LastRequest()->DefaultExt, "app");
  EXPECT_EQ(Entries(), (TStrings{"/Applications/PAServer.app"}));
  EXPECT_EQ(List()->currentRow(), 0);
  EXPECT_TRUE(List()->item(0)->isSelected());
  EXPECT_EQ(PortEdit()->text(), "64211");
  EXPECT_NE(SavedFile().find("\"appPath\":\"/Applications/PAServer.app\""), std::string::npos);
  // The new entry is in the list's selection but was not selected by a click.
  EXPECT_EQ(View->ServerItemIndex(), -1);
  EXPECT_TRUE(Runner->Checks.empty());
  EXPECT_TRUE(Enabled("SaveButton"));
  EXPECT_TRUE(Enabled("StartStopButton"));
}

TEST_F(PAServersViewTest, AServerAddedAgainInOtherLetterCaseIsRefusedWithAWarning) {
  CreateView();
  Add("/Applications/PAServer.app");
  const std::string Saved = SavedFile();
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  Add("/applications/paserver.app");
  ASSERT_TRUE(OV::TDialog::LastRequest());
  EXPECT_EQ(OV::TDialog::LastRequest()->Message,
            "/applications/paserver.app has already been added");
  EXPECT_EQ(OV::TDialog::LastRequest()->Kind, OV::TMsgDlgType::Warning);
  EXPECT_EQ(Entries(), (TStrings{"/Applications/PAServer.app"}));
  EXPECT_EQ(SavedFile(), Saved);
}

TEST_F(PAServersViewTest, ACancelledOpenDialogAddsNothing) {
  CreateView();
  OV::TFileOpenDialog::SetNextAnswer(OV::TModalResult::Cancel);
  Click("AddButton");
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(OV::TDialog::LastRequest());
}

TEST_F(PAServersViewTest, SavingThePortStoresTheNumberOrTheDefaultForText) {
  WriteServers(R"({"servers":[{"appPath":"/a/One.app","port":7001}]})");
  CreateView();
  struct TCase {
    QString Typed;
    int Stored;
  };
  for (const TCase& Case : {TCase{"8080", 8080}, TCase{"70x", 64211}, TCase{"", 64211},
                            TCase{"-5", -5}, TCase{"99999", 99999}}) {
    SCOPED_TRACE(Case.Typed.toStdString());
    TypePort(Case.Typed);
    Click("SaveButton");
    EXPECT_EQ(PortEdit()->text(), QString::number(Case.Stored));
    EXPECT_EQ(TPAServersConfig::GetCurrent()->Servers[0].Port, Case.Stored);
    EXPECT_NE(SavedFile().find("\"port\":" + std::to_string(Case.Stored)), std::string::npos);
  }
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
  TypePort("x");
  Click("StartStopButton");
  EXPECT_EQ(Runner->Runs.back(), (std::pair<std::string, int>{"/b/Two app.app", 64211}));
  EXPECT_EQ(Child<QPushButton>("StartStopButton")->text(), "Start");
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

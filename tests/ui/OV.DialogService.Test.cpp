#include "OV.DialogService.h"
#include "Tavro.Test.UI.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace OV;
using Tavro::Test::WhenModal;

namespace {

// What a message box showed.
struct TBoxSeen {
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QList<QMessageBox::StandardButton> Buttons;
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
};

// Presses AKey in the next message box that comes up; what the box showed is filled in.
std::shared_ptr<TBoxSeen> PressInNextBox(Qt::Key AKey) {
  auto Seen = std::make_shared<TBoxSeen>();
  WhenModal([Seen, AKey](QWidget* AModal) {
    auto* Box = qobject_cast<QMessageBox*>(AModal);
    ASSERT_NE(Box, nullptr);
    Seen->Text = Box->text();
    Seen->Icon = Box->icon();
    for (QAbstractButton* Button : Box->buttons())
      Seen->Buttons.append(Box->standardButton(Button));
    Seen->Default = Box->standardButton(Box->defaultButton());
    QTest::keyClick(Box, AKey);
  });
  return Seen;
}

class DialogServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    TDialog::ClearLastRequest();
    TSaveDialog::ClearLastRequest();
  }
  void TearDown() override {
    TDialog::ClearLastRequest();
    TSaveDialog::ClearLastRequest();
  }
};

// What a save panel handed to its procedure.
struct TSaveSeen {
  int Calls = 0;
  TModalResult Result = TModalResult::None;
  std::string FileName;
};

TSaveDialog ExportPanel() {
  TSaveDialog Panel;
  Panel.Prompt = "Export";
  Panel.AllowedFileTypes = {"txt"};
  return Panel;
}

} // namespace

struct TConfirmCase {
  bool DefaultNo;
  TModalResult ReturnAnswers;
};

void PrintTo(const TConfirmCase& ACase, std::ostream* AOut) {
  *AOut << (ACase.DefaultNo ? "default No" : "default Yes");
}

class DialogConfirmTest : public DialogServiceTest,
                          public ::testing::WithParamInterface<TConfirmCase> {};

TEST_P(DialogConfirmTest, ReturnPressesTheDefaultButtonOfTheRealBox) {
  const auto Seen = PressInNextBox(Qt::Key_Return);
  TModalResult Answer = TModalResult::None;
  int Calls = 0;
  TDialog::Confirm("Delete the selected item?", GetParam().DefaultNo, [&](TModalResult AResult) {
    Answer = AResult;
    ++Calls;
  });
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(Answer, GetParam().ReturnAnswers);
  EXPECT_EQ(Seen->Text, "Delete the selected item?");
  EXPECT_EQ(Seen->Icon, QMessageBox::Question);
  EXPECT_EQ(Seen->Buttons.size(), 2);
  EXPECT_TRUE(Seen->Buttons.contains(QMessageBox::Yes));
  EXPECT_TRUE(Seen->Buttons.contains(QMessageBox::No));
}

INSTANTIATE_TEST_SUITE_P(DefaultButtons, DialogConfirmTest,
                         ::testing::Values(TConfirmCase{true, TModalResult::No},
                                           TConfirmCase{false, TModalResult::Yes}),
                         [](const auto& AInfo) {
                           return std::string(AInfo.param.DefaultNo ? "DefaultNo" : "DefaultYes");
                         });

TEST_F(DialogServiceTest, DefaultButtonTableGivesYesForFalseAndNoForTrue) {
  EXPECT_EQ(TDialog::cDefaultButtons[false], TMsgDlgBtn::Yes);
  EXPECT_EQ(TDialog::cDefaultButtons[true], TMsgDlgBtn::No);
}

TEST_F(DialogServiceTest, WarningWithoutProcedureShowsTheBoxAndIgnoresItsResult) {
  const auto Seen = PressInNextBox(Qt::Key_Return);
  TDialog::Warning("Disk almost full");
  EXPECT_EQ(Seen->Text, "Disk almost full");
  EXPECT_EQ(Seen->Icon, QMessageBox::Warning);
  EXPECT_EQ(Seen->Buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
  EXPECT_EQ(Seen->Default, QMessageBox::Ok);
}

struct TGeneralCase {
  std::function<void(const TInputCloseDialogProc&)> Show;
  TMsgDlgType Kind;
};

TEST_F(DialogServiceTest, EveryGeneralBoxHasTheSingleDefaultButtonOK) {
  const std::vector<TGeneralCase> Cases{
      {[](const TInputCloseDialogProc& P) { TDialog::Information("m", P); },
       TMsgDlgType::Information},
      {[](const TInputCloseDialogProc& P) { TDialog::Warning("m", P); }, TMsgDlgType::Warning},
      {[](const TInputCloseDialogProc& P) { TDialog::General("m", TMsgDlgType::Error, P); },
       TMsgDlgType::Error},
  };
  for (const auto& Case : Cases) {
    TDialog::SetNextAnswer(TModalResult::OK);
    TModalResult Answer = TModalResult::None;
    Case.Show([&](TModalResult AResult) { Answer = AResult; });
    EXPECT_EQ(Answer, TModalResult::OK);
    const auto Request = TDialog::LastRequest();
    ASSERT_TRUE(Request.has_value());
    EXPECT_EQ(Request->Kind, Case.Kind);
    EXPECT_EQ(Request->Buttons, TMsgDlgButtons{TMsgDlgBtn::OK});
    EXPECT_EQ(Request->DefaultButton, TMsgDlgBtn::OK);
  }
}

TEST_F(DialogServiceTest, AnAnswerGivenInAdvanceServesOneBoxOnly) {
  TDialog::SetNextAnswer(TModalResult::Yes);
  TModalResult First = TModalResult::None;
  TDialog::Confirm("First?", true, [&](TModalResult AResult) { First = AResult; });
  EXPECT_EQ(First, TModalResult::Yes);
  EXPECT_EQ(TDialog::LastRequest()->DefaultButton, TMsgDlgBtn::No);

  // The second box is the real one again.
  WhenModal([](QWidget* AModal) { QTest::keyClick(AModal, Qt::Key_Return); });
  TModalResult Second = TModalResult::None;
  TDialog::Confirm("Second?", true, [&](TModalResult AResult) { Second = AResult; });
  EXPECT_EQ(Second, TModalResult::No);
  EXPECT_EQ(TDialog::LastRequest()->Message, "Second?");
}

TEST_F(DialogServiceTest, TheSavePanelIsASheetOfItsWindowAndHandsOnTheChosenFile) {
  QTemporaryDir Folder;
  ASSERT_TRUE(Folder.isValid());
  QWidget Window;
  Window.show();
  const TSaveDialog Panel = ExportPanel();
  struct TCase {
    bool Accept;
    TModalResult Result;
    std::string FileName;
  };
  const TCase Cases[] = {
      // A name typed without an extension gets the first allowed one.
      {true, TModalResult::OK, Folder.filePath("devices.txt").toStdString()},
      {false, TModalResult::Cancel, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Accept);
    auto Seen = std::make_shared<TSaveSeen>();
    Panel.ShowSheet(&Window, [Seen](TModalResult AResult, const std::string& AFileName) {
      ++Seen->Calls;
      Seen->Result = AResult;
      Seen->FileName = AFileName;
    });
    // It returns at once, with the panel still open on the window.
    EXPECT_EQ(Seen->Calls, 0);
    auto* Dialog = Window.findChild<QFileDialog*>("SaveDialog");
    ASSERT_NE(Dialog, nullptr);
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(Dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(Dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(Dialog->labelText(QFileDialog::Accept), "Export");
    EXPECT_EQ(Dialog->nameFilters(), QStringList{"*.txt"});
    EXPECT_EQ(Dialog->defaultSuffix(), "txt");
    if (Case.Accept) {
      Dialog->setDirectory(Folder.path());
      Dialog->selectFile("devices");
      static_cast<QDialog*>(Dialog)->accept();
    } else {
      Dialog->reject();
    }
    EXPECT_EQ(Seen->Calls, 1);
    EXPECT_EQ(Seen->Result, Case.Result);
    EXPECT_EQ(Seen->FileName, Case.FileName);
    // The panel is gone once it has answered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Window.findChild<QFileDialog*>("SaveDialog"), nullptr);
  }
}

TEST_F(DialogServiceTest, ASavePanelAnsweredInAdvanceShowsNothingAndServesOnce) {
  QWidget Window;
  Window.show();
  TSaveDialog Panel = ExportPanel();
  Panel.ExtensionHidden = true;

  TSaveDialog::SetNextAnswer(TModalResult::OK, "/somewhere/devices.txt");
  TSaveSeen Seen;
  const auto Record = [&Seen](TModalResult AResult, const std::string& AFileName) {
    ++Seen.Calls;
    Seen.Result = AResult;
    Seen.FileName = AFileName;
  };
  Panel.ShowSheet(&Window, Record);
  EXPECT_EQ(Seen.Calls, 1);
  EXPECT_EQ(Seen.Result, TModalResult::OK);
  EXPECT_EQ(Seen.FileName, "/somewhere/devices.txt");
  EXPECT_EQ(Window.findChild<QFileDialog*>(), nullptr);
  const auto Request = TSaveDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Prompt, "Export");
  EXPECT_EQ(Request->AllowedFileTypes, std::vector<std::string>{"txt"});
  EXPECT_TRUE(Request->ExtensionHidden);

  // A cancelled answer carries no name.
  TSaveDialog::SetNextAnswer(TModalResult::Cancel, "/ignored.txt");
  Panel.ShowSheet(&Window, Record);
  EXPECT_EQ(Seen.Calls, 2);
  EXPECT_EQ(Seen.Result, TModalResult::Cancel);
  EXPECT_EQ(Seen.FileName, "");

  // The next panel is the real one again.
  Panel.ShowSheet(&Window, Record);
  auto* Dialog = Window.findChild<QFileDialog*>("SaveDialog");
  ASSERT_NE(Dialog, nullptr);
  Dialog->reject();
  EXPECT_EQ(Seen.Calls, 3);
}

TEST(FileFilterLabelTest, APatternShownInTheDescriptionAlreadyIsNotShownTwice) {
  struct TCase {
    QString Description;
    QString Patterns;
    QString Label;
  };
  for (const TCase& Case :
       {TCase{"Installer files (*.pkg)", "*.pkg", "Installer files (*.pkg)"},
        TCase{"Applications", "*.app", "Applications (*.app)"},
        TCase{".app, .pkg or .dmg", "*.app;*.pkg;*.dmg", ".app, .pkg or .dmg (*.app *.pkg *.dmg)"},
        TCase{"Old (*.txt)", "*.pkg", "Old (*.txt) (*.pkg)"}}) {
    EXPECT_EQ(OV::Platform::FilterLabel(Case.Description, Case.Patterns), Case.Label)
        << Case.Description.toStdString();
  }
}

#include "OV.DialogService.h"
#include "Tavro.Test.UI.h"

#include <QMessageBox>
#include <QPushButton>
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
  void SetUp() override { TDialog::ClearLastRequest(); }
  void TearDown() override { TDialog::ClearLastRequest(); }
};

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

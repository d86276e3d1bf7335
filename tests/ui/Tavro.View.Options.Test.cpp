#include "OV.Json.h"
#include "Tavro.Config.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.Options.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

class OptionsViewTest : public ::testing::Test {
protected:
  TTempHome Home;

  std::string OptionsFile() const { return Home.Documents() + "/options.json"; }

  void WriteOptions(const std::string& AJson) {
    WriteFile(OptionsFile(), AJson);
    TTavroConfig::ResetCurrent();
  }

  OV::TJSON SavedOptions() const { return OV::TJSON::parse(ReadFile(OptionsFile())); }

  template <class T> static T* Find(QWidget* AView, const char* AName) {
    T* Child = AView->findChild<T*>(AName);
    EXPECT_NE(Child, nullptr) << AName;
    return Child;
  }

  // Replaces the text of AEdit the way a user can: everything selected, then typed over (or
  // removed with the context menu's Delete, since the numeric edits take no Backspace).
  static void TypeOver(QLineEdit* AEdit, const QString& AText) {
    AEdit->setFocus();
    AEdit->selectAll();
    if (AText.isEmpty())
      AEdit->del();
    QTest::keyClicks(AEdit, AText);
  }
};

} // namespace

TEST_F(OptionsViewTest, PortZeroIsProposedAs8088AndSavedSoOnOK) {
  WriteOptions(R"({"port":0,"notarizationSleepTime":30})");
  TOptionsView View;
  View.show();
  EXPECT_EQ(Find<QLineEdit>(&View, "PortEdit")->text(), "8088");
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  EXPECT_EQ(View.result(), QDialog::Accepted);
  EXPECT_EQ(SavedOptions()["port"], 8088);
  EXPECT_EQ(TTavroConfig::GetCurrent()->Port, 8088);
}

TEST_F(OptionsViewTest, ShowingFillsEveryControlFromTheSettings) {
  WriteOptions(R"({"port":9001,"notarizationSleepTime":45,"appleIDDefault":"me@example.com",)"
               R"("appSpecificPasswordDefault":"abcd-efgh","showMessagesWindowOnNew":false,)"
               R"("obscurePasswordsInMessages":true,"showDeepDiagnostics":true})");
  TOptionsView View;
  View.show();
  EXPECT_EQ(View.windowTitle(), "Tavro Options");
  EXPECT_EQ(Find<QLineEdit>(&View, "PortEdit")->text(), "9001");
  EXPECT_EQ(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit")->text(), "45");
  EXPECT_EQ(Find<QLineEdit>(&View, "AppleIDEdit")->text(), "me@example.com");
  auto* Password = Find<QLineEdit>(&View, "AppSpecificPasswordEdit");
  EXPECT_EQ(Password->text(), "abcd-efgh");
  EXPECT_EQ(Password->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Find<QCheckBox>(&View, "ShowLogOnNewCheckBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&View, "ObscurePasswordsCheckBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&View, "DeepDiagCheckBox")->isChecked());
  EXPECT_TRUE(Find<QPushButton>(&View, "OKButton")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(&View, "PortEdit")->width(), 100);
  EXPECT_EQ(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit")->width(), 100);
  EXPECT_TRUE(Find<QTabWidget>(&View, "TabControl")->tabBar()->isHidden());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "options"));
}

struct TEnablementCase {
  const char* Port;
  const char* SleepTime;
  bool Enabled;
};

void PrintTo(const TEnablementCase& ACase, std::ostream* AOut) {
  *AOut << "port \"" << ACase.Port << "\", sleep time \"" << ACase.SleepTime << "\"";
}

class OptionsEnablementTest : public OptionsViewTest,
                              public ::testing::WithParamInterface<TEnablementCase> {};

TEST_P(OptionsEnablementTest, OKIsEnabledOnlyForAUsablePortAndASleepTimeOfAtLeastTen) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "PortEdit"), GetParam().Port);
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), GetParam().SleepTime);
  EXPECT_EQ(Find<QPushButton>(&View, "OKButton")->isEnabled(), GetParam().Enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OptionsEnablementTest,
    ::testing::Values(TEnablementCase{"8088", "9", false}, TEnablementCase{"8088", "10", true},
                      TEnablementCase{"8088", "", false}, TEnablementCase{"0", "30", false},
                      TEnablementCase{"", "30", false}, TEnablementCase{"1", "30", true},
                      TEnablementCase{"65535", "30", true}, TEnablementCase{"65536", "30", false},
                      TEnablementCase{"99999999999", "30", false}),
    [](const auto& AInfo) {
      const auto Part = [](const char* AText) {
        return *AText ? std::string(AText) : std::string("empty");
      };
      return "Port_" + Part(AInfo.param.Port) + "_Sleep_" + Part(AInfo.param.SleepTime);
    });

TEST_F(OptionsViewTest, ADisabledOKDoesNotConfirm) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), "9");
  QTest::keyClick(Find<QLineEdit>(&View, "AppleIDEdit"), Qt::Key_Return);
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  EXPECT_TRUE(View.isVisible());
  EXPECT_EQ(TTavroConfig::GetCurrent()->NotarizationSleepTime, 30);
}

TEST_F(OptionsViewTest, OnlyDigitsCanBeTypedIntoTheNumericEdits) {
  TOptionsView View;
  View.show();
  for (const char* Name : {"PortEdit", "NotarizationSleepTimeEdit"}) {
    auto* Edit = Find<QLineEdit>(&View, Name);
    TypeOver(Edit, "a1b2-c3 ");
    EXPECT_EQ(Edit->text(), "123") << Name;
    // Editing keys without a character are dropped as well.
    QTest::keyClick(Edit, Qt::Key_Backspace);
    QTest::keyClick(Edit, Qt::Key_Left);
    QTest::keyClicks(Edit, "4");
    EXPECT_EQ(Edit->text(), "1234") << Name;
  }
}

TEST_F(OptionsViewTest, PastedLettersAreRefusedToo) {
  TOptionsView View;
  View.show();
  auto* Edit = Find<QLineEdit>(&View, "PortEdit");
  Edit->selectAll();
  Edit->insert("80a80");
  EXPECT_EQ(Edit->text(), "8088");
}

TEST_F(OptionsViewTest, OKWritesEveryFieldAndSaves) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "PortEdit"), "9090");
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), "12");
  TypeOver(Find<QLineEdit>(&View, "AppleIDEdit"), " dev@example.com ");
  TypeOver(Find<QLineEdit>(&View, "AppSpecificPasswordEdit"), "pw-1");
  Find<QCheckBox>(&View, "ShowLogOnNewCheckBox")->setChecked(false);
  Find<QCheckBox>(&View, "ObscurePasswordsCheckBox")->setChecked(false);
  Find<QCheckBox>(&View, "DeepDiagCheckBox")->setChecked(true);
  int Saves = 0;
  TTavroConfig::GetCurrent()->OnChanged = [&](OV::TJsonConfig*) { ++Saves; };
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  TTavroConfig::GetCurrent()->OnChanged = nullptr;

  EXPECT_EQ(Saves, 1);
  const auto Saved = SavedOptions();
  EXPECT_EQ(Saved["port"], 9090);
  EXPECT_EQ(Saved["notarizationSleepTime"], 12);
  EXPECT_EQ(Saved["appleIDDefault"], " dev@example.com ");
  EXPECT_EQ(Saved["appSpecificPasswordDefault"], "pw-1");
  EXPECT_EQ(Saved["showMessagesWindowOnNew"], false);
  EXPECT_EQ(Saved["obscurePasswordsInMessages"], false);
  EXPECT_EQ(Saved["showDeepDiagnostics"], true);
}

TEST_F(OptionsViewTest, CancelAfterEditingEveryFieldLeavesTheSettingsUntouched) {
  WriteOptions(R"({"port":8100,"notarizationSleepTime":40,"appleIDDefault":"a@b.c"})");
  TTavroConfig::GetCurrent();
  const std::string Before = ReadFile(OptionsFile());
  for (const bool UseCloseBox : {false, true}) {
    TOptionsView View;
    View.show();
    TypeOver(Find<QLineEdit>(&View, "PortEdit"), "9191");
    TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), "99");
    TypeOver(Find<QLineEdit>(&View, "AppleIDEdit"), "x@y.z");
    TypeOver(Find<QLineEdit>(&View, "AppSpecificPasswordEdit"), "secret");
    TypeOver(Find<QLineEdit>(&View, "BindAddressEdit"), "127.0.0.1");
    Find<QPlainTextEdit>(&View, "AllowedClientsEdit")->setPlainText("10.0.0.0/8");
    QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
    for (auto* Box : View.findChildren<QCheckBox*>())
      Box->toggle();
    if (UseCloseBox)
      View.close();
    else
      QTest::mouseClick(Find<QPushButton>(&View, "CancelButton"), Qt::LeftButton);
    EXPECT_EQ(View.result(), QDialog::Rejected);
    EXPECT_FALSE(View.isVisible());
  }
  EXPECT_EQ(ReadFile(OptionsFile()), Before);
  const auto Config = TTavroConfig::GetCurrent();
  EXPECT_EQ(Config->Port, 8100);
  EXPECT_EQ(Config->NotarizationSleepTime, 40);
  EXPECT_EQ(Config->AppleIDDefault, "a@b.c");
}

TEST_F(OptionsViewTest, NetworkSettingsAreShownAndSavedOnOK) {
  WriteOptions(R"({"bindAddress":"127.0.0.1","allowedClients":["10.0.0.0/8","fd00::/8"],)"
               R"("accessToken":"old-token","notarizationSleepTime":30})");
  TOptionsView View;
  View.show();
  auto* BindAddress = Find<QLineEdit>(&View, "BindAddressEdit");
  auto* AllowedClients = Find<QPlainTextEdit>(&View, "AllowedClientsEdit");
  auto* Token = Find<QLineEdit>(&View, "AccessTokenEdit");
  EXPECT_EQ(BindAddress->text(), "127.0.0.1");
  EXPECT_EQ(AllowedClients->toPlainText(), "10.0.0.0/8\nfd00::/8");
  EXPECT_EQ(Token->text(), "old-token");
  EXPECT_EQ(Token->echoMode(), QLineEdit::Password);

  TypeOver(BindAddress, "::");
  AllowedClients->setFocus();
  AllowedClients->selectAll();
  QTest::keyClicks(AllowedClients, "192.168.1.0/24, 10.0.0.5");
  QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
  const QString Generated = Token->text();
  EXPECT_NE(Generated, "old-token");
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);

  EXPECT_EQ(View.result(), QDialog::Accepted);
  const auto Saved = SavedOptions();
  EXPECT_EQ(Saved["bindAddress"], "::");
  EXPECT_EQ(Saved["allowedClients"], OV::TJSON::parse(R"(["192.168.1.0/24","10.0.0.5"])"));
  EXPECT_EQ(Saved["accessToken"], Generated.toStdString());
}

TEST_F(OptionsViewTest, GeneratedTokensAre32LettersAndDigitsAndNeverRepeat) {
  TOptionsView View;
  View.show();
  auto* Token = Find<QLineEdit>(&View, "AccessTokenEdit");
  const QRegularExpression Form("^[A-Za-z0-9]{32}$");
  QStringList Tokens;
  for (int I = 0; I < 3; ++I) {
    QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
    EXPECT_TRUE(Form.match(Token->text()).hasMatch()) << Token->text().toStdString();
    EXPECT_FALSE(Tokens.contains(Token->text()));
    Tokens << Token->text();
  }
  // Shown masked, like the password, until the user looks on purpose.
  EXPECT_EQ(Token->echoMode(), QLineEdit::Password);
}

// Like a bad port, an address or range that cannot be read keeps OK disabled.
TEST_F(OptionsViewTest, OKIsEnabledOnlyForReadableAddressesAndRanges) {
  struct TCase {
    const char* BindAddress;
    const char* AllowedClients;
    bool Enabled;
  };
  const TCase Cases[] = {
      {"", "", true},
      {"0.0.0.0", "", true},
      {"::", "10.0.0.0/8\nfd00::/8\n\n", true},
      {"127.0.0.1", "10.0.0.5, 192.168.1.0/24", true},
      {"my-mac.local", "", false},
      {"", "10.0.0.0/33", false},
      {"", "10.0.0.0/8, somewhere.example", false},
  };
  TOptionsView View;
  View.show();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.BindAddress) + " | " + Case.AllowedClients);
    Find<QLineEdit>(&View, "BindAddressEdit")->setText(Case.BindAddress);
    Find<QPlainTextEdit>(&View, "AllowedClientsEdit")->setPlainText(Case.AllowedClients);
    EXPECT_EQ(Find<QPushButton>(&View, "OKButton")->isEnabled(), Case.Enabled);
  }
}

TEST_F(OptionsViewTest, HoldingTheEyeShowsThePasswordUntilReleased) {
  TOptionsView View;
  View.show();
  auto* Eye = Find<QLabel>(&View, "ShowAppSpecificPasswordImage");
  auto* Password = Find<QLineEdit>(&View, "AppSpecificPasswordEdit");
  EXPECT_FALSE(Eye->pixmap().isNull());
  QTest::mousePress(Eye, Qt::LeftButton);
  EXPECT_EQ(Password->echoMode(), QLineEdit::Normal);
  QTest::mouseRelease(Eye, Qt::LeftButton);
  EXPECT_EQ(Password->echoMode(), QLineEdit::Password);
}

TEST_F(OptionsViewTest, ShownModallyTheWindowAnswersOKOrCancel) {
  for (const auto& [ButtonName, Expected] :
       {std::pair{"OKButton", QDialog::Accepted}, std::pair{"CancelButton", QDialog::Rejected}}) {
    Tavro::Test::WhenModal([Name = ButtonName](QWidget* AModal) {
      QTest::mouseClick(AModal->findChild<QPushButton*>(Name), Qt::LeftButton);
    });
    TOptionsView View;
    EXPECT_EQ(View.exec(), Expected) << ButtonName;
  }
}

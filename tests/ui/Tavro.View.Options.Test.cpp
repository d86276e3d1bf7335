/*
 * Drives the options window as a user would, with Qt key and mouse events sent to child widgets
 * found by object name, and checks what comes of it in the widgets, in options.json and in the
 * current TTavroConfig. A typical test writes options.json, builds and shows a TOptionsView, edits
 * fields, presses OK or Cancel, and then reads the file back. The file has to be written before
 * the view is built, because the view opens with those settings. Tests that read the keyboard
 * focus show the view with ShowActive, since focus needs an active window. Two parameterised
 * suites run one body over tables of typed values and key sequences.
 */
#include "OV.DialogService.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.Json.h"
#include "OV.LoginItem.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Test.ApiKey.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.Options.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Tavro;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;
using Tavro::Test::WriteFile;

namespace {

// Googletest builds a new fixture object for each test, so the temporary home is set up again for
// each one and no view outlives it: views are locals of the test bodies.
class OptionsViewTest : public ::testing::Test {
protected:
  TTempHome Home;

  std::string OptionsFile() const { return Home.Documents() + "/options.json"; }

  // The reset has to come after the write: a configuration already loaded would otherwise be used
  // in place of the new file.
  void WriteOptions(const std::string& AJson) {
    WriteFile(OptionsFile(), AJson);
    TTavroConfig::ResetCurrent();
  }

  // Reads the file anew at each call. A test that saves twice has to call it again, because an
  // earlier result does not follow the file.
  OV::TJSON SavedOptions() const { return OV::TJSON::parse(ReadFile(OptionsFile())); }

  // The child must match both in object name and in type T. ASSERT_NE cannot be used in a function
  // that returns a value, so a missing child is recorded as a failure under its name and the null
  // is passed on.
  template <class T> static T* Find(QWidget* AView, const char* AName) {
    T* Child = AView->findChild<T*>(AName);
    EXPECT_NE(Child, nullptr) << AName;
    return Child;
  }

  // Replaces the text of AEdit the way a user can: everything selected, then typed over (or
  // removed with Delete).
  static void TypeOver(QLineEdit* AEdit, const QString& AText) {
    AEdit->setFocus();
    AEdit->selectAll();
    // Typing an empty string sends no keys at all, so the selected text would stay; Delete is what
    // empties the field.
    if (AText.isEmpty())
      QTest::keyClick(AEdit, Qt::Key_Delete);
    QTest::keyClicks(AEdit, AText);
  }

  // Shows AView as the active window, as the desktop does with a new window.
  static void ShowActive(QWidget* AView) {
    AView->show();
    AView->activateWindow();
    // Activation is asynchronous on the desktop. Until the window is active,
    // QApplication::focusWidget() does not give its focused control, and the tests that send keys
    // there need it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(AView));
  }
};

} // namespace

// The port is never typed here: 0 in the file is shown as 8088, and a plain OK is enough to store
// that proposal.
TEST_F(OptionsViewTest, PortZeroIsProposedAs8088AndSavedSoOnOK) {
  WriteOptions(R"({"port":0,"notarizationSleepTime":30})");
  TOptionsView View;
  View.show();
  EXPECT_EQ(Find<QLineEdit>(&View, "PortEdit")->text(), "8088");
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  EXPECT_EQ(View.result(), QDialog::Accepted);
  EXPECT_EQ(SavedOptions()["port"], 8088);
  // No reset comes before this check, so it shows that OK also updates the configuration in memory
  // and not just the file.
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
  // text() returns the real characters whatever the echo mode, so the value and its masking are
  // checked separately.
  auto* Password = Find<QLineEdit>(&View, "AppSpecificPasswordEdit");
  EXPECT_EQ(Password->text(), "abcd-efgh");
  EXPECT_EQ(Password->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Find<QCheckBox>(&View, "ShowLogOnNewCheckBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&View, "ObscurePasswordsCheckBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&View, "DeepDiagCheckBox")->isChecked());
  EXPECT_TRUE(Find<QPushButton>(&View, "OKButton")->isEnabled());
  EXPECT_EQ(Find<QLineEdit>(&View, "PortEdit")->width(), 100);
  EXPECT_EQ(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit")->width(), 100);
  // isHidden() tells that the tab bar itself is hidden; isVisible() would also be false for a bar
  // that merely sits in a hidden parent.
  EXPECT_TRUE(Find<QTabWidget>(&View, "TabControl")->tabBar()->isHidden());
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "options"));
}

// The values are text rather than numbers, so that an empty field and a number too big for an int,
// such as 99999999999, can be typed as well.
struct TEnablementCase {
  const char* Port;
  const char* SleepTime;
  bool Enabled;
};

// Googletest finds this overload through the namespace of the parameter type, so it has to stay
// beside the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const TEnablementCase& ACase, std::ostream* AOut) {
  *AOut << "port \"" << ACase.Port << "\", sleep time \"" << ACase.SleepTime << "\"";
}

class OptionsEnablementTest : public OptionsViewTest,
                              public ::testing::WithParamInterface<TEnablementCase> {};

// Both fields are typed over in each case, so the result does not depend on the values the view
// opens with.
TEST_P(OptionsEnablementTest, OKIsEnabledOnlyForAUsablePortAndASleepTimeOfAtLeastTen) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "PortEdit"), GetParam().Port);
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), GetParam().SleepTime);
  EXPECT_EQ(Find<QPushButton>(&View, "OKButton")->isEnabled(), GetParam().Enabled);
}

// The cases sit on both sides of each limit: 9 and 10 for the sleep time, 0 and 1 as well as 65535
// and 65536 for the port. In each refused case the other field holds a usable value, so just one
// field can be what disables OK.
INSTANTIATE_TEST_SUITE_P(
    Values, OptionsEnablementTest,
    ::testing::Values(TEnablementCase{"8088", "9", false}, TEnablementCase{"8088", "10", true},
                      TEnablementCase{"8088", "", false}, TEnablementCase{"0", "30", false},
                      TEnablementCase{"", "30", false}, TEnablementCase{"1", "30", true},
                      TEnablementCase{"65535", "30", true}, TEnablementCase{"65536", "30", false},
                      TEnablementCase{"99999999999", "30", false}),
    [](const auto& AInfo) {
      // Test names must be unique and may hold only letters, digits and underscores. An empty
      // value is therefore spelled out: the case "8088" with "" becomes Port_8088_Sleep_empty.
      const auto Part = [](const char* AText) {
        return *AText ? std::string(AText) : std::string("empty");
      };
      return "Port_" + Part(AInfo.param.Port) + "_Sleep_" + Part(AInfo.param.SleepTime);
    });

// Tries both ways to confirm, Return in another field and a click on the button. With a sleep time
// of 9 neither may close the window or change the configuration.
TEST_F(OptionsViewTest, ADisabledOKDoesNotConfirm) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), "9");
  QTest::keyClick(Find<QLineEdit>(&View, "AppleIDEdit"), Qt::Key_Return);
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  EXPECT_TRUE(View.isVisible());
  EXPECT_EQ(TTavroConfig::GetCurrent()->NotarizationSleepTime, 30);
}

// Keys pressed in a numeric edit that holds "8088" with the cursor at its end.
struct TEditingCase {
  // Also used as the suffix of the test name, so it has to be unique and made of letters, digits
  // and underscores.
  const char* Name;
  std::function<void(QLineEdit*)> Keys;
  // The text expected afterwards, the same for both numeric edits.
  const char* Text;
};

void PrintTo(const TEditingCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class OptionsEditingTest : public OptionsViewTest,
                           public ::testing::WithParamInterface<TEditingCase> {};

TEST_P(OptionsEditingTest, TheEditingKeysWorkInTheNumericEditsWhileLettersAreRefused) {
  TOptionsView View;
  ShowActive(&View);
  for (const char* Name : {"PortEdit", "NotarizationSleepTimeEdit"}) {
    auto* Edit = Find<QLineEdit>(&View, Name);
    Edit->setFocus();
    // setText leaves the cursor after the last character, which is the starting point the key
    // sequences count on.
    Edit->setText("8088");
    GetParam().Keys(Edit);
    EXPECT_EQ(Edit->text(), GetParam().Text) << Name;
  }
}

// In the first case only the 9 of "a-b x.9" gets in, giving 80889. That is above 65535 and still
// stays in the port edit: the range decides whether OK is enabled, not what can be typed.
INSTANTIATE_TEST_SUITE_P(
    Keys, OptionsEditingTest,
    ::testing::Values(TEditingCase{"LettersAreRefused",
                                   [](QLineEdit* AEdit) { QTest::keyClicks(AEdit, "a-b x.9"); },
                                   "80889"},
                      TEditingCase{"BackspaceRemovesAWrongDigit",
                                   [](QLineEdit* AEdit) {
                                     // The x is refused and the 9 makes 80889, so a single
                                     // Backspace is back at 8088. Had the x been accepted, 8088x
                                     // would be left.
                                     QTest::keyClicks(AEdit, "x9");
                                     QTest::keyClick(AEdit, Qt::Key_Backspace);
                                   },
                                   "8088"},
                      TEditingCase{"ArrowsAndDelete",
                                   [](QLineEdit* AEdit) {
                                     // With | as the cursor: 8088| becomes 80|88 after two steps
                                     // left, 80|8 after Delete, 808| after the step right, and
                                     // 8081 once the 1 is typed.
                                     QTest::keyClick(AEdit, Qt::Key_Left);
                                     QTest::keyClick(AEdit, Qt::Key_Left);
                                     QTest::keyClick(AEdit, Qt::Key_Delete);
                                     QTest::keyClick(AEdit, Qt::Key_Right);
                                     QTest::keyClicks(AEdit, "1");
                                   },
                                   "8081"},
                      TEditingCase{"HomeAndEnd",
                                   [](QLineEdit* AEdit) {
                                     // The 1 goes in front, giving 18088, and the 2 goes behind,
                                     // giving 180882, so each key shows where it put the cursor.
                                     QTest::keyClick(AEdit, Qt::Key_Home);
                                     QTest::keyClicks(AEdit, "1");
                                     QTest::keyClick(AEdit, Qt::Key_End);
                                     QTest::keyClicks(AEdit, "2");
                                   },
                                   "180882"},
                      TEditingCase{"ShiftSelectionIsTypedOver",
                                   [](QLineEdit* AEdit) {
                                     // Two steps left with Shift select the last two digits. The
                                     // first 7 replaces them and the second follows it: 8088, 807,
                                     // 8077.
                                     QTest::keyClick(AEdit, Qt::Key_Left, Qt::ShiftModifier);
                                     QTest::keyClick(AEdit, Qt::Key_Left, Qt::ShiftModifier);
                                     QTest::keyClicks(AEdit, "77");
                                   },
                                   "8077"},
                      TEditingCase{"SelectAllIsTypedOver",
                                   [](QLineEdit* AEdit) {
                                     QTest::keyClick(AEdit, Qt::Key_A, Qt::ControlModifier);
                                     QTest::keyClicks(AEdit, "9001");
                                   },
                                   "9001"},
                      TEditingCase{"CutAndPaste",
                                   [](QLineEdit* AEdit) {
                                     // The 1 typed between cut and paste proves that the cut
                                     // emptied the field: the pasted 8088 lands behind it and
                                     // gives 18088.
                                     QTest::keyClick(AEdit, Qt::Key_A, Qt::ControlModifier);
                                     QTest::keyClick(AEdit, Qt::Key_X, Qt::ControlModifier);
                                     QTest::keyClicks(AEdit, "1");
                                     QTest::keyClick(AEdit, Qt::Key_V, Qt::ControlModifier);
                                   },
                                   "18088"},
                      TEditingCase{"CopyAndPaste",
                                   [](QLineEdit* AEdit) {
                                     QTest::keyClick(AEdit, Qt::Key_A, Qt::ControlModifier);
                                     QTest::keyClick(AEdit, Qt::Key_C, Qt::ControlModifier);
                                     // End drops the selection first. Without it the paste would
                                     // replace the selected 8088 with itself, and the result would
                                     // look as if nothing had been pasted.
                                     QTest::keyClick(AEdit, Qt::Key_End);
                                     QTest::keyClick(AEdit, Qt::Key_V, Qt::ControlModifier);
                                   },
                                   "80888088"}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(OptionsViewTest, PastedLettersAreRefusedToo) {
  TOptionsView View;
  View.show();
  auto* Edit = Find<QLineEdit>(&View, "PortEdit");
  Edit->selectAll();
  // The insertion is refused as a whole, not filtered: the field keeps the 8088 it opened with.
  // Dropping just the letter would have given 8080.
  Edit->insert("80a80");
  EXPECT_EQ(Edit->text(), "8088");
}

TEST_F(OptionsViewTest, OKWritesEveryFieldAndSaves) {
  TOptionsView View;
  View.show();
  TypeOver(Find<QLineEdit>(&View, "PortEdit"), "9090");
  TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), "12");
  // The spaces around the address are deliberate: the check below expects them in the file, so the
  // view saves this field untrimmed.
  TypeOver(Find<QLineEdit>(&View, "AppleIDEdit"), " dev@example.com ");
  TypeOver(Find<QLineEdit>(&View, "AppSpecificPasswordEdit"), "pw-1");
  // setChecked gives a fixed state whatever the box showed before, unlike a click, which would
  // depend on the defaults.
  Find<QCheckBox>(&View, "ShowLogOnNewCheckBox")->setChecked(false);
  Find<QCheckBox>(&View, "ObscurePasswordsCheckBox")->setChecked(false);
  Find<QCheckBox>(&View, "DeepDiagCheckBox")->setChecked(true);
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);

  const auto Saved = SavedOptions();
  EXPECT_EQ(Saved["port"], 9090);
  EXPECT_EQ(Saved["notarizationSleepTime"], 12);
  EXPECT_EQ(Saved["appleIDDefault"], " dev@example.com ");
  EXPECT_EQ(Saved["appSpecificPasswordDefault"], "pw-1");
  EXPECT_EQ(Saved["showMessagesWindowOnNew"], false);
  EXPECT_EQ(Saved["obscurePasswordsInMessages"], false);
  EXPECT_EQ(Saved["showDeepDiagnostics"], true);
}

// The password goes into the secret store, not options.json, when there is one.
TEST_F(OptionsViewTest, OKKeepsThePasswordInTheSecretStore) {
  Tavro::Test::TFakeTools Tools;
  std::filesystem::create_directories(Tools.BinFolder());
  // The folder with the fake program comes first in the search path, so it is found before an
  // installed secret-tool in /usr/bin.
  Tavro::Test::TScopedEnv Path("PATH", Tools.BinFolder() + ":/usr/bin:/bin");
  auto& SecretTool = Tools.Program("secret-tool");
  SecretTool.When("lookup *").Answer("", 1);
  // Written after the fake is in place, because the reset in WriteOptions makes the settings load
  // again, and that load should meet the fake.
  WriteOptions(R"({"port":8088,"appleIDDefault":"dev@example.com"})");
  TOptionsView View;
  View.show();
  EXPECT_EQ(Find<QLineEdit>(&View, "AppSpecificPasswordEdit")->text(), "");
  TypeOver(Find<QLineEdit>(&View, "AppSpecificPasswordEdit"), "abcd-efgh-ijkl-mnop");
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  EXPECT_EQ(View.result(), QDialog::Accepted);
  const auto Calls = SecretTool.Calls();
  // One call comes before the store, so the store made by OK is the second. The size is asserted
  // first because the next lines index into the list.
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(Calls[1].Args.at(0), "store");
  // The password is handed over as the program's input; the arguments of a command can be seen by
  // other processes.
  EXPECT_EQ(Calls[1].Input, "abcd-efgh-ijkl-mnop");
  EXPECT_EQ(SavedOptions()["appSpecificPasswordDefault"], "");
  EXPECT_EQ(SavedOptions()["appleIDDefault"], "dev@example.com");
  // Searches the raw text, so the password would be found under any key of the file and not just
  // under its own.
  EXPECT_EQ(ReadFile(OptionsFile()).find("abcd-efgh"), std::string::npos);
}

// One kind of credentials is the default: the chosen one is saved, the others' settings cleared.
TEST_F(OptionsViewTest, TheChosenKindOfCredentialsIsSavedAlone) {
  using Tavro::Test::TTestApiKey;
  const std::string Key = TTestApiKey::Write(Home.Path() + "/keys");
  WriteOptions(R"({"port":8088,"notaryKeychainProfile":"Old"})");
  {
    TOptionsView View;
    View.show();
    // The index stands for the kind of credentials: 1 is the keychain profile and 2 the API key,
    // as the settings saved below show.
    auto* Kind = Find<QComboBox>(&View, "CredentialKindComboBox");
    EXPECT_EQ(Kind->currentIndex(), 1) << "the profile of the settings";
    EXPECT_EQ(Find<QLineEdit>(&View, "KeychainProfileEdit")->text(), "Old");
    Kind->setCurrentIndex(2);
    // The API key fields are still empty after the switch, so OK has to wait for them.
    EXPECT_FALSE(Find<QPushButton>(&View, "OKButton")->isEnabled());
    Find<QLineEdit>(&View, "ApiKeyIDEdit")->setText(TTestApiKey::cKeyID);
    Find<QLineEdit>(&View, "ApiIssuerIDEdit")->setText(TTestApiKey::cIssuerID);
    ::chmod(Key.c_str(), 0644);
    // The file is made readable for others (0644) before its path is entered, so the check that
    // follows the entry already meets the wrong mode.
    Find<QLineEdit>(&View, "ApiKeyPathEdit")->setText(QString::fromStdString(Key));
    // A key file others can read is refused with its fix.
    EXPECT_FALSE(Find<QPushButton>(&View, "OKButton")->isEnabled());
    EXPECT_NE(Find<QLabel>(&View, "OKReasonLabel")->text().toStdString().find("chmod 600"),
              std::string::npos);
    ::chmod(Key.c_str(), 0600);
    // Changing the mode on disk does not tell the view anything, and setting the same text again
    // emits no change signal. Clearing the field first makes the second setText a real change, so
    // the file is checked again.
    Find<QLineEdit>(&View, "ApiKeyPathEdit")->clear();
    Find<QLineEdit>(&View, "ApiKeyPathEdit")->setText(QString::fromStdString(Key));
    // Asserted rather than expected: a click on a disabled OK would save nothing, and the checks
    // below would then fail for a misleading reason.
    ASSERT_TRUE(Find<QPushButton>(&View, "OKButton")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  }
  auto Saved = SavedOptions();
  EXPECT_EQ(Saved["apiKeyID"], TTestApiKey::cKeyID);
  EXPECT_EQ(Saved["apiIssuerID"], TTestApiKey::cIssuerID);
  EXPECT_EQ(Saved["apiKeyPath"], Key);
  EXPECT_EQ(Saved["notaryKeychainProfile"], "");
  {
    // No options are written for this second view. It opens on index 2 purely because of what the
    // first one saved.
    TOptionsView View;
    View.show();
    auto* Kind = Find<QComboBox>(&View, "CredentialKindComboBox");
    EXPECT_EQ(Kind->currentIndex(), 2);
    Kind->setCurrentIndex(0);
    QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  }
  // The earlier result still holds the API key settings, so the file has to be read again after
  // the second OK.
  Saved = SavedOptions();
  EXPECT_EQ(Saved["apiKeyID"], "");
  EXPECT_EQ(Saved["apiKeyPath"], "");
}

TEST_F(OptionsViewTest, CancelAfterEditingEveryFieldLeavesTheSettingsUntouched) {
  WriteOptions(R"({"port":8100,"notarizationSleepTime":40,"appleIDDefault":"a@b.c"})");
  // Loads the settings before the snapshot is taken, so that anything loading might do to the file
  // is already part of Before.
  TTavroConfig::GetCurrent();
  const std::string Before = ReadFile(OptionsFile());
  // Runs once with the Cancel button and once with the close box. Both rounds must leave the same
  // file, so the comparison after the loop covers the two together.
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
    // Toggling makes each box differ from the state it opened with. StartAtLoginCheckBox is among
    // them, which is why the login entry is checked after the loop.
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
  EXPECT_FALSE(OV::TLoginItem::IsEnabled()) << "no login entry without OK";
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
  // TypeOver takes a QLineEdit, so the same steps are spelled out here for the plain text edit.
  AllowedClients->setFocus();
  AllowedClients->selectAll();
  // The list opens with one entry per line, but commas are accepted too. The two entries typed
  // here are saved as separate array elements without the space after the comma.
  QTest::keyClicks(AllowedClients, "192.168.1.0/24, 10.0.0.5");
  QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
  // Kept before OK so that the saved token can be compared with the very text the field showed.
  const QString Generated = Token->text();
  EXPECT_NE(Generated, "old-token");
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);

  EXPECT_EQ(View.result(), QDialog::Accepted);
  const auto Saved = SavedOptions();
  EXPECT_EQ(Saved["bindAddress"], "::");
  EXPECT_EQ(Saved["allowedClients"], OV::TJSON::parse(R"(["192.168.1.0/24","10.0.0.5"])"));
  EXPECT_EQ(Saved["accessToken"], Generated.toStdString());
}

// Starting at login is the user's own entry, written on OK and removed again on OK.
TEST_F(OptionsViewTest, StartAtLoginWritesAndRemovesTheUsersOwnEntry) {
  // The order of the rounds matters: the first starts without an entry and writes it, and the
  // second needs that entry to be there so that it can remove it.
  for (const bool Wanted : {true, false}) {
    SCOPED_TRACE(Wanted);
    TOptionsView View;
    View.show();
    auto* Box = Find<QCheckBox>(&View, "StartAtLoginCheckBox");
    EXPECT_EQ(Box->isChecked(), !Wanted) << "shows whether the entry is there";
    EXPECT_TRUE(Box->isEnabled());
    EXPECT_FALSE(Find<QLabel>(&View, "StartAtLoginNoteLabel")->isVisible());
    // The box opens in the opposite state to the wanted one, so a single click reaches it.
    Box->click();
    QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
    EXPECT_EQ(View.result(), QDialog::Accepted);
    EXPECT_EQ(OV::TLoginItem::IsEnabled(), Wanted);
  }
}

TEST_F(OptionsViewTest, SettingsThatCannotBeSavedSaySoAndKeepTheWindowOpen) {
  WriteOptions(R"({"port":8088})");
  TOptionsView View;
  View.show();
  // A folder where the file goes: the settings cannot be written.
  std::filesystem::remove(OptionsFile());
  // The folder inside makes options.json a folder that is not empty, so a plain remove cannot
  // clear it out of the way either. The view was shown before this, so it has loaded proper
  // settings.
  std::filesystem::create_directories(OptionsFile() + "/in-the-way");
  OV::TDialog::ClearLastRequest();
  // The answer has to be set before the click, because the error message is raised and answered
  // while the click is being handled.
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  const auto Request = OV::TDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Error);
  // rfind with position 0 tests just the start of the text, so 0 means that the message begins
  // with this sentence; the next check asks for a reason after it.
  EXPECT_EQ(Request->Message.rfind("The options could not be saved:\n", 0), 0u) << Request->Message;
  EXPECT_GT(Request->Message.size(), std::string("The options could not be saved:\n").size())
      << "the reason follows";
  EXPECT_TRUE(View.isVisible());
  OV::TDialog::ClearLastRequest();
}

TEST_F(OptionsViewTest, StartAtLoginSaysSoWhenTheServiceStartsAtLoginInstead) {
  // An enabled systemd user service has an entry in default.target.wants. A plain file under the
  // service's name stands for it here, so XDG_CONFIG_HOME has to be set.
  WriteFile(std::string(std::getenv("XDG_CONFIG_HOME")) + "/systemd/user/default.target.wants/" +
                OV::TPathHelper::GetAppName() + ".service",
            "[Unit]\n");
  TOptionsView View;
  View.show();
  EXPECT_FALSE(Find<QCheckBox>(&View, "StartAtLoginCheckBox")->isEnabled());
  EXPECT_TRUE(Find<QLabel>(&View, "StartAtLoginNoteLabel")->isVisible());
  QTest::mouseClick(Find<QPushButton>(&View, "OKButton"), Qt::LeftButton);
  // OK still works with the box disabled, but must not add a login entry of its own beside the
  // service.
  EXPECT_FALSE(OV::TLoginItem::IsEnabled());
}

TEST_F(OptionsViewTest, GeneratedTokensAre32LettersAndDigitsAndNeverRepeat) {
  TOptionsView View;
  View.show();
  auto* Token = Find<QLineEdit>(&View, "AccessTokenEdit");
  // Anchored at both ends, so a longer text that merely contains 32 such characters does not
  // match.
  const QRegularExpression Form("^[A-Za-z0-9]{32}$");
  QStringList Tokens;
  for (int I = 0; I < 3; ++I) {
    QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
    EXPECT_TRUE(Form.match(Token->text()).hasMatch()) << Token->text().toStdString();
    // Each new token is compared with all those before it, and added to the list only afterwards.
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
  // Both fields may stay empty, blank lines are skipped, and entries may be split by lines or
  // commas. A host name is refused, /33 is longer than the 32 bits of an IPv4 address, and one
  // unreadable entry spoils a list whose other entry is good.
  const TCase Cases[] = {
      {"", "", true},
      {"0.0.0.0", "", true},
      {"::", "10.0.0.0/8\nfd00::/8\n\n", true},
      {"127.0.0.1", "10.0.0.5, 192.168.1.0/24", true},
      {"my-mac.local", "", false},
      {"", "10.0.0.0/33", false},
      {"", "10.0.0.0/8, somewhere.example", false},
  };
  // One view serves all cases. Both fields are set in each round, so nothing carries over, and the
  // button must be able to go from enabled to disabled as the text changes.
  TOptionsView View;
  View.show();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.BindAddress) + " | " + Case.AllowedClients);
    Find<QLineEdit>(&View, "BindAddressEdit")->setText(Case.BindAddress);
    Find<QPlainTextEdit>(&View, "AllowedClientsEdit")->setPlainText(Case.AllowedClients);
    EXPECT_EQ(Find<QPushButton>(&View, "OKButton")->isEnabled(), Case.Enabled);
  }
}

TEST_F(OptionsViewTest, ADisabledOKSaysWhyInItsToolTipAndBesideIt) {
  struct TCase {
    const char* Port;
    const char* SleepTime;
    const char* BindAddress;
    const char* AllowedClients;
    // The expected reason; empty means that OK is enabled, so this field gives the expected state
    // as well.
    QString Why;
  };
  const TCase Cases[] = {
      {"8088", "30", "", "", ""},
      {"", "30", "", "", "Port must be 1\u201365535"},
      {"0", "30", "", "", "Port must be 1\u201365535"},
      {"65536", "30", "", "", "Port must be 1\u201365535"},
      {"8088", "9", "", "", "Notarization sleep time must be at least 10 seconds"},
      {"8088", "30", "my-mac.local", "", "The bind address is no IP address"},
      {"8088", "30", "", "10.0.0.0/33", "Each allowed client must be an IP address or range"},
      // The first field that stands in the way is named.
      {"0", "9", "x", "y", "Port must be 1\u201365535"},
  };
  TOptionsView View;
  View.show();
  auto* OK = Find<QPushButton>(&View, "OKButton");
  auto* Reason = Find<QLabel>(&View, "OKReasonLabel");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Why.toStdString());
    TypeOver(Find<QLineEdit>(&View, "PortEdit"), Case.Port);
    TypeOver(Find<QLineEdit>(&View, "NotarizationSleepTimeEdit"), Case.SleepTime);
    Find<QLineEdit>(&View, "BindAddressEdit")->setText(Case.BindAddress);
    Find<QPlainTextEdit>(&View, "AllowedClientsEdit")->setPlainText(Case.AllowedClients);
    // The button's state, its tool tip and the label beside it are all derived from the same Why,
    // so they cannot drift apart unnoticed. The label is hidden when there is nothing to say.
    EXPECT_EQ(OK->isEnabled(), Case.Why.isEmpty());
    EXPECT_EQ(OK->toolTip(), Case.Why);
    EXPECT_EQ(Reason->text(), Case.Why);
    EXPECT_EQ(Reason->isVisible(), !Case.Why.isEmpty());
  }
}

TEST_F(OptionsViewTest, HoldingAnEyeShowsItsSecretUntilReleased) {
  TOptionsView View;
  ShowActive(&View);
  for (const auto& [EyeName, EditName] :
       {std::pair{"ShowAppSpecificPasswordImage", "AppSpecificPasswordEdit"},
        std::pair{"ShowAccessTokenImage", "AccessTokenEdit"}}) {
    SCOPED_TRACE(EyeName);
    auto* Eye = Find<QLabel>(&View, EyeName);
    auto* Edit = Find<QLineEdit>(&View, EditName);
    EXPECT_FALSE(Eye->pixmap().isNull());
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    QTest::mousePress(Eye, Qt::LeftButton);
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Normal);
    QTest::mouseRelease(Eye, Qt::LeftButton);
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    // From the keyboard: Tab from the field reaches its eye, and Space held shows the secret.
    Edit->setFocus();
    // Taken while the edit has the focus, to be compared once the eye has it: a focus frame that
    // took up room would change the geometry.
    const QRect Unfocused = Eye->geometry();
    QTest::keyClick(Edit, Qt::Key_Tab);
    // Asserted because the key events below are meant for a focused eye; without the focus they
    // would prove nothing.
    ASSERT_EQ(QApplication::focusWidget(), Eye);
    // Its focus is shown without moving anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(Eye->geometry(), Unfocused);
    QTest::keyPress(Eye, Qt::Key_Space);
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Normal);
    QTest::keyRelease(Eye, Qt::Key_Space);
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
    // Leaving the eye while it is held masks the secret again.
    QTest::keyPress(Eye, Qt::Key_Space);
    // Space has been pressed but not released, so the masking seen next can only come from the eye
    // losing the focus.
    Edit->setFocus();
    EXPECT_EQ(Edit->echoMode(), QLineEdit::Password);
  }
}

// The IDE needs the token: Copy hands over the masked text, and has nothing to copy without one.
TEST_F(OptionsViewTest, CopyPutsTheTokenOnTheClipboard) {
  TOptionsView View;
  View.show();
  auto* Copy = Find<QPushButton>(&View, "CopyTokenButton");
  auto* Token = Find<QLineEdit>(&View, "AccessTokenEdit");
  EXPECT_FALSE(Copy->isEnabled());
  QTest::mouseClick(Find<QPushButton>(&View, "GenerateTokenButton"), Qt::LeftButton);
  ASSERT_FALSE(Token->text().isEmpty());
  ASSERT_TRUE(Copy->isEnabled());
  // Emptied first, so that text left on the clipboard by something else cannot make the comparison
  // succeed.
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(Copy, Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Token->text());
  // Blanks alone count as no token, so the button goes back to disabled although the field is not
  // empty.
  Token->setText("   ");
  EXPECT_FALSE(Copy->isEnabled());
}

TEST_F(OptionsViewTest, OpeningPutsTheFocusInThePortAndTabWalksEveryControlInReadingOrder) {
  // CopyTokenButton is missing because it is disabled without a token, and the fields of the other
  // kinds of credentials are not reached either. AllowedClientsEdit is in the walk, so Tab has to
  // leave it, whereas a plain text edit by default takes Tab as a character.
  const std::vector<std::string> Order = {"PortEdit",
                                          "CredentialKindComboBox",
                                          "AppleIDEdit",
                                          "AppSpecificPasswordEdit",
                                          "ShowAppSpecificPasswordImage",
                                          "NotarizationSleepTimeEdit",
                                          "ShowLogOnNewCheckBox",
                                          "ObscurePasswordsCheckBox",
                                          "DeepDiagCheckBox",
                                          "StartAtLoginCheckBox",
                                          "BindAddressEdit",
                                          "AllowedClientsEdit",
                                          "AccessTokenEdit",
                                          "ShowAccessTokenImage",
                                          "GenerateTokenButton",
                                          "OKButton",
                                          "CancelButton"};
  TOptionsView View;
  ShowActive(&View);
  const auto Focused = [] {
    QWidget* Widget = QApplication::focusWidget();
    // Without a focused widget the name becomes "(none)", which matches no entry and makes the
    // failure readable.
    return Widget ? Widget->objectName().toStdString() : std::string("(none)");
  };
  EXPECT_EQ(Focused(), "PortEdit");
  // Forward twice round, so that the step from the last control back to the first is seen.
  for (size_t I = 1; I <= 2 * Order.size(); ++I) {
    // With 17 controls, Tab 16 reaches CancelButton, Tab 17 wraps to index 0, PortEdit, and Tab 34
    // ends there again, which is where the backward walk starts.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(Focused(), Order[I % Order.size()]) << "Tab " << I;
  }
  for (size_t I = 1; I <= Order.size(); ++I) {
    // Qt reports Shift+Tab as Key_Backtab. From PortEdit the first step gives index (17 - 1) % 17
    // = 16, CancelButton, and step 17 gives 0, PortEdit.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Focused(), Order[(Order.size() - I) % Order.size()]) << "Shift+Tab " << I;
  }
}

TEST_F(OptionsViewTest, ReturnIsOKAndEscapeIsCancel) {
  for (const auto& [Key, Expected] : {std::pair{Qt::Key_Return, QDialog::Accepted},
                                      std::pair{Qt::Key_Escape, QDialog::Rejected}}) {
    // Written again in each round, because the round with Return saves 9191 and the one with
    // Escape has to start from 8100.
    WriteOptions(R"({"port":8100,"notarizationSleepTime":40})");
    TOptionsView View;
    ShowActive(&View);
    // Typed into the field that has the focus on opening, the port.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "9191");
    QTest::keyClick(QApplication::focusWidget(), Key);
    EXPECT_FALSE(View.isVisible()) << Key;
    EXPECT_EQ(View.result(), Expected) << Key;
    EXPECT_EQ(SavedOptions()["port"], Key == Qt::Key_Return ? 9191 : 8100) << Key;
  }
}

TEST_F(OptionsViewTest, TheWindowHasATitleAndACloseBoxButNothingToMaximise) {
  TOptionsView View;
  const Qt::WindowFlags Flags = View.windowFlags();
  // The mask strips the hint bits, so the comparison sees the window type alone.
  EXPECT_EQ(Flags & Qt::WindowType_Mask, Qt::Dialog);
  // Without the customise hint the desktop chooses the buttons itself, maximise among them.
  EXPECT_TRUE(Flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(Flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(Flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(Flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(Flags.testFlag(Qt::WindowMinMaxButtonsHint));
}

// A full address and a 19-character app-specific password are shown whole, not scrolled: with
// the cursor at the end, the left edge is still before the first character.
TEST_F(OptionsViewTest, TheCredentialFieldsShowAFullAddressAndPasswordWhole) {
  TOptionsView View;
  ShowActive(&View);
  const auto ShowsWhole = [](QLineEdit* AEdit, const QString& AText) {
    AEdit->setText(AText);
    // Moves the cursor to the end without selecting, which is the position that would scroll a
    // text too long for the field.
    AEdit->end(false);
    // A line edit scrolls its text to the cursor when it paints.
    AEdit->grab();
    // Asks which cursor position lies at the left edge, halfway down. In a scrolled field the
    // first characters are out of sight, so the answer is above 0.
    return AEdit->cursorPositionAt(QPoint(0, AEdit->height() / 2)) == 0;
  };
  auto* AppleID = Find<QLineEdit>(&View, "AppleIDEdit");
  auto* Password = Find<QLineEdit>(&View, "AppSpecificPasswordEdit");
  EXPECT_TRUE(ShowsWhole(AppleID, TOptionsView::cWidestAppleID));
  EXPECT_TRUE(ShowsWhole(Password, TOptionsView::cWidestPassword));
  // Mask characters and letters differ in width, so the password has to fit both masked and while
  // it is shown.
  Password->setEchoMode(QLineEdit::Normal);
  EXPECT_TRUE(ShowsWhole(Password, TOptionsView::cWidestPassword));
  // The check sees a scrolled field: a much longer text does not fit.
  EXPECT_FALSE(ShowsWhole(AppleID, QString(TOptionsView::cWidestAppleID).repeated(3)));
}

TEST_F(OptionsViewTest, AStartErrorIsShownAtTheTopUntilThereIsNone) {
  TOptionsView View;
  auto* Label = Find<QLabel>(&View, "StartErrorLabel");
  View.show();
  EXPECT_FALSE(Label->isVisible());
  const QString Taken =
      "Port 9001 is already in use by another program; choose another port below, "
      "or stop the other program";
  // Set while the window is already open, so the label has to appear and disappear without the
  // view being shown again.
  View.SetStartError(Taken.toStdString());
  EXPECT_TRUE(Label->isVisible());
  EXPECT_EQ(Label->text(), Taken);
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "options-start-error"));
  View.SetStartError("");
  EXPECT_FALSE(Label->isVisible());
}

// The service's advice for a taken port names the Options window; shown in it, the advice points
// to the port field below (in German: the translations' test). Other reasons stay as they come.
TEST_F(OptionsViewTest, TheAdviceForATakenPortPointsToTheFieldBelow) {
  // The advice is taken from the service's own constant, so a change in its wording reaches this
  // test. StartErrorText has to recognise it and put the window's own advice in its place.
  const std::string Taken =
      "Port 9001 is already in use by another program" + std::string(TCore::cPortTakenAdvice);
  EXPECT_EQ(TOptionsView::StartErrorText(Taken),
            "Port 9001 is already in use by another program; choose another port below, or stop "
            "the other program");
  EXPECT_EQ(TOptionsView::StartErrorText("Cannot assign requested address"),
            "Cannot assign requested address");
}

TEST_F(OptionsViewTest, ShownModallyTheWindowAnswersOKOrCancel) {
  for (const auto& [ButtonName, Expected] :
       {std::pair{"OKButton", QDialog::Accepted}, std::pair{"CancelButton", QDialog::Rejected}}) {
    // Arranged before exec(), which does not return until the window is closed. The name is copied
    // into the lambda by an initialiser, because C++17 does not allow a structured binding to be
    // captured directly.
    Tavro::Test::WhenModal([Name = ButtonName](QWidget* AModal) {
      QTest::mouseClick(AModal->findChild<QPushButton*>(Name), Qt::LeftButton);
    });
    TOptionsView View;
    EXPECT_EQ(View.exec(), Expected) << ButtonName;
  }
}

/*
 * Checks that the windows, the menu, the service's start errors and Qt's own dialogs speak the
 * chosen language. A test first sets the default locale for its scope, then builds the main view
 * over a temporary home, and then reads the texts back through widget properties and menu items.
 * One parameterized test sweeps whole windows and reports texts that are not in the translation
 * table, while others compare exact sentences. The order matters: the language comes before the
 * windows whose texts are read, and modal handlers are registered before the action that opens the
 * dialog.
 */
#include "OV.DialogService.h"
#include "OV.Menus.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Core.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.CertsProfiles.h"
#include "Tavro.View.CreateInstall.h"
#include "Tavro.View.Main.h"
#include "Tavro.View.Messages.h"
#include "Tavro.View.Notarize.h"
#include "Tavro.View.Options.h"
#include "Tavro.View.PAServers.h"
#include "Tavro.View.Wait.h"
#include "Tolka.QtTranslations.h"
#include "Tolka.Types.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TTempHome;

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

// The texts of the table in one language, as keys (compared ignoring case).
std::set<QString> TranslationsIn(const std::string& ACode) {
  // The values are case-folded, so a lookup has to fold its key too; a title that differs from the
  // table just in capitals then still counts as translated.
  std::set<QString> Values;
  for (const auto& Item : Tolka::Instance().Texts.Items)
    for (const auto& Lookup : Item.Lookups.Items)
      if (Lookup.Code == ACode)
        Values.insert(Q(Lookup.Value).toCaseFolded());
  return Values;
}

// Every text AWindow shows of its own: the shown text properties of it, its widgets and its
// actions, and its tab titles; not what edits, lists and combo boxes hold, which is the user's.
std::vector<QString> ShownTexts(QWidget* AWindow) {
  // These names are asked of each object, whatever its class. An object without such a property
  // gives an invalid QVariant, which the type check below drops.
  static const std::vector<const char*> cShown = {"text",    "title",     "windowTitle",
                                                  "toolTip", "statusTip", "placeholderText"};
  std::vector<QString> Texts;
  // findChildren searches the children but not the window, so the window is put in first;
  // otherwise its own title would go unchecked.
  QObjectList Objects = {AWindow};
  for (QObject* Child : AWindow->findChildren<QObject*>())
    Objects << Child;
  for (QObject* Object : Objects) {
    for (const char* Name : cShown) {
      // The text of an edit is the user's; its placeholder and tip are the window's.
      if (qstrcmp(Name, "text") == 0 &&
          (Object->inherits("QLineEdit") || Object->inherits("QComboBox")))
        continue;
      const QVariant Value = Object->property(Name);
      if (Value.typeId() == QMetaType::QString && !Value.toString().isEmpty())
        Texts.push_back(Value.toString());
    }
    // Tab titles belong to the tab widget and are no property of the pages, so they are read one
    // by one.
    if (auto* Tabs = qobject_cast<QTabWidget*>(Object))
      for (int I = 0; I < Tabs->count(); ++I)
        Texts.push_back(Tabs->tabText(I));
  }
  return Texts;
}

// The texts of AWindow that are no translation into ACode.
std::vector<QString> Untranslated(QWidget* AWindow, const std::string& ACode) {
  const std::set<QString> Values = TranslationsIn(ACode);
  std::vector<QString> Result;
  for (const QString& Text : ShownTexts(AWindow)) {
    // The shown text is brought to the table's form before the lookup, as the table does not hold
    // a text's surroundings. What becomes empty by this has nothing to translate, and the product
    // name is the same in each language.
    const QString Key = Q(Tolka::TTolka::GetText(Text.trimmed().toStdString()));
    if (!Key.isEmpty() && Key != "Tavro" && !Values.count(Key.toCaseFolded()))
      Result.push_back(Text);
  }
  // The texts come back as shown, not as keys, so that a failure message quotes what the user
  // would see.
  return Result;
}

// The language the windows speak while the test runs; the system's again afterwards.
class TChosenLanguage {
public:
  // This sets just the default locale. Qt's own translations get installed elsewhere, yet the
  // destructor takes them out, so that a later test does not inherit them.
  explicit TChosenLanguage(const char* ACode) { QLocale::setDefault(QLocale(ACode)); }
  ~TChosenLanguage() {
    QLocale::setDefault(QLocale::system());
    Tolka::TQtTranslations::Uninstall();
  }
};

bool QtHasGerman() {
  return QDir(Tolka::TQtTranslations::Folder()).exists("qtbase_de.qm");
}

// Qt marks the access key with an ampersand, so a button may read "&Nein"; without it the text can
// be compared with "Nein".
QString WithoutAccelerator(QString AText) {
  return AText.remove('&');
}

class TranslationsTest : public ::testing::Test {
protected:
  // Runs after the test body, so after a language chosen in the body has ended, and while the
  // temporary home and the fake tools still exist.
  void TearDown() override { View.reset(); }

  // The options file has to be there before the current configuration is dropped and the view is
  // built, since the view starts from it. Port 0 asks the system for a free port, so tests that
  // don't care about the port cannot collide.
  void CreateView(int APort = 0) {
    Tavro::Test::WriteFile(Home.Documents() + "/options.json",
                           "{\"port\":" + std::to_string(APort) + "}");
    TTavroConfig::ResetCurrent();
    View = std::make_unique<TMainView>();
    QCoreApplication::processEvents();
  }

  OV::TPlatformMenuItem* Row(int AIndex) const { return View->Menu()->Item(AIndex); }

  TTempHome Home;
  Tavro::Test::TFakeTools Tools;
  // Declared last, so it is destroyed before the home and the tools it works with.
  std::unique_ptr<TMainView> View;
};

} // namespace

TEST_F(TranslationsTest, TheMenuSpeaksGermanWhenGermanIsChosen) {
  const TChosenLanguage German("de");
  CreateView();
  const std::string Version = TTavroConfig::GetAppVersion();
  const std::vector<std::string> Expected = {
      "Start", "Optionen", "Zertifikate und Profile anzeigen", "Nachrichten anzeigen", "-",
      "Installationsprogramm erstellen\u2026", "Notarisieren\u2026", "IPA erstellen\u2026",
      // The row of a running job, hidden while none runs.
      "", "-", "PAServers", "-", Version + " beenden"};
  // An assertion, not an expectation: with another number of rows the loop below would ask for
  // rows that don't exist. A separator counts as a row and has "-" as its title.
  ASSERT_EQ(View->Menu()->Count(), static_cast<int>(Expected.size()));
  for (size_t I = 0; I < Expected.size(); ++I)
    EXPECT_EQ(Row(static_cast<int>(I))->Title(), Expected[I]) << I;
  // The entry for configuring is looked up as the last one, so the check does not depend on how
  // many servers are listed before it.
  EXPECT_EQ(View->PAServersItem()->SubItem(View->PAServersItem()->Count() - 1)->Title(),
            "Konfigurieren");
  EXPECT_EQ(View->StatusText(), Version + " \u2014 gestoppt");
}

class TranslatedWindowsTest : public TranslationsTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(TranslatedWindowsTest, EveryWindowShowsOnlyTextsOfTheChosenLanguage) {
  const TChosenLanguage Chosen(GetParam());
  CreateView();
  TOptionsView Options;
  TNotarizeView Notarize;
  TCreateInstallView CreateInstall;
  TPAServersView PAServers;
  Notarize.show();
  CreateInstall.show();
  // These two windows fetch once they are shown. The sweep waits for both, so that it reads their
  // settled texts and not those of a fetch under way.
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return !Notarize.IsFetching() && !CreateInstall.IsFetching(); }));
  // The caller hands over a text that is already translated, so the wait window gets its words
  // here and can be swept like the others.
  View->WaitView()->ShowWait(Tolka::Instance().Tx("Archiving\u2026"));
  for (QWidget* Window :
       std::initializer_list<QWidget*>{&Options, View->MessagesView(), View->CertsProfilesView(),
                                       &Notarize, &CreateInstall, &PAServers, View->WaitView()}) {
    const std::vector<QString> Left = Untranslated(Window, GetParam());
    // An expectation, so that one window with leftover texts does not keep the following ones from
    // being checked; the class name tells which window it was.
    EXPECT_TRUE(Left.empty()) << Window->metaObject()->className() << ": "
                              << QStringList(Left.begin(), Left.end()).join(" | ").toStdString();
  }
  View->WaitView()->hide();
}

// The sweep runs once for each code, and the code serves both as the locale and as the key into
// the table.
INSTANTIATE_TEST_SUITE_P(Languages, TranslatedWindowsTest,
                         ::testing::Values("fr", "es", "it", "de", "pt"));

TEST_F(TranslationsTest, GermanWindowsReadAsTheTableSays) {
  const TChosenLanguage German("de");
  CreateView();
  TOptionsView Options;
  TCreateInstallView CreateInstall;
  View->WaitView()->ShowWait(Tolka::Instance().Tx("Archiving\u2026"));
  EXPECT_EQ(Options.windowTitle(), "Tavro-Optionen");
  // Read as a property through QWidget, so the test needs neither the concrete class nor its
  // header. The object names are what ties these checks to the windows.
  EXPECT_EQ(Options.findChild<QWidget*>("NetworkGroupBox")->property("title"), "Netzwerk");
  EXPECT_EQ(Options.findChild<QWidget*>("BindAddressEdit")->property("toolTip"),
            "0.0.0.0 bedient jede IPv4-Adresse, :: auch IPv6, 127.0.0.1 nur diesen Rechner");
  EXPECT_EQ(CreateInstall.findChild<QPushButton*>("CancelButton")->text(), "Schließen");
  EXPECT_EQ(CreateInstall.findChild<QWidget*>("NotarizeOnlyCheckBox")->property("text"),
            "Nur notarisieren");
  EXPECT_EQ(TFileDialogs::Filter(TFileDialogKind::InstallerPackage),
            "Installationsdateien (*.pkg)|*.pkg");
  EXPECT_EQ(View->WaitView()->windowTitle(), "Archivieren\u2026");
  View->WaitView()->hide();
}

TEST_F(TranslationsTest, WhyTheServiceCouldNotStartIsSaidInTheChosenLanguage) {
  const TChosenLanguage German("de");
  // The port is taken before the view is built, so the service's attempt to start must fail.
  // Bound() makes sure that the blocker really holds it.
  const int Port = Tavro::Test::FreePort();
  Tavro::Test::TPortBlocker Taken(Port);
  ASSERT_TRUE(Taken.Bound());
  CreateView(Port);
  ASSERT_FALSE(View->Core().GetIsActive());
  std::string Said;
  // Registered before the trigger, since the options window is modal and the trigger does not
  // return until it is closed. The handler reads the reason and then rejects the window, which
  // lets the test go on.
  Tavro::Test::WhenModal([&Said](QWidget* AOptions) {
    Said = AOptions->findChild<QLabel*>("StartErrorLabel")->text().toStdString();
    QMetaObject::invokeMethod(AOptions, "reject");
  });
  Row(0)->Action()->trigger();
  EXPECT_EQ(Said, "Port " + std::to_string(Port) +
                      " wird bereits von einem anderen Programm verwendet; wählen Sie unten einen "
                      "anderen Port oder beenden Sie das andere Programm");
}

// The formats the windows translate are the very texts the core words its failures with.
TEST_F(TranslationsTest, TheCoresReasonsForNotStartingAreTranslated) {
  // Each case is a whole options file with the reason it must lead to: 70000 lies above 65535, and
  // "10.0.0.x" is no address although its port is fine.
  struct TCase {
    std::string Options;
    std::string Expected;
  };
  for (const TCase& Case :
       {TCase{R"({"port":70000})", "Port 70000 liegt außerhalb des Bereichs 0 bis 65535; der "
                                   "Server kann nicht darauf lauschen"},
        TCase{R"({"port":8088,"bindAddress":"10.0.0.x"})",
              "Die Adresse „10.0.0.x“ ist keine IP-Adresse; der Server kann nicht darauf "
              "lauschen"}}) {
    Tavro::Test::WriteFile(Home.Documents() + "/options.json", Case.Options);
    TTavroConfig::ResetCurrent();
    View = std::make_unique<TMainView>();
    QCoreApplication::processEvents();
    ASSERT_FALSE(View->Core().GetIsActive()) << Case.Options;
    // German is chosen after the core has worded its reason. The expectation therefore holds just
    // when that stored text still fits one of the three formats given below.
    const TChosenLanguage German("de");
    EXPECT_EQ(TranslateFilledText(View->Core().GetStartError(),
                                  {SPortInUse, SPortOutOfRange, SBindAddressNotIP}),
              Case.Expected);
    // The view goes before the next case rewrites the options file, and before German ends with
    // this round.
    View.reset();
  }
}

TEST_F(TranslationsTest, FilledTextsAreTranslatedWithTheirValuesAndOthersStayAsTheyAre) {
  CreateView();
  struct TCase {
    std::string Text;
    std::string Code;
    std::string Expected;
  };
  for (const TCase& Case : {
           // The value is taken out of the filled text and put into the translated format: 70000
           // turns up again in the French sentence, while the fixed words around it are replaced.
           TCase{"Port 70000 is outside the range 0 to 65535; the server cannot listen on it", "fr",
                 "Le port 70000 est hors de la plage 0 à 65535 ; le serveur ne peut pas y "
                 "écouter"},
           TCase{"Bind address \"10.0.0.x\" is not an IP address; the server cannot listen on it",
                 "de",
                 "Die Adresse „10.0.0.x“ ist keine IP-Adresse; der Server kann nicht darauf "
                 "lauschen"},
           TCase{"Port 8088 is already in use by another program; choose another port below, or "
                 "stop the other program",
                 "de",
                 "Port 8088 wird bereits von einem anderen Programm verwendet; wählen Sie unten "
                 "einen anderen Port oder beenden Sie das andere Programm"},
           // What happened alone is the listener's, not the service's text: left as it is.
           TCase{"Port 8088 is already in use by another program", "de",
                 "Port 8088 is already in use by another program"},
           TCase{"Cannot assign requested address", "de", "Cannot assign requested address"},
           TCase{"", "de", ""},
       }) {
    const TChosenLanguage Chosen(Case.Code.c_str());
    // A text has to fit a format as a whole. With its advice about another port the 8088 sentence
    // is translated; cut off before the semicolon it fits none and comes back unchanged.
    EXPECT_EQ(TranslateFilledText(Case.Text, {SPortInUse, SPortOutOfRange, SBindAddressNotIP}),
              Case.Expected)
        << Case.Text;
  }
}

TEST_F(TranslationsTest, QtsOwnTextsComeFromQtsTranslationsForTheChosenLanguage) {
  // Qt's translation files are a separate package, so their absence skips the test instead of
  // failing it.
  if (!QtHasGerman())
    GTEST_SKIP() << "Qt's German translations (qtbase_de.qm, Debian package "
                    "qt6-translations-l10n) are not installed in "
                 << Tolka::TQtTranslations::Folder().toStdString();
  {
    // The inner scope ends German before the English check at the end. The box is made after the
    // view, because setting the locale alone installs no translation for Qt's buttons.
    const TChosenLanguage German("de");
    CreateView();
    QMessageBox Box;
    EXPECT_EQ(WithoutAccelerator(Box.addButton(QMessageBox::No)->text()), "Nein");
    EXPECT_EQ(WithoutAccelerator(Box.addButton(QMessageBox::Cancel)->text()), "Abbrechen");
    QLineEdit Edit;
    // The caller owns the menu that Qt creates here, hence the unique_ptr; being declared after
    // the edit, it goes first.
    std::unique_ptr<QMenu> Menu(Edit.createStandardContextMenu());
    QStringList Actions;
    for (const QAction* Action : Menu->actions())
      Actions << WithoutAccelerator(Action->text());
    EXPECT_TRUE(Actions.join('|').contains("Rückgängig")) << Actions.join('|').toStdString();
    View.reset();
  }
  // English again once German is no longer chosen.
  QMessageBox Box;
  EXPECT_EQ(WithoutAccelerator(Box.addButton(QMessageBox::No)->text()), "No");
}

TEST(QtTranslationsTest, ALanguageWithoutQtTranslationsLeavesQtsTextsInEnglish) {
  // Install answers false when it has no file to load, be it for English, an unknown code or an
  // empty one, and the button then keeps Qt's built-in text.
  EXPECT_FALSE(Tolka::TQtTranslations::Install("en"));
  EXPECT_FALSE(Tolka::TQtTranslations::Install("xx"));
  EXPECT_FALSE(Tolka::TQtTranslations::Install(""));
  QMessageBox Box;
  EXPECT_EQ(WithoutAccelerator(Box.addButton(QMessageBox::Yes)->text()), "Yes");
}

TEST(QtTranslationsTest, PortugueseFindsTheBrazilianFileQtShips) {
  if (!QDir(Tolka::TQtTranslations::Folder()).exists("qtbase_pt_BR.qm"))
    GTEST_SKIP() << "qtbase_pt_BR.qm (qt6-translations-l10n) is not installed";
  // The plain code "pt" has to lead to the pt_BR file. This test chooses no language through the
  // locale helper, so it must uninstall the translation itself.
  EXPECT_TRUE(Tolka::TQtTranslations::Install("pt"));
  QMessageBox Box;
  EXPECT_EQ(WithoutAccelerator(Box.addButton(QMessageBox::No)->text()), "Não");
  Tolka::TQtTranslations::Uninstall();
}

TEST_F(TranslationsTest, GermanScreenshots) {
  const TChosenLanguage German("de");
  CreateView();
  TOptionsView Options;
  Options.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return Options.isVisible(); }));
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&Options, "options-de"));
  Options.hide();
  QMenu* Menu = View->Menu()->Menu();
  // popup() returns at once, unlike exec(), so the test can wait for the menu and photograph it.
  Menu->popup(QPoint(0, 0));
  ASSERT_TRUE(ProcessEventsUntil([Menu] { return Menu->isVisible(); }));
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(Menu, "menu-de"));
  Menu->hide();
  // A question with Qt's own buttons, in German when Qt's translations are there.
  OV::TDialog::ClearLastRequest();
  // Stays false if no dialog ever comes up, so the last checks also prove that the question was
  // really shown.
  bool Saved = false;
  Tavro::Test::WhenModal([&Saved](QWidget* ABox) {
    Saved = Tavro::Test::SaveScreenshot(ABox, "confirm-de");
    QMetaObject::invokeMethod(ABox, "reject");
  });
  // Starts as Yes on purpose: the final check passes just when the callback has run and brought
  // another answer, which rejecting the box must do.
  OV::TModalResult Answer = OV::TModalResult::Yes;
  OV::TDialog::Confirm(Tolka::Instance().Tx("Delete selected item?"), true,
                       [&Answer](OV::TModalResult AResult) { Answer = AResult; });
  EXPECT_TRUE(Saved);
  EXPECT_NE(Answer, OV::TModalResult::Yes);
}

#include "Tavro.View.CertsProfiles.h"

#include "OV.DateUtils.h"
#include "OV.DialogService.h"
#include "OV.ElasticLayout.h"
#include "OV.RunProcess.h"
#include "Tavro.Helpers.h"
#include "Tavro.Identities.h"
#include "Tavro.Profiles.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Profiles.h"
#include "Tavro.Test.UI.h"

#include <QAction>
#include <QClipboard>
#include <QDate>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TFixtureKind;
using Tavro::Test::TProfileFixture;
using Tavro::Test::TTempHome;

namespace {

// Expected dates go through the same default locale as the window's, so the tests hold whatever
// date format the machine uses.
QString ShortDate(int AYear, int AMonth, int ADay) {
  return QLocale().toString(QDate(AYear, AMonth, ADay), QLocale::ShortFormat);
}

// 2024-03-15T12:00:00Z and 2025-03-15T12:00:00Z: the same calendar day in every time zone.
constexpr int64_t cCreation = 1710504000;
constexpr int64_t cExpiration = 1742040000;

// The bundle ID follows from the name, so "alpha" gives "com.example.alpha"; tests use that to
// tell which profile's details are being shown.
TProfileFixture Fixture(const std::string& AName, TFixtureKind AKind = TFixtureKind::Development) {
  TProfileFixture Result;
  Result.Name = AName;
  Result.Kind = AKind;
  Result.BundleID = "com.example." + AName;
  Result.CreationDate = cCreation;
  Result.ExpirationDate = cExpiration;
  return Result;
}

QStringList Texts(const QListWidget* AList) {
  QStringList Result;
  for (int I = 0; I < AList->count(); ++I)
    Result << AList->item(I)->text();
  return Result;
}

// Windows over profiles decoded by the real security stand-in and identities in files, in a
// home of the test's own.
class CertsProfilesViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A day between the fixtures' creation and expiry: they are current.
    OV::SetNowFunction([] { return OV::EncodeDateTime(2024, 6, 1, 12, 0, 0, 0); });
    setenv(OV::cToolRootVariable, TAVRO_STANDIN_ROOT, 1);
    // The last request outlives a test. Clearing it means that a request found later was made by
    // the test that looks for it.
    OV::TDialog::ClearLastRequest();
    OV::TSaveDialog::ClearLastRequest();
    View = std::make_unique<TCertsProfilesView>();
  }
  void TearDown() override {
    // The window goes first, as a fetch may still be running and needs the tool root and the clock
    // that are taken away below.
    View.reset();
    OV::TDialog::ClearLastRequest();
    OV::TSaveDialog::ClearLastRequest();
    unsetenv(OV::cToolRootVariable);
    OV::SetNowFunction(nullptr);
  }

  // Installs a profile in the current home; gives its file.
  static std::string AddProfile(const std::string& AFile, const TProfileFixture& AFixture) {
    // Asks the environment for the home instead of the Home member, because the delete test puts a
    // second temporary home on top of it and its profiles must land there.
    const std::string File = Tavro::Test::XcodeProfilesFolder(std::getenv("HOME")) + "/" + AFile;
    Tavro::Test::WriteProfile(File, AFixture);
    return File;
  }
  static void AddIdentity(const std::string& AFile, const std::string& ACommonName) {
    Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/" + AFile,
                             {.CommonName = ACommonName});
  }

  template <class T> T* Child(const char* AName) const {
    T* Result = View->findChild<T*>(AName);
    // An expectation because gtest's ASSERT macros need a function returning void. A missing child
    // is named in the output, but the caller still gets null.
    EXPECT_NE(Result, nullptr) << AName;
    return Result;
  }
  QListWidget* Certs() const { return Child<QListWidget>("CertsListBox"); }
  QListWidget* Profiles() const { return Child<QListWidget>("ProfilesListBox"); }
  QLineEdit* Edit(const char* AName) const { return Child<QLineEdit>(AName); }
  QPlainTextEdit* Memo(const char* AName) const { return Child<QPlainTextEdit>(AName); }
  QPushButton* ExportButton() const { return Child<QPushButton>("ExportDeviceIDsButton"); }

  // Both lists have arrived and nothing is fetching.
  bool Loaded() const {
    // isHidden() tells whether the animation itself was hidden, whereas isVisible() would also be
    // false for a child of a closed window. That is why this also works for a window closed during
    // its fetch.
    return !View->IsFetchingProfiles() && Child<QWidget>("CertsAni")->isHidden() &&
           Child<QWidget>("ProfilesAni")->isHidden();
  }
  void ShowAndWait() {
    View->show();
    // A failed assertion leaves this helper but not the test that called it, so the checks after
    // it still run and may fail as a consequence.
    ASSERT_TRUE(ProcessEventsUntil([this] { return Loaded(); }));
  }
  void Refresh() {
    // The click has to start the fetch before it returns. Otherwise the lists of the previous
    // fetch would count as loaded and the wait would end at once.
    QTest::mouseClick(Child<QPushButton>("RefreshButton"), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([this] { return Loaded(); }));
  }

  // Opens a context menu's state as it is about to show; answers whether its action is enabled.
  bool MenuActionEnabled(const char* AMenu) const {
    auto* Menu = Child<QMenu>(AMenu);
    // The window sets the action's state when the menu is about to show. Sending the signal by
    // hand brings that about without opening a popup that would have to be closed again.
    emit Menu->aboutToShow();
    return Menu->actions().at(0)->isEnabled();
  }
  void TriggerMenu(const char* AMenu) const {
    auto* Menu = Child<QMenu>(AMenu);
    emit Menu->aboutToShow();
    // Triggering a disabled action does nothing in Qt, so this can also show that a disabled entry
    // has no effect.
    Menu->actions().at(0)->trigger();
  }

  // The line edits that depend on the selected profile. A new one belongs here too, or the check
  // for empty details will not look at it.
  std::vector<const char*> DetailEdits() const {
    return {"BundleIDEdit", "CreationDateEdit",    "ExpiryDateEdit",
            "AppIDEdit",    "ProfilePlatformEdit", "FileNameEdit"};
  }
  bool DetailsEmpty() const {
    for (const char* Name : DetailEdits())
      if (!Edit(Name)->text().isEmpty())
        return false;
    return Child<QListWidget>("ProfileCertsListBox")->count() == 0 &&
           Memo("ProvisionedDevicesMemo")->toPlainText().isEmpty() &&
           Memo("EntitlementsMemo")->toPlainText().isEmpty();
  }

  // Declared before the window, so that the home outlives it even without the reset in TearDown.
  TTempHome Home;
  std::unique_ptr<TCertsProfilesView> View;
};

} // namespace

TEST_F(CertsProfilesViewTest, TheWindowHoldsItsControlsAndStartsEmpty) {
  EXPECT_EQ(View->windowTitle(), "Certificates And Profiles");
  EXPECT_EQ(View->size(), QSize(1032, 992));
  EXPECT_FALSE(ExportButton()->isEnabled());
  EXPECT_EQ(ExportButton()->text(), "Export\u2026");
  auto* Buttons = Child<OV::TLayout>("ButtonsLayout");
  EXPECT_TRUE(Buttons->IsElastic());
  EXPECT_EQ(Child<QPushButton>("RefreshButton")->parent(), Buttons);
  EXPECT_EQ(Child<QPushButton>("CloseButton")->parent(), Buttons);
  EXPECT_EQ(Child<QMenu>("CertsPopupMenu")->actions().at(0)->text(), "Copy");
  EXPECT_EQ(Child<QMenu>("ProfilesPopupMenu")->actions().at(0)->text(), "Delete");
  // Looking a control up is the check here, as Child reports a name it can't find.
  for (const char* Name : {"ProfileDetailsScrollBox", "ProfilesSplitter", "EntitlementsSplitter",
                           "ProfileCertsListBox"})
    Child<QWidget>(Name);
  EXPECT_TRUE(DetailsEmpty());
}

// Closing the window while its profiles are being decoded. The decoder answers with a big
// property list, so that reading it keeps the fetch's handler busy for a while, and the window
// goes while the decoded file is there, that is while the handler runs: the handler must be
// waited for before anything it uses goes, and it starts at most one more decoding.
TEST_F(CertsProfilesViewTest, ClosingTheWindowWhileProfilesAreDecodedIsSafe) {
  const std::string Root = Home.Path() + "/tools";
  const std::string Decoded = Root + "/decoded.plist";
  const std::string Calls = Root + "/calls";
  std::string Plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                      "<dict>\n\t<key>Name</key>\n\t<string>Big</string>\n"
                      "\t<key>Filler</key>\n\t<array>\n";
  for (int I = 0; I < 100000; ++I)
    Plist += "\t\t<string>filler " + std::to_string(I) + "</string>\n";
  Plist += "\t</array>\n</dict>\n</plist>\n";
  // A hundred thousand entries make the file slow to read, which widens the moment in which the
  // window can be closed while the handler is at work.
  Tavro::Test::WriteFile(Decoded, Plist);
  // The fake ignores its arguments, notes each call as a line in a file and answers with the same
  // big list, so the contents of the profiles below don't matter.
  Tavro::Test::WriteFile(Root + "/usr/bin/security",
                         "#!/bin/sh\necho call >> '" + Calls + "'\nexec cat '" + Decoded + "'\n");
  // A script must be executable to be started as a tool.
  fs::permissions(Root + "/usr/bin/security", fs::perms::owner_all);
  Tavro::Test::TScopedEnv ToolRoot(OV::cToolRootVariable, Root);
  // Thirty profiles leave plenty still to decode when the window goes, so a fetch that carried on
  // would show in the number of calls.
  for (int I = 0; I < 30; ++I)
    Tavro::Test::WriteFile(Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/P" +
                               std::to_string(I) + ".mobileprovision",
                           "decoded by the fake");
  // Each call adds "call" and a line feed, five bytes, so a file of 15 bytes means three calls.
  // Before the first call there is no file, which counts as none.
  auto CallCount = [&] {
    std::error_code Ec;
    return fs::exists(Calls, Ec) ? static_cast<int>(fs::file_size(Calls, Ec) / 5) : 0;
  };
  // A decoded profile lies in the folder from the end of its decoding until the fetch's
  // handler has read and removed it.
  TProfile Probe;
  // The folder for decoded files is found by asking where a made-up profile would go, so the test
  // need not know the path itself.
  Probe.FileName = "probe.mobileprovision";
  const fs::path DecodedFolder = fs::path(TProfileHelper::GetPlistFileName(Probe)).parent_path();
  // Files come and go while this looks, and the folder may not exist yet, so errors go into a code
  // that ends the loop instead of throwing. Names with a leading dot are not counted.
  auto DecodedFiles = [&] {
    std::vector<fs::path> Files;
    std::error_code Ec;
    for (fs::directory_iterator It(DecodedFolder, Ec), End; !Ec && It != End; It.increment(Ec))
      if (It->path().filename().string().front() != '.')
        Files.push_back(It->path());
    return Files;
  };

  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    // The first round uses the window from SetUp; each later one needs a new window, as the round
    // before destroyed its own.
    if (!View)
      View = std::make_unique<TCertsProfilesView>();
    View->show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !DecodedFiles().empty(); }, 60s));
    View->close();
    View.reset();
    // Counted after the window is gone, so calls made while its destruction waited for the handler
    // are not held against it.
    const int AtClose = CallCount();
    // The condition never comes true, so the event loop runs for the full second and gives a fetch
    // that wrongly went on the time to show itself.
    ProcessEventsUntil([] { return false; }, 1s);
    EXPECT_LE(CallCount(), AtClose + 1) << "the fetch goes on after its window";
    // What a decoding started by the last handler left behind.
    for (const fs::path& File : DecodedFiles())
      fs::remove(File);
  }
}

TEST_F(CertsProfilesViewTest, WithoutProfilesTheDetailsStayEmptyAndExportDisabled) {
  // An identity but no profile: the two lists fill independently, and it is the empty profile list
  // that leaves details, export and deleting without a subject.
  AddIdentity("one.p12", "Apple Development: Example (ABCDE12345)");
  ShowAndWait();
  EXPECT_EQ(Certs()->count(), 1);
  EXPECT_EQ(Profiles()->count(), 0);
  EXPECT_TRUE(DetailsEmpty());
  EXPECT_FALSE(ExportButton()->isEnabled());
  EXPECT_FALSE(MenuActionEnabled("ProfilesPopupMenu"));
}

TEST_F(CertsProfilesViewTest, TheFirstProfileIsSelectedAndEachSelectionShowsItsDetails) {
  TProfileFixture Alpha = Fixture("alpha");
  Alpha.Platforms = {"iOS", "visionOS"};
  Alpha.CertificateNames = {"Apple Development: One", "Apple Development: Two"};
  Alpha.Devices = {"00008030-0001", "00008030-0002", "00008030-0003"};
  // The file names sort the other way round than the profile names, so the order checked below
  // can't come from the folder's listing.
  const std::string AlphaFile = AddProfile("z-last-file.mobileprovision", Alpha);
  const std::string BravoFile =
      AddProfile("a-first-file.mobileprovision", Fixture("bravo", TFixtureKind::AppStore));
  ShowAndWait();

  // By profile name, as the fetcher reports them.
  EXPECT_EQ(Texts(Profiles()), (QStringList{"alpha", "bravo"}));
  EXPECT_EQ(Profiles()->currentRow(), 0);
  EXPECT_TRUE(Profiles()->item(0)->isSelected());

  // A second, synchronous fetch gives the decoded entitlements to compare with, so the test need
  // not spell out their text.
  const TProfiles Decoded = TProfilesFetcher::FetchSynch();
  const auto DecodedNamed = [&](const std::string& AName) {
    // The result of the search is dereferenced unchecked, so the name must be that of an installed
    // profile.
    return *std::find_if(Decoded.begin(), Decoded.end(),
                         [&](const TProfile& P) { return P.ProfileName == AName; });
  };
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.alpha");
  EXPECT_EQ(Edit("AppIDEdit")->text(), QString::fromStdString(Alpha.AppIDName));
  // The system's short date, as every date of the window.
  EXPECT_EQ(Edit("CreationDateEdit")->text(), ShortDate(2024, 3, 15));
  EXPECT_EQ(Edit("ExpiryDateEdit")->text(), ShortDate(2025, 3, 15));
  EXPECT_EQ(Edit("ProfilePlatformEdit")->text(), "iOS, visionOS");
  EXPECT_EQ(Edit("FileNameEdit")->text(), QString::fromStdString(AlphaFile));
  EXPECT_EQ(Texts(Child<QListWidget>("ProfileCertsListBox")),
            (QStringList{"Apple Development: One", "Apple Development: Two"}));
  EXPECT_EQ(Memo("ProvisionedDevicesMemo")->toPlainText(),
            "00008030-0001\n00008030-0002\n00008030-0003");
  const std::string Entitlements = DecodedNamed("alpha").Entitlements;
  ASSERT_NE(Entitlements.find("application-identifier"), std::string::npos);
  // The memo gives its text with plain line feeds, so carriage returns are dropped from the
  // expected side before comparing.
  EXPECT_EQ(Memo("EntitlementsMemo")->toPlainText(),
            QString::fromStdString(Entitlements).replace("\r\n", "\n"));
  EXPECT_TRUE(ExportButton()->isEnabled());

  // A click on the second entry shows it; a store profile has no devices to export.
  const QRect Second = Profiles()->visualItemRect(Profiles()->item(1));
  QTest::mouseClick(Profiles()->viewport(), Qt::LeftButton, {}, Second.center());
  EXPECT_EQ(Profiles()->currentRow(), 1);
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.bravo");
  EXPECT_EQ(Edit("ProfilePlatformEdit")->text(), "iOS");
  EXPECT_EQ(Edit("FileNameEdit")->text(), QString::fromStdString(BravoFile));
  EXPECT_TRUE(Memo("ProvisionedDevicesMemo")->toPlainText().isEmpty());
  EXPECT_FALSE(ExportButton()->isEnabled());

  // Back with the keyboard.
  Profiles()->setFocus();
  QTest::keyClick(Profiles(), Qt::Key_Up);
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.alpha");
  EXPECT_TRUE(ExportButton()->isEnabled());
}

TEST_F(CertsProfilesViewTest, IdentitiesAreSortedByDescriptionIgnoringCaseAndShowTheirExpiry) {
  // Two pairs differ in case alone, so a sort that heeds case would part them and an unstable
  // comparison would show.
  const std::vector<std::string> Names{"beta", "Alpha", "BETA", "gamma", "alpha"};
  for (size_t I = 0; I < Names.size(); ++I)
    AddIdentity("id" + std::to_string(I) + ".p12", Names[I]);
  ShowAndWait();

  ASSERT_EQ(Certs()->count(), static_cast<int>(Names.size()));
  // The fixtures share one expiry.
  const TDateTime Expiry = TIdentitiesFetcher::GetIdentities().at(0).Expiry;
  ASSERT_GT(Expiry, 0);
  std::vector<std::string> Tags;
  std::vector<std::string> Folded;
  for (int I = 0; I < Certs()->count(); ++I) {
    const QListWidgetItem* Item = Certs()->item(I);
    // The item keeps the bare description in a role of its own, next to the caption that also
    // carries the expiry; copying depends on this difference.
    const std::string Tag = Item->data(TCertsProfilesView::cTagStringRole).toString().toStdString();
    Tags.push_back(Tag);
    Folded.push_back(QString::fromStdString(Tag).toLower().toStdString());
    EXPECT_EQ(Item->text().toStdString(), TExpiryHelper::IdentityCaption(Tag, Expiry));
    EXPECT_EQ(Item->text(), QString::fromStdString(Tag) + " \u2014 " + ShortDate(2030, 6, 1));
    EXPECT_NE(Item->text().toStdString(), Tag);
  }
  // Compared in lower case, because the order between "Alpha" and "alpha" is left open. The exact
  // spellings are then compared as sorted lists, which shows that none was lost or doubled.
  EXPECT_EQ(Folded, (std::vector<std::string>{"alpha", "alpha", "beta", "beta", "gamma"}));
  std::sort(Tags.begin(), Tags.end());
  std::vector<std::string> Expected = Names;
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Tags, Expected);
}

TEST_F(CertsProfilesViewTest, CopyPutsTheSelectedIdentitysDescriptionOnTheClipboard) {
  AddIdentity("a.p12", "Developer ID Application: Alpha (AAAAA11111)");
  AddIdentity("b.p12", "Developer ID Application: Bravo (BBBBB22222)");
  ShowAndWait();
  // A marker on the clipboard: if it is still there afterwards, nothing was copied.
  QGuiApplication::clipboard()->setText("before");

  // Unlike the profiles, the identities have no entry selected after loading, so there is nothing
  // to copy yet.
  EXPECT_FALSE(MenuActionEnabled("CertsPopupMenu"));
  TriggerMenu("CertsPopupMenu");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

  Certs()->setCurrentRow(1);
  EXPECT_TRUE(MenuActionEnabled("CertsPopupMenu"));
  TriggerMenu("CertsPopupMenu");
  // The description itself, not the caption with its expiry.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Developer ID Application: Bravo (BBBBB22222)");
}

TEST_F(CertsProfilesViewTest, CtrlCInTheIdentitiesCopiesWhatCopyDoes) {
  AddIdentity("a.p12", "Developer ID Application: Alpha (AAAAA11111)");
  ShowAndWait();
  Certs()->setCurrentRow(0);
  TriggerMenu("CertsPopupMenu");
  const QString ByMenu = QGuiApplication::clipboard()->text();
  ASSERT_EQ(ByMenu, "Developer ID Application: Alpha (AAAAA11111)");
  // The menu has just put the expected text on the clipboard. Without overwriting it the key press
  // would pass even if it did nothing.
  QGuiApplication::clipboard()->setText("before");
  Certs()->setFocus();
  QTest::keySequence(Certs(), QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), ByMenu);
  EXPECT_EQ(Child<QMenu>("CertsPopupMenu")->actions().at(0)->shortcut(),
            QKeySequence(QKeySequence::Copy));
}

// Identities show their state as profiles do: an expired one greyed and marked, one that ends
// within 30 days in bold with the days left, others plain.
TEST_F(CertsProfilesViewTest, IdentitiesLookTheirState) {
  // Set before the fetch, as the states are worked out on loading. From 12 May 00:00 to 1 June
  // 12:00 is twenty days and a half, shown as 20 and thus within the 30 days; January 2030 is past
  // and 2035 is far off.
  OV::SetNowFunction([] { return OV::EncodeDateTime(2030, 5, 12, 0, 0, 0, 0); });
  struct TCase {
    std::string Name;
    std::string NotAfter;
    QString Expiry;
    bool Greyed;
    bool Bold;
  };
  const std::vector<TCase> Cases{
      {"a-expired", "20300101120000Z", ShortDate(2030, 1, 1) + " (expired)", true, false},
      {"b-soon", "20300601120000Z", ShortDate(2030, 6, 1) + " (expires in 20 days)", false, true},
      {"c-valid", "20350101120000Z", ShortDate(2035, 1, 1), false, false},
  };
  // The letters in front of the names make the sorted list follow the order of the cases, so row
  // and case share an index below.
  for (const TCase& Case : Cases)
    Tavro::Test::WritePKCS12(TIdentitiesFetcher::GetIdentitiesPath() + "/" + Case.Name + ".p12",
                             {.CommonName = Case.Name, .NotAfter = Case.NotAfter});
  ShowAndWait();
  // The lists are loaded and the captions made, so the clock is no longer needed for the checks
  // below.
  OV::SetNowFunction({});
  ASSERT_EQ(Certs()->count(), 3);
  // Expired entries use the palette's own colour for disabled text, so the comparison holds under
  // any theme in which that differs from plain text.
  const QBrush Greyed = Certs()->palette().brush(QPalette::Disabled, QPalette::Text);
  for (int I = 0; I < 3; ++I) {
    const TCase& Case = Cases[static_cast<size_t>(I)];
    SCOPED_TRACE(Case.Name);
    const QListWidgetItem* Item = Certs()->item(I);
    EXPECT_EQ(Item->text(), QString::fromStdString(Case.Name) + " \u2014 " + Case.Expiry);
    EXPECT_EQ(Item->foreground() == Greyed, Case.Greyed);
    EXPECT_EQ(Item->font().bold(), Case.Bold);
    EXPECT_EQ(Item->data(TCertsProfilesView::cExpiredRole).toBool(), Case.Greyed);
  }
}

TEST_F(CertsProfilesViewTest, AnExpiredProfileLooksExpiredAndTwoOfOneNameShowTheirUUIDs) {
  TProfileFixture Old = Fixture("team");
  Old.UUID = "11111111-0000-4000-8000-000000000001";
  Old.CreationDate = 1672574400;   // 2023-01-01T12:00:00Z
  Old.ExpirationDate = 1704110400; // 2024-01-01T12:00:00Z, before the day of the test
  TProfileFixture Current = Fixture("team");
  Current.UUID = "22222222-0000-4000-8000-000000000002";
  AddProfile("old.mobileprovision", Old);
  AddProfile("current.mobileprovision", Current);
  AddProfile("single.mobileprovision", Fixture("single"));
  ShowAndWait();
  QStringList Captions = Texts(Profiles());
  // Sorted because the order of two profiles with one name is not what is checked here. The single
  // profile shows that the UUID is added just where names clash.
  Captions.sort();
  EXPECT_EQ(Captions, (QStringList{"single", "team (11111111-0000-4000-8000-000000000001)",
                                   "team (22222222-0000-4000-8000-000000000002)"}));
  const QBrush Greyed = Profiles()->palette().brush(QPalette::Disabled, QPalette::Text);
  for (int I = 0; I < Profiles()->count(); ++I) {
    QListWidgetItem* Item = Profiles()->item(I);
    // The first digits of the old profile's UUID appear in its caption, which tells the two
    // profiles of one name apart.
    const bool Expired = Item->text().contains("11111111");
    SCOPED_TRACE(Item->text().toStdString());
    EXPECT_EQ(Item->data(TCertsProfilesView::cExpiredRole).toBool(), Expired);
    EXPECT_EQ(Item->foreground() == Greyed, Expired);
    EXPECT_TRUE(Item->flags() & Qt::ItemIsSelectable) << "still to be looked at or deleted";
    // Selecting the row fills the details, where an expired date carries the same mark. This also
    // shows that a greyed entry can still be selected.
    Profiles()->setCurrentRow(I);
    EXPECT_EQ(Edit("ExpiryDateEdit")->text(),
              Expired ? ShortDate(2024, 1, 1) + " (expired)" : ShortDate(2025, 3, 15));
  }
}

// One row of the delete test. The first so many names are installed, the selected index counts
// into them, and -1 afterwards means that no row is selected.
struct TDeleteCase {
  const char* Name;
  int Profiles;
  int Selected;
  // Yes given in advance, or Return pressed in the real box (No is its default).
  bool Yes;
  QStringList Remaining;
  int SelectedAfter;
  // The home has no Trash: the profile is deleted for good, and the user told so.
  bool NoTrash = false;
};

std::string UUIDOf(const QString& AName) {
  // Pads the name with zeros to the twelve characters of the last group: "alpha" gives
  // "0000000alpha". A name may therefore have at most twelve characters.
  return "5d1f2c3a-0000-4000-8000-" + std::string(12 - AName.size(), '0') + AName.toStdString();
}

TEST_F(CertsProfilesViewTest, DeleteAsksAndOnYesRemovesTheProfileAndSelectsANeighbour) {
  const QStringList Names{"alpha", "bravo", "charlie"};
  // After a deletion the row above is selected, or the new first row if the first went: 2 becomes
  // 1, 1 becomes 0 and 0 stays 0. Answering No leaves the selection alone.
  const TDeleteCase Cases[] = {
      {"first of three", 3, 0, true, {"bravo", "charlie"}, 0},
      {"last of three", 3, 2, true, {"alpha", "bravo"}, 1},
      {"middle of three", 3, 1, true, {"alpha", "charlie"}, 0},
      {"the only one", 1, 0, true, {}, -1},
      {"answered No", 3, 1, false, {"alpha", "bravo", "charlie"}, 1},
      {"no Trash", 2, 0, true, {"bravo"}, 0, true},
  };
  for (const TDeleteCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh home for each case, made before its window and profiles, so that neither files nor
    // Trash carry over from the case before.
    TTempHome CaseHome;
    View = std::make_unique<TCertsProfilesView>();
    std::vector<std::string> Files;
    for (int I = 0; I < Case.Profiles; ++I) {
      TProfileFixture Profile = Fixture(Names[I].toStdString());
      Profile.UUID = UUIDOf(Names[I]);
      Files.push_back(AddProfile(std::to_string(I) + ".mobileprovision", Profile));
    }
    const std::string Trash = CaseHome.Path() + "/.local/share/Trash";
    if (Case.NoTrash) {
      // Where the Trash would go there is a file: no Trash can be made.
      fs::remove_all(CaseHome.Path() + "/.local/share");
      Tavro::Test::WriteFile(CaseHome.Path() + "/.local/share", "not a folder");
    }
    ShowAndWait();
    Profiles()->setCurrentRow(Case.Selected);
    ASSERT_TRUE(MenuActionEnabled("ProfilesPopupMenu"));

    // Shared with the handler, so the string stays alive however late the handler runs.
    std::shared_ptr<QString> Asked = std::make_shared<QString>();
    if (Case.Yes) {
      // The answer given in advance serves the question. Without a Trash a notice follows it, and
      // that one opens as a real box, which the handler closes with Return.
      OV::TDialog::SetNextAnswer(OV::TModalResult::Yes);
      if (Case.NoTrash)
        Tavro::Test::WhenModal([](QWidget* AModal) { QTest::keyClick(AModal, Qt::Key_Return); });
    } else {
      Tavro::Test::WhenModal([Asked](QWidget* AModal) {
        auto* Box = qobject_cast<QMessageBox*>(AModal);
        ASSERT_NE(Box, nullptr);
        *Asked = Box->text();
        // Return presses the default button, so this answers No and at the same time proves that
        // No is the default.
        QTest::keyClick(Box, Qt::Key_Return);
      });
    }
    TriggerMenu("ProfilesPopupMenu");

    const QString Selected = Names[Case.Selected];
    const std::string Question = "Delete the profile \"" + Selected.toStdString() + "\" (" +
                                 UUIDOf(Selected) + ")? It goes to the Trash.";
    // Just the last request is kept. Without a Trash that is the notice after the deletion, which
    // has replaced the question.
    const auto Request = OV::TDialog::LastRequest();
    ASSERT_TRUE(Request.has_value());
    if (Case.NoTrash) {
      EXPECT_EQ(Request->Message, "There is no Trash here, so the profile \"" +
                                      Selected.toStdString() + "\" was deleted for good.");
      EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Information);
    } else {
      EXPECT_EQ(Request->Message, Question);
      EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Confirmation);
      EXPECT_EQ(Request->Buttons, (OV::TMsgDlgButtons{OV::TMsgDlgBtn::Yes, OV::TMsgDlgBtn::No}));
      EXPECT_EQ(Request->DefaultButton, OV::TMsgDlgBtn::No);
    }
    if (!Case.Yes) {
      EXPECT_EQ(Asked->toStdString(), Question);
    }
    // A deleted profile can be brought back from the Trash, unless there is none.
    const std::string Trashed =
        Trash + "/files/" + fs::path(Files[static_cast<size_t>(Case.Selected)]).filename().string();
    // The Trash keeps deleted files under their own names in its "files" folder. Each case has a
    // new home, so no earlier file can force another name.
    EXPECT_EQ(fs::exists(Trashed), Case.Yes && !Case.NoTrash) << Trashed;

    EXPECT_EQ(Texts(Profiles()), Case.Remaining);
    EXPECT_EQ(Profiles()->currentRow(), Case.SelectedAfter);
    // The list and the disk must agree: a profile that is gone from the list must have left its
    // folder, and one that stays must still have its file.
    for (int I = 0; I < Case.Profiles; ++I)
      EXPECT_EQ(fs::exists(Files[I]), Case.Remaining.contains(Names[I])) << Names[I].toStdString();
    if (Case.SelectedAfter < 0) {
      EXPECT_TRUE(DetailsEmpty());
      EXPECT_FALSE(ExportButton()->isEnabled());
      EXPECT_FALSE(MenuActionEnabled("ProfilesPopupMenu"));
    } else {
      EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example." + Case.Remaining[Case.SelectedAfter]);
    }

    // The next fetch finds the same profiles.
    Refresh();
    EXPECT_EQ(Texts(Profiles()), Case.Remaining);
    // The window must go before this case's home does, which happens at the end of the round.
    View.reset();
  }
}

TEST_F(CertsProfilesViewTest, ExportWritesTheDevicesInOrdinalOrderAndLeavesTheMemoAlone) {
  TProfileFixture Devices = Fixture("devices");
  // Ordinal order compares character codes, so capitals come before small letters: A3, B1, a2. A
  // sort that ignored case would put a2 before A3.
  Devices.Devices = {"B1", "a2", "A3"};
  AddProfile("devices.mobileprovision", Devices);
  ShowAndWait();
  ASSERT_TRUE(ExportButton()->isEnabled());

  const std::string Folder = Home.Path() + "/export";
  fs::create_directories(Folder);
  const std::string File = Folder + "/devices.txt";
  // The old file is longer than the new text, so any remainder of it would show if the file were
  // written over without being cut.
  Tavro::Test::WriteFile(File, "an older export that is longer than the new one\n");

  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::OK, File);
  QTest::mouseClick(ExportButton(), Qt::LeftButton);

  const auto Request = OV::TSaveDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Prompt, "Export");
  EXPECT_EQ(Request->AllowedFileTypes, std::vector<std::string>{"txt"});
  EXPECT_FALSE(Request->ExtensionHidden);
  // UTF-8 without a byte-order mark, every line ended by a line feed.
  EXPECT_EQ(Tavro::Test::ReadFile(File), "A3\nB1\na2\n");
  EXPECT_EQ(Memo("ProvisionedDevicesMemo")->toPlainText(), "B1\na2\nA3");
  // Replaced whole, with no temporary file left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()), 1);

  // Cancelling writes nothing.
  const std::string Other = Folder + "/other.txt";
  // A path comes along with the cancelled answer, which shows that the result decides and not the
  // presence of a file name.
  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::Cancel, Other);
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  EXPECT_FALSE(fs::exists(Other));
}

TEST_F(CertsProfilesViewTest, TheExportPanelIsTitledAndStartsAtHomeThenWhereTheLastExportWent) {
  // The remembered folder outlives the window, so an earlier export would otherwise decide where
  // this panel starts.
  TFolderMemory::Clear();
  AddProfile("devices.mobileprovision", Fixture("devices"));
  ShowAndWait();
  // Cancelled, so the panel's settings can be read without an export changing the remembered
  // folder.
  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  ASSERT_TRUE(OV::TSaveDialog::LastRequest());
  EXPECT_EQ(OV::TSaveDialog::LastRequest()->Title, "Export device IDs");
  EXPECT_EQ(OV::TSaveDialog::LastRequest()->Filter, "Text files (*.txt)|*.txt");
  EXPECT_EQ(OV::TSaveDialog::LastRequest()->Directory, Home.Path());
  const std::string Folder = Home.Path() + "/exports";
  fs::create_directories(Folder);
  // A completed export is what moves the starting folder. The cancelled panel after it is opened
  // just to read where it would start.
  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::OK, Folder + "/devices.txt");
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::Cancel);
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  EXPECT_EQ(OV::TSaveDialog::LastRequest()->Directory, Folder);

  // The real panel names the kind of file as the open panels do.
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  // With no answer prepared the real panel opens as a child of the window, and the click returns
  // while it is still open.
  auto* Panel = View->findChild<QFileDialog*>("SaveDialog");
  ASSERT_NE(Panel, nullptr);
  EXPECT_EQ(Panel->windowTitle(), "Export device IDs");
  EXPECT_EQ(Panel->nameFilters(), QStringList{"Text files (*.txt)"});
  EXPECT_EQ(Panel->defaultSuffix(), "txt");
  Panel->reject();
  // Rejecting the panel may leave its deletion queued for the event loop. Handling those events
  // here finishes it while the window still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CertsProfilesViewTest, AnExportThatCannotBeWrittenSaysSo) {
  AddProfile("devices.mobileprovision", Fixture("devices"));
  ShowAndWait();
  // The folder does not exist, so the file can't be created and the export has to fail.
  const std::string File = Home.Path() + "/no such folder/devices.txt";
  OV::TSaveDialog::SetNextAnswer(OV::TModalResult::OK, File);
  // Answers the error message in advance; otherwise its box would wait for a user and hold up the
  // test.
  OV::TDialog::SetNextAnswer(OV::TModalResult::OK);
  QTest::mouseClick(ExportButton(), Qt::LeftButton);
  EXPECT_FALSE(fs::exists(File));
  const auto Request = OV::TDialog::LastRequest();
  ASSERT_TRUE(Request.has_value());
  EXPECT_EQ(Request->Kind, OV::TMsgDlgType::Error);
  // Searching backwards from position 0 finds the text just at the very start, so this checks the
  // beginning of the message. What follows is the reason, which must name the file.
  EXPECT_EQ(Request->Message.rfind("The device IDs could not be exported:\n", 0), 0u)
      << Request->Message;
  EXPECT_NE(Request->Message.find("devices.txt"), std::string::npos);
}

TEST(CertsProfilesExportTest, DeviceIDsAreSortedOrdinallyOneLinePerID) {
  struct TCase {
    QStringList Lines;
    std::string Text;
  };
  // Text order, not number order: "10" comes before "9" because "1" does. The underscore lies
  // between capitals and small letters, duplicates are kept, and an empty list gives an empty text
  // without a line feed.
  const TCase Cases[] = {
      {{"B1", "a2", "A3"}, "A3\nB1\na2\n"},
      {{"b", "B", "10", "9", "_"}, "10\n9\nB\n_\nb\n"},
      {{"same", "same"}, "same\nsame\n"},
      {{}, ""},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(TCertsProfilesView::DeviceIDsText(Case.Lines), Case.Text)
        << Case.Lines.join(',').toStdString();
}

TEST_F(CertsProfilesViewTest, EveryShowingAndRefreshFetchesAnew) {
  AddIdentity("a.p12", "Alpha");
  AddProfile("a.mobileprovision", Fixture("alpha"));
  ShowAndWait();
  EXPECT_EQ(Texts(Profiles()), QStringList{"alpha"});

  AddIdentity("b.p12", "Bravo");
  AddProfile("b.mobileprovision", Fixture("bravo"));
  Refresh();
  EXPECT_EQ(Certs()->count(), 2);
  EXPECT_EQ(Texts(Profiles()), (QStringList{"alpha", "bravo"}));

  // Closing hides the window but keeps the object, so showing it again uses the same lists. They
  // must be filled anew, or the profile removed below would still be there.
  QTest::mouseClick(Child<QPushButton>("CloseButton"), Qt::LeftButton);
  EXPECT_FALSE(View->isVisible());
  fs::remove(Tavro::Test::XcodeProfilesFolder(Home.Path()) + "/a.mobileprovision");
  ShowAndWait();
  EXPECT_EQ(Texts(Profiles()), QStringList{"bravo"});
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.bravo");
}

TEST_F(CertsProfilesViewTest, ARefreshDuringAFetchEndsWithTheNewestListsEachEntryOnce) {
  AddIdentity("a.p12", "Alpha");
  AddIdentity("b.p12", "Bravo");
  for (const char* Name : {"alpha", "bravo", "charlie"})
    AddProfile(std::string(Name) + ".mobileprovision", Fixture(Name));
  // The first fetch is still decoding when Refresh comes: its result needs the event loop.
  View->show();
  ASSERT_TRUE(View->IsFetchingProfiles());
  // Added after the first fetch has begun, so its appearance in the final list shows that the
  // refresh looked at the folder again.
  AddProfile("delta.mobileprovision", Fixture("delta"));
  QTest::mouseClick(Child<QPushButton>("RefreshButton"), Qt::LeftButton);
  // The refresh empties both lists at once, before any result arrives. Results of the two fetches
  // must not add up, or entries would turn up twice below.
  EXPECT_EQ(Certs()->count(), 0);
  EXPECT_EQ(Profiles()->count(), 0);
  ASSERT_TRUE(ProcessEventsUntil([this] { return Loaded(); }));

  EXPECT_EQ(Texts(Profiles()), (QStringList{"alpha", "bravo", "charlie", "delta"}));
  EXPECT_EQ(Certs()->count(), 2);
  EXPECT_EQ(Profiles()->currentRow(), 0);
  EXPECT_EQ(Edit("BundleIDEdit")->text(), "com.example.alpha");
}

TEST_F(CertsProfilesViewTest, AWindowClosedOrDestroyedDuringAFetchIsSafe) {
  AddIdentity("a.p12", "Alpha");
  for (const char* Name : {"alpha", "bravo"})
    AddProfile(std::string(Name) + ".mobileprovision", Fixture(Name));

  // Closed: the results still arrive in the hidden window.
  View->show();
  // The window is closed but not destroyed, so it can still take in the results while hidden.
  View->close();
  EXPECT_FALSE(View->isVisible());
  ASSERT_TRUE(ProcessEventsUntil([this] { return Loaded(); }));
  EXPECT_EQ(Texts(Profiles()), (QStringList{"alpha", "bravo"}));
  EXPECT_EQ(Certs()->count(), 1);

  // Destroyed: the fetches it started end without it, and a new window works as before.
  AddProfile("charlie.mobileprovision", Fixture("charlie"));
  View = std::make_unique<TCertsProfilesView>();
  View->show();
  ASSERT_TRUE(View->IsFetchingProfiles());
  // Destroyed without running the event loop in between, so the fetch just started can't have
  // delivered its result yet.
  View.reset();
  View = std::make_unique<TCertsProfilesView>();
  ShowAndWait();
  EXPECT_EQ(Texts(Profiles()), (QStringList{"alpha", "bravo", "charlie"}));
  EXPECT_EQ(Certs()->count(), 1);
}

TEST_F(CertsProfilesViewTest, WindowScreenshotWithASelectedProfile) {
  AddIdentity("dev.p12", "Apple Development: Example Developer (ABCDE12345)");
  AddIdentity("dist.p12", "Apple Distribution: Example Team (ABCDE12345)");
  AddIdentity("devid.p12", "Developer ID Application: Example Team (ABCDE12345)");
  TProfileFixture Vision = Fixture("Example App Development");
  Vision.BundleID = "com.example.app";
  Vision.Platforms = {"iOS", "visionOS"};
  Vision.CertificateNames = {"Apple Development: Example Developer (ABCDE12345)"};
  Vision.Devices = {"00008110-000A1B2C3D4E5F60", "00008030-001122334455667E",
                    "00008120-0123456789ABCDEF"};
  AddProfile("2f0c1e7a.mobileprovision", Vision);
  TProfileFixture Store = Fixture("Example App Store", TFixtureKind::AppStore);
  Store.BundleID = "com.example.app";
  AddProfile("8d3b9a41.mobileprovision", Store);
  TProfileFixture AdHoc = Fixture("Example Ad Hoc", TFixtureKind::AdHoc);
  AdHoc.BundleID = "com.example.*";
  AddProfile("c5e27f10.mobileprovision", AdHoc);
  ShowAndWait();
  // The row is looked up by caption, as the list is sorted by name and the ad hoc profile comes
  // first. The check below makes sure that the wanted details are in the picture.
  Profiles()->setCurrentRow(Texts(Profiles()).indexOf("Example App Development"));
  ASSERT_EQ(Edit("ProfilePlatformEdit")->text(), "iOS, visionOS");
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(View.get(), "certsprofiles"));
}

/*
 * Checks the table behind the file dialogs from two sides: the rows themselves, through titles,
 * filters and extensions looked up by kind, and what Apply copies from a row into an open, a modal
 * open or a save dialog. A hand-written list of kinds is held against the table, so that a kind
 * without a row or with two rows shows. The tests share nothing but that list and can run in any
 * order.
 */
#include "Tavro.FileDialogs.h"

#include "OV.DialogService.h"
#include "OV.OpenDialog.h"

#include <QString>

#include <gtest/gtest.h>
#include <set>

using namespace Tavro;

namespace {

using TKind = TFileDialogKind;

// Kept by hand beside the table: a new kind needs an entry here as well, since the table's size is
// compared with this list's.
const std::vector<TKind> cAllKinds = {TKind::Application,      TKind::PAServer,
                                      TKind::InstallerPackage, TKind::NotarizeTarget,
                                      TKind::TargetFolder,     TKind::DeviceIDsExport};

} // namespace

TEST(FileDialogsTest, EveryKindHasOneRowWithATitle) {
  std::set<TKind> Seen;
  // insert answers false in second when the kind is already in the set, so a repeated row fails
  // here and is not just swallowed by the set.
  for (const TFileDialogKindInfo& Row : TFileDialogs::cKinds)
    EXPECT_TRUE(Seen.insert(Row.Kind).second) << "one row per kind";
  EXPECT_EQ(Seen.size(), cAllKinds.size());
  std::set<std::string> Titles;
  for (const TKind Kind : cAllKinds) {
    EXPECT_FALSE(TFileDialogs::Title(Kind).empty());
    EXPECT_TRUE(Titles.insert(TFileDialogs::Title(Kind)).second)
        << "two kinds of one title: " << TFileDialogs::Title(Kind);
  }
}

// One form for every filter: a caption that shows its patterns, then the patterns; the
// extensions in lower case only, since matching ignores case.
TEST(FileDialogsTest, FiltersNameTheirPatternsInOneForm) {
  // The caption separates its patterns by blanks and the pattern part by semicolons. A kind
  // without extensions has an empty filter, not a caption with nothing behind it.
  const std::vector<std::pair<TKind, std::string>> cCases = {
      {TKind::Application, "Applications (*.app)|*.app"},
      {TKind::PAServer, "Applications (*.app)|*.app"},
      {TKind::InstallerPackage, "Installer files (*.pkg)|*.pkg"},
      {TKind::NotarizeTarget,
       "Apps, disk images and packages (*.app *.dmg *.pkg)|*.app;*.dmg;*.pkg"},
      {TKind::TargetFolder, ""},
      {TKind::DeviceIDsExport, "Text files (*.txt)|*.txt"},
  };
  for (const auto& [Kind, Filter] : cCases) {
    EXPECT_EQ(TFileDialogs::Filter(Kind), Filter);
    for (const std::string& Extension : TFileDialogs::Info(Kind).Extensions)
      EXPECT_EQ(QString::fromStdString(Extension).toLower().toStdString(), Extension);
  }
}

TEST(FileDialogsTest, AnExtensionIsRecognisedInAnyLetterCase) {
  struct TCase {
    TKind Kind;
    std::string Path;
    bool Expected;
  };
  // Only the end of the path counts: X.app.zip is no application, and a file named app without the
  // dot is none either. A slash at the end, as folder paths may carry, does not hide the
  // extension.
  for (const TCase& Case : {
           TCase{TKind::Application, "/a/X.app", true},
           TCase{TKind::Application, "/a/X.APP", true},
           TCase{TKind::Application, "/a/X.App/", true},
           TCase{TKind::Application, "/a/X.app.zip", false},
           TCase{TKind::Application, "/a/app", false},
           TCase{TKind::Application, "", false},
           TCase{TKind::NotarizeTarget, "/a/Disk.DMG", true},
           TCase{TKind::NotarizeTarget, "/a/Installer.Pkg", true},
           TCase{TKind::NotarizeTarget, "/a/Notes.txt", false},
           TCase{TKind::InstallerPackage, "/a/X.app", false},
           // A folder of any name is a target folder.
           TCase{TKind::TargetFolder, "/a/out", true},
       }) {
    EXPECT_EQ(TFileDialogs::HasExtensionOf(Case.Kind, Case.Path), Case.Expected) << Case.Path;
  }
}

// The three dialog classes are set up from the same row.
TEST(FileDialogsTest, ApplySetsUpEachDialogFromItsRow) {
  OV::TOpenDialog Open;
  TFileDialogs::Apply(TKind::Application, Open);
  EXPECT_EQ(Open.Title, "Select application");
  EXPECT_EQ(Open.Filter, "Applications (*.app)|*.app");
  EXPECT_EQ(Open.AllowedFileTypes, std::vector<std::string>{"app"});
  EXPECT_FALSE(Open.CanChooseFiles);
  EXPECT_TRUE(Open.CanChooseDirectories);
  EXPECT_EQ(Open.Prompt, "");

  // The same object set up again for another kind keeps nothing of the first.
  TFileDialogs::Apply(TKind::TargetFolder, Open);
  // Open still carries the application's values here, so a field that Apply left untouched for a
  // kind without extensions would show up as a leftover filter or file type.
  EXPECT_EQ(Open.Title, "Select target folder");
  EXPECT_EQ(Open.Filter, "");
  EXPECT_TRUE(Open.AllowedFileTypes.empty());
  EXPECT_FALSE(Open.CanChooseFiles);
  EXPECT_TRUE(Open.CanChooseDirectories);

  // An installer package is a file, so both choices turn round from the folder kinds applied
  // before.
  TFileDialogs::Apply(TKind::InstallerPackage, Open);
  EXPECT_TRUE(Open.CanChooseFiles);
  EXPECT_FALSE(Open.CanChooseDirectories);

  OV::TFileOpenDialog Modal;
  TFileDialogs::Apply(TKind::PAServer, Modal);
  EXPECT_EQ(Modal.Title, "Select PAServer installation");
  EXPECT_EQ(Modal.Filter, "Applications (*.app)|*.app");
  // The modal dialog takes its extension as one default without the dot, where the other two take
  // a list.
  EXPECT_EQ(Modal.DefaultExt, "app");

  OV::TSaveDialog Save;
  TFileDialogs::Apply(TKind::DeviceIDsExport, Save);
  EXPECT_EQ(Save.Title, "Export device IDs");
  EXPECT_EQ(Save.Prompt, "Export");
  EXPECT_EQ(Save.Filter, "Text files (*.txt)|*.txt");
  EXPECT_EQ(Save.AllowedFileTypes, std::vector<std::string>{"txt"});
}

/*
 * Turns a kind of file request into dialog settings, all read from one constant table. Info finds
 * the row for a kind, and the title, filter, extension check and the three Apply overloads build
 * on that row. Captions are stored as source texts and translated at each call, so a dialog set up
 * later follows the language then in use. Nothing here shows a dialog or keeps state between
 * calls.
 */
#include "Tavro.FileDialogs.h"

#include "OV.DialogService.h"
#include "OV.OpenDialog.h"
#include "OV.SysUtils.h"
#include "Tavro.Consts.Text.h"
#include "Tolka.Types.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace Tavro {

// Rows are found by their Kind, so their order is free, but a kind missing here makes Info throw.
const std::vector<TFileDialogKindInfo> TFileDialogs::cKinds = {
    {TFileDialogKind::Application, SSelectApplication, SApplications, {"app"}, nullptr},
    {TFileDialogKind::PAServer, SSelectPAServer, SApplications, {"app"}, nullptr},
    {TFileDialogKind::InstallerPackage, SSelectPackage, SInstallerFiles, {"pkg"}, nullptr},
    {TFileDialogKind::NotarizeTarget,
     SSelectNotarizeTarget,
     SNotarizeTargets,
     {"app", "dmg", "pkg"},
     nullptr},
    {TFileDialogKind::TargetFolder, SSelectTargetFolder, nullptr, {}, nullptr},
    {TFileDialogKind::DeviceIDsExport, SExportDeviceIDs, STextFiles, {"txt"}, SExport},
};

namespace {

constexpr const char* cBundleExtension = "app";

// A null text gives an empty string, so rows without a prompt can be passed straight in.
std::string Tx(const char* AText) {
  return AText ? Tolka::Instance().Tx(AText) : std::string();
}

// With ';' the extensions app, dmg and pkg become "*.app;*.dmg;*.pkg"; an empty list gives an
// empty text.
std::string Patterns(const std::vector<std::string>& AExtensions, char ASeparator) {
  std::string Text;
  for (const std::string& Extension : AExtensions)
    Text += (Text.empty() ? "" : std::string(1, ASeparator)) + "*." + Extension;
  return Text;
}

} // namespace

const TFileDialogKindInfo& TFileDialogs::Info(TFileDialogKind AKind) {
  const auto Row = std::find_if(cKinds.begin(), cKinds.end(),
                                [AKind](const TFileDialogKindInfo& A) { return A.Kind == AKind; });
  if (Row == cKinds.end())
    throw std::logic_error("A file dialog kind without its row in the table");
  return *Row;
}

std::string TFileDialogs::Title(TFileDialogKind AKind) {
  return Tx(Info(AKind).Title);
}

std::string TFileDialogs::Filter(TFileDialogKind AKind) {
  const TFileDialogKindInfo& Row = Info(AKind);
  if (!Row.FilterCaption || Row.Extensions.empty())
    return {};
  // The part before the bar is what the user reads, with patterns parted by spaces; the part after
  // it is the pattern list, parted by semicolons.
  return Tx(Row.FilterCaption) + " (" + Patterns(Row.Extensions, ' ') + ")|" +
         Patterns(Row.Extensions, ';');
}

bool TFileDialogs::HasExtensionOf(TFileDialogKind AKind, const std::string& APath) {
  const std::vector<std::string>& Extensions = Info(AKind).Extensions;
  if (Extensions.empty())
    return true;
  std::string Name = APath;
  // A folder chosen with its trailing slash is still that folder.
  while (Name.size() > 1 && Name.back() == '/')
    Name.pop_back();
  // The extension keeps its dot, hence the "." added below: "/Apps/X.APP/" is cut to "/Apps/X.APP"
  // and gives ".APP". With the slash left on, the file name would be empty and so would the
  // extension.
  const std::string Extension = std::filesystem::path(Name).extension().string();
  return std::any_of(Extensions.begin(), Extensions.end(), [&Extension](const std::string& A) {
    return OV::SameText(Extension, "." + A);
  });
}

void TFileDialogs::Apply(TFileDialogKind AKind, OV::TOpenDialog& ADialog) {
  const TFileDialogKindInfo& Row = Info(AKind);
  ADialog.Title = Title(AKind);
  ADialog.Prompt = Tx(Row.Prompt);
  ADialog.Filter = Filter(AKind);
  ADialog.AllowedFileTypes = Row.Extensions;
  // An app bundle is a folder chosen as a whole; the target folder is one too.
  const auto IsBundle = [](const std::string& A) { return A == cBundleExtension; };
  // all_of is true for an empty list, so the target folder refuses files just as a kind with only
  // "app" does. NotarizeTarget mixes "app" with "dmg" and "pkg" and so allows both files and
  // directories.
  ADialog.CanChooseFiles = !std::all_of(Row.Extensions.begin(), Row.Extensions.end(), IsBundle);
  ADialog.CanChooseDirectories =
      Row.Extensions.empty() || std::any_of(Row.Extensions.begin(), Row.Extensions.end(), IsBundle);
}

void TFileDialogs::Apply(TFileDialogKind AKind, OV::TFileOpenDialog& ADialog) {
  const TFileDialogKindInfo& Row = Info(AKind);
  ADialog.Title = Title(AKind);
  ADialog.Filter = Filter(AKind);
  // The first extension in the row is the default one, so the order within a row matters here.
  ADialog.DefaultExt = Row.Extensions.empty() ? std::string() : Row.Extensions.front();
}

void TFileDialogs::Apply(TFileDialogKind AKind, OV::TSaveDialog& ADialog) {
  const TFileDialogKindInfo& Row = Info(AKind);
  ADialog.Title = Title(AKind);
  ADialog.Prompt = Tx(Row.Prompt);
  ADialog.Filter = Filter(AKind);
  ADialog.AllowedFileTypes = Row.Extensions;
}

} // namespace Tavro

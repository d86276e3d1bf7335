#pragma once

#include <string>
#include <vector>

namespace OV {
class TFileOpenDialog;
class TOpenDialog;
class TSaveDialog;
} // namespace OV

namespace Tavro {

// What a file dialog asks the user for. Every window that asks for the same thing asks in the
// same words, with the same filter.
enum class TFileDialogKind {
  Application,
  PAServer,
  InstallerPackage,
  NotarizeTarget,
  TargetFolder,
  DeviceIDsExport,
};

// One row of the table: source texts, translated when a dialog is set up.
struct TFileDialogKindInfo {
  TFileDialogKind Kind;
  const char* Title;
  // The caption of the filter, its patterns added in parentheses; nullptr for a folder.
  const char* FilterCaption;
  // Without the dot, in lower case; the user's files may carry them in any case.
  std::vector<std::string> Extensions;
  // The caption of the button that accepts; nullptr keeps the dialog's own.
  const char* Prompt;
};

// The dialogs of the desktop tools, from one table.
class TFileDialogs {
public:
  static const std::vector<TFileDialogKindInfo> cKinds;

  static const TFileDialogKindInfo& Info(TFileDialogKind AKind);
  // In the user's language.
  static std::string Title(TFileDialogKind AKind);
  // "Applications (*.app)|*.app": the caption in the user's language, then the patterns; empty
  // for a folder.
  static std::string Filter(TFileDialogKind AKind);
  // Whether APath carries one of the kind's extensions, in any letter case (an app bundle named
  // X.APP is one on the Mac's disks); a kind without extensions takes any path.
  static bool HasExtensionOf(TFileDialogKind AKind, const std::string& APath);

  // Sets up a dialog for AKind; where it starts is left to the caller.
  static void Apply(TFileDialogKind AKind, OV::TOpenDialog& ADialog);
  static void Apply(TFileDialogKind AKind, OV::TFileOpenDialog& ADialog);
  static void Apply(TFileDialogKind AKind, OV::TSaveDialog& ADialog);
};

} // namespace Tavro

#pragma once

#include "OV.DialogService.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace OV {

// What an open panel is asked to show.
struct TOpenDialogRequest {
  // The caption of the button that accepts the choice; empty keeps the panel's own.
  std::string Prompt;
  // What the panel asks for, as its title; empty shows the prompt there.
  std::string Title;
  bool CanChooseFiles = true;
  bool CanChooseDirectories = false;
  // Extensions without the dot that a chosen item must carry; empty takes any.
  std::vector<std::string> AllowedFileTypes;
  // "Description|pattern;pattern" pairs, as the file filters of the desktop tools are written.
  std::string Filter;
  // The folder the panel starts in; empty leaves it to the panel.
  std::string Directory;
};

// OK with the chosen path, or Cancel with an empty one.
using TOpenDialogProc = std::function<void(TModalResult AResult, const std::string& AFileName)>;

// A panel in which the user picks an existing file or folder. It is shown as a sheet: modal to
// its window only, so the rest of the application stays usable; the procedure runs once it has
// closed. Folders whose extension is one of AllowedFileTypes (app bundles) are chosen as a whole,
// as a file would be, instead of being opened.
class TOpenDialog {
public:
  std::string Prompt;
  std::string Title;
  bool CanChooseFiles = true;
  bool CanChooseDirectories = false;
  std::vector<std::string> AllowedFileTypes;
  std::string Filter;
  std::string Directory;

  void ShowSheet(QWidget* AWindow, const TOpenDialogProc& AProc) const;

  // Answers the next panel with AResult and AFileName instead of showing it (the procedure then
  // runs before ShowSheet returns), so that callers can be driven without a display. One answer
  // serves one panel.
  static void SetNextAnswer(TModalResult AResult, const std::string& AFileName = "");
  // The last panel asked for, shown or answered in advance.
  static std::optional<TOpenDialogRequest> LastRequest();
  static void ClearLastRequest();
};

namespace Platform {
// Shows the panel modal to AWindow and returns at once; AProc runs when it closes.
void ShowOpenDialog(QWidget* AWindow, const TOpenDialogRequest& ARequest,
                    const TOpenDialogProc& AProc);
} // namespace Platform

} // namespace OV

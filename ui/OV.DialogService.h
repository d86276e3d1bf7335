#pragma once

#include <QtContainerFwd>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QString;
class QWidget;

namespace OV {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };
enum class TMsgDlgBtn { Yes, No, OK, Cancel };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;
// Action0 and Action1: the first and second of a request's Actions.
enum class TModalResult { None, OK, Cancel, Yes, No, Action0, Action1 };
using TInputCloseDialogProc = std::function<void(TModalResult)>;

// What a message box is asked to show.
struct TDialogRequest {
  std::string Message;
  TMsgDlgType Kind = TMsgDlgType::Information;
  TMsgDlgButtons Buttons;
  TMsgDlgBtn DefaultButton = TMsgDlgBtn::OK;
  // Captions of buttons that do something before the box closes ("Show in Folder"), shown
  // before the others; at most two.
  std::vector<std::string> Actions{};
};

// Message and confirmation boxes. Every box is modal; its procedure runs once it has closed.
class TDialog {
public:
  // The default button of Confirm, indexed by its Boolean: false Yes, true No.
  static constexpr std::array<TMsgDlgBtn, 2> cDefaultButtons{TMsgDlgBtn::Yes, TMsgDlgBtn::No};

  // A box of AKind with the single, default button OK.
  static void General(const std::string& AMessage, TMsgDlgType AKind,
                      const TInputCloseDialogProc& AProc = {});
  static void Information(const std::string& AMessage, const TInputCloseDialogProc& AProc = {});
  static void Warning(const std::string& AMessage, const TInputCloseDialogProc& AProc = {});
  // A box of AKind with AActions (at most two captions) and OK, OK being the default; AProc
  // receives Action0 or Action1 for an action, OK otherwise.
  static void WithActions(const std::string& AMessage, TMsgDlgType AKind,
                          const std::vector<std::string>& AActions,
                          const TInputCloseDialogProc& AProc);
  // Yes and No; ADefaultNo picks the default button through cDefaultButtons.
  static void Confirm(const std::string& AMessage, bool ADefaultNo,
                      const TInputCloseDialogProc& AProc);

  // Answers the next box with AResult instead of showing it, so that callers can be driven
  // without a display. One answer serves one box.
  static void SetNextAnswer(TModalResult AResult);
  // The last box asked for, shown or answered in advance.
  static std::optional<TDialogRequest> LastRequest();
  static void ClearLastRequest();

private:
  static TModalResult Show(const TDialogRequest& ARequest);
};

// What a save panel is asked to show.
struct TSaveDialogRequest {
  // The caption of the button that accepts the name.
  std::string Prompt;
  // The panel's title; empty keeps the panel's own.
  std::string Title;
  // The folder the panel starts in; empty leaves it to the panel.
  std::string Directory;
  // Extensions without the dot; the first is added to a name typed without one.
  std::vector<std::string> AllowedFileTypes;
  bool ExtensionHidden = false;
  // "Description (*.a)|*.a" pairs; empty offers the allowed types without a description.
  std::string Filter{};
};

// OK with the chosen file, or Cancel with an empty name.
using TSaveDialogProc = std::function<void(TModalResult AResult, const std::string& AFileName)>;

// A panel in which the user names a file to be written. It is shown as a sheet: modal to its
// window only, so the rest of the application stays usable; the procedure runs once it closed.
class TSaveDialog {
public:
  std::string Prompt;
  std::string Title;
  std::string Directory;
  std::vector<std::string> AllowedFileTypes;
  bool ExtensionHidden = false;
  std::string Filter;

  void ShowSheet(QWidget* AWindow, const TSaveDialogProc& AProc) const;

  // Answers the next panel with AResult and AFileName instead of showing it (the procedure then
  // runs before ShowSheet returns), so that callers can be driven without a display. One answer
  // serves one panel.
  static void SetNextAnswer(TModalResult AResult, const std::string& AFileName = "");
  // The last panel asked for, shown or answered in advance.
  static std::optional<TSaveDialogRequest> LastRequest();
  static void ClearLastRequest();
};

// What an open dialog is asked to show.
struct TFileOpenDialogRequest {
  std::string Title;
  // Pairs of caption and patterns, "Applications|*.app".
  std::string Filter;
  // Added to a name chosen without an extension.
  std::string DefaultExt;
  // The folder the dialog starts in; empty leaves it to the dialog.
  std::string Directory;
};

// A modal dialog in which the user picks an existing file. An app bundle is a folder outside the
// Mac, so a filter that names only "*.app" picks folders of that name.
class TFileOpenDialog {
public:
  std::string Title;
  std::string Filter;
  std::string DefaultExt;
  std::string Directory;
  // The chosen file after Execute answered true.
  std::string FileName;

  // True when a file was chosen.
  bool Execute(QWidget* AParent = nullptr);

  // Answers the next dialog with AResult and AFileName instead of showing it, so that callers can
  // be driven without a display. One answer serves one dialog.
  static void SetNextAnswer(TModalResult AResult, const std::string& AFileName = "");
  // The last dialog asked for, shown or answered in advance.
  static std::optional<TFileOpenDialogRequest> LastRequest();
  static void ClearLastRequest();
};

namespace Platform {
// The label of a file filter: ADescription followed by APatterns ("*.a;*.b") in parentheses,
// unless the description ends with them already.
QString FilterLabel(const QString& ADescription, const QString& APatterns);
// "Description|*.a;*.b|Other|*.c" as the name filters of a file dialog, and its patterns alone.
QStringList NameFilters(const std::string& AFilter);
QStringList FilterPatterns(const std::string& AFilter);
// Shows the box modally and answers the button that closed it.
TModalResult ShowMessageDialog(const TDialogRequest& ARequest);
// Shows the panel modal to AWindow and returns at once; AProc runs when it closes.
void ShowSaveDialog(QWidget* AWindow, const TSaveDialogRequest& ARequest,
                    const TSaveDialogProc& AProc);
// Shows the dialog modally; true with AFileName when a file was chosen.
bool ShowFileOpenDialog(QWidget* AParent, const TFileOpenDialogRequest& ARequest,
                        std::string& AFileName);
} // namespace Platform

} // namespace OV

#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OV {

enum class TMsgDlgType { Warning, Error, Information, Confirmation, Custom };
enum class TMsgDlgBtn { Yes, No, OK, Cancel };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;
enum class TModalResult { None, OK, Cancel, Yes, No };
using TInputCloseDialogProc = std::function<void(TModalResult)>;

// What a message box is asked to show.
struct TDialogRequest {
  std::string Message;
  TMsgDlgType Kind = TMsgDlgType::Information;
  TMsgDlgButtons Buttons;
  TMsgDlgBtn DefaultButton = TMsgDlgBtn::OK;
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

namespace Platform {
// Shows the box modally and answers the button that closed it.
TModalResult ShowMessageDialog(const TDialogRequest& ARequest);
} // namespace Platform

} // namespace OV

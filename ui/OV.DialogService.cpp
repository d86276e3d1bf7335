#include "OV.DialogService.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace OV {

namespace {

struct TSaveAnswer {
  TModalResult Result = TModalResult::Cancel;
  std::string FileName;
};

struct TDialogSeam {
  std::mutex Lock;
  std::optional<TModalResult> NextAnswer;
  std::optional<TDialogRequest> LastRequest;
  std::optional<TSaveAnswer> NextSaveAnswer;
  std::optional<TSaveDialogRequest> LastSaveRequest;
  std::optional<TSaveAnswer> NextOpenAnswer;
  std::optional<TFileOpenDialogRequest> LastOpenRequest;
};

TDialogSeam& Seam() {
  static TDialogSeam Instance;
  return Instance;
}

std::optional<TModalResult> TakeNextAnswer(const TDialogRequest& ARequest) {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.LastRequest = ARequest;
  return std::exchange(S.NextAnswer, std::nullopt);
}

void Deliver(const TInputCloseDialogProc& AProc, TModalResult AResult) {
  if (AProc)
    AProc(AResult);
}

} // namespace

TModalResult TDialog::Show(const TDialogRequest& ARequest) {
  if (const auto Answer = TakeNextAnswer(ARequest))
    return *Answer;
  return Platform::ShowMessageDialog(ARequest);
}

void TDialog::General(const std::string& AMessage, TMsgDlgType AKind,
                      const TInputCloseDialogProc& AProc) {
  Deliver(AProc, Show({AMessage, AKind, {TMsgDlgBtn::OK}, TMsgDlgBtn::OK}));
}

void TDialog::WithActions(const std::string& AMessage, TMsgDlgType AKind,
                          const std::vector<std::string>& AActions,
                          const TInputCloseDialogProc& AProc) {
  TDialogRequest Request{AMessage, AKind, {TMsgDlgBtn::OK}, TMsgDlgBtn::OK};
  Request.Actions.assign(AActions.begin(), AActions.begin() + std::min<size_t>(AActions.size(), 2));
  Deliver(AProc, Show(Request));
}

void TDialog::Information(const std::string& AMessage, const TInputCloseDialogProc& AProc) {
  General(AMessage, TMsgDlgType::Information, AProc);
}

void TDialog::Warning(const std::string& AMessage, const TInputCloseDialogProc& AProc) {
  General(AMessage, TMsgDlgType::Warning, AProc);
}

void TDialog::Confirm(const std::string& AMessage, bool ADefaultNo,
                      const TInputCloseDialogProc& AProc) {
  Deliver(AProc, Show({AMessage,
                       TMsgDlgType::Confirmation,
                       {TMsgDlgBtn::Yes, TMsgDlgBtn::No},
                       cDefaultButtons[ADefaultNo ? 1 : 0]}));
}

void TDialog::SetNextAnswer(TModalResult AResult) {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.NextAnswer = AResult;
}

std::optional<TDialogRequest> TDialog::LastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  return S.LastRequest;
}

void TDialog::ClearLastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.LastRequest.reset();
  S.NextAnswer.reset();
}

void TSaveDialog::ShowSheet(QWidget* AWindow, const TSaveDialogProc& AProc) const {
  const TSaveDialogRequest Request{Prompt,           Title,           Directory,
                                   AllowedFileTypes, ExtensionHidden, Filter};
  std::optional<TSaveAnswer> Answer;
  {
    auto& S = Seam();
    std::lock_guard Guard(S.Lock);
    S.LastSaveRequest = Request;
    Answer = std::exchange(S.NextSaveAnswer, std::nullopt);
  }
  if (!Answer) {
    Platform::ShowSaveDialog(AWindow, Request, AProc);
    return;
  }
  if (AProc)
    AProc(Answer->Result, Answer->Result == TModalResult::OK ? Answer->FileName : std::string());
}

void TSaveDialog::SetNextAnswer(TModalResult AResult, const std::string& AFileName) {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.NextSaveAnswer = TSaveAnswer{AResult, AFileName};
}

std::optional<TSaveDialogRequest> TSaveDialog::LastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  return S.LastSaveRequest;
}

void TSaveDialog::ClearLastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.LastSaveRequest.reset();
  S.NextSaveAnswer.reset();
}

bool TFileOpenDialog::Execute(QWidget* AParent) {
  const TFileOpenDialogRequest Request{Title, Filter, DefaultExt, Directory};
  std::optional<TSaveAnswer> Answer;
  {
    auto& S = Seam();
    std::lock_guard Guard(S.Lock);
    S.LastOpenRequest = Request;
    Answer = std::exchange(S.NextOpenAnswer, std::nullopt);
  }
  std::string Chosen;
  const bool OK = Answer ? Answer->Result == TModalResult::OK
                         : Platform::ShowFileOpenDialog(AParent, Request, Chosen);
  if (!OK)
    return false;
  FileName = Answer ? Answer->FileName : Chosen;
  return true;
}

void TFileOpenDialog::SetNextAnswer(TModalResult AResult, const std::string& AFileName) {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.NextOpenAnswer = TSaveAnswer{AResult, AFileName};
}

std::optional<TFileOpenDialogRequest> TFileOpenDialog::LastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  return S.LastOpenRequest;
}

void TFileOpenDialog::ClearLastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.LastOpenRequest.reset();
  S.NextOpenAnswer.reset();
}

} // namespace OV

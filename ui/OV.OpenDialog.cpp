#include "OV.OpenDialog.h"

#include <mutex>
#include <utility>

namespace OV {

namespace {

struct TOpenAnswer {
  TModalResult Result = TModalResult::Cancel;
  std::string FileName;
};

struct TOpenSeam {
  std::mutex Lock;
  std::optional<TOpenAnswer> NextAnswer;
  std::optional<TOpenDialogRequest> LastRequest;
};

TOpenSeam& Seam() {
  static TOpenSeam Instance;
  return Instance;
}

} // namespace

void TOpenDialog::ShowSheet(QWidget* AWindow, const TOpenDialogProc& AProc) const {
  const TOpenDialogRequest Request{Prompt,           Title,  CanChooseFiles, CanChooseDirectories,
                                   AllowedFileTypes, Filter, Directory};
  std::optional<TOpenAnswer> Answer;
  {
    auto& S = Seam();
    std::lock_guard Guard(S.Lock);
    S.LastRequest = Request;
    Answer = std::exchange(S.NextAnswer, std::nullopt);
  }
  if (!Answer) {
    Platform::ShowOpenDialog(AWindow, Request, AProc);
    return;
  }
  if (AProc)
    AProc(Answer->Result, Answer->Result == TModalResult::OK ? Answer->FileName : std::string());
}

void TOpenDialog::SetNextAnswer(TModalResult AResult, const std::string& AFileName) {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.NextAnswer = TOpenAnswer{AResult, AFileName};
}

std::optional<TOpenDialogRequest> TOpenDialog::LastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  return S.LastRequest;
}

void TOpenDialog::ClearLastRequest() {
  auto& S = Seam();
  std::lock_guard Guard(S.Lock);
  S.LastRequest.reset();
  S.NextAnswer.reset();
}

} // namespace OV

#pragma once

#include "OV.DialogService.h"
#include "OV.OpenDialog.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.View.NotarizeSection.h"

#include <QWidget>
#include <array>
#include <memory>
#include <string>

namespace Ui {
class TNotarizeView;
}

namespace Tavro {

class TNotarizeSection;
class TTavroConfig;

// Signs, notarizes and optionally staples a macOS app, installer package or disk image with a
// Developer ID Application identity. The job runs in the background; its log lines show in the
// status line and its outcome in a message box. Created on first use and hidden when closed.
class TNotarizeView : public QWidget {
  Q_OBJECT

public:
  // Indexed by success.
  static constexpr std::array<const char*, 2> cSucceedCaptions{SOutcomeCaptionFailed,
                                                               SOutcomeCaptionSucceeded};
  static constexpr std::array<OV::TMsgDlgType, 2> cMsgTypes{OV::TMsgDlgType::Warning,
                                                            OV::TMsgDlgType::Information};

  explicit TNotarizeView(QWidget* AOwner = nullptr);
  ~TNotarizeView() override;

  bool IsExecuting() const;
  // Identities or providers are still being fetched.
  bool IsFetching() const;
  // What the box that ends a run says: the outcome, and for a failure the tool's reason (the box
  // itself offers the messages window).
  static std::string OutcomeText(const TNotarizeSection::TJobOutcome& AOutcome);

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TNotarizeView> FUi;
  TNotarizeSection* FSection = nullptr;
  OV::TOpenDialog FTargetOpenDialog;
  bool FPlaced = false;

  void DoShow();
  void ReadAppInfo();
  bool TargetExists() const;
  // Why Notarize cannot run, in the order of the form; empty when it can.
  std::string DisabledReason() const;
  void ExecuteActionUpdate();
  void TargetChanged();
  void ExecuteActionExecute();
  void SelectTargetActionExecute();
  void ProcessComplete(const TNotarizeSection::TJobOutcome& AOutcome, const std::string& ATarget);
};

} // namespace Tavro

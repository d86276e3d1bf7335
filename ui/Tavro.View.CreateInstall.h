#pragma once

#include "OV.OpenDialog.h"
#include "Tavro.API.h"

#include "Tavro.View.NotarizeSection.h"

#include <QWidget>
#include <memory>
#include <string>

namespace Ui {
class TCreateInstallView;
}

namespace Tavro {

class TNotarizeSection;
class TTavroConfig;

// Builds an installer package from a macOS app bundle with pkgbuild, into a folder the user
// picks, and optionally has it signed with a Developer ID Installer identity, notarized and
// stapled; or notarizes an existing package only. Keeps a most-recently-used list of bundles.
// Created on first use and hidden when closed.
class TCreateInstallView : public QWidget {
  Q_OBJECT

public:
  static constexpr const char* cPkgBuild = "/usr/bin/pkgbuild";

  explicit TCreateInstallView(QWidget* AOwner = nullptr);
  ~TCreateInstallView() override;

  bool IsExecuting() const;
  // Identities or providers are still being fetched.
  bool IsFetching() const;

  // pkgbuild's parameters for the bundle at AAppPath installed into ADestination, written to
  // AOutput; every value quoted, so that none can add or change an argument.
  static std::string PkgBuildParams(const std::string& AAppPath, const std::string& ADestination,
                                    const std::string& AIdentifier, const std::string& AVersion,
                                    const std::string& AOutput);
  // What the outcome box says.
  static std::string OutcomeText(const TNotarizeSection::TJobOutcome& AOutcome, bool ANeedsNotarize,
                                 bool ANotarizeOnly);

protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TCreateInstallView> FUi;
  TNotarizeSection* FSection = nullptr;
  bool FNeedsNotarize = false;
  // Filled on the UI thread before a job starts; read by the job only.
  // The application path whose identifier, version and bundle identifier the fields hold.
  std::string FDetailsOf;
  TALToolInfo FNotarizeInfo;
  OV::TOpenDialog FOpenDialog;
  OV::TOpenDialog FPkgOpenDialog;
  bool FPlaced = false;

  void DoShow();
  void NotarizeCheckBoxChange();
  void AppPathChanged();
  void ClearAppInfo();
  void UpdateAppInfo();
  void SelectAppActionExecute();
  // Why Create cannot run, in the order of the form; empty when it can.
  std::string DisabledReason() const;
  bool IsValidInstall() const;
  void CreateInstallActionUpdate();
  void CreateInstallActionExecute();
  void UpdateNotarizeInfo(const std::string& AFileName);
  void RunGeneratePkg();
  void NotarizePkg();
  void GeneratePkgComplete(const TNotarizeSection::TJobOutcome& AOutcome);
  std::string AppPath() const;
};

} // namespace Tavro

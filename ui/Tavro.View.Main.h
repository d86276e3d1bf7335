#pragma once

#include "Tavro.ToolJob.h"
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <QWidget>
#include <memory>

namespace OV {
class TFileOpenDialog;
class TPlatformMenu;
class TPlatformMenuItem;
class TPlatformStatusItem;
} // namespace OV

namespace Tavro {

class TCertsProfilesView;
class TCore;
class TCreateInstallView;
class TMessagesView;
class TNotarizeView;
class TOptionsView;
class TPAServersConfig;
class TPAServersView;
class TWaitView;

// The application's invisible main window: it owns the core service, the tool windows and the
// menu behind the icon in the desktop's status area, through which the user starts and stops
// the service, edits the options, opens the tools and quits.
class TMainView : public QWidget {
  Q_OBJECT

public:
  // Entries of the image list.
  enum TImageIndex {
    cStatusImage = 0,
    cStartImage = 1,
    cStopImage = 2,
    cOptionsImage = 3,
    cMessagesImage = 4,
    cKeyImage = 5,
    // The status icon without its running mark, shown while the service is off.
    cStatusStoppedImage = 6
  };

  explicit TMainView(QWidget* AParent = nullptr);
  // Takes over ACore, which already runs (started while the desktop had no tray yet), instead of
  // creating a core of its own.
  explicit TMainView(std::shared_ptr<TCore> ACore, QWidget* AParent = nullptr);
  ~TMainView() override;

  // The view is never shown.
  void setVisible(bool AVisible) override;

  QIcon GetMenuImage(int AIndex) const;
  // Tells the user, in a box in their language, that the program does not start because of the
  // settings files that ALines (the logged error lines) name.
  static void ShowSettingsUnreadable(const std::vector<std::string>& ALines);
  // The program's icon, which every window carries.
  static QIcon AppIcon();
  // A new options window, shown modally; true when it was closed with OK. AStartError, when
  // given, says in the window why the service could not start.
  bool ShowOptions(const std::string& AStartError = "");
  // The tray icon's tool tip: the version and whether (and where) the service serves.
  std::string StatusText() const;

  void StartStopItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void OptionsItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void CertsProfilesItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void MessagesItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void CreateInstallerItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void NotarizeItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void BuildIPAItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void QuitItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  void CoreActiveChangedHandler(TCore& ASender);
  void PAServersItemClickHandler(OV::TPlatformMenuItem* ASender);
  void PAServersConfigItemClickHandler(OV::TPlatformMenuItem* ASender);
  void PAServersConfigChangedHandler();

  // Rebuilds the PAServers sub-menu from the configuration: the servers in order, a separator
  // shown only when there is one, and "Configure" last.
  void UpdatePAServersMenu();
  // Creates the PAServers window on first use and shows it.
  void ShowPAServers();
  // The IPA build, on the job's thread: archives the bundle ABundle into an .ipa beside it;
  // false with what the failure box says in AMessage.
  static bool ArchiveIPA(const std::string& ABundle, std::string& AMessage);
  void ArchiveIPACompleted(const TToolJob::TOutcome& AOutcome, const std::string& AOutputName);
  // What the box of a failed IPA build says: the user's bundle, the archiver's reason (with
  // paths into its working copy told as paths in the bundle) and what to do.
  static std::string IPAFailureText(const std::string& ABundle, const std::string& AReason);
  // The tray row of the running jobs: shown while one runs, it brings that job's window back.
  void UpdateJobItem();
  void JobItemExecuteHandler(OV::TPlatformMenuItem* ASender);
  OV::TPlatformMenuItem* JobItem() const { return FJobItem; }
  TToolJob* IPAJob() const { return FIPAJob; }

  TCore& Core() const { return *FCore; }
  const std::shared_ptr<TCore>& SharedCore() const { return FCore; }
  OV::TPlatformMenu* Menu() const { return FMenu.get(); }
  OV::TPlatformStatusItem* StatusItem() const { return FStatusItem.get(); }
  TMessagesView* MessagesView() const { return FMessagesView; }
  TCertsProfilesView* CertsProfilesView() const { return FCertsProfilesView; }
  TWaitView* WaitView() const { return FWaitView; }
  TPAServersView* PAServersView() const { return FPAServersView; }
  OV::TPlatformMenuItem* PAServersItem() const { return FPAServersItem; }

private:
  // The pictures of the image list, by index (resources/icons).
  static const QStringList cImageNames;

  QSize FMenuImageSize;
  TWaitView* FWaitView = nullptr;
  std::shared_ptr<TCore> FCore;
  TMessagesView* FMessagesView = nullptr;
  TCertsProfilesView* FCertsProfilesView = nullptr;
  // Made on first use.
  TCreateInstallView* FCreateInstallView = nullptr;
  TNotarizeView* FNotarizeView = nullptr;
  TPAServersView* FPAServersView = nullptr;
  // The options window while it is open.
  QPointer<TOptionsView> FOptionsView;
  std::shared_ptr<TPAServersConfig> FPAServersConfig;
  std::unique_ptr<OV::TFileOpenDialog> FAppOpenDialog;
  std::unique_ptr<OV::TPlatformMenu> FMenu;
  std::unique_ptr<OV::TPlatformStatusItem> FStatusItem;
  OV::TPlatformMenuItem* FStartStopItem = nullptr;
  OV::TPlatformMenuItem* FOptionsItem = nullptr;
  OV::TPlatformMenuItem* FCertsProfilesItem = nullptr;
  OV::TPlatformMenuItem* FMessagesItem = nullptr;
  OV::TPlatformMenuItem* FCreateInstallerItem = nullptr;
  OV::TPlatformMenuItem* FNotarizeItem = nullptr;
  OV::TPlatformMenuItem* FBuildIPAItem = nullptr;
  OV::TPlatformMenuItem* FPAServersItem = nullptr;
  OV::TPlatformMenuItem* FPAServersSepItem = nullptr;
  OV::TPlatformMenuItem* FPAServersConfigItem = nullptr;
  OV::TPlatformMenuItem* FQuitItem = nullptr;
  OV::TPlatformMenuItem* FJobItem = nullptr;
  TToolJob* FIPAJob = nullptr;

  static void LoadTranslations();
  void CreateMenu();
  void ServerActiveUpdated();
  // Binds the handler AMember of this view for a menu item.
  template <class THandler> auto Handler(THandler AMember);
};

} // namespace Tavro

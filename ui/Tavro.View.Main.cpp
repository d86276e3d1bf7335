/*
 * Runs the program from the menu of a status icon; the widget itself stays hidden and holds the
 * core, the menu and the windows opened from it. The constructor sets up translations, windows and
 * callbacks, then the menu, and only then starts the core, if it created that core itself. Menu
 * clicks reach member functions through Handler. News comes back by callbacks: the core's state
 * updates the start item and the icon, a changed server list rebuilds the submenu, and the list of
 * running jobs drives the job item. The destructor takes these hooks off before it lets go of the
 * core.
 */
#include "Tavro.View.Main.h"

#include "OV.DialogService.h"
#include "OV.Menus.h"
#include "OV.OSDevice.h"
#include "OV.SysUtils.h"
#include "OV.ThreadPool.h"
#include "OV.UIThread.h"
#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Core.h"
#include "Tavro.Deployer.h"
#include "Tavro.FileDialogs.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tavro.PAServerRunner.h"
#include "Tavro.PAServersConfig.h"
#include "Tavro.View.CertsProfiles.h"
#include "Tavro.View.CreateInstall.h"
#include "Tavro.View.Messages.h"
#include "Tavro.View.Notarize.h"
#include "Tavro.View.Options.h"
#include "Tavro.View.PAServers.h"
#include "Tavro.View.Wait.h"
#include "Tolka.Locale.h"
#include "Tolka.Persistence.h"
#include "Tolka.QtTranslations.h"
#include "Tolka.Types.h"

#include <QApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

std::string Tx(const std::string& AText) {
  return Tolka::Instance().Tx(AText);
}

} // namespace

namespace {
// What the Build IPA dialog remembers its folder by.
constexpr const char* cIPAFolderPurpose = "build-ipa";
} // namespace

// The order is part of the contract: the image constants, such as cStatusImage, are indexes into
// this list, so a name put in the middle shifts the pictures of those after it.
const QStringList TMainView::cImageNames = {
    "status", "start", "stop", "options", "MessagesBlueBlack128", "key", "status-stopped"};

// The lambda holds a bare pointer to the view, so the menu must not outlive it; the destructor
// frees the menu for that reason.
template <class THandler> auto TMainView::Handler(THandler AMember) {
  return [this, AMember](OV::TPlatformMenuItem* ASender) { (this->*AMember)(ASender); };
}

TMainView::TMainView(QWidget* AParent) : TMainView(nullptr, AParent) {}

// A core passed in is taken as already running and is not started here; without one, the view
// creates a core and starts it at the end, once the menu can show the result.
TMainView::TMainView(std::shared_ptr<TCore> ACore, QWidget* AParent) : QWidget(AParent) {
  setWindowTitle("Tavro");
  // Every window the program opens takes this icon unless it has one of its own.
  QApplication::setWindowIcon(AppIcon());
  // The table is in place before the first window translates itself.
  LoadTranslations();
  TWindowHelper::Translate(this);

  FWaitView = new TWaitView(this);
  SetWaitView(FWaitView);
  FIPAJob = new TToolJob(FWaitView);

  // Noted before the move below, after which ACore would test as null.
  const bool Running = ACore != nullptr;
  FCore = Running ? std::move(ACore) : TCore::Create();
  FCore->OnActiveChanged = [this](TCore& ASender) { CoreActiveChangedHandler(ASender); };

  FMessagesView = new TMessagesView(this);
  FMessagesView->SetTag(1);
  FCertsProfilesView = new TCertsProfilesView(this);

  FPAServersConfig = TPAServersConfig::GetCurrent();
  FPAServersConfig->OnChanged = [this](OV::TJsonConfig*) { PAServersConfigChangedHandler(); };

  FAppOpenDialog = std::make_unique<OV::TFileOpenDialog>();
  TFileDialogs::Apply(TFileDialogKind::Application, *FAppOpenDialog);

  // A failed job's box opens the log.
  TToolJob::SetOpenMessages([View = QPointer<TMainView>(this)] {
    // The callback is stored with TToolJob, not with the view, so it looks through a QPointer that
    // turns null when the view is gone.
    if (View)
      View->MessagesItemExecuteHandler(nullptr);
  });
  connect(&TToolJobs::Instance(), &TToolJobs::Changed, this, &TMainView::UpdateJobItem);

  FMenuImageSize = QSize(16, 16);
  CreateMenu();
  UpdatePAServersMenu();
  if (!Running)
    FCore->Start();
  // A core that was already running has no change to report, so the menu, built with the Start
  // title, is brought in line by hand.
  ServerActiveUpdated();
}

TMainView::~TMainView() {
  // From here on neither jobs nor the configuration can call into a view that is being taken
  // apart.
  TToolJob::SetOpenMessages({});
  disconnect(&TToolJobs::Instance(), nullptr, this, nullptr);
  // The configuration lives on after the view.
  FPAServersConfig->OnChanged = nullptr;
  // The status item was built on the menu's pointer, so it goes first.
  FStatusItem.reset();
  FMenu.reset();
  // The messages window goes before the core, so that the lines of the shutdown find no window.
  delete FMessagesView;
  FMessagesView = nullptr;
  // The core is shared: reset drops only this view's hold on it, and another owner may keep it
  // alive. Without this line it would go on calling a view that no longer exists.
  FCore->OnActiveChanged = nullptr;
  FCore.reset();
}

// Ignores what is asked for, so that show() on this widget never brings up an empty window; it
// serves as parent and owner only.
void TMainView::setVisible(bool) {
  QWidget::setVisible(false);
}

// Loads the table itself, so the message is translated even when no view has been constructed yet.
void TMainView::ShowSettingsUnreadable(const std::vector<std::string>& ALines) {
  LoadTranslations();
  std::string Text = Tx(SSettingsUnreadable);
  for (const auto& Line : ALines)
    Text += "\n\n" + Line;
  OV::TDialog::General(Text, OV::TMsgDlgType::Error);
}

void TMainView::LoadTranslations() {
  Tolka::TTolka& Table = Tolka::Instance();
  // Loading appends, and the table is the process's: load it once.
  if (Table.Texts.Items.empty())
    Tolka::TTolkaHelper::LoadFromResource(Table, "");
  // Qt's own texts speak the language the windows speak: the user's, when the table has it.
  const std::string Code = Tolka::TLocale::GetInfo().LanguageCode;
  if (std::find(Table.Languages.begin(), Table.Languages.end(), Code) != Table.Languages.end())
    Tolka::TQtTranslations::Install(Code);
}

// An index out of range gives a null icon, so the item simply has no picture.
QIcon TMainView::GetMenuImage(int AIndex) const {
  if (AIndex < 0 || AIndex >= cImageNames.size())
    return {};
  return TImageHelper::Icon(cImageNames[AIndex], FMenuImageSize);
}

QIcon TMainView::AppIcon() {
  QIcon Icon;
  // Title bars, task switchers and docks each pick the size they need.
  for (const int Side : {16, 24, 32, 48, 64, 128})
    Icon.addPixmap(TImageHelper::Pixmap(cImageNames[cStatusImage], QSize(Side, Side)));
  return Icon;
}

// Does nothing the second time, so the item pointers kept in the fields stay those of the one
// menu.
void TMainView::CreateMenu() {
  if (FMenu)
    return;
  FMenu = std::make_unique<OV::TPlatformMenu>();
  FStatusItem = std::make_unique<OV::TPlatformStatusItem>(FMenu.get());
  FStatusItem->SetImage(GetMenuImage(FCore->GetIsActive() ? cStatusImage : cStatusStoppedImage));

  FStartStopItem = FMenu->CreateItem(Tx(SStart), GetMenuImage(cStartImage),
                                     Handler(&TMainView::StartStopItemExecuteHandler));
  FOptionsItem = FMenu->CreateItem(Tx("Options"), GetMenuImage(cOptionsImage),
                                   Handler(&TMainView::OptionsItemExecuteHandler));
  FCertsProfilesItem = FMenu->CreateItem(Tx("View Certs & Profiles"), GetMenuImage(cKeyImage),
                                         Handler(&TMainView::CertsProfilesItemExecuteHandler));
  FMessagesItem = FMenu->CreateItem(Tx("View Messages"), GetMenuImage(cMessagesImage),
                                    Handler(&TMainView::MessagesItemExecuteHandler));
  FMenu->CreateSeparator();
  FCreateInstallerItem = FMenu->CreateItem(Tx("Create Installer\u2026"),
                                           Handler(&TMainView::CreateInstallerItemExecuteHandler));
  FNotarizeItem =
      FMenu->CreateItem(Tx("Notarize\u2026"), Handler(&TMainView::NotarizeItemExecuteHandler));
  FBuildIPAItem =
      FMenu->CreateItem(Tx("Build IPA\u2026"), Handler(&TMainView::BuildIPAItemExecuteHandler));
  // Has no title and stays hidden until UpdateJobItem finds a running job.
  FJobItem = FMenu->CreateItem("", Handler(&TMainView::JobItemExecuteHandler));
  FJobItem->SetVisible(false);
  FMenu->CreateSeparator();
  FPAServersItem = FMenu->CreateItem(Tx("PAServers"));
  FMenu->CreateSeparator();
  // A format, not "Quit" and the version: languages put the verb after the name.
  FQuitItem = FMenu->CreateItem(FormatText(Tx(SQuitApp), {TTavroConfig::GetAppVersion()}),
                                Handler(&TMainView::QuitItemExecuteHandler));
}

// The core's callback is set before the menu is built; a change reported in between ends here.
void TMainView::ServerActiveUpdated() {
  if (!FStartStopItem)
    return;
  const bool Active = FCore->GetIsActive();
  FStartStopItem->SetTitle(Tx(Active ? SStop : SStart));
  FStartStopItem->SetImage(GetMenuImage(Active ? cStopImage : cStartImage));
  FStatusItem->SetImage(GetMenuImage(Active ? cStatusImage : cStatusStoppedImage));
  FStatusItem->SetTitle(StatusText());
}

std::string TMainView::StatusText() const {
  const std::string State = FCore->GetIsActive()
                                ? FormatText(Tx(SServingOnPort), {std::to_string(FCore->GetPort())})
                                : Tx(SStopped);
  return TTavroConfig::GetAppVersion() + " \u2014 " + State;
}

// Returns true only when the user accepted the options. When the window is already open it returns
// false, so the second caller does nothing further and the first one, still waiting, applies the
// settings.
bool TMainView::ShowOptions(const std::string& AStartError) {
  // One at a time: asked for again, the open one comes to the front.
  if (FOptionsView) {
    FOptionsView->raise();
    FOptionsView->activateWindow();
    return false;
  }
  TOptionsView View;
  // Points to a local object, so it is valid only while the loop below runs and must be null again
  // before the return.
  FOptionsView = &View;
  View.SetStartError(AStartError);
  // Modal to no other window, so that the menu stays usable while the window is open; the
  // caller still waits for its answer.
  QEventLoop Loop;
  // Connected before the window opens, so that its closing cannot be missed and leave the loop
  // waiting.
  connect(&View, &QDialog::finished, &Loop, &QEventLoop::quit);
  View.open();
  Loop.exec(QEventLoop::DialogExec);
  FOptionsView = nullptr;
  return View.result() == QDialog::Accepted;
}

void TMainView::StartStopItemExecuteHandler(OV::TPlatformMenuItem*) {
  const TUserJob Job;
  if (FCore->GetIsActive()) {
    TLogger::Log("Stopping the server, as asked from the menu");
    FCore->SetIsActive(false);
  } else {
    TLogger::Log("Starting the server, as asked from the menu");
    // Repeats until the server runs or the user gives up. With port 0 no start is tried and the
    // options open without an error; if the user accepts them with port 8080, the next round
    // switches the server on and leaves. If that start fails, the options open again with the
    // reason.
    for (;;) {
      // Switching on takes the configured port, which the options window may just have set;
      // the server's own port still holds the one it had before.
      std::string StartError;
      if (TTavroConfig::GetCurrent()->Port > 0) {
        FCore->SetIsActive(true);
        if (FCore->GetIsActive())
          break;
        StartError = TOptionsView::StartErrorText(FCore->GetStartError());
      }
      if (!ShowOptions(StartError))
        break;
      FCore->OptionsChanged();
    }
  }
  // Also needed after a failed or abandoned start, where the core may have had no change to
  // report.
  ServerActiveUpdated();
}

void TMainView::OptionsItemExecuteHandler(OV::TPlatformMenuItem*) {
  if (!ShowOptions())
    return;
  FCore->OptionsChanged();
  ServerActiveUpdated();
}

void TMainView::CertsProfilesItemExecuteHandler(OV::TPlatformMenuItem*) {
  FCertsProfilesView->show();
  FCertsProfilesView->raise();
  FCertsProfilesView->activateWindow();
}

void TMainView::CreateInstallerItemExecuteHandler(OV::TPlatformMenuItem*) {
  // Built at the first click and then kept; later clicks bring the same window back. The view is
  // its parent and deletes it.
  if (!FCreateInstallView)
    FCreateInstallView = new TCreateInstallView(this);
  FCreateInstallView->show();
  FCreateInstallView->raise();
  FCreateInstallView->activateWindow();
}

void TMainView::NotarizeItemExecuteHandler(OV::TPlatformMenuItem*) {
  if (!FNotarizeView)
    FNotarizeView = new TNotarizeView(this);
  FNotarizeView->show();
  FNotarizeView->raise();
  FNotarizeView->activateWindow();
}

void TMainView::BuildIPAItemExecuteHandler(OV::TPlatformMenuItem*) {
  // One archive at a time: asked for again, the one that runs comes to the front.
  if (FIPAJob->IsRunning()) {
    FWaitView->show();
    FWaitView->raise();
    return;
  }
  FAppOpenDialog->Directory = TFolderMemory::StartFolder(cIPAFolderPurpose);
  if (!FAppOpenDialog->Execute())
    return;
  const std::string Bundle = FAppOpenDialog->FileName;
  TFolderMemory::RememberFolderOf(cIPAFolderPurpose, Bundle);
  // The overloads that take an error code report a failed lookup as false instead of throwing out
  // of a menu handler.
  std::error_code Error;
  if (!fs::is_directory(Bundle, Error) ||
      !TFileDialogs::HasExtensionOf(TFileDialogKind::Application, Bundle)) {
    OV::TDialog::Warning(FormatText(Tx(SNotAnAppBundle), {Bundle}));
    return;
  }
  // The deployer is given the bundle only, not this name, yet the result is announced under it.
  // For Demo.app it is Demo.ipa, and the two must stay in step.
  const std::string OutputName = TDeployer::ChangeFileExt(Bundle, ".ipa");
  if (fs::exists(OutputName, Error)) {
    // Only a Yes sets it; any other way out of the box keeps the existing file.
    bool Replace = false;
    OV::TDialog::Confirm(
        FormatText(Tx(SReplaceExisting), {OutputName}), true,
        [&Replace](OV::TModalResult AResult) { Replace = AResult == OV::TModalResult::Yes; });
    if (!Replace)
      return;
  }
  FWaitView->ShowWait(Tx("Archiving\u2026"));
  FWaitView->Follow(FIPAJob);
  // The wait window is not modal: the menu stays usable while the archive is built.
  FIPAJob->Start(
      {SStepBuildingIPA},
      [Bundle](TToolJob::TContext&) {
        // Works on its own copy of the path and does not touch the view, since the click handler
        // has returned by the time the archive is being built.
        TToolJob::TOutcome Outcome;
        Outcome.Success = ArchiveIPA(Bundle, Outcome.Reason);
        return Outcome;
      },
      [this, OutputName](const TToolJob::TOutcome& AOutcome) {
        ArchiveIPACompleted(AOutcome, OutputName);
      });
}

// Turns every exception into text, so that none leaves the job's function. AMessage is empty on
// success; on failure the reason is wrapped by IPAFailureText.
bool TMainView::ArchiveIPA(const std::string& ABundle, std::string& AMessage) {
  bool Success = false;
  std::string Message;
  try {
    TTargetInfo Info;
    Info.FileName = ABundle;
    Info.BuildKind = 1;
    Success = TDeployer::DeployIOS(Info, Message) == TDeployResult::Success;
  } catch (const std::exception& E) {
    Message = OV::ExceptionClassName(E) + ": " + E.what();
  } catch (...) {
    Message = "Unknown exception: the archive could not be built";
  }
  AMessage = Success ? std::string() : IPAFailureText(ABundle, Message);
  return Success;
}

std::string TMainView::IPAFailureText(const std::string& ABundle, const std::string& AReason) {
  // The archiver works on a copy of the bundle in an archive of its own; the user knows only the
  // bundle, so a path into that copy is told as the same path in the bundle.
  const QString Name =
      QRegularExpression::escape(QString::fromStdString(fs::path(ABundle).filename().string()));
  // For the bundle /Users/me/Demo.app, the text
  // "/tmp/a/Demo.xcarchive/Products/Applications/Demo.app/Info.plist" becomes
  // "/Users/me/Demo.app/Info.plist". The match begins after a blank or a quote, so the words and
  // quote marks around a path stay, and it ends with the bundle's name, so the rest of the path
  // stays too.
  const QRegularExpression IntoCopy("[^\\s\"']*\\.x?c?archive/Products/(?:Applications/)?" + Name);
  const std::string Reason = QString::fromStdString(AReason)
                                 .replace(IntoCopy, QString::fromStdString(ABundle))
                                 .toStdString();
  const Tolka::TTolka& Table = Tolka::Instance();
  return FormatText(Table.Tx(SBuildIPAFailed), {ABundle}) + "\n" + Reason + "\n" +
         Table.Tx(SBuildIPAHint);
}

void TMainView::ArchiveIPACompleted(const TToolJob::TOutcome& AOutcome,
                                    const std::string& AOutputName) {
  FWaitView->hide();
  // Looked at before Success, so that a cancelled job gets a plain notice and not the failure box.
  if (AOutcome.Cancelled) {
    OV::TDialog::Information(TToolJob::CancelledText(Tx("Build IPA"), AOutcome));
    return;
  }
  if (!AOutcome.Success) {
    TToolJob::ShowOutcome(AOutcome.Reason, false);
    return;
  }
  const std::string Where = FormatText(Tx(SIPAReady), {AOutputName});
  TLogger::Log(Where);
  OV::TOSDevice::ShowFilesInFolder({AOutputName});
  OV::TDialog::Information(Where);
}

// Runs at each change of the job list. With three jobs running, the title is that of the latest
// job's window followed by " (+2)"; a job without a window adds no name.
void TMainView::UpdateJobItem() {
  if (!FJobItem)
    return;
  const std::vector<TToolJob*> Jobs = TToolJob::Running();
  FJobItem->SetVisible(!Jobs.empty());
  if (Jobs.empty())
    return;
  // The latest job: the one the user most likely wants back.
  const TToolJob* Job = Jobs.back();
  const QWidget* Window = Job->Window();
  std::string Title = Window ? Window->windowTitle().toStdString() : std::string();
  if (Jobs.size() > 1)
    Title += " (+" + std::to_string(Jobs.size() - 1) + ")";
  FJobItem->SetTitle(FormatText(Tx(SJobRunning), {Title}));
}

void TMainView::JobItemExecuteHandler(OV::TPlatformMenuItem*) {
  // Asked for anew, because the job named in the title may have ended before the click.
  const std::vector<TToolJob*> Jobs = TToolJob::Running();
  if (Jobs.empty())
    return;
  if (QWidget* Window = Jobs.back()->Window()) {
    Window->show();
    Window->raise();
    Window->activateWindow();
  }
}

// Rebuilds the whole submenu. The servers come first and in list order, because
// PAServersItemClickHandler takes an item's index as the position in Servers; anything put above
// them would start the wrong server.
void TMainView::UpdatePAServersMenu() {
  if (!FPAServersItem)
    return;
  FPAServersItem->Clear();
  for (const TPAServer& Server : FPAServersConfig->Servers)
    FPAServersItem->CreateSubItem(Server.GetDisplayValue(),
                                  Handler(&TMainView::PAServersItemClickHandler));
  FPAServersSepItem = FPAServersItem->CreateSeparator();
  FPAServersConfigItem = FPAServersItem->CreateSubItem(
      Tx("Configure"), Handler(&TMainView::PAServersConfigItemClickHandler));
  // With no servers there is nothing to set apart from Configure, so the line is hidden.
  FPAServersSepItem->SetVisible(!FPAServersConfig->Servers.empty());
}

void TMainView::ShowPAServers() {
  if (!FPAServersView)
    FPAServersView = new TPAServersView(this);
  FPAServersView->show();
  FPAServersView->raise();
  FPAServersView->activateWindow();
}

void TMainView::PAServersItemClickHandler(OV::TPlatformMenuItem* ASender) {
  // A null sender becomes -1 and is turned away by the range check, as is an index beyond the
  // current list.
  const int Index = ASender ? ASender->Index() : -1;
  if (Index < 0 || Index >= TPAServersHelper::Count(FPAServersConfig->Servers))
    return;
  // A copy, so that a change to the configured list cannot pull the entry away while it is in use
  // here.
  const TPAServer Server = FPAServersConfig->Servers[static_cast<size_t>(Index)];
  const std::shared_ptr<IPAServerRunner> Runner = PAServerRunner();
  if (Runner->IsServerRunning(Server)) {
    OV::TDialog::Information(FormatText(Tx(SPAServerRunning), {Server.AppPath}));
    return;
  }
  const TUserJob Job;
  // The menu has no status line: a server that could not start says why in a box.
  if (const std::string Error = Runner->RunServer(Server.AppPath, Server.Port); !Error.empty())
    OV::TDialog::Warning(Error);
}

void TMainView::PAServersConfigItemClickHandler(OV::TPlatformMenuItem*) {
  ShowPAServers();
}

void TMainView::PAServersConfigChangedHandler() {
  UpdatePAServersMenu();
}

void TMainView::MessagesItemExecuteHandler(OV::TPlatformMenuItem*) {
  FMessagesView->show();
  FMessagesView->raise();
  FMessagesView->activateWindow();
}

void TMainView::QuitItemExecuteHandler(OV::TPlatformMenuItem*) {
  QCoreApplication::quit();
}

void TMainView::CoreActiveChangedHandler(TCore&) {
  ServerActiveUpdated();
}

} // namespace Tavro

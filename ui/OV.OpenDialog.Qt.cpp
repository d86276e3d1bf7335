/*
 * Builds a Qt file panel from an open request, shows it without blocking and reports the outcome
 * to the caller's procedure. ShowOpenDialog sets the panel up and connects its finished signal.
 * Pressing the accept button goes through TOpenPanel::accept, which decides whether the selection
 * ends the panel, moves it into a folder or is ignored. The panel keeps its own copies of the
 * request and the procedure, and deletes itself once closed.
 */
#include "OV.OpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace OV::Platform {

namespace {

QStringList Texts(const std::vector<std::string>& AValues) {
  QStringList Result;
  for (const std::string& Value : AValues)
    Result << QString::fromStdString(Value);
  return Result;
}

// A file dialog that takes a folder with one of the allowed extensions as a whole (an app
// bundle is a folder here), and opens every other folder as usual.
class TOpenPanel : public QFileDialog {
public:
  TOpenPanel(QWidget* AParent, const TOpenDialogRequest& ARequest)
      : QFileDialog(AParent), FRequest(ARequest), FTypes(Texts(ARequest.AllowedFileTypes)) {}

  void accept() override {
    const QStringList Files = selectedFiles();
    if (Files.size() == 1) {
      const QFileInfo Info(Files.first());
      if (Info.isDir() && IsAllowed(Info)) {
        // QFileDialog::accept would enter a folder in ExistingFile mode, so the dialog is ended
        // directly. With "app" as the only type, Foo.app is taken here, while a folder Docs goes
        // on to setDirectory below.
        QDialog::accept();
        return;
      }
      if (Info.isDir() && !FRequest.CanChooseFiles && FTypes.isEmpty()) {
        QDialog::accept();
        return;
      }
      if (Info.isDir()) {
        setDirectory(Info.absoluteFilePath());
        return;
      }
      // A file that is refused leaves the panel open and the selection as it was.
      if (!FRequest.CanChooseFiles || !IsAllowed(Info))
        return;
    }
    QFileDialog::accept();
  }

private:
  // A copy, because the panel is still up after ShowOpenDialog has returned and the caller's
  // request may be gone by then.
  TOpenDialogRequest FRequest;
  QStringList FTypes;

  bool IsAllowed(const QFileInfo& AInfo) const {
    // The Mac's disks ignore letter case, so X.APP is an app bundle there.
    return FTypes.isEmpty() || FTypes.contains(AInfo.suffix(), Qt::CaseInsensitive);
  }
};

} // namespace

void ShowOpenDialog(QWidget* AWindow, const TOpenDialogRequest& ARequest,
                    const TOpenDialogProc& AProc) {
  auto* Dialog = new TOpenPanel(AWindow, ARequest);
  Dialog->setObjectName("OpenDialog");
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  Dialog->setWindowModality(AWindow ? Qt::WindowModal : Qt::ApplicationModal);
  // The desktop's own dialog would open app bundles like any other folder.
  Dialog->setOption(QFileDialog::DontUseNativeDialog);
  Dialog->setOption(QFileDialog::ReadOnly);
  Dialog->setAcceptMode(QFileDialog::AcceptOpen);
  const bool FoldersOnly = ARequest.CanChooseDirectories && !ARequest.CanChooseFiles &&
                           ARequest.AllowedFileTypes.empty();
  Dialog->setFileMode(FoldersOnly ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (!ARequest.Prompt.empty())
    Dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(ARequest.Prompt));
  const std::string& Title = ARequest.Title.empty() ? ARequest.Prompt : ARequest.Title;
  if (!Title.empty())
    Dialog->setWindowTitle(QString::fromStdString(Title));
  // An explicit Filter wins; otherwise the types share one filter, so app and pkg give "*.app
  // *.pkg".
  QStringList Filters = NameFilters(ARequest.Filter);
  if (Filters.isEmpty() && !ARequest.AllowedFileTypes.empty()) {
    QStringList Patterns;
    for (const QString& Type : Texts(ARequest.AllowedFileTypes))
      Patterns << "*." + Type;
    Filters << Patterns.join(' ');
  }
  if (!Filters.isEmpty())
    Dialog->setNameFilters(Filters);
  if (!ARequest.Directory.empty())
    Dialog->setDirectory(QString::fromStdString(ARequest.Directory));
  // AProc is captured by value since it runs after this function has returned. OK is reported only
  // together with a path.
  QObject::connect(Dialog, &QFileDialog::finished, Dialog, [Dialog, AProc](int AResult) {
    const QStringList Files = Dialog->selectedFiles();
    const bool Chosen = AResult == QDialog::Accepted && !Files.isEmpty();
    if (AProc)
      AProc(Chosen ? TModalResult::OK : TModalResult::Cancel,
            Chosen ? Files.first().toStdString() : std::string());
  });
  Dialog->open();
}

} // namespace OV::Platform

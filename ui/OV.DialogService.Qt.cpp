#include "OV.DialogService.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

namespace OV::Platform {

namespace {

QMessageBox::Icon IconOf(TMsgDlgType AKind) {
  switch (AKind) {
  case TMsgDlgType::Warning:
    return QMessageBox::Warning;
  case TMsgDlgType::Error:
    return QMessageBox::Critical;
  case TMsgDlgType::Information:
    return QMessageBox::Information;
  case TMsgDlgType::Confirmation:
    return QMessageBox::Question;
  case TMsgDlgType::Custom:
    break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton StandardButtonOf(TMsgDlgBtn AButton) {
  switch (AButton) {
  case TMsgDlgBtn::Yes:
    return QMessageBox::Yes;
  case TMsgDlgBtn::No:
    return QMessageBox::No;
  case TMsgDlgBtn::OK:
    return QMessageBox::Ok;
  case TMsgDlgBtn::Cancel:
    break;
  }
  return QMessageBox::Cancel;
}

TModalResult ResultOf(QMessageBox::StandardButton AButton) {
  switch (AButton) {
  case QMessageBox::Yes:
    return TModalResult::Yes;
  case QMessageBox::No:
    return TModalResult::No;
  case QMessageBox::Ok:
    return TModalResult::OK;
  case QMessageBox::Cancel:
    return TModalResult::Cancel;
  default:
    return TModalResult::None;
  }
}

} // namespace

QStringList NameFilters(const std::string& AFilter) {
  const QStringList Parts = QString::fromStdString(AFilter).split('|');
  QStringList Result;
  for (qsizetype I = 0; I + 1 < Parts.size(); I += 2)
    Result << FilterLabel(Parts[I], Parts[I + 1]);
  return Result;
}

QStringList FilterPatterns(const std::string& AFilter) {
  const QStringList Parts = QString::fromStdString(AFilter).split('|');
  QStringList Result;
  for (qsizetype I = 1; I < Parts.size(); I += 2)
    Result += Parts[I].split(';', Qt::SkipEmptyParts);
  return Result;
}

QString FilterLabel(const QString& ADescription, const QString& APatterns) {
  const QString Shown = "(" + QString(APatterns).replace(';', ' ') + ")";
  // A description that shows its patterns already ("Installer files (*.pkg)") keeps them once.
  if (ADescription.trimmed().endsWith(Shown))
    return ADescription.trimmed();
  return ADescription + " " + Shown;
}

TModalResult ShowMessageDialog(const TDialogRequest& ARequest) {
  QMessageBox Box(QApplication::activeWindow());
  Box.setObjectName("MessageDialog");
  Box.setIcon(IconOf(ARequest.Kind));
  Box.setWindowTitle(QGuiApplication::applicationDisplayName());
  Box.setText(QString::fromStdString(ARequest.Message));
  std::vector<QPushButton*> Actions;
  for (const std::string& Action : ARequest.Actions)
    Actions.push_back(Box.addButton(QString::fromStdString(Action), QMessageBox::ActionRole));
  for (const TMsgDlgBtn Button : ARequest.Buttons)
    Box.addButton(StandardButtonOf(Button));
  Box.setDefaultButton(StandardButtonOf(ARequest.DefaultButton));
  Box.exec();
  // A box closed without any of its buttons made no choice.
  QAbstractButton* Clicked = Box.clickedButton();
  for (size_t I = 0; I < Actions.size(); ++I)
    if (Clicked == Actions[I])
      return I == 0 ? TModalResult::Action0 : TModalResult::Action1;
  return Clicked ? ResultOf(Box.standardButton(Clicked)) : TModalResult::Cancel;
}

void ShowSaveDialog(QWidget* AWindow, const TSaveDialogRequest& ARequest,
                    const TSaveDialogProc& AProc) {
  auto* Dialog = new QFileDialog(AWindow);
  Dialog->setObjectName("SaveDialog");
  Dialog->setAttribute(Qt::WA_DeleteOnClose);
  Dialog->setWindowModality(AWindow ? Qt::WindowModal : Qt::ApplicationModal);
  Dialog->setAcceptMode(QFileDialog::AcceptSave);
  Dialog->setFileMode(QFileDialog::AnyFile);
  if (!ARequest.Prompt.empty())
    Dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(ARequest.Prompt));
  if (!ARequest.Title.empty())
    Dialog->setWindowTitle(QString::fromStdString(ARequest.Title));
  if (!ARequest.Directory.empty())
    Dialog->setDirectory(QString::fromStdString(ARequest.Directory));
  QStringList Patterns;
  for (const std::string& Type : ARequest.AllowedFileTypes)
    Patterns << "*." + QString::fromStdString(Type);
  const QStringList Filters = NameFilters(ARequest.Filter);
  if (!Filters.isEmpty())
    Dialog->setNameFilters(Filters);
  else if (!Patterns.isEmpty())
    Dialog->setNameFilter(Patterns.join(' '));
  if (!Patterns.isEmpty())
    Dialog->setDefaultSuffix(QString::fromStdString(ARequest.AllowedFileTypes.front()));
  // The dialog closes itself; it is deleted only after its result has been handed on.
  QObject::connect(Dialog, &QFileDialog::finished, Dialog, [Dialog, AProc](int AResult) {
    const QStringList Files = Dialog->selectedFiles();
    const bool Chosen = AResult == QDialog::Accepted && !Files.isEmpty();
    if (AProc)
      AProc(Chosen ? TModalResult::OK : TModalResult::Cancel,
            Chosen ? Files.first().toStdString() : std::string());
  });
  Dialog->open();
}

bool ShowFileOpenDialog(QWidget* AParent, const TFileOpenDialogRequest& ARequest,
                        std::string& AFileName) {
  QFileDialog Dialog(AParent, QString::fromStdString(ARequest.Title));
  Dialog.setObjectName("OpenDialog");
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setOption(QFileDialog::ReadOnly);
  const QStringList Filters = NameFilters(ARequest.Filter);
  const QStringList Patterns = FilterPatterns(ARequest.Filter);
  const bool Bundles = !Patterns.isEmpty() &&
                       std::all_of(Patterns.begin(), Patterns.end(), [](const QString& APattern) {
                         return APattern.compare("*.app", Qt::CaseInsensitive) == 0;
                       });
  // An app bundle is a folder here; the Mac's panel treats it as one file.
  Dialog.setFileMode(Bundles ? QFileDialog::Directory : QFileDialog::ExistingFile);
  if (!Filters.isEmpty())
    Dialog.setNameFilters(Filters);
  if (!ARequest.DefaultExt.empty())
    Dialog.setDefaultSuffix(QString::fromStdString(ARequest.DefaultExt));
  if (!ARequest.Directory.empty())
    Dialog.setDirectory(QString::fromStdString(ARequest.Directory));
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
    return false;
  AFileName = Dialog.selectedFiles().first().toStdString();
  return true;
}

} // namespace OV::Platform

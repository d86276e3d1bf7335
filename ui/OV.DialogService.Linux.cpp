#include "OV.DialogService.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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

TModalResult ShowMessageDialog(const TDialogRequest& ARequest) {
  QMessageBox Box(QApplication::activeWindow());
  Box.setObjectName("MessageDialog");
  Box.setIcon(IconOf(ARequest.Kind));
  Box.setWindowTitle(QGuiApplication::applicationDisplayName());
  Box.setText(QString::fromStdString(ARequest.Message));
  for (const TMsgDlgBtn Button : ARequest.Buttons)
    Box.addButton(StandardButtonOf(Button));
  Box.setDefaultButton(StandardButtonOf(ARequest.DefaultButton));
  Box.exec();
  // A box closed without any of its buttons made no choice.
  QAbstractButton* Clicked = Box.clickedButton();
  return Clicked ? ResultOf(Box.standardButton(Clicked)) : TModalResult::Cancel;
}

} // namespace OV::Platform

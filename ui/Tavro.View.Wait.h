#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
#include <memory>

namespace Ui {
class TWaitView;
}

namespace Tavro {

class TActivityIndicator;
class TToolJob;

// The small window with a spinning indicator shown while a long task runs. It is not modal, so
// the menu stays usable meanwhile.
class TWaitView : public QWidget {
  Q_OBJECT

public:
  explicit TWaitView(QWidget* AOwner = nullptr);
  ~TWaitView() override;

  // Paints the window in the desktop's current appearance, titles it ACaption and shows it with
  // the indicator running.
  void ShowWait(const std::string& ACaption);

  // Shows AJob's step and time run under the indicator, and a Cancel button that cancels it,
  // while it runs.
  void Follow(TToolJob* AJob);

  TActivityIndicator* WaitAni() const;
  QColor FillColor() const;

protected:
  void hideEvent(QHideEvent* AEvent) override;

private:
  std::unique_ptr<Ui::TWaitView> FUi;
  QLabel* FStepLabel = nullptr;
  QPushButton* FCancelButton = nullptr;
  QPointer<TToolJob> FJob;

  void JobChanged();

  void ApplyAppearance();
  void CenterOnScreen();
};

// The process-wide wait window, published by the main view; null while there is none.
TWaitView* WaitView();
void SetWaitView(TWaitView* AView);

} // namespace Tavro

#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace Tavro {

// A spinning activity indicator. It turns while it is enabled and visible; its spokes take the
// palette's window-text colour and scale with the widget, so any size looks right.
class TActivityIndicator : public QWidget {
  Q_OBJECT

public:
  explicit TActivityIndicator(QWidget* AParent = nullptr);

  bool IsAnimating() const { return FTimer.isActive(); }
  QSize sizeHint() const override { return {32, 32}; }

protected:
  void changeEvent(QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void hideEvent(QHideEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;

private:
  static constexpr int cSpokes = 12;
  QTimer FTimer;
  int FStep = 0;

  void UpdateAnimation();
};

class TAniHelper {
public:
  // Runs or stops AIndicator (through its enabled state), then shows or hides it.
  static void Display(TActivityIndicator* AIndicator, bool AValue);
};

// The pictures the program carries (resources/icons), drawn crisply at any size.
class TWindowHelper {
public:
  // Moves AWindow to the middle of the screen it is on.
  static void CenterOnScreen(QWidget* AWindow);
};

class TImageHelper {
public:
  // The picture AName at ASize points, for screens of scale 1 and 2.
  static QIcon Icon(const QString& AName, QSize ASize = {16, 16});
  // The picture at ASize points for a screen of scale ARatio.
  static QPixmap Pixmap(const QString& AName, QSize ASize, qreal ARatio = 1.0);
};

} // namespace Tavro

#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <string>

class QLabel;
class QLineEdit;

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
  // Fits AWindow on the screen the user works on (the one under the pointer, which is where the
  // tray menu was opened) and centres it there: a window larger than the screen's free area,
  // title bar included, is made smaller, down to its minimum size.
  static void CenterOnScreen(QWidget* AWindow);
  // Escape and the platform's Close keys (Ctrl+W; Cmd+W on a Mac) close AWindow, as its close
  // box does; while a drop-down or completion list is open, Escape closes only that list.
  static void AddCloseShortcuts(QWidget* AWindow);
  // Translates AWindow into the user's language (ACode when given): the text properties of the
  // window and of everything it holds, and the titles of its tabs, which are no property.
  static void Translate(QWidget* AWindow, const std::string& ACode = "");
  // The same within AAvailable (a screen's free area): the whole frame, title bar included,
  // fits and is centred there; a window too large for it is made smaller, down to its minimum
  // size, and then keeps its title bar on the screen. Once the window manager has framed the
  // window, it is fitted and centred again with the frame it really has.
  static void FitAndCenter(QWidget* AWindow, const QRect& AAvailable);
  // Where a frame of AFrame around a client area of AClientSize goes in AAvailable.
  static QRect FramePlacement(const QSize& AClientSize, const QMargins& AFrame,
                              const QRect& AAvailable);
  // The window's frame: the window manager's once known, else the room kept for one.
  static QMargins FrameMargins(const QWidget* AWindow);
  // Moves AWindow as little as needed for its frame to lie inside the free area of its screen
  // (a window that has grown at the bottom edge moves up); false when it did already.
  static bool KeepFrameOnScreen(QWidget* AWindow);
  // Closes the open drop-down or completion list, if any; false when none is open.
  static bool ClosePopup();
  // Makes AEye the eye of the masked AEdit: held with the mouse, or with Space once Tab has
  // reached it, it shows the text; let go, or left, it masks it again.
  static void MakeHoldToShowEye(QLabel* AEye, QLineEdit* AEdit);
  // Room kept for the window manager's title bar and borders, in points, while the window has
  // no frame yet.
  static constexpr int cTitleBarHeight = 32;
  static constexpr int cBorderWidth = 4;

private:
  static void KeepFrameOn(QWidget* AWindow, const QRect& AAvailable);
};

// Where the file dialogs start: for each purpose the folder last used for it in this run, else
// the user's home folder.
class TFolderMemory {
public:
  // The folder remembered for APurpose while it still exists; else AFallback when that is an
  // existing folder; else the home folder.
  static std::string StartFolder(const std::string& APurpose, const std::string& AFallback = "");
  // Remembers the folder that holds AChosen (a file or bundle) for APurpose.
  static void RememberFolderOf(const std::string& APurpose, const std::string& AChosen);
  // Remembers AFolder itself, for dialogs that choose folders.
  static void RememberFolder(const std::string& APurpose, const std::string& AFolder);
  // Forgets every folder (tests start from none).
  static void Clear();
};

// Marks the time while a job the user started runs (a notarization, an installer, an IPA, a
// server started from the menu), so that the messages window may come up for its lines and not
// for what the program logs by itself. Begin and End pair up; the scope does both.
class TUserJob {
public:
  TUserJob() { Begin(); }
  ~TUserJob() { End(); }
  TUserJob(const TUserJob&) = delete;
  TUserJob& operator=(const TUserJob&) = delete;

  static void Begin();
  static void End();
  // Any thread.
  static bool IsRunning();
};

// How the windows tell a certificate's or profile's end: the date in the system's short format,
// marked when it has passed or comes within cSoonDays.
class TExpiryHelper {
public:
  enum class TState { Unknown, Valid, Soon, Expired };
  static constexpr int cSoonDays = 30;

  // An expiry of 0 or less is unknown.
  static TState State(double AExpiry);
  // Whole days from now to AExpiry (negative once passed).
  static int DaysLeft(double AExpiry);
  // ADate (local time) in the system's short date format.
  static std::string ShortDate(double ADate);
  // The date, with "(expired)" or "(expires in N days)" when so; empty when unknown.
  static std::string Text(double AExpiry);
  // An identity as the windows list it: its description and, when known, its expiry text.
  static std::string IdentityCaption(const std::string& ADescription, double AExpiry);
  // The colour and weight of an entry in AState, as a list or combo box draws it: expired ones
  // greyed as disabled entries are, those that end soon in bold.
  static QVariant Foreground(TState AState, const QPalette& APalette);
  static QVariant Font(TState AState, const QFont& ABase);
};

class TImageHelper {
public:
  // The picture AName at ASize points, for screens of scale 1 and 2.
  static QIcon Icon(const QString& AName, QSize ASize = {16, 16});
  // The picture at ASize points for a screen of scale ARatio.
  static QPixmap Pixmap(const QString& AName, QSize ASize, qreal ARatio = 1.0);
};

} // namespace Tavro

#include "Tavro.Helpers.h"

#include "OV.DateUtils.h"
#include "Tavro.Consts.Text.h"
#include "Tolka.Types.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>

namespace Tavro {

namespace {
constexpr int cFrameMilliseconds = 80;

std::atomic<int> UserJobs{0};

// Read and written on the UI thread only.
std::map<std::string, std::string>& RememberedFolders() {
  static std::map<std::string, std::string> Folders;
  return Folders;
}

bool IsFolder(const std::string& APath) {
  std::error_code Error;
  return !APath.empty() && std::filesystem::is_directory(APath, Error);
}
} // namespace

TActivityIndicator::TActivityIndicator(QWidget* AParent) : QWidget(AParent) {
  FTimer.setInterval(cFrameMilliseconds);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    FStep = (FStep + 1) % cSpokes;
    update();
  });
}

void TActivityIndicator::UpdateAnimation() {
  if (isEnabled() && isVisible())
    FTimer.start();
  else
    FTimer.stop();
}

void TActivityIndicator::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::EnabledChange)
    UpdateAnimation();
}

void TActivityIndicator::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  UpdateAnimation();
}

void TActivityIndicator::hideEvent(QHideEvent* AEvent) {
  QWidget::hideEvent(AEvent);
  UpdateAnimation();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  const qreal Side = qMin(width(), height());
  Painter.translate(width() / 2.0, height() / 2.0);
  QColor Color = palette().color(QPalette::WindowText);
  QPen Pen(Color, qMax(1.5, Side / 12.0), Qt::SolidLine, Qt::RoundCap);
  for (int I = 0; I < cSpokes; ++I) {
    // The leading spoke is opaque; the ones behind it fade out.
    const int Age = (FStep - I + cSpokes) % cSpokes;
    Color.setAlphaF(1.0 - Age / static_cast<double>(cSpokes));
    Pen.setColor(Color);
    Painter.setPen(Pen);
    Painter.save();
    Painter.rotate(I * 360.0 / cSpokes);
    Painter.drawLine(QPointF(0, -Side * 0.22), QPointF(0, -Side * 0.42));
    Painter.restore();
  }
}

void TAniHelper::Display(TActivityIndicator* AIndicator, bool AValue) {
  AIndicator->setEnabled(AValue);
  AIndicator->setVisible(AValue);
}

TExpiryHelper::TState TExpiryHelper::State(double AExpiry) {
  if (AExpiry <= 0)
    return TState::Unknown;
  if (AExpiry < OV::Now())
    return TState::Expired;
  return DaysLeft(AExpiry) < cSoonDays ? TState::Soon : TState::Valid;
}

int TExpiryHelper::DaysLeft(double AExpiry) {
  // TDateTime counts days.
  return static_cast<int>(std::floor(AExpiry - OV::Now()));
}

std::string TExpiryHelper::ShortDate(double ADate) {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Milli = 0;
  OV::DecodeDateTime(ADate, Year, Month, Day, Hour, Minute, Second, Milli);
  return QLocale().toString(QDate(Year, Month, Day), QLocale::ShortFormat).toStdString();
}

std::string TExpiryHelper::Text(double AExpiry) {
  const Tolka::TTolka& Table = Tolka::Instance();
  const std::string Date = ShortDate(AExpiry);
  switch (State(AExpiry)) {
  case TState::Unknown:
    return {};
  case TState::Expired:
    return FormatText(Table.Tx(SExpiredDate), {Date});
  case TState::Soon:
    return FormatText(Table.Tx(SExpiresInDays), {Date, std::to_string(DaysLeft(AExpiry))});
  case TState::Valid:
    break;
  }
  return Date;
}

std::string TExpiryHelper::IdentityCaption(const std::string& ADescription, double AExpiry) {
  const std::string Expiry = Text(AExpiry);
  return Expiry.empty() ? ADescription : ADescription + " \u2014 " + Expiry;
}

QVariant TExpiryHelper::Foreground(TState AState, const QPalette& APalette) {
  if (AState != TState::Expired)
    return {};
  return APalette.brush(QPalette::Disabled, QPalette::Text);
}

QVariant TExpiryHelper::Font(TState AState, const QFont& ABase) {
  if (AState != TState::Soon)
    return {};
  QFont Bold = ABase;
  Bold.setBold(true);
  return Bold;
}

QPixmap TImageHelper::Pixmap(const QString& AName, QSize ASize, qreal ARatio) {
  QSvgRenderer Renderer(QStringLiteral(":/icons/%1.svg").arg(AName));
  QPixmap Result(ASize * ARatio);
  Result.fill(Qt::transparent);
  if (Renderer.isValid()) {
    QPainter Painter(&Result);
    Renderer.render(&Painter);
  }
  Result.setDevicePixelRatio(ARatio);
  return Result;
}

QIcon TImageHelper::Icon(const QString& AName, QSize ASize) {
  QIcon Result;
  Result.addPixmap(Pixmap(AName, ASize, 1.0));
  Result.addPixmap(Pixmap(AName, ASize, 2.0));
  return Result;
}

void TWindowHelper::CenterOnScreen(QWidget* AWindow) {
  const QScreen* Screen = QGuiApplication::screenAt(QCursor::pos());
  if (!Screen)
    Screen = AWindow->screen();
  if (!Screen)
    Screen = QGuiApplication::primaryScreen();
  if (Screen)
    FitAndCenter(AWindow, Screen->availableGeometry());
}

namespace {
// Gives Escape to an open drop-down or completion list before any shortcut sees it: the list
// closes, and the window's Escape, which closes the window, is not triggered by the same press.
class TPopupEscapeFilter : public QObject {
protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::ShortcutOverride && AWatched->isWidgetType() &&
        static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape &&
        static_cast<QWidget*>(AWatched)->window()->windowType() == Qt::Popup)
      AEvent->accept();
    return QObject::eventFilter(AWatched, AEvent);
  }
};

void FilterPopupEscape() {
  static TPopupEscapeFilter* Filter = nullptr;
  if (Filter || !QCoreApplication::instance())
    return;
  Filter = new TPopupEscapeFilter;
  Filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(Filter);
}
} // namespace

void TWindowHelper::AddCloseShortcuts(QWidget* AWindow) {
  FilterPopupEscape();
  QList<QKeySequence> CloseKeys = {QKeySequence(Qt::Key_Escape),
                                   QKeySequence(Qt::ControlModifier | Qt::Key_W)};
  // A key listed twice would be an ambiguous shortcut, which triggers nothing.
  for (const QKeySequence& Key : QKeySequence::keyBindings(QKeySequence::Close))
    if (!CloseKeys.contains(Key))
      CloseKeys << Key;
  auto* CloseAction = new QAction(AWindow);
  CloseAction->setObjectName("CloseWindowAction");
  CloseAction->setShortcuts(CloseKeys);
  CloseAction->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(CloseAction, &QAction::triggered, AWindow, [AWindow] {
    // An open drop-down list or completion list is what Escape closes, not the window under it.
    if (ClosePopup())
      return;
    AWindow->close();
  });
  AWindow->addAction(CloseAction);
}

namespace {
// Shows the masked text of an edit while its eye is held, by the mouse or by Space.
class THoldToShowEye : public QObject {
public:
  THoldToShowEye(QLabel* AEye, QLineEdit* AEdit) : QObject(AEye), FEdit(AEdit) {
    AEye->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    const auto IsSpace = [AEvent] {
      const auto* Key = static_cast<QKeyEvent*>(AEvent);
      return Key->key() == Qt::Key_Space && !Key->isAutoRepeat();
    };
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
      Show(true);
      break;
    case QEvent::KeyPress:
      if (IsSpace())
        Show(true);
      break;
    case QEvent::KeyRelease:
      if (IsSpace())
        Show(false);
      break;
    case QEvent::MouseButtonRelease:
    case QEvent::FocusOut:
    case QEvent::Hide:
      Show(false);
      break;
    default:
      break;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  void Show(bool AValue) {
    if (FEdit)
      FEdit->setEchoMode(AValue ? QLineEdit::Normal : QLineEdit::Password);
  }

  QPointer<QLineEdit> FEdit;
};
} // namespace

void TWindowHelper::MakeHoldToShowEye(QLabel* AEye, QLineEdit* AEdit) {
  AEye->setPixmap(TImageHelper::Pixmap("eye", {16, 16}, AEye->devicePixelRatioF()));
  AEye->setFocusPolicy(Qt::TabFocus);
  // A label draws no focus of its own; the eye shows it has the keyboard as a field does. The
  // border is always there, so that the focus moves nothing.
  AEye->setStyleSheet("QLabel { border: 1px solid transparent; border-radius: 2px; }"
                      "QLabel:focus { border-color: palette(highlight); }");
  AEdit->setEchoMode(QLineEdit::Password);
  new THoldToShowEye(AEye, AEdit);
}

bool TWindowHelper::ClosePopup() {
  QWidget* Popup = QApplication::activePopupWidget();
  if (!Popup)
    return false;
  for (QWidget* Owner = Popup->parentWidget(); Owner; Owner = Owner->parentWidget())
    if (auto* Combo = qobject_cast<QComboBox*>(Owner)) {
      Combo->hidePopup();
      return true;
    }
  Popup->close();
  return true;
}

void TWindowHelper::Translate(QWidget* AWindow, const std::string& ACode) {
  const Tolka::TTolka& Table = Tolka::Instance();
  Table.Translate(AWindow, ACode);
  const auto Tx = [&Table, &ACode](const QString& AText) {
    return QString::fromStdString(Table.Tx(AText.toStdString(), ACode));
  };
  for (QTabWidget* Tabs : AWindow->findChildren<QTabWidget*>())
    for (int I = 0; I < Tabs->count(); ++I) {
      Tabs->setTabText(I, Tx(Tabs->tabText(I)));
      Tabs->setTabToolTip(I, Tx(Tabs->tabToolTip(I)));
    }
}

QMargins TWindowHelper::FrameMargins(const QWidget* AWindow) {
  // Known once the window manager has framed the window; before that, room for a usual frame.
  const QWindow* Handle = AWindow->windowHandle();
  const QMargins Known = Handle ? Handle->frameMargins() : QMargins();
  if (!Known.isNull())
    return Known;
  return {cBorderWidth, cTitleBarHeight, cBorderWidth, cBorderWidth};
}

QRect TWindowHelper::FramePlacement(const QSize& AClientSize, const QMargins& AFrame,
                                    const QRect& AAvailable) {
  const int FrameWidth = AClientSize.width() + AFrame.left() + AFrame.right();
  const int FrameHeight = AClientSize.height() + AFrame.top() + AFrame.bottom();
  // A frame larger than the screen keeps its title bar and left edge on it.
  const int X = AAvailable.left() + std::max(0, (AAvailable.width() - FrameWidth) / 2);
  const int Y = AAvailable.top() + std::max(0, (AAvailable.height() - FrameHeight) / 2);
  return {X, Y, FrameWidth, FrameHeight};
}

namespace {
void FitAndCenterInFrame(QWidget* AWindow, const QRect& AAvailable) {
  const QMargins Frame = TWindowHelper::FrameMargins(AWindow);
  const QSize Room(AAvailable.width() - Frame.left() - Frame.right(),
                   AAvailable.height() - Frame.top() - Frame.bottom());
  const QSize Size = AWindow->size().boundedTo(Room).expandedTo(AWindow->minimumSizeHint());
  const QRect Placed = TWindowHelper::FramePlacement(Size, Frame, AAvailable);
  // The client area is placed, never the frame: Qt moves a window that exists already by its
  // client area and a new one by its frame, and window managers differ in which they honour.
  // setGeometry means the client area in every case.
  AWindow->setGeometry(QRect(Placed.topLeft() + QPoint(Frame.left(), Frame.top()), Size));
}
} // namespace

void TWindowHelper::FitAndCenter(QWidget* AWindow, const QRect& AAvailable) {
  FitAndCenterInFrame(AWindow, AAvailable);
  KeepFrameOn(AWindow, AAvailable);
}

bool TWindowHelper::KeepFrameOnScreen(QWidget* AWindow) {
  const QScreen* Screen = AWindow->screen();
  if (!Screen)
    return false;
  const QRect Available = Screen->availableGeometry();
  const QMargins Frame = FrameMargins(AWindow);
  const QRect Client = AWindow->geometry();
  const QRect Outer = Client.marginsAdded(Frame);
  if (Available.contains(Outer))
    return false;
  // A frame larger than the free area keeps its title bar and left edge on it.
  const int X =
      std::max(std::min(Outer.left(), Available.right() + 1 - Outer.width()), Available.left());
  const int Y =
      std::max(std::min(Outer.top(), Available.bottom() + 1 - Outer.height()), Available.top());
  if (X == Outer.left() && Y == Outer.top())
    return false;
  AWindow->move(AWindow->pos() + QPoint(X - Outer.left(), Y - Outer.top()));
  return true;
}

namespace {
// Watches a placed window until its real frame is known: a title bar taller than the room kept
// for it would otherwise push the frame's bottom, or top, off the screen. A window manager that
// frames the window where it was asked to moves nothing, so the widget may see no event after
// being shown; its native window is exposed all the same.
class TFrameKeeper : public QObject {
public:
  TFrameKeeper(QWidget* AWindow, const QRect& AAvailable)
      : QObject(AWindow), FWindow(AWindow), FAvailable(AAvailable) {
    setObjectName(cName);
    AWindow->installEventFilter(this);
    WatchHandle();
  }
  static constexpr const char* cName = "TavroFrameKeeper";
  void SetAvailable(const QRect& AAvailable) {
    FAvailable = AAvailable;
    WatchHandle();
  }

protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    const bool Watched = AWatched == FWindow || (FHandle && AWatched == FHandle);
    if (Watched && FWindow->isVisible() &&
        (AEvent->type() == QEvent::Move || AEvent->type() == QEvent::Show ||
         AEvent->type() == QEvent::Expose)) {
      const QWindow* Handle = FWindow->windowHandle();
      if (Handle && !Handle->frameMargins().isNull()) {
        // Placed once more with the frame it has; from then on, the user moves it.
        FitAndCenterInFrame(FWindow, FAvailable);
        FWindow->removeEventFilter(this);
        if (FHandle)
          FHandle->removeEventFilter(this);
        deleteLater();
      }
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

private:
  void WatchHandle() {
    QWindow* Handle = FWindow->windowHandle();
    if (!Handle || Handle == FHandle)
      return;
    if (FHandle)
      FHandle->removeEventFilter(this);
    FHandle = Handle;
    FHandle->installEventFilter(this);
  }

  QWidget* FWindow;
  QPointer<QWindow> FHandle;
  QRect FAvailable;
};
} // namespace

void TWindowHelper::KeepFrameOn(QWidget* AWindow, const QRect& AAvailable) {
  for (QObject* Child : AWindow->children())
    if (Child->objectName() == TFrameKeeper::cName) {
      static_cast<TFrameKeeper*>(Child)->SetAvailable(AAvailable);
      return;
    }
  new TFrameKeeper(AWindow, AAvailable);
}

std::string TFolderMemory::StartFolder(const std::string& APurpose, const std::string& AFallback) {
  const auto Found = RememberedFolders().find(APurpose);
  if (Found != RememberedFolders().end() && IsFolder(Found->second))
    return Found->second;
  if (IsFolder(AFallback))
    return AFallback;
  return QDir::homePath().toStdString();
}

void TFolderMemory::RememberFolderOf(const std::string& APurpose, const std::string& AChosen) {
  std::string Path = AChosen;
  // A bundle chosen as a folder may come with a trailing slash.
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  RememberFolder(APurpose, std::filesystem::path(Path).parent_path().string());
}

void TFolderMemory::RememberFolder(const std::string& APurpose, const std::string& AFolder) {
  if (!AFolder.empty())
    RememberedFolders()[APurpose] = AFolder;
}

void TFolderMemory::Clear() {
  RememberedFolders().clear();
}

void TUserJob::Begin() {
  ++UserJobs;
}

void TUserJob::End() {
  // An End without its Begin must not hide a job that runs.
  int Count = UserJobs.load();
  while (Count > 0 && !UserJobs.compare_exchange_weak(Count, Count - 1)) {
  }
}

bool TUserJob::IsRunning() {
  return UserJobs.load() > 0;
}

} // namespace Tavro

#include "Tavro.Helpers.h"

#include "Tolka.Types.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QList>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTabWidget>
#include <algorithm>
#include <atomic>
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

void TWindowHelper::AddCloseShortcuts(QWidget* AWindow) {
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
  QObject::connect(CloseAction, &QAction::triggered, AWindow, &QWidget::close);
  AWindow->addAction(CloseAction);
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

void TWindowHelper::FitAndCenter(QWidget* AWindow, const QRect& AAvailable) {
  const QSize Room(AAvailable.width() - 2 * cBorderWidth,
                   AAvailable.height() - cTitleBarHeight - cBorderWidth);
  const QSize Size = AWindow->size().boundedTo(Room).expandedTo(AWindow->minimumSizeHint());
  if (Size != AWindow->size())
    AWindow->resize(Size);
  // The frame's top-left corner is what move places; a window that cannot shrink enough keeps
  // its title bar on the screen.
  const int FrameWidth = Size.width() + 2 * cBorderWidth;
  const int FrameHeight = Size.height() + cTitleBarHeight + cBorderWidth;
  const int X = AAvailable.left() + std::max(0, (AAvailable.width() - FrameWidth) / 2);
  const int Y = AAvailable.top() + std::max(0, (AAvailable.height() - FrameHeight) / 2);
  AWindow->move(X, Y);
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

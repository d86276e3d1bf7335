#include "Tavro.Test.UI.h"

#include "Tavro.ALTool.h"
#include "Tavro.View.NotarizeSection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace Tavro::Test {

namespace {

// The screen the window tests place their windows on: the small laptop screen the windows must
// fit, 1280×800 at scale 1.
constexpr const char* cScreenConfig =
    R"({"screens": [{"name": "Screen1280x800", "x": 0, "y": 0, "width": 1280, "height": 800,)"
    R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

std::filesystem::path ScreenConfigFile() {
  return std::filesystem::temp_directory_path() /
         ("tavro-ui-tests-screen-" + std::to_string(getpid()) + ".json");
}

// Window tests run without a display; readable text in screenshots needs a font folder.
void PrepareEnvironment() {
  // Plain offscreen (as ctest sets it) gets the screen; a platform given with options is kept.
  const char* Given = getenv("QT_QPA_PLATFORM");
  if (!Given || std::string(Given) == "offscreen") {
    std::ofstream(ScreenConfigFile()) << cScreenConfig;
    const std::string Platform = "offscreen:configfile=" + ScreenConfigFile().string();
    setenv("QT_QPA_PLATFORM", Platform.c_str(), 1);
  }
  const char* cDejaVu = "/usr/share/fonts/truetype/dejavu";
  if (std::filesystem::is_directory(cDejaVu))
    setenv("QT_QPA_FONTDIR", cDejaVu, 0);
}

class TApplicationEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    PrepareEnvironment();
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    FApplication.reset();
    std::error_code Error;
    std::filesystem::remove(ScreenConfigFile(), Error);
  }

private:
  int FArgc = 1;
  char FName[16] = "tavro_ui_tests";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApplication;
};

const auto* const Registered = ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

} // namespace

bool ProcessEventsUntil(const std::function<bool()>& APredicate,
                        std::chrono::milliseconds ATimeout) {
  QElapsedTimer Timer;
  Timer.start();
  while (!APredicate()) {
    if (Timer.elapsed() > ATimeout.count())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void WhenModal(const std::function<void(QWidget*)>& AAction) {
  auto* Poll = new QTimer;
  Poll->setInterval(10);
  QObject::connect(Poll, &QTimer::timeout, [Poll, AAction] {
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal)
      return;
    Poll->stop();
    Poll->deleteLater();
    AAction(Modal);
    // An assertion that failed inside the action returned before the window was answered:
    // closing it lets the test fail instead of waiting for ever.
    if (::testing::Test::HasFailure() && QApplication::activeModalWidget() == Modal)
      Modal->close();
  });
  Poll->start();
}

bool SaveScreenshot(QWidget* AWidget, const QString& AName) {
  const QString Folder = QStringLiteral(TAVRO_SCREENSHOT_DIR);
  if (!QDir().mkpath(Folder))
    return false;
  return AWidget->grab().save(Folder + "/" + AName + ".png");
}

void WriteSleepingTool(const std::string& ARoot, const std::string& ATool,
                       const std::string& APidFile) {
  const std::filesystem::path File = std::filesystem::path(ARoot + ATool);
  std::filesystem::create_directories(File.parent_path());
  std::filesystem::remove(File);
  {
    std::ofstream Script(File);
    // exec: the process that sleeps is the one the runner started.
    Script << "#!/bin/sh\necho $$ > '" << APidFile << "'\nexec sleep 60\n";
  }
  std::filesystem::permissions(File, std::filesystem::perms::owner_all);
}

int SleepingToolPid(const std::string& APidFile) {
  int Pid = 0;
  ProcessEventsUntil([&] {
    std::ifstream In(APidFile);
    return static_cast<bool>(In >> Pid) && Pid > 0;
  });
  return Pid;
}

bool ProcessGone(int APid) {
  return APid > 0 && ::kill(APid, 0) != 0 && errno == ESRCH;
}

TPollGate::TPollGate(QWidget& AWindow) : FSection(AWindow.findChild<TNotarizeSection*>()) {
  EXPECT_TRUE(FSection) << "the window has no notarization section";
  if (!FSection)
    return;
  FSection->SetNotarizationClock({.SleepProc = [this](int) {
    std::unique_lock Guard(FLock);
    FWaiting = true;
    FChanged.wait(Guard, [this] { return FReleased; });
  }});
}

TPollGate::~TPollGate() {
  Release();
  if (FSection)
    FSection->SetNotarizationClock({});
}

bool TPollGate::Waiting() {
  std::lock_guard Guard(FLock);
  return FWaiting;
}

void TPollGate::Release() {
  std::lock_guard Guard(FLock);
  FReleased = true;
  FChanged.notify_all();
}

} // namespace Tavro::Test

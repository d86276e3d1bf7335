#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

class QWidget;

namespace Tavro {
class TNotarizeSection;
}

namespace Tavro::Test {

// Runs the event loop until APredicate holds or ATimeout has passed; answers APredicate.
bool ProcessEventsUntil(const std::function<bool()>& APredicate,
                        std::chrono::milliseconds ATimeout = std::chrono::seconds(5));

// Runs AAction on the next turn of the event loop, once a modal window is up (it has to be
// started before the modal loop that it answers).
void WhenModal(const std::function<void(QWidget*)>& AAction);

// Writes AWidget's picture as <screenshot folder>/<AName>.png; false when it could not.
bool SaveScreenshot(QWidget* AWidget, const QString& AName);

// Puts a tool at ATool (a path below the fake tool root ARoot) that writes its process id to
// APidFile and then sleeps for a minute, so that a job can be cancelled while it runs.
void WriteSleepingTool(const std::string& ARoot, const std::string& ATool,
                       const std::string& APidFile);
// The process id the sleeping tool wrote, once it has; 0 when it has not within a few seconds.
int SleepingToolPid(const std::string& APidFile);
// Whether the process APid has ended (and been reaped).
bool ProcessGone(int APid);

// Holds a notarization of AWindow at its first wait between status queries until Release, so
// that the window can be looked at while it is busy.
class TPollGate {
public:
  explicit TPollGate(QWidget& AWindow);
  ~TPollGate();
  // The notarization has reached the wait.
  bool Waiting();
  void Release();

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FWaiting = false;
  bool FReleased = false;
  QPointer<TNotarizeSection> FSection;
};

} // namespace Tavro::Test

#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace OV {

struct TExceptionInfo {
  std::string ClassName;
  std::string Message;
  std::vector<std::string> StackTrace;

  std::string GetContent() const;
};

class IExceptionListener {
public:
  virtual ~IExceptionListener() = default;
  virtual void ExceptionRaised(const TExceptionInfo& AInfo) = 0;
};

struct TExceptionIgnore {
  std::string ClassName;
  std::string Message;
};

class IExceptionManager {
public:
  virtual ~IExceptionManager() = default;
  virtual void AddIgnore(const std::string& AClassName, const std::string& AMessage) = 0;
  virtual void AddListener(std::shared_ptr<IExceptionListener> AListener) = 0;
  virtual void ExceptionRaised(const std::exception& E, const std::string& AStackTrace) = 0;
  virtual void SetLogFileName(const std::string& AFileName) = 0;
};

class TExceptionManager : public IExceptionManager {
public:
  TExceptionManager();

  void AddIgnore(const std::string& AClassName, const std::string& AMessage) override;
  void AddListener(std::shared_ptr<IExceptionListener> AListener) override;
  void ExceptionRaised(const std::exception& E, const std::string& AStackTrace) override;
  void SetLogFileName(const std::string& AFileName) override;

  // Logs/Exceptions-yyyy-dd-mm.log in the documents folder, dated today (local time).
  static std::string GetDefaultLogFileName();
  std::string GetLogFileName() const;
  std::vector<TExceptionIgnore> GetIgnores() const;

  // The current call stack, one frame per line, as far as the platform can tell.
  static std::string CurrentStackTrace();

private:
  mutable std::mutex FLock;
  std::vector<TExceptionIgnore> FIgnores;
  std::vector<std::shared_ptr<IExceptionListener>> FListeners;
  std::string FLogFileName;

  void SetLogFileNameLocked(const std::string& AFileName);
};

// The process-wide exception manager; its creation routes uncaught exceptions into it.
std::shared_ptr<IExceptionManager> ExceptionManager();

// Runs AProc; what it throws is reported to the exception manager instead of ending the thread.
// For the entry point of every thread and of every handler a loop calls.
void GuardedCall(const std::function<void()>& AProc);

} // namespace OV

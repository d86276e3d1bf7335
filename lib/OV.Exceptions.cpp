#include "OV.Exceptions.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"

#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace OV {

namespace {

std::vector<std::string> SplitLines(const std::string& AText) {
  std::vector<std::string> Lines;
  if (AText.empty())
    return Lines;
  std::string Line;
  std::istringstream In(AText);
  while (std::getline(In, Line))
    Lines.push_back(Line);
  return Lines;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
  std::string Out;
  for (size_t I = 0; I < ALines.size(); ++I) {
    if (I > 0)
      Out += '\n';
    Out += ALines[I];
  }
  return Out;
}

[[noreturn]] void RouteUncaughtException() {
  const std::string Trace = TExceptionManager::CurrentStackTrace();
  try {
    if (const auto Current = std::current_exception())
      std::rethrow_exception(Current);
    ExceptionManager()->ExceptionRaised(std::runtime_error("terminate called without an exception"),
                                        Trace);
  } catch (const std::exception& E) {
    ExceptionManager()->ExceptionRaised(E, Trace);
  } catch (...) {
    ExceptionManager()->ExceptionRaised(std::runtime_error("unknown exception"), Trace);
  }
  std::abort();
}

} // namespace

std::string TExceptionInfo::GetContent() const {
  return ClassName + ": " + Message + "\n" + JoinLines(StackTrace);
}

TExceptionManager::TExceptionManager() {
  AddIgnore("EConnClosedGracefully", "*");
}

void TExceptionManager::AddIgnore(const std::string& AClassName, const std::string& AMessage) {
  std::lock_guard Guard(FLock);
  FIgnores.push_back({AClassName, AMessage});
}

void TExceptionManager::AddListener(std::shared_ptr<IExceptionListener> AListener) {
  std::lock_guard Guard(FLock);
  FListeners.push_back(std::move(AListener));
}

std::vector<TExceptionIgnore> TExceptionManager::GetIgnores() const {
  std::lock_guard Guard(FLock);
  return FIgnores;
}

std::string TExceptionManager::GetDefaultLogFileName() {
  return TPathHelper::GetAppDocumentsFile(
      "Exceptions-" + FormatDateTime("yyyy-dd-mm", Now()) + ".log", "Logs");
}

std::string TExceptionManager::GetLogFileName() const {
  std::lock_guard Guard(FLock);
  return FLogFileName;
}

void TExceptionManager::SetLogFileName(const std::string& AFileName) {
  std::lock_guard Guard(FLock);
  SetLogFileNameLocked(AFileName);
}

void TExceptionManager::SetLogFileNameLocked(const std::string& AFileName) {
  const std::string Folder = std::filesystem::path(AFileName).parent_path().string();
  if (!Folder.empty() && TDirectoryHelper::Exists(Folder)) {
    FLogFileName = AFileName;
    return;
  }
  // GetDefaultLogFileName creates the Logs folder on its way.
  FLogFileName = GetDefaultLogFileName();
}

void TExceptionManager::ExceptionRaised(const std::exception& E, const std::string& AStackTrace) {
  TExceptionInfo Info{ExceptionClassName(E), E.what(), SplitLines(AStackTrace)};
  std::vector<std::shared_ptr<IExceptionListener>> Listeners;
  {
    std::lock_guard Guard(FLock);
    if (FLogFileName.empty())
      SetLogFileNameLocked("");
    std::string Entry = FormatDateTime("mm-dd hh:nn:ss.zzz", Now()) + ' ' + Info.ClassName + ": " +
                        Info.Message + '\n';
    for (const auto& Line : Info.StackTrace)
      if (!Trim(Line).empty())
        Entry += Line + '\n';
    TFileHelper::AppendText(FLogFileName, Entry);
    Listeners = FListeners;
  }
  for (const auto& Listener : Listeners)
    Listener->ExceptionRaised(Info);
}

std::string TExceptionManager::CurrentStackTrace() {
  void* Frames[64];
  const int Count = backtrace(Frames, 64);
  std::unique_ptr<char*, void (*)(void*)> Symbols(backtrace_symbols(Frames, Count), std::free);
  std::string Trace;
  for (int I = 1; Symbols && I < Count; ++I) {
    Trace += Symbols.get()[I];
    Trace += '\n';
  }
  return Trace;
}

std::shared_ptr<IExceptionManager> ExceptionManager() {
  static const std::shared_ptr<IExceptionManager> Instance = [] {
    auto Manager = std::make_shared<TExceptionManager>();
    std::set_terminate(RouteUncaughtException);
    return Manager;
  }();
  return Instance;
}

namespace {

// Reporting must not end the thread either: a listener that raises is left out.
void ReportQuietly(const std::exception& E) {
  try {
    ExceptionManager()->ExceptionRaised(E, TExceptionManager::CurrentStackTrace());
  } catch (...) {
  }
}

} // namespace

void GuardedCall(const std::function<void()>& AProc) {
  try {
    AProc();
  } catch (const std::exception& E) {
    ReportQuietly(E);
  } catch (...) {
    ReportQuietly(std::runtime_error("unknown exception"));
  }
}

} // namespace OV

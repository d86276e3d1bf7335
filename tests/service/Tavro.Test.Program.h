#pragma once

// The real program under test, for the tests of tests/service.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tavro::Test {

// The real program, started with the test's home, its standard error read line by line.
class TProgram {
public:
  // Journal: standard error stands for a stream of the system journal, as systemd connects it.
  enum class TStandardError { Pipe, Journal };

  // The account a root test run drops to, so that the file modes it sets hold for the program.
  static constexpr uid_t cNobody = 65534;

  explicit TProgram(std::vector<std::string> AArguments,
                    TStandardError AStandardError = TStandardError::Pipe,
                    std::string AExecutable = TAVRO_EXECUTABLE, bool AAsNobody = false) {
    int Pipe[2];
    if (pipe(Pipe) != 0)
      throw std::runtime_error("no pipe");
    FPid = fork();
    if (FPid == 0) {
      // No test has a display: the program must serve headless on its own.
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      dup2(Pipe[1], STDERR_FILENO);
      unsetenv("JOURNAL_STREAM");
      if (AStandardError == TStandardError::Journal) {
        struct stat Status {};
        fstat(STDERR_FILENO, &Status);
        setenv("JOURNAL_STREAM",
               (std::to_string(Status.st_dev) + ":" + std::to_string(Status.st_ino)).c_str(), 1);
      }
      // Only the standard three, as a service manager starts it: what else the program holds
      // is its own.
      closefrom(STDERR_FILENO + 1);
      if (AAsNobody && (setgroups(0, nullptr) != 0 || setgid(cNobody) != 0 || setuid(cNobody) != 0))
        _exit(126);
      std::vector<char*> Argv{AExecutable.data()};
      for (auto& Argument : AArguments)
        Argv.push_back(Argument.data());
      Argv.push_back(nullptr);
      execv(AExecutable.c_str(), Argv.data());
      _exit(127);
    }
    close(Pipe[1]);
    FReader = std::thread([this, Fd = Pipe[0]] { ReadLines(Fd); });
  }

  ~TProgram() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      Wait();
    }
    if (FReader.joinable())
      FReader.join();
  }

  // Waits (for at most a generous guard time) until standard error holds ALine.
  bool WaitForLine(const std::string& ALine) {
    std::unique_lock Guard(FLock);
    return FChanged.wait_for(Guard, std::chrono::seconds(20), [&] {
      return std::find(FLines.begin(), FLines.end(), ALine) != FLines.end() || FClosed;
    }) && std::find(FLines.begin(), FLines.end(), ALine) != FLines.end();
  }

  void Signal(int ASignal) { kill(FPid, ASignal); }
  pid_t Pid() const { return FPid; }

  // The exit code; -1 when the program did not end by itself within the guard time.
  int Wait() {
    for (int I = 0; I < 2000; ++I) {
      int Status = 0;
      if (waitpid(FPid, &Status, WNOHANG) == FPid) {
        FExited = true;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::vector<std::string> Lines() {
    std::lock_guard Guard(FLock);
    return FLines;
  }

private:
  pid_t FPid = -1;
  bool FExited = false;
  std::thread FReader;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FLines;
  bool FClosed = false;

  void ReadLines(int AFd) {
    std::string Pending;
    char Chunk[1024];
    ssize_t Count;
    while ((Count = read(AFd, Chunk, sizeof Chunk)) > 0) {
      Pending.append(Chunk, static_cast<size_t>(Count));
      size_t End;
      while ((End = Pending.find('\n')) != std::string::npos) {
        std::lock_guard Guard(FLock);
        FLines.push_back(Pending.substr(0, End));
        Pending.erase(0, End + 1);
        FChanged.notify_all();
      }
    }
    close(AFd);
    std::lock_guard Guard(FLock);
    FClosed = true;
    FChanged.notify_all();
  }
};

} // namespace Tavro::Test

#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using Tavro::Test::TTempHome;

namespace {

// The real program, started without --headless unless asked, in the environment a case gives
// it; its standard error is read until an expected text appears.
class TDesktopProgram {
public:
  explicit TDesktopProgram(const std::vector<std::pair<std::string, std::string>>& AEnvironment,
                           std::vector<std::string> AArguments = {}) {
    int Pipe[2];
    if (pipe(Pipe) != 0)
      throw std::runtime_error("no pipe");
    FPid = fork();
    if (FPid == 0) {
      for (const auto& [Name, Value] : AEnvironment) {
        if (Value.empty())
          unsetenv(Name.c_str());
        else
          setenv(Name.c_str(), Value.c_str(), 1);
      }
      dup2(Pipe[1], STDERR_FILENO);
      close(Pipe[0]);
      close(Pipe[1]);
      std::vector<char*> Argv{const_cast<char*>(TAVRO_EXECUTABLE)};
      for (auto& Argument : AArguments)
        Argv.push_back(Argument.data());
      Argv.push_back(nullptr);
      execv(TAVRO_EXECUTABLE, Argv.data());
      _exit(127);
    }
    close(Pipe[1]);
    FError = Pipe[0];
  }

  ~TDesktopProgram() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FError);
  }

  // Reads standard error until it holds AText; false after the guard time.
  bool WaitForText(const std::string& AText) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (FOutput.find(AText) == std::string::npos) {
      if (std::chrono::steady_clock::now() > Deadline)
        return false;
      pollfd Poll{FError, POLLIN, 0};
      if (poll(&Poll, 1, 100) <= 0)
        continue;
      char Chunk[1024];
      const ssize_t Count = read(FError, Chunk, sizeof Chunk);
      if (Count <= 0)
        return false;
      FOutput.append(Chunk, static_cast<size_t>(Count));
    }
    return true;
  }

  // Asks the program to stop and answers its exit code (-1 when it did not end in time).
  int Stop() {
    kill(FPid, SIGTERM);
    return Wait();
  }

  // Waits for the program to end by itself and answers its exit code (-1 when it did not end
  // within the guard time); what it wrote on standard error is read to the end.
  int Wait() {
    for (int I = 0; I < 2000; ++I) {
      int Status = 0;
      if (waitpid(FPid, &Status, WNOHANG) == FPid) {
        FPid = -1;
        char Chunk[1024];
        ssize_t Count;
        while ((Count = read(FError, Chunk, sizeof Chunk)) > 0)
          FOutput.append(Chunk, static_cast<size_t>(Count));
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  const std::string& Output() const { return FOutput; }
  pid_t Pid() const { return FPid; }

  // Ends the program the hard way, as a crash would.
  void Kill() {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FError = -1;
  std::string FOutput;
};

struct TFallbackCase {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Environment;
  std::string Notice;
};

void PrintTo(const TFallbackCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

class DesktopFallbackTest : public ::testing::TestWithParam<TFallbackCase> {
protected:
  TTempHome Home;
};

} // namespace

TEST_P(DesktopFallbackTest, WithoutATraySayingSoAndServingHeadless) {
  const int Port = Tavro::Test::FreePort();
  Tavro::Test::WriteFile(Home.Path() + "/Public/tavro/options.json",
                         "{\"port\":" + std::to_string(Port) + "}");
  TDesktopProgram Program(GetParam().Environment);
  ASSERT_TRUE(Program.WaitForText(GetParam().Notice)) << Program.Output();
  ASSERT_TRUE(Program.WaitForText("Server is now: Active on Port: " + std::to_string(Port)))
      << Program.Output();
  httplib::Client Client("127.0.0.1", Port);
  const auto Answer = Client.Get("/ping");
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->status, 200);
  EXPECT_EQ(Program.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopFallbackTest,
    ::testing::Values(
        TFallbackCase{"NoTray",
                      {{"QT_QPA_PLATFORM", "offscreen"}},
                      "the desktop offers no system tray for the menu; serving headless"},
        TFallbackCase{"NoSession",
                      {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                      "no graphical session ($DISPLAY and $WAYLAND_DISPLAY are not set); "
                      "serving headless"}),
    [](const auto& AInfo) { return AInfo.param.Name; });

namespace {

// How the second copy is started: headless, or as the tray application.
struct TSecondStartCase {
  std::string Name;
  std::vector<std::string> Arguments;
};

void PrintTo(const TSecondStartCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Name;
}

const std::vector<std::pair<std::string, std::string>> cOffscreen = {
    {"QT_QPA_PLATFORM", "offscreen"}};

class SingleInstanceTest : public ::testing::TestWithParam<TSecondStartCase> {
protected:
  TTempHome Home;
  const int Port = Tavro::Test::FreePort();

  std::string OptionsFile() const { return Home.Path() + "/Public/tavro/options.json"; }

  void SetUp() override {
    Tavro::Test::WriteOwnerOnlyFile(OptionsFile(), "{\"port\":" + std::to_string(Port) + "}");
  }

  std::string ActiveLine() const {
    return "Server is now: Active on Port: " + std::to_string(Port);
  }
};

} // namespace

TEST_P(SingleInstanceTest, ASecondStartOnTheSameHomeSaysSoAndLeavesTheSettingsAlone) {
  TDesktopProgram First(cOffscreen, {"--headless"});
  ASSERT_TRUE(First.WaitForText(ActiveLine())) << First.Output();
  // A form that any copy loading the settings would write back in full.
  Tavro::Test::WriteOwnerOnlyFile(OptionsFile(), "{ \"port\" : " + std::to_string(Port) + " }");
  const std::string Before = Tavro::Test::ReadFile(OptionsFile());

  TDesktopProgram Second(cOffscreen, GetParam().Arguments);
  EXPECT_EQ(Second.Wait(), 1) << Second.Output();
  EXPECT_NE(Second.Output().find("Tavro is already running (process " +
                                 std::to_string(First.Pid()) + ")"),
            std::string::npos)
      << Second.Output();
  EXPECT_EQ(Second.Output().find("Server is now"), std::string::npos) << Second.Output();
  EXPECT_EQ(Tavro::Test::ReadFile(OptionsFile()), Before);

  // The first copy serves on, undisturbed.
  httplib::Client Client("127.0.0.1", Port);
  const auto Answer = Client.Get("/ping");
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->status, 200);
  EXPECT_EQ(First.Stop(), 0);
}

TEST_P(SingleInstanceTest, TheLockOfACrashedCopyDoesNotKeepTheNextOneFromStarting) {
  TDesktopProgram First(cOffscreen, {"--headless"});
  ASSERT_TRUE(First.WaitForText(ActiveLine())) << First.Output();
  First.Kill();
  struct stat Lock;
  ASSERT_EQ(stat((Home.Path() + "/Public/tavro/tavro.lock").c_str(), &Lock), 0)
      << "a crash leaves the lock file behind";

  TDesktopProgram Next(cOffscreen, GetParam().Arguments);
  ASSERT_TRUE(Next.WaitForText(ActiveLine())) << Next.Output();
  EXPECT_EQ(Next.Output().find("already running"), std::string::npos) << Next.Output();
  EXPECT_EQ(Next.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(SecondStarts, SingleInstanceTest,
                         ::testing::Values(TSecondStartCase{"Headless", {"--headless"}},
                                           TSecondStartCase{"Tray", {}}),
                         [](const auto& AInfo) { return AInfo.param.Name; });

// The tray application with a settings file it cannot read: it says why (on standard error and
// in the log, and in a box, which stays up until the user has read it) and serves nothing.
TEST(DesktopSettingsTest, UnreadableSettingsKeepTheTrayApplicationFromServing) {
  TTempHome Home;
  const std::string Folder = Home.Path() + "/Public/tavro";
  std::filesystem::create_directories(Folder);
  const int Port = Tavro::Test::FreePort();
  for (const std::string Name : {"options.json", "paservers.json"}) {
    SCOPED_TRACE(Name);
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    const std::string File = Folder + "/" + Name;
    if (Name != "options.json")
      Tavro::Test::WriteOwnerOnlyFile(Folder + "/options.json",
                                      "{\"port\":" + std::to_string(Port) + "}");
    ASSERT_EQ(mkfifo(File.c_str(), 0600), 0);
    TDesktopProgram Program(cOffscreen);
    ASSERT_TRUE(Program.WaitForText(
        "DEBUG: Tavro does not serve with settings it cannot read and stops (exit status 78)"))
        << Program.Output();
    EXPECT_NE(Program.Output().find("DEBUG: Settings file " + File +
                                    " cannot be read: it is a FIFO, not a regular file"),
              std::string::npos)
        << Program.Output();
    EXPECT_EQ(Program.Output().find("Server is now"), std::string::npos) << Program.Output();
    httplib::Client Client("127.0.0.1", Port);
    EXPECT_FALSE(Client.Get("/ping")) << "nothing serves the port of the readable options";
    Program.Kill();
    struct stat Info {};
    ASSERT_EQ(lstat(File.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISFIFO(Info.st_mode)) << "the file is left as it was";
  }
}

#include "OV.DateUtils.h"
#include "OV.Exceptions.h"
#include "OV.IOUtils.Helpers.h"
#include "OV.SysUtils.h"
#include "Tavro.Test.Home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using namespace OV;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;

namespace {
struct TRecordingListener : IExceptionListener {
  std::vector<TExceptionInfo> Seen;
  void ExceptionRaised(const TExceptionInfo& AInfo) override { Seen.push_back(AInfo); }
};

struct TFixedClock {
  explicit TFixedClock(TDateTime AMoment) {
    SetNowFunction([AMoment] { return AMoment; });
  }
  ~TFixedClock() { SetNowFunction(nullptr); }
};
} // namespace

TEST(TExceptionManagerTest, DefaultLogFileIsDatedYearDayMonth) {
  TTempHome Home;
  TFixedClock Clock(EncodeDateTime(2025, 3, 7, 10, 0, 0, 0));
  EXPECT_EQ(TExceptionManager::GetDefaultLogFileName(),
            TPathHelper::GetAppDocumentsPath("Logs") + "/Exceptions-2025-07-03.log");
}

TEST(TExceptionManagerTest, WritesClassMessageAndNonBlankTraceLinesThenTellsListeners) {
  TTempHome Home;
  TFixedClock Clock(EncodeDateTime(2025, 3, 7, 10, 11, 12, 13));
  TExceptionManager Manager;
  auto Listener = std::make_shared<TRecordingListener>();
  Manager.AddListener(Listener);
  Manager.ExceptionRaised(EConvertError("bad value"), "frame one\n   \n  frame two\n");
  const std::string Log = ReadFile(TExceptionManager::GetDefaultLogFileName());
  EXPECT_EQ(Log, "03-07 10:11:12.013 EConvertError: bad value\nframe one\n  frame two\n");
  ASSERT_EQ(Listener->Seen.size(), 1u);
  EXPECT_EQ(Listener->Seen[0].ClassName, "EConvertError");
  EXPECT_EQ(Listener->Seen[0].GetContent(),
            "EConvertError: bad value\nframe one\n   \n  frame two");
}

TEST(TExceptionManagerTest, KeepsItsFileNameForTheWholeRun) {
  TTempHome Home;
  TExceptionManager Manager;
  {
    TFixedClock Clock(EncodeDateTime(2025, 3, 7, 23, 59, 0, 0));
    Manager.ExceptionRaised(std::runtime_error("first"), "");
  }
  TFixedClock NextDay(EncodeDateTime(2025, 3, 8, 0, 1, 0, 0));
  Manager.ExceptionRaised(std::runtime_error("second"), "");
  const std::string Log =
      ReadFile(TPathHelper::GetAppDocumentsFile("Exceptions-2025-07-03.log", "Logs"));
  EXPECT_NE(Log.find("std::runtime_error: first"), std::string::npos);
  EXPECT_NE(Log.find("std::runtime_error: second"), std::string::npos);
}

TEST(TExceptionManagerTest, SetLogFileNameUsesOnlyExistingFolders) {
  TTempHome Home;
  TExceptionManager Manager;
  Manager.SetLogFileName(Home.Path() + "/own.log");
  EXPECT_EQ(Manager.GetLogFileName(), Home.Path() + "/own.log");
  Manager.SetLogFileName(Home.Path() + "/missing/own.log");
  EXPECT_EQ(Manager.GetLogFileName(), TExceptionManager::GetDefaultLogFileName());
  EXPECT_TRUE(fs::is_directory(TPathHelper::GetAppDocumentsPath("Logs")));
}

TEST(TExceptionManagerTest, IgnoresConnectionsClosedGracefullyByDefault) {
  TExceptionManager Manager;
  const auto Ignores = Manager.GetIgnores();
  ASSERT_EQ(Ignores.size(), 1u);
  EXPECT_EQ(Ignores[0].ClassName, "EConnClosedGracefully");
  EXPECT_EQ(Ignores[0].Message, "*");
}

TEST(TExceptionManagerDeathTest, UncaughtExceptionReachesTheExceptionLog) {
  TTempHome Home;
  TFixedClock Clock(EncodeDateTime(2025, 3, 7, 10, 0, 0, 0));
  const std::string LogFile = TExceptionManager::GetDefaultLogFileName();
  EXPECT_DEATH(
      {
        ExceptionManager();
        std::thread([] { throw ERangeError("port out of range"); }).join();
      },
      "");
  const std::string Log = ReadFile(LogFile);
  EXPECT_NE(Log.find("ERangeError: port out of range"), std::string::npos) << Log;
}

TEST(ExceptionClassNameTest, OwnClassesReportTheirNameOthersTheirType) {
  EXPECT_EQ(ExceptionClassName(EConvertError("x")), "EConvertError");
  EXPECT_EQ(ExceptionClassName(std::out_of_range("x")), "std::out_of_range");
}

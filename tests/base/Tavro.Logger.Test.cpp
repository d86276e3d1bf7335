#include "OV.DateUtils.h"
#include "OV.LogText.h"
#include "OV.OSLog.h"
#include "Tavro.Config.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Home.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace Tavro;
using Tavro::Test::TTempHome;

namespace {

struct TCapturedLog : ILogListener {
  std::mutex Lock;
  std::vector<std::pair<std::string, TLogLevel>> Lines;
  std::function<void()> OnLog;
  void Log(const std::string& AMsg, TLogLevel ALevel) override {
    {
      std::lock_guard Guard(Lock);
      Lines.emplace_back(AMsg, ALevel);
    }
    if (OnLog)
      OnLog();
  }
};

// Collects what reaches the system log.
class TSystemLogCapture {
public:
  TSystemLogCapture() {
    OV::TPlatformOSLog::SetMirror([this](const std::string& ALine) {
      std::lock_guard Guard(FLock);
      FLines.push_back(ALine);
    });
  }
  ~TSystemLogCapture() { OV::TPlatformOSLog::SetMirror(nullptr); }
  std::vector<std::string> Lines() {
    std::lock_guard Guard(FLock);
    return FLines;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};

const std::string cMask = "*******************";

} // namespace

TEST(TLoggerTest, ListenersGetEveryLineInRegistrationOrder) {
  auto First = std::make_shared<TCapturedLog>();
  auto Second = std::make_shared<TCapturedLog>();
  std::vector<std::string> Order;
  First->OnLog = [&] { Order.push_back("first"); };
  Second->OnLog = [&] { Order.push_back("second"); };
  TLogger::AddListener(First);
  TLogger::AddListener(Second);
  TLogger::Log("hello", TLogLevel::Error);
  TLogger::RemoveListener(First);
  TLogger::RemoveListener(Second);
  TLogger::Log("after removal");
  EXPECT_EQ(Order, std::vector<std::string>({"first", "second"}));
  ASSERT_EQ(First->Lines.size(), 1u);
  EXPECT_EQ(First->Lines[0], std::make_pair(std::string("hello"), TLogLevel::Error));
}

TEST(TLoggerTest, RemovingAnUnknownListenerChangesNothing) {
  auto Known = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Known);
  TLogger::RemoveListener(std::make_shared<TCapturedLog>());
  TLogger::Log("still here");
  TLogger::RemoveListener(Known);
  EXPECT_EQ(Known->Lines.size(), 1u);
}

TEST(TLoggerTest, ListenerAddedDuringACallOnlyHearsLaterCalls) {
  auto Late = std::make_shared<TCapturedLog>();
  auto Adder = std::make_shared<TCapturedLog>();
  Adder->OnLog = [&] {
    TLogger::AddListener(Late);
    Adder->OnLog = nullptr;
  };
  TLogger::AddListener(Adder);
  TLogger::Log("one");
  TLogger::Log("two");
  TLogger::RemoveListener(Adder);
  TLogger::RemoveListener(Late);
  ASSERT_EQ(Late->Lines.size(), 1u);
  EXPECT_EQ(Late->Lines[0].first, "two");
}

TEST(TLoggerTest, ConcurrentLoggingAndRegistrationIsSafe) {
  auto Steady = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Steady);
  std::atomic<bool> Stop{false};
  std::thread Churn([&] {
    while (!Stop) {
      auto Passing = std::make_shared<TCapturedLog>();
      TLogger::AddListener(Passing);
      TLogger::RemoveListener(Passing);
    }
  });
  std::vector<std::thread> Writers;
  for (int T = 0; T < 4; ++T)
    Writers.emplace_back([] {
      for (int I = 0; I < 500; ++I)
        TLogger::Log("line");
    });
  for (auto& Writer : Writers)
    Writer.join();
  Stop = true;
  Churn.join();
  TLogger::RemoveListener(Steady);
  EXPECT_EQ(Steady->Lines.size(), 2000u);
}

TEST(TLoggerTest, SystemLogLinesCarryTheDebugCaptionAndOptionalTimeStamp) {
  TSystemLogCapture SystemLog;
  OV::SetNowFunction([] { return OV::EncodeDateTime(2025, 3, 7, 8, 9, 10, 11); });
  TLogger::Log("@stamped");
  TLogger::Log("plain 100%", TLogLevel::Error);
  OV::SetNowFunction(nullptr);
  EXPECT_EQ(SystemLog.Lines(), std::vector<std::string>({"DEBUG: 2025/03/07 08:09:10.011 - stamped",
                                                         "DEBUG: plain 100%"}));
}

struct TMaskCase {
  std::string Name;
  std::string Params;
  std::string Expected;
};

class TLogCmdMaskTest : public testing::TestWithParam<TMaskCase> {};

TEST_P(TLogCmdMaskTest, MasksPasswordValues) {
  TTempHome Home;
  TTavroConfig::Update([&](TTavroConfig& AConfig) { AConfig.ObscurePasswordsInMessages = true; });
  auto Captured = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Captured);
  TLogger::LogCmd("/usr/bin/xcrun", GetParam().Params);
  TLogger::RemoveListener(Captured);
  ASSERT_EQ(Captured->Lines.size(), 1u);
  EXPECT_EQ(Captured->Lines[0].first, "Executing: /usr/bin/xcrun " + GetParam().Expected);
  EXPECT_EQ(Captured->Lines[0].second, TLogLevel::Normal);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TLogCmdMaskTest,
    testing::Values(
        TMaskCase{"NoPassword", "altool --list-providers", "altool --list-providers"},
        TMaskCase{"QuotedValue", "notarytool info --apple-id \"me\" --password \"s3cret\" --x",
                  "notarytool info --apple-id \"me\" --password \"" + cMask + "\" --x"},
        TMaskCase{"EmptyValue", "--password \"\" --team-id \"T\"",
                  "--password \"" + cMask + "\" --team-id \"T\""},
        TMaskCase{"OnlyOneQuote", "--password \"unterminated", "--password \"unterminated"},
        TMaskCase{"EveryPasswordOption", "--password \"a\" --password \"b\"",
                  "--password \"" + cMask + "\" --password \"" + cMask + "\""},
        TMaskCase{"DoubledQuoteInsideValue", "--password \"a\"\"b c\" --file \"f\"",
                  "--password \"" + cMask + "\" --file \"f\""},
        TMaskCase{"UploadPasswordAfterP",
                  "altool --upload-app -u \"me\" -p \"secret\" -f \"/a b.ipa\" --type \"ios\"",
                  "altool --upload-app -u \"me\" -p \"" + cMask +
                      "\" -f \"/a b.ipa\" --type \"ios\""},
        TMaskCase{"PInsideAWordIsNotAnOption", "--keep-parent \"x\"", "--keep-parent \"x\""},
        TMaskCase{"EnvironmentReferencesAndTheArgumentsAfterThemStay",
                  "altool --notarize-app --password @env:PW --file \"/a b.zip\" -p @env:PW "
                  "-f \"c\"",
                  "altool --notarize-app --password @env:PW --file \"/a b.zip\" -p @env:PW "
                  "-f \"c\""}),
    [](const auto& AInfo) { return AInfo.param.Name; });

TEST(TLoggerTest, LogCmdLeavesPasswordsWhenObscuringIsOff) {
  TTempHome Home;
  TTavroConfig::Update([&](TTavroConfig& AConfig) { AConfig.ObscurePasswordsInMessages = false; });
  auto Captured = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Captured);
  TLogger::LogCmd("/usr/bin/xcrun", "--password \"visible\"");
  TLogger::RemoveListener(Captured);
  ASSERT_EQ(Captured->Lines.size(), 1u);
  EXPECT_EQ(Captured->Lines[0].first, "Executing: /usr/bin/xcrun --password \"visible\"");
}

// Whatever a value holds, one message stays one line, in the system log and in the listeners.
TEST(TLoggerTest, ControlCharactersAreEscapedInEveryLine) {
  struct TCase {
    std::string Msg;
    std::string Line;
  };
  const TCase Cases[] = {
      {"device\r\n2026/01/01 00:00:00.000 Server is now: Inactive",
       "device\\r\\n2026/01/01 00:00:00.000 Server is now: Inactive"},
      {"a\tb\x1b[2Jc\x7f", "a\\tb\\x1b[2Jc\\x7f"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"c1 \xC2\x85 and \xC2\x9B", "c1 \\u0085 and \\u009b"},
      {"line \xE2\x80\xA8 paragraph \xE2\x80\xA9", "line \\u2028 paragraph \\u2029"},
      {"stray \x9B byte, cut \xE2\x80", "stray \\x9b byte, cut \\xe2\\x80"},
      {"kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \\n",
       "kept: \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \\n"},
  };
  auto Listener = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Listener);
  TSystemLogCapture System;
  for (const TCase& Case : Cases)
    TLogger::Log(Case.Msg);
  OV::TOSLog::d("@" + Cases[0].Msg);
  TLogger::RemoveListener(Listener);
  const auto SystemLines = System.Lines();
  ASSERT_EQ(Listener->Lines.size(), std::size(Cases));
  ASSERT_EQ(SystemLines.size(), std::size(Cases) + 1);
  for (size_t I = 0; I < std::size(Cases); ++I) {
    EXPECT_EQ(Listener->Lines[I].first, Cases[I].Line);
    EXPECT_EQ(SystemLines[I], "DEBUG: " + Cases[I].Line);
  }
  EXPECT_NE(SystemLines.back().find(" - " + Cases[0].Line), std::string::npos)
      << "diagnostic lines too: " << SystemLines.back();
}

TEST(TLoggerTest, LogCmdCutsLongQuotedValues) {
  TTempHome Home;
  auto Listener = std::make_shared<TCapturedLog>();
  TLogger::AddListener(Listener);
  const std::string Long(600 * 1024, 'a');
  TLogger::LogCmd("/usr/bin/xcrun", "altool -u \"" + Long + "\" --file \"/tmp/x.ipa\"");
  TLogger::RemoveListener(Listener);
  ASSERT_EQ(Listener->Lines.size(), 1u);
  const std::string& Line = Listener->Lines[0].first;
  EXPECT_LT(Line.size(), 4300u);
  EXPECT_NE(Line.find("\xE2\x80\xA6 (614400 bytes)\" --file \"/tmp/x.ipa\""), std::string::npos)
      << Line.substr(Line.size() - 100);
}

// A message longer than a log line keeps (a tool's output without end) is cut where it is logged,
// in the system log and for the listeners alike; a line break in it is still escaped.
TEST(TLoggerTest, AMessageLongerThanALineIsCut) {
  auto Captured = std::make_shared<TCapturedLog>();
  TSystemLogCapture System;
  TLogger::AddListener(Captured);
  const std::string Message = "a\n" + std::string(3 * OV::TLogText::cMaxLineBytes, 'x');
  TLogger::Log(Message);
  TLogger::RemoveListener(Captured);
  const std::string Expected = "a\\n" + std::string(OV::TLogText::cMaxLineBytes - 2, 'x') +
                               "\u2026 (" + std::to_string(Message.size()) + " bytes)";
  ASSERT_EQ(Captured->Lines.size(), 1u);
  EXPECT_EQ(Captured->Lines[0].first, Expected);
  const auto Lines = System.Lines();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find(Expected), std::string::npos);
  EXPECT_LT(Lines[0].size(), OV::TLogText::cMaxLineBytes + 64);
}

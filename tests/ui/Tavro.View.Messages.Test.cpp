#include "OV.DateUtils.h"
#include "Tavro.Config.h"
#include "Tavro.Helpers.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.Messages.h"

#include <QApplication>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::TTempHome;

namespace {

class MessagesViewTest : public ::testing::Test {
protected:
  TTempHome Home;

  void TearDown() override { OV::SetNowFunction(nullptr); }

  static void SetShowOnNew(bool AValue) {
    TTavroConfig::Update([&](TTavroConfig& AConfig) { AConfig.ShowMessagesWindowOnNew = AValue; });
  }
};

} // namespace

TEST_F(MessagesViewTest, LinesFromAWorkerArriveInOrderWithTheTimeStampFormat) {
  TMessagesView View;
  constexpr int cCount = 50;
  std::atomic<bool> Done = false;
  std::thread Worker([&] {
    for (int I = 0; I < cCount; ++I)
      TLogger::Log("line " + std::to_string(I));
    Done = true;
  });
  ASSERT_TRUE(ProcessEventsUntil([&] { return Done.load(); }));
  Worker.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.Lines().size() == cCount; }));

  const QStringList Lines = View.Lines();
  const QRegularExpression Form(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3} line (\d+)$)");
  for (int I = 0; I < cCount; ++I) {
    const auto Match = Form.match(Lines[I]);
    ASSERT_TRUE(Match.hasMatch()) << Lines[I].toStdString();
    EXPECT_EQ(Match.captured(1).toInt(), I);
  }
}

TEST_F(MessagesViewTest, TheTimeStampIsTakenOnTheLoggingThread) {
  TMessagesView View;
  std::thread::id ClockReadOn;
  OV::SetNowFunction([&] {
    ClockReadOn = std::this_thread::get_id();
    return OV::EncodeDateTime(2024, 3, 2, 9, 5, 3, 7);
  });
  std::thread::id WorkerId;
  std::thread Worker([&] {
    WorkerId = std::this_thread::get_id();
    View.Log("from the worker", TLogLevel::Error);
  });
  Worker.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.Lines().size() == 1; }));
  EXPECT_EQ(ClockReadOn, WorkerId);
  EXPECT_EQ(View.Lines(), QStringList{"2024/03/02 09:05:03.007 from the worker"});
}

TEST_F(MessagesViewTest, OnTheUIThreadTheLineIsAddedBeforeLogReturns) {
  TMessagesView View;
  TLogger::Log("at once");
  ASSERT_EQ(View.Lines().size(), 1);
  EXPECT_TRUE(View.Lines()[0].endsWith(" at once"));
}

struct TShowCase {
  int Tag;
  bool ShowOnNew;
  const char* Line; // "error", "job" (of a job the user started) or "other"
  bool ToolWindowInFront;
  bool Appears;
};

void PrintTo(const TShowCase& ACase, std::ostream* AOut) {
  *AOut << "Tag " << ACase.Tag << ", option " << (ACase.ShowOnNew ? "on" : "off") << ", "
        << ACase.Line << " line" << (ACase.ToolWindowInFront ? ", a tool window in front" : "");
}

class MessagesShowOnNewTest : public MessagesViewTest,
                              public ::testing::WithParamInterface<TShowCase> {};

TEST_P(MessagesShowOnNewTest, TheWindowAppearsForErrorsAndTheUsersJobsOnlyWhenAllowedAndAsked) {
  const TShowCase& Case = GetParam();
  SetShowOnNew(Case.ShowOnNew);
  TMessagesView View;
  View.SetTag(Case.Tag);
  QWidget ToolWindow;
  if (Case.ToolWindowInFront) {
    ToolWindow.show();
    ToolWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&ToolWindow));
  }
  ASSERT_FALSE(View.isVisible());
  const std::string Kind = Case.Line;
  if (Kind == "error") {
    TLogger::Log("news", TLogLevel::Error);
  } else if (Kind == "job") {
    const TUserJob Job;
    TLogger::Log("news");
  } else {
    TLogger::Log("news");
  }
  EXPECT_EQ(View.isVisible(), Case.Appears);
  // Shown or not, the line is there for when the window is opened.
  EXPECT_EQ(View.Lines().size(), 1);
  // It comes up beside the tool window without taking the keyboard from it.
  if (Case.ToolWindowInFront) {
    EXPECT_EQ(QApplication::activeWindow(), &ToolWindow);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MessagesShowOnNewTest,
                         ::testing::Values(TShowCase{1, true, "error", false, true},
                                           TShowCase{1, true, "error", true, true},
                                           TShowCase{1, true, "job", false, true},
                                           TShowCase{1, true, "job", true, false},
                                           TShowCase{1, true, "other", false, false},
                                           TShowCase{1, false, "error", false, false},
                                           TShowCase{1, false, "job", false, false},
                                           TShowCase{0, true, "error", false, false}),
                         [](const auto& AInfo) {
                           return "Tag" + std::to_string(AInfo.param.Tag) +
                                  (AInfo.param.ShowOnNew ? "_OptionOn_" : "_OptionOff_") +
                                  AInfo.param.Line +
                                  (AInfo.param.ToolWindowInFront ? "_ToolWindowInFront" : "");
                         });

TEST_F(MessagesViewTest, AJobLineFromAWorkerCountsAsTheJobsWhenItArrives) {
  SetShowOnNew(true);
  TMessagesView View;
  View.SetTag(1);
  std::thread Worker([] {
    const TUserJob Job;
    TLogger::Log("progress of the user's job");
  });
  Worker.join();
  // The job is over by the time the line reaches the window: whose line it was is kept.
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.Lines().size() == 1; }));
  EXPECT_TRUE(View.isVisible());
}

TEST_F(MessagesViewTest, LongLinesWrapAtTheWindowsWidth) {
  SetShowOnNew(false);
  TMessagesView View;
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  auto* Memo = View.findChild<QPlainTextEdit*>("Memo");
  EXPECT_EQ(Memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  TLogger::Log("/a/very/long/path/without/any/blank/" + std::string(400, 'x'));
  QCoreApplication::processEvents();
  EXPECT_EQ(Memo->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
  EXPECT_GT(Memo->document()->firstBlock().layout()->lineCount(), 1);
}

TEST_F(MessagesViewTest, ClearEmptiesAndTheNextLineIsTheFirst) {
  SetShowOnNew(false);
  TMessagesView View;
  TLogger::Log("one");
  TLogger::Log("two");
  QTest::mouseClick(View.findChild<QPushButton*>("ClearButton"), Qt::LeftButton);
  EXPECT_TRUE(View.Lines().isEmpty());
  TLogger::Log("three");
  ASSERT_EQ(View.Lines().size(), 1);
  EXPECT_TRUE(View.Lines()[0].endsWith(" three"));
}

TEST_F(MessagesViewTest, CloseHidesTheWindowWhichKeepsListening) {
  TMessagesView View;
  View.show();
  QTest::mouseClick(View.findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
  EXPECT_FALSE(View.isVisible());
  SetShowOnNew(false);
  TLogger::Log("while hidden");
  EXPECT_EQ(View.Lines().size(), 1);
}

TEST_F(MessagesViewTest, EscapeAndCtrlWHideTheWindowFromTheMemo) {
  SetShowOnNew(false);
  TMessagesView View;
  auto* Memo = View.findChild<QPlainTextEdit*>("Memo");
  for (const QKeyCombination Key :
       {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
    View.show();
    View.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&View));
    Memo->setFocus();
    QTest::keyClick(Memo, Key.key(), Key.keyboardModifiers());
    EXPECT_FALSE(View.isVisible()) << QKeySequence(Key).toString().toStdString();
  }
  // Hidden, not closed for good: it still takes lines.
  TLogger::Log("still listening");
  EXPECT_EQ(View.Lines().size(), 1);
}

TEST_F(MessagesViewTest, ADestroyedWindowNoLongerListens) {
  { TMessagesView View; }
  TLogger::Log("nobody hears this");
  TMessagesView Later;
  TLogger::Log("heard");
  EXPECT_EQ(Later.Lines().size(), 1);
}

TEST_F(MessagesViewTest, WindowLayoutAndScreenshot) {
  SetShowOnNew(false);
  TMessagesView View;
  EXPECT_EQ(View.windowTitle(), "Tavro Messages");
  EXPECT_EQ(View.size(), QSize(779, 453));
  EXPECT_TRUE(View.findChild<QPlainTextEdit*>("Memo")->isReadOnly());
  EXPECT_TRUE(View.findChild<QPlainTextEdit*>("Memo")->font().family().contains("Courier New"));
  TLogger::Log("Tavro 1.0.0");
  TLogger::Log("Server is now: Active on Port: 8088");
  TLogger::Log("Local addresses (may or may not be bound to any or all):");
  TLogger::Log("127.0.0.1");
  TLogger::LogCmd("/usr/bin/xcrun", "notarytool history --password \"secret\"");
  View.show();
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "messages"));
}

// The UI thread may be waiting for a request (the listener stopping) while that request logs: the
// request must never wait for the window.
TEST_F(MessagesViewTest, AWorkerNeverWaitsForTheWindow) {
  TMessagesView View;
  std::atomic<bool> Done = false;
  // The UI thread handles no events while the worker logs.
  std::thread Worker([&] {
    TLogger::Log("on its way");
    Done = true;
  });
  Worker.join();
  EXPECT_TRUE(Done);
  EXPECT_TRUE(View.Lines().isEmpty());
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.Lines().size() == 1; }));
  EXPECT_TRUE(View.Lines()[0].endsWith(" on its way"));
}

TEST_F(MessagesViewTest, ALineQueuedForADestroyedWindowIsDropped) {
  auto View = std::make_unique<TMessagesView>();
  std::thread Worker([] { TLogger::Log("too late"); });
  Worker.join();
  View.reset();
  QCoreApplication::processEvents();
  TMessagesView Later;
  TLogger::Log("heard");
  ASSERT_EQ(Later.Lines().size(), 1);
  EXPECT_TRUE(Later.Lines()[0].endsWith(" heard"));
}

namespace {

// A tool's reason over several lines reads as lines, indented under the time stamp; the log
// itself keeps one line per entry, and other controls stay escaped.
TEST_F(MessagesViewTest, AReasonOverSeveralLinesIsShownAsLines) {
  TMessagesView View;
  TLogger::Log("ArchiveIPA failed:\r\nerror: first\nerror: second\n");
  TLogger::Log("a bell \a stays escaped");
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.Lines().size() == 4; }));
  const QStringList Lines = View.Lines();
  EXPECT_TRUE(Lines[0].endsWith(" ArchiveIPA failed:")) << Lines[0].toStdString();
  const QString Indent(QString::fromLatin1(TMessagesView::cTimeStampFormat).size() + 1, ' ');
  EXPECT_EQ(Lines[1], Indent + "error: first");
  EXPECT_EQ(Lines[2], Indent + "error: second");
  EXPECT_TRUE(Lines[3].endsWith(" a bell \\x07 stays escaped")) << Lines[3].toStdString();
  for (const QString& Line : Lines)
    EXPECT_FALSE(Line.contains("\\n") || Line.contains("\\r")) << Line.toStdString();
  EXPECT_EQ(TMessagesView::ShownLines("S", "one\\r\\ntwo\\rthree\\n"), "S one\n  two\n  three");
}

// Ctrl+Home and Ctrl+End go to the first and the last line of the read-only log.
TEST_F(MessagesViewTest, CtrlHomeAndCtrlEndGoToTheFirstAndLastLine) {
  TMessagesView View;
  View.resize(400, 200);
  View.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View));
  for (int I = 0; I < 200; ++I)
    TLogger::Log("line " + std::to_string(I));
  auto* Memo = View.findChild<QPlainTextEdit*>("Memo");
  QScrollBar* Bar = Memo->verticalScrollBar();
  ASSERT_GT(Bar->maximum(), 0);
  QTest::keyClick(Memo, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Bar->value(), 0);
  QTest::keyClick(Memo, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Bar->value(), Bar->maximum());
  QTest::keyClick(Memo, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Bar->value(), 0);
}

} // namespace

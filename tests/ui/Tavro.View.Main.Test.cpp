/*
 * Drives the tray program's main view the way a user would, by choosing menu rows, and checks what
 * then shows: captions, pictures, tool tip, windows, log lines and the options file. A test first
 * writes the options into a temporary home and then creates the view, which reads its port from
 * there and starts the service by itself when it can. Rows are chosen by index, and the action
 * runs to its end before the call returns. A row that opens a modal window therefore blocks the
 * test, so whatever is to answer that window has to be set up before the row is chosen. Work that
 * finishes on other threads, such as a stop or a fetch, is waited for by handling events until a
 * condition holds.
 */
#include "NB.Nimbo.h"
#include "OV.Json.h"
#include "OV.Menus.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Desktop.h"
#include "Tavro.Logger.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.Http.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.CertsProfiles.h"
#include "Tavro.View.CreateInstall.h"
#include "Tavro.View.Main.h"
#include "Tavro.View.Messages.h"
#include "Tavro.View.Notarize.h"
#include "Tavro.View.Options.h"
#include "Tavro.View.Wait.h"
#include "Tolka.Types.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;
using Tavro::Test::ReadFile;
using Tavro::Test::TTempHome;

namespace {

// QIcon has no comparison of its own, so icons are compared by their pixels. The fixed size and
// the scale of 1.0 keep the result independent of the screen the tests run on.
QImage Picture(const QIcon& AIcon) {
  return AIcon.pixmap(QSize(16, 16), 1.0).toImage();
}

// What an options window that comes up is to do.
struct TOptionsAnswer {
  std::string Port; // typed over the port when not empty
  bool OK = true;   // OK, or Cancel
};

// Answers the options windows that come up, in turn, one answer each; counts them.
class TOptionsAnswerer {
public:
  // The timer belongs to the UI thread, so it also fires inside the nested event loop of a modal
  // window. That is how a window gets answered while the test itself is stuck in Choose, and why
  // the answerer must exist before the row is chosen.
  explicit TOptionsAnswerer(std::vector<TOptionsAnswer> AAnswers) : FAnswers(std::move(AAnswers)) {
    QObject::connect(&FPoll, &QTimer::timeout, [this] { AnswerNewWindow(); });
    FPoll.start(10);
  }
  int Shown() const { return FShown; }
  // What each window said at its top about a failed start ("" when it said nothing).
  const std::vector<std::string>& StartErrors() const { return FStartErrors; }

private:
  std::vector<TOptionsAnswer> FAnswers;
  int FShown = 0;
  std::vector<std::string> FStartErrors;
  // Declared last and so destroyed first: no tick can reach the answers or counters once they are
  // gone.
  QTimer FPoll;

  // Runs on each tick, does nothing unless an options window is the active modal one, and
  // otherwise treats that window once: count it, note its error text, type the port, press the
  // button.
  void AnswerNewWindow() {
    auto* Options = qobject_cast<TOptionsView*>(QApplication::activeModalWidget());
    // The mark lives on the window object as a dynamic property. A new window has none, which
    // reads as false, so a second options window in the same test gets the next answer.
    if (!Options || Options->property("answered").toBool())
      return;
    // Set before any input is sent, so that a tick arriving while the window is still up does not
    // answer it a second time.
    Options->setProperty("answered", true);
    ++FShown;
    const auto* Label = Options->findChild<QLabel*>("StartErrorLabel");
    // An entry is added even for a hidden label, which keeps the entries in step with the windows:
    // entry 0 belongs to the first window, entry 1 to the second.
    FStartErrors.push_back(Label->isVisible() ? Label->text().toStdString() : "");
    // Guards the index below. The window is already counted here, so the first one has FShown 1
    // and takes FAnswers[0]; with one answer given, a second window fails at this point instead of
    // reading past the end.
    ASSERT_LE(FShown, static_cast<int>(FAnswers.size())) << "more option windows than answers";
    const TOptionsAnswer& Answer = FAnswers[FShown - 1];
    if (!Answer.Port.empty()) {
      auto* Port = Options->findChild<QLineEdit*>("PortEdit");
      // Typing replaces the selection. Without it the new digits would be added to the port
      // already in the field.
      Port->selectAll();
      QTest::keyClicks(Port, QString::fromStdString(Answer.Port));
    }
    QTest::mouseClick(Options->findChild<QPushButton*>(Answer.OK ? "OKButton" : "CancelButton"),
                      Qt::LeftButton);
  }
};

class MainViewTest : public ::testing::Test {
protected:
  // Runs once, after the last test of the suite, and not between tests.
  static void TearDownTestSuite() { OV::ReleaseIPMonitor(); }

  // Destroys the view while the temporary home still exists. It also runs when a failed ASSERT has
  // ended the test early, and does no harm when the test has already reset the view itself.
  void TearDown() override { View.reset(); }

  // Declared before the view, so the members' own destruction keeps the same order: view first,
  // home last.
  TTempHome Home;
  std::unique_ptr<TMainView> View;

  std::string OptionsFile() const { return Home.Documents() + "/options.json"; }

  // The reset comes after the write, so that a configuration read from then on finds this file in
  // place. Call it before CreateView.
  void WriteOptions(const std::string& AJson) {
    Tavro::Test::WriteFile(OptionsFile(), AJson);
    TTavroConfig::ResetCurrent();
  }
  void WritePort(int APort) { WriteOptions("{\"port\":" + std::to_string(APort) + "}"); }

  // Creates the view and lets the event loop reach the core's first idle moment.
  void CreateView() {
    View = std::make_unique<TMainView>();
    // One round handles the events pending at that moment; work queued by their handlers may need
    // a further round.
    for (int I = 0; I < 5; ++I)
      QCoreApplication::processEvents();
  }

  // With a free port in the options the service comes up while the view is being created; no row
  // is chosen for it.
  void StartWithServerOn(int APort) {
    WritePort(APort);
    CreateView();
    ASSERT_TRUE(View->Core().GetIsActive());
  }

  // Indexes start at 0 and count separators and the hidden job row too, which makes Quit row 12.
  // The first test pins this order, and the numbers passed to Choose depend on it.
  OV::TPlatformMenuItem* Row(int AIndex) const { return View->Menu()->Item(AIndex); }
  // trigger() calls the connected handlers directly, so results can be checked on the next line.
  // For a row that opens a modal window it returns only after that window has closed.
  void Choose(int AIndex) const { Row(AIndex)->Action()->trigger(); }

  // The row names what it will do, not the present state: a running service shows "Stop" with the
  // stop image.
  void ExpectStartStopShows(bool AActive) const {
    EXPECT_EQ(Row(0)->Title(), AActive ? "Stop" : "Start");
    EXPECT_EQ(
        Picture(Row(0)->Image()),
        Picture(View->GetMenuImage(AActive ? TMainView::cStopImage : TMainView::cStartImage)));
  }
};

} // namespace

TEST_F(MainViewTest, TheMenuHasItsRowsWithCaptionsAndImages) {
  WritePort(0);
  CreateView();
  struct TRow {
    std::string Title;
    int Image;
  };
  // The row kept for a running job. It has an empty title and, with no job running, is hidden and
  // disabled, but it still takes up an index.
  constexpr size_t cJobRow = 8;
  const std::vector<TRow> Expected{
      {"Start", TMainView::cStartImage},
      {"Options", TMainView::cOptionsImage},
      {"View Certs & Profiles", TMainView::cKeyImage},
      {"View Messages", TMainView::cMessagesImage},
      {"-", -1},
      {"Create Installer\u2026", -1},
      {"Notarize\u2026", -1},
      {"Build IPA\u2026", -1},
      {"", -1},
      {"-", -1},
      {"PAServers", -1},
      {"-", -1},
      {"Quit " + TTavroConfig::GetAppVersion(), -1},
  };
  ASSERT_EQ(View->Menu()->Count(), static_cast<int>(Expected.size()));
  // The wrapper's rows and the actions of the QMenu beneath must match one to one, since the loop
  // below compares them at the same index.
  ASSERT_EQ(View->Menu()->Menu()->actions().size(), static_cast<int>(Expected.size()));
  for (size_t I = 0; I < Expected.size(); ++I) {
    const auto* Item = Row(static_cast<int>(I));
    EXPECT_EQ(Item->Title(), Expected[I].Title) << I;
    EXPECT_EQ(Item->Action(), View->Menu()->Menu()->actions()[static_cast<int>(I)]) << I;
    // The row of a running job shows only while one runs.
    EXPECT_EQ(Item->Visible(), I != cJobRow) << I;
    EXPECT_EQ(Item->Action()->isEnabled(), I != cJobRow) << I;
    if (Expected[I].Image < 0)
      EXPECT_TRUE(Item->Image().isNull()) << I;
    else
      EXPECT_EQ(Picture(Item->Image()), Picture(View->GetMenuImage(Expected[I].Image))) << I;
  }
  EXPECT_EQ(View->JobItem(), Row(static_cast<int>(cJobRow)));
  // The table above took its version from GetAppVersion itself, so this line holds the caption
  // against the version given by the build.
  EXPECT_EQ(Row(12)->Title(), "Quit Tavro " + std::string(QT_STRINGIFY(TAVRO_TEST_VERSION)));
}

TEST_F(MainViewTest, EveryImageIsItsOwnPictureAtOneAndTwiceTheScale) {
  WritePort(0);
  CreateView();
  // Relies on the image constants being consecutive numbers, with the stopped status image as the
  // last.
  for (int I = TMainView::cStatusImage; I <= TMainView::cStatusStoppedImage; ++I) {
    const QIcon Image = View->GetMenuImage(I);
    EXPECT_EQ(Image.pixmap(QSize(16, 16), 1.0).size(), QSize(16, 16)) << I;
    // The size asked for is in logical pixels: 16 at a scale of 2.0 gives 32 real pixels a side.
    EXPECT_EQ(Image.pixmap(QSize(16, 16), 2.0).size(), QSize(32, 32)) << I;
    const QImage Drawn = Picture(Image);
    EXPECT_NE(Drawn, QImage(16, 16, Drawn.format())) << I;
    // Looks only at lower numbers, so no pair is compared twice: image 3 is held against 0, 1 and
    // 2.
    for (int J = 0; J < I; ++J)
      EXPECT_NE(Drawn, Picture(View->GetMenuImage(J))) << I << " and " << J;
  }
  // The service is off (port 0): the status icon shows it.
  const QSystemTrayIcon* Tray = View->StatusItem()->StatusItem();
  EXPECT_EQ(Picture(Tray->icon()), Picture(View->GetMenuImage(TMainView::cStatusStoppedImage)));
  // The tray shows the very same QMenu object, so what the other tests check on the rows holds for
  // the tray's menu as well.
  EXPECT_EQ(Tray->contextMenu(), View->Menu()->Menu());
}

TEST_F(MainViewTest, StartStopMirrorsTheCore) {
  StartWithServerOn(Tavro::Test::FreePort());
  ExpectStartStopShows(true);

  // Row 0 is a toggle: the same index stops the running service here and starts it again below.
  Choose(0);
  EXPECT_FALSE(View->Core().GetIsActive());
  ExpectStartStopShows(false);

  Choose(0);
  EXPECT_TRUE(View->Core().GetIsActive());
  ExpectStartStopShows(true);

  // The listener going off for another reason shows as well.
  View->Core().SetIsActive(false);
  ExpectStartStopShows(false);
}

TEST_F(MainViewTest, StartWithPortZeroOpensTheOptionsAndStartsOnTheEnteredPort) {
  WritePort(0);
  CreateView();
  ASSERT_FALSE(View->Core().GetIsActive());
  ExpectStartStopShows(false);

  const int Port = Tavro::Test::FreePort();
  // The whole exchange happens inside Choose: port 0 opens the window, the answerer types the port
  // and presses OK, and the service starts before Choose returns.
  TOptionsAnswerer Answerer({{std::to_string(Port), true}});
  Choose(0);
  EXPECT_EQ(Answerer.Shown(), 1);
  EXPECT_TRUE(View->Core().GetIsActive());
  EXPECT_EQ(View->Core().GetPort(), Port);
  ExpectStartStopShows(true);
  // Read from disk rather than from the core, to show that the entered port was also stored.
  EXPECT_EQ(OV::TJSON::parse(ReadFile(OptionsFile()))["port"], Port);
}

TEST_F(MainViewTest, CancellingTheOptionsOfStartLeavesTheServiceStopped) {
  WritePort(0);
  CreateView();
  TOptionsAnswerer Answerer({{"", false}});
  Choose(0);
  EXPECT_EQ(Answerer.Shown(), 1);
  EXPECT_FALSE(View->Core().GetIsActive());
  ExpectStartStopShows(false);
}

TEST_F(MainViewTest, AFailedStartOffersTheOptionsUntilCancelled) {
  const int Taken = Tavro::Test::FreePort();
  // Holds the port for as long as this object lives, and has to take it before the view is
  // created, because creation already tries to start there.
  Tavro::Test::TPortBlocker Blocker(Taken);
  ASSERT_TRUE(Blocker.Bound());
  WritePort(Taken);
  CreateView();
  // The failed start at creation opens no options window. No answerer exists yet, so nothing would
  // close one.
  ASSERT_FALSE(View->Core().GetIsActive());

  // OK on the same taken port fails again and brings the options back; Cancel ends it.
  TOptionsAnswerer Answerer({{"", true}, {"", false}});
  Choose(0);
  EXPECT_EQ(Answerer.Shown(), 2);
  EXPECT_FALSE(View->Core().GetIsActive());
  ExpectStartStopShows(false);
  // Each window says why the start before it failed.
  const std::string Reason =
      "Port " + std::to_string(Taken) +
      " is already in use by another program; choose another port below, or stop the other "
      "program";
  EXPECT_EQ(Answerer.StartErrors(), (std::vector<std::string>{Reason, Reason}));
}

TEST_F(MainViewTest, StartWithPortZeroSaysNothingAboutAFailure) {
  WritePort(0);
  CreateView();
  TOptionsAnswerer Answerer({{"", false}});
  Choose(0);
  // One empty entry is not the same as an empty list: it says that a window did come up and that
  // its error label was hidden.
  EXPECT_EQ(Answerer.StartErrors(), std::vector<std::string>{""});
}

TEST_F(MainViewTest, TheTrayIconAndItsToolTipTellRunningFromStopped) {
  const int Port = Tavro::Test::FreePort();
  StartWithServerOn(Port);
  const QSystemTrayIcon* Tray = View->StatusItem()->StatusItem();
  const std::string Version = TTavroConfig::GetAppVersion();
  // Both states side by side, icon and tool tip, for people to look at.
  QWidget Both;
  auto* Rows = new QGridLayout(&Both);
  // Reads the tray at the moment of the call, so it has to be called once in each state.
  const auto AddRow = [&] {
    auto* Icon = new QLabel;
    Icon->setPixmap(Tray->icon().pixmap(QSize(32, 32)));
    // An empty grid already reports one row, so the first icon goes to row 1. The count is then 2,
    // and the label below lands in 2 - 1 = 1, beside its icon. The next pair shares row 2 in the
    // same way.
    Rows->addWidget(Icon, Rows->rowCount(), 0);
    Rows->addWidget(new QLabel(Tray->toolTip()), Rows->rowCount() - 1, 1);
  };
  EXPECT_EQ(Picture(Tray->icon()), Picture(View->GetMenuImage(TMainView::cStatusImage)));
  EXPECT_EQ(Tray->toolTip().toStdString(),
            Version + " \u2014 serving on port " + std::to_string(Port));
  AddRow();
  Choose(0);
  EXPECT_EQ(Picture(Tray->icon()), Picture(View->GetMenuImage(TMainView::cStatusStoppedImage)));
  EXPECT_EQ(Tray->toolTip().toStdString(), Version + " \u2014 stopped");
  AddRow();
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(&Both, "tray-states"));
  Choose(0);
  EXPECT_EQ(Picture(Tray->icon()), Picture(View->GetMenuImage(TMainView::cStatusImage)));
  EXPECT_EQ(Tray->toolTip().toStdString(),
            Version + " \u2014 serving on port " + std::to_string(Port));
}

TEST_F(MainViewTest, EveryWindowCarriesTheTavroIcon) {
  WritePort(0);
  CreateView();
  const QImage Expected = Picture(TMainView::AppIcon());
  EXPECT_EQ(Expected, Picture(View->GetMenuImage(TMainView::cStatusImage)));
  TOptionsView Options;
  QMessageBox Box(QMessageBox::Information, "Tavro", "text");
  for (QWidget* Window :
       std::initializer_list<QWidget*>{&Options, View->MessagesView(), View->WaitView(), &Box}) {
    EXPECT_FALSE(Window->windowIcon().isNull()) << Window->metaObject()->className();
    EXPECT_EQ(Picture(Window->windowIcon()), Expected) << Window->metaObject()->className();
  }
  // Title bars and task switchers take larger pictures than the tray.
  EXPECT_EQ(TMainView::AppIcon().pixmap(QSize(64, 64), 1.0).size(), QSize(64, 64));
}

TEST_F(MainViewTest, WindowTitlesAreTheCaptionsInEnglishAndGerman) {
  WritePort(0);
  CreateView();
  // The application name is shared by the whole process, so it is put back below; later tests
  // would otherwise run under the probe name.
  const QString TestName = QCoreApplication::applicationName();
  TDesktop::PrepareApplication();
  // Message boxes are titled with the product.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Tavro");
  // The desktop appends a display name set apart from the application's name to every title
  // that does not end with it; the display name only follows the name while none is set.
  QCoreApplication::setApplicationName("Probe");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Probe");
  QCoreApplication::setApplicationName(TestName);
  struct TCase {
    std::string Language;
    QString Options;
    QString Messages;
  };
  for (const TCase& Case : {TCase{"en", "Tavro Options", "Tavro Messages"},
                            TCase{"de", "Tavro-Optionen", "Tavro-Nachrichten"}}) {
    // New windows for each language, so that the German captions do not start from windows already
    // translated to English.
    TOptionsView Options;
    TMessagesView Messages;
    Tolka::Instance().Translate(&Options, Case.Language);
    Tolka::Instance().Translate(&Messages, Case.Language);
    EXPECT_EQ(Options.windowTitle(), Case.Options) << Case.Language;
    EXPECT_EQ(Messages.windowTitle(), Case.Messages) << Case.Language;
  }
}

TEST_F(MainViewTest, OptionsConfirmedWithANewPortRestartTheServiceThere) {
  StartWithServerOn(Tavro::Test::FreePort());
  // Picked while the service still occupies its first port, so the two differ.
  const int NewPort = Tavro::Test::FreePort();
  TOptionsAnswerer Answerer({{std::to_string(NewPort), true}});
  Choose(1);
  EXPECT_EQ(Answerer.Shown(), 1);
  EXPECT_TRUE(View->Core().GetIsActive());
  EXPECT_EQ(View->Core().GetPort(), NewPort);
  ExpectStartStopShows(true);
}

TEST_F(MainViewTest, CancelledOptionsChangeNothing) {
  const int Port = Tavro::Test::FreePort();
  StartWithServerOn(Port);
  // The full text is kept, so a change to any option would show, not only one to the port.
  const std::string Before = ReadFile(OptionsFile());
  // A different port is typed before Cancel, so that there is an edit to throw away.
  TOptionsAnswerer Answerer({{std::to_string(Tavro::Test::FreePort()), false}});
  Choose(1);
  EXPECT_EQ(Answerer.Shown(), 1);
  EXPECT_TRUE(View->Core().GetIsActive());
  EXPECT_EQ(View->Core().GetPort(), Port);
  EXPECT_EQ(ReadFile(OptionsFile()), Before);
}

TEST_F(MainViewTest, ViewMessagesShowsTheWindowThatAlsoComesUpOnNewLines) {
  WriteOptions(R"({"port":0,"showMessagesWindowOnNew":true})");
  CreateView();
  TMessagesView* Messages = View->MessagesView();
  EXPECT_EQ(Messages->Tag(), 1);
  EXPECT_FALSE(Messages->isVisible());
  Choose(3);
  EXPECT_TRUE(Messages->isVisible());
  // Hidden again so that only the line logged next can bring the window back.
  Messages->hide();
  TLogger::Log("something went wrong", TLogLevel::Error);
  EXPECT_TRUE(Messages->isVisible());
  // Only the end is compared, because a logged line carries a prefix before its text.
  EXPECT_TRUE(Messages->Lines().last().endsWith(" something went wrong"));
}

TEST_F(MainViewTest, MessagesStaysAwayAtStartUpAndComesForTheUsersStopAndStart) {
  const int Port = Tavro::Test::FreePort();
  WriteOptions(R"({"port":)" + std::to_string(Port) + R"(,"showMessagesWindowOnNew":true})");
  CreateView();
  ASSERT_TRUE(View->Core().GetIsActive());
  TMessagesView* Messages = View->MessagesView();
  // The program started by itself (at login, say): its lines are there, the window is not.
  EXPECT_EQ(Messages->Lines().filter("Server is now: Active").size(), 1);
  EXPECT_FALSE(Messages->isVisible());
  TLogger::Log("a line the program logs by itself");
  EXPECT_FALSE(Messages->isVisible());

  // Stop and Start from the menu each write a line at once, which is the user's own job.
  Choose(0);
  EXPECT_FALSE(View->Core().GetIsActive());
  EXPECT_TRUE(Messages->isVisible());
  EXPECT_EQ(Messages->Lines().filter("Stopping the server, as asked from the menu").size(), 1);
  // The stop goes on after the menu action has returned, so this line arrives later and needs
  // events to be handled. The line about the request, checked above, is there at once.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return Messages->Lines().filter("Server is now: Inactive").size() == 1; }));
  // Done only after the late line has arrived; otherwise that line, and not the start, could be
  // what shows the window again.
  Messages->hide();
  Choose(0);
  EXPECT_TRUE(View->Core().GetIsActive());
  EXPECT_TRUE(Messages->isVisible());
  EXPECT_EQ(Messages->Lines().filter("Starting the server, as asked from the menu").size(), 1);
}

TEST_F(MainViewTest, WhileOptionsIsOpenTheMenuStillOpensAndItsItemsWork) {
  WritePort(0);
  CreateView();
  // Shows that the callback ran to its last steps. A callback that was never called, or that left
  // early at a failed ASSERT, leaves it false.
  bool Answered = false;
  Tavro::Test::WhenModal([&](QWidget* AOptions) {
    QMenu* Menu = View->Menu()->Menu();
    // popup() returns at once, where exec() would start another nested loop and hold up the steps
    // that follow.
    Menu->popup(QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Menu));
    // Chosen through the window system, while the options window is open: with the keyboard,
    // since the offscreen platform of Qt 6.8 hands a popup no synthetic click.
    Menu->setActiveAction(Row(3)->Action());
    QTest::keyClick(Menu, Qt::Key_Return);
    EXPECT_TRUE(View->MessagesView()->isVisible());
    // The other windows of the program, the tray icon's among them, still take the mouse.
    TLogger::Log("a line to clear");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(View->MessagesView()));
    // Through the window system, where a window blocked by a modal one loses the click.
    auto* Clear = View->MessagesView()->findChild<QPushButton*>("ClearButton");
    // The click goes to the native window, so the button's centre has to be translated into that
    // window's coordinates.
    QTest::mouseClick(View->MessagesView()->windowHandle(), Qt::LeftButton, {},
                      Clear->mapTo(View->MessagesView(), Clear->rect().center()));
    EXPECT_TRUE(View->MessagesView()->Lines().isEmpty()) << "the click was blocked";
    // Options asked for again brings up the same window, not a second one.
    Choose(1);
    const QWidgetList Windows = QApplication::topLevelWidgets();
    // The cast gives null for widgets of other types, so the count covers just the options windows
    // at top level.
    EXPECT_EQ(std::count_if(Windows.begin(), Windows.end(),
                            [](QWidget* AWidget) { return qobject_cast<TOptionsView*>(AWidget); }),
              1);
    EXPECT_TRUE(AOptions->isVisible());
    Answered = true;
    // Comes last because it ends the modal loop, which lets the outer Choose(1) return.
    QTest::mouseClick(AOptions->findChild<QPushButton*>("CancelButton"), Qt::LeftButton);
  });
  Choose(1);
  EXPECT_TRUE(Answered);
}

TEST_F(MainViewTest, ViewCertsAndProfilesShowsTheWindowMadeAtStartUp) {
  WritePort(0);
  CreateView();
  TCertsProfilesView* Certs = View->CertsProfilesView();
  ASSERT_NE(Certs, nullptr);
  // As a child of the view the window is destroyed along with it.
  EXPECT_EQ(Certs->parent(), View.get());
  EXPECT_FALSE(Certs->isVisible());
  Choose(2);
  EXPECT_TRUE(Certs->isVisible());
  // Closing hides it; the row brings back the same window.
  Certs->close();
  EXPECT_FALSE(Certs->isVisible());
  Choose(2);
  EXPECT_EQ(View->CertsProfilesView(), Certs);
  EXPECT_TRUE(Certs->isVisible());
  // Showing the window starts a fetch. Waiting for its end keeps TearDown from destroying the
  // window in the middle of one.
  ASSERT_TRUE(ProcessEventsUntil([Certs] { return !Certs->IsFetchingProfiles(); }));
}

TEST_F(MainViewTest, NotarizeAndCreateInstallerOpenOneWindowEachMadeOnFirstUse) {
  WritePort(0);
  CreateView();
  // Unlike the certificates window, these two do not exist until their row is chosen.
  EXPECT_EQ(View->findChild<TNotarizeView*>(), nullptr);
  EXPECT_EQ(View->findChild<TCreateInstallView*>(), nullptr);
  // The pointer argument only carries the window type into the generic lambda. Its value is null
  // and is never used.
  const auto Check = [this](int ARow, auto* AType) {
    using TView = std::remove_pointer_t<decltype(AType)>;
    Choose(ARow);
    const QList<TView*> Views = View->findChildren<TView*>();
    ASSERT_EQ(Views.size(), 1);
    TView* Window = Views.first();
    EXPECT_TRUE(Window->isVisible());
    ASSERT_TRUE(ProcessEventsUntil([Window] { return !Window->IsFetching(); }));
    // Closing hides it; the row brings back the same window.
    Window->close();
    EXPECT_FALSE(Window->isVisible());
    Choose(ARow);
    // Comparing the list with the earlier pointer shows both that no second window was made and
    // that the first one was not replaced.
    EXPECT_EQ(View->findChildren<TView*>(), QList<TView*>{Window});
    EXPECT_TRUE(Window->isVisible());
    ASSERT_TRUE(ProcessEventsUntil([Window] { return !Window->IsFetching(); }));
  };
  Check(6, static_cast<TNotarizeView*>(nullptr));
  Check(5, static_cast<TCreateInstallView*>(nullptr));
}

TEST_F(MainViewTest, TheViewItselfIsNeverShownAndPublishesTheWaitWindow) {
  WritePort(0);
  CreateView();
  View->show();
  EXPECT_FALSE(View->isVisible());
  EXPECT_EQ(View->windowTitle(), "Tavro");
  // The free function and the view's method of the same name must give the same window. Destroying
  // the view has to clear the free one, or its callers would keep a dangling pointer.
  EXPECT_EQ(WaitView(), View->WaitView());
  View.reset();
  EXPECT_EQ(WaitView(), nullptr);
}

TEST_F(MainViewTest, QuitEndsTheEventLoop) {
  WritePort(0);
  CreateView();
  bool TimedOut = false;
  // Queued so that it runs inside exec(); asking a loop to quit before it has started has no
  // effect.
  QTimer::singleShot(0, [this] { Choose(12); });
  QTimer::singleShot(5000, [&] {
    TimedOut = true;
    QCoreApplication::exit(1);
  });
  // Blocks until the loop ends. Quit gives 0 and the time limit gives 1, so a Quit that does
  // nothing fails the test rather than hanging it.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(TimedOut);
}

TEST_F(MainViewTest, MenuScreenshot) {
  StartWithServerOn(Tavro::Test::FreePort());
  QMenu* Menu = View->Menu()->Menu();
  Menu->popup(QPoint(0, 0));
  // The menu must be on screen before it is pictured. The running service makes its first row read
  // "Stop".
  ASSERT_TRUE(ProcessEventsUntil([Menu] { return Menu->isVisible(); }));
  EXPECT_TRUE(Tavro::Test::SaveScreenshot(Menu, "menu"));
  Menu->hide();
}

namespace {

// These two flags link the test to the request handler, which runs on another thread, hence
// atomic. The handler sets the first once it is at work and stays in its loop while the test keeps
// the second true.
std::atomic<bool> TrayRequestStarted = false;
std::atomic<bool> TrayRequestHeld = false;

// A request that logs while it runs, as an upload does: it must not hold up the tray's Stop.
class TLoggingSlowAction : public NB::TCustomWebAction {
public:
  void HandleRequest(NB::TWebRequest&, NB::TWebResponse& AResponse) override {
    // Logged before the flag is set, so once the test sees the flag, the request has already
    // logged while running.
    TLogger::Log("tray request working");
    TrayRequestStarted = true;
    while (TrayRequestHeld)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Logged before the answer is filled in, so this line is written before the client can receive
    // the response.
    TLogger::Log("tray request done");
    AResponse.ContentType = "text/plain";
    AResponse.Content = "answered";
  }
};

// The route is added once per process, even when the test is repeated. Call it before the service
// starts, as the test does.
void RegisterLoggingSlowRoute() {
  static std::once_flag Registered;
  std::call_once(Registered, [] {
    NB::Nimbo().Route({NB::TMethodType::mtGet}, "/test/tray/slow",
                      std::make_shared<TLoggingSlowAction>());
  });
}

} // namespace

// Stop chosen while a request that logs is in progress: the menu answers at once and offers
// Start, the request is still answered, and the stop is told once its connection has closed.
TEST_F(MainViewTest, StopDuringARequestThatLogsLeavesTheTrayResponsive) {
  RegisterLoggingSlowRoute();
  const int Port = Tavro::Test::FreePort();
  StartWithServerOn(Port);
  auto* Messages = View->findChild<TMessagesView*>();
  ASSERT_NE(Messages, nullptr);
  TrayRequestStarted = false;
  // Set before the request is sent; otherwise the handler would find it false and finish before
  // Stop is chosen.
  TrayRequestHeld = true;
  // Get() blocks until the answer comes, so it runs on its own thread and leaves this one free to
  // handle events and choose Stop.
  auto Answer = std::async(std::launch::async, [Port] {
    httplib::Client Client("127.0.0.1", Port);
    // Long enough that the client does not give up while the request is being held.
    Client.set_read_timeout(60, 0);
    const auto Response = Client.Get("/test/tray/slow");
    return Response ? Response->body : std::string("no answer");
  });
  ASSERT_TRUE(ProcessEventsUntil([] { return TrayRequestStarted.load(); }));

  // Returns although the request is still held, so stopping must not wait for open connections on
  // the UI thread.
  Choose(0);
  EXPECT_FALSE(View->Core().GetIsActive());
  ExpectStartStopShows(false);
  // The UI thread goes on handling events while the request runs and logs.
  QTimer Tick;
  int Ticks = 0;
  QObject::connect(&Tick, &QTimer::timeout, [&] { ++Ticks; });
  Tick.start(1);
  // Three ticks of the 1 ms timer can only be counted if the event loop keeps turning.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Ticks >= 3; }));
  EXPECT_TRUE(TrayRequestHeld) << "the request is still in progress";

  TrayRequestHeld = false;
  // This thread waits here without handling events, while the handler still has a line to log.
  // Logging from a request must therefore not wait for the UI thread, or neither side could go on.
  EXPECT_EQ(Answer.get(), "answered");
  // The stop is reported only after the connection has closed, and the line needs the event loop
  // to reach the window.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return Messages->Lines().filter("Server is now: Inactive").size() == 1; }));
  EXPECT_EQ(Messages->Lines().filter("tray request done").size(), 1);
  ExpectStartStopShows(false);
  // Chosen after the stop has been reported, and shows that the service can start again on the
  // same options.
  Choose(0);
  EXPECT_TRUE(View->Core().GetIsActive());
}

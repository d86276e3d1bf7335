/*
 * Opens the real installer, notarization and options windows and measures their widgets in window
 * coordinates. The parameterized tests repeat this for each language of the list: fields must
 * start at one x, labels must be shown whole and no empty band may remain above the buttons. The
 * section tests then compare window sizes and places before and after a part is shown or hidden.
 * Measuring depends on order: the language is chosen before a window is built, the window is shown
 * and its fetching awaited, and the event loop runs before positions are read.
 */
#include "Tavro.FormLayout.h"

#include "Tavro.Config.h"
#include "Tavro.Consts.Text.h"
#include "Tavro.Credentials.h"
#include "Tavro.Helpers.h"
#include "Tavro.Test.FakeTools.h"
#include "Tavro.Test.Home.h"
#include "Tavro.Test.UI.h"
#include "Tavro.View.CreateInstall.h"
#include "Tavro.View.Notarize.h"
#include "Tavro.View.Options.h"
#include "Tolka.Persistence.h"
#include "Tolka.Types.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Tavro;
using Tavro::Test::ProcessEventsUntil;

namespace {

using TNames = std::vector<const char*>;

// The languages of the translation table, the source's first.
const std::vector<std::string> cLanguages = {"en", "fr", "es", "it", "de", "pt"};

// The language the windows speak while it lives; the system's again afterwards.
class TChosenLanguage {
public:
  // Sets the locale for the whole process. Declare it before the view: the view is then built in
  // this language, and is destroyed before the locale changes back.
  explicit TChosenLanguage(const std::string& ACode) {
    QLocale::setDefault(QLocale(QString::fromStdString(ACode)));
  }
  // Goes back to the system's locale, not to whatever default was set before, so two of these must
  // not be nested.
  ~TChosenLanguage() { QLocale::setDefault(QLocale::system()); }
};

// mapTo needs AWindow to be an ancestor of AWidget. The result is relative to the window's
// content, so the window's place on the screen does not matter.
int XOf(const QWidget* AWindow, const QWidget* AWidget) {
  return AWidget->mapTo(AWindow, QPoint(0, 0)).x();
}

QRect RectOf(const QWidget* AWindow, const QWidget* AWidget) {
  return QRect(AWidget->mapTo(AWindow, QPoint(0, 0)), AWidget->size());
}

// A missing child is reported by name and then answered as null, because ASSERT cannot be used in
// a function that returns a value. The type takes part in the search: a widget of the right name
// but another class is not found.
template <class T = QWidget> T* Named(const QWidget* AWindow, const char* AName) {
  T* Child = AWindow->findChild<T*>(AName);
  EXPECT_NE(Child, nullptr) << AName;
  return Child;
}

// Lets the window follow what has just changed in it (its layout works on the next turns of the
// event loop).
void Settle() {
  // One call handles what is pending and does not wait, and a layout pass may post further events;
  // hence several rounds. Work that takes time, such as fetching, needs ProcessEventsUntil
  // instead.
  for (int I = 0; I < 5; ++I)
    QCoreApplication::processEvents();
}

// Every field named starts at one x, and every label that names a field shown ends before it
// and shows its whole text.
void ExpectOneLabelColumn(const QWidget* AWindow, const TNames& AFields) {
  // The first name sets the x for all others, so the list may not be empty. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  ASSERT_FALSE(AFields.empty());
  const int FieldX = XOf(AWindow, Named(AWindow, AFields.front()));
  for (const char* Name : AFields) {
    const QWidget* Field = Named(AWindow, Name);
    ASSERT_TRUE(Field->isVisible()) << Name;
    EXPECT_EQ(XOf(AWindow, Field), FieldX) << Name;
  }
  // A window without a rule skips this check; the positions themselves are compared in any case.
  if (const TFormLayout* Rule = TFormLayout::Of(AWindow)) {
    EXPECT_EQ(Rule->FieldX(), FieldX);
  }
  int Labels = 0;
  for (const QLabel* Label : AWindow->findChildren<QLabel*>()) {
    // A label without a buddy names no field and may stand anywhere, and the rows of a hidden
    // section have no place worth measuring.
    if (!Label->buddy() || !Label->isVisible())
      continue;
    ++Labels;
    const std::string Text = Label->text().toStdString();
    const QRect Rect = RectOf(AWindow, Label);
    // right() is the last column inside the rectangle, left + width - 1: a label at 12 that is 100
    // wide ends at 111.
    EXPECT_LE(Rect.right(), FieldX) << Text;
    EXPECT_EQ(XOf(AWindow, Label->buddy()), FieldX) << Text;
    // Not cut: on one line as long as the text, or wrapped and as high as its lines.
    if (Label->wordWrap()) {
      // A wrapped label may be narrower than its text, so its height is what tells: it must have
      // the height its text needs at the present width.
      EXPECT_GE(Label->height(), Label->heightForWidth(Label->width())) << Text;
    } else {
      EXPECT_GE(Label->width(), Label->sizeHint().width()) << Text;
    }
  }
  // Without this the loop would pass for a window in which no label has a buddy. At least three
  // must have been measured.
  EXPECT_GT(Labels, 2);
}

// The content ends just above the buttons, and the window just below them: no empty band.
void ExpectNoEmptyBand(const QWidget* AWindow, const QWidget* AContent, const QWidget* AButton) {
  // Takes the lowest edge of whatever is visible in the content. Children that are windows of
  // their own, such as a popup list, are left out, since their place says nothing about the
  // layout.
  int ContentBottom = 0;
  for (const QWidget* Child : AContent->findChildren<QWidget*>())
    if (Child->isVisible() && Child->window() == AWindow)
      ContentBottom = std::max(ContentBottom, RectOf(AWindow, Child).bottom());
  const QRect Button = RectOf(AWindow, AButton);
  EXPECT_GT(ContentBottom, 0);
  EXPECT_GT(Button.top(), ContentBottom);
  EXPECT_LE(Button.top() - ContentBottom, 24) << "content ends at " << ContentBottom;
  const int Margin = AWindow->layout()->contentsMargins().bottom();
  // height() - 1 is the last pixel row of the window. With a height of 400 and a button ending at
  // 387 the gap is 12, which passes for a bottom margin of 8 or more.
  EXPECT_LE(AWindow->height() - 1 - Button.bottom(), Margin + 4);
}

// The parameter is a language code. FormSectionTest derives from this class for its set-up alone
// and runs its tests with TEST_F, so nothing in the shared part may call GetParam.
class FormLayoutTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    // The program's table, as the main view loads it (once: loading appends).
    if (Tolka::Instance().Texts.Items.empty())
      Tolka::TTolkaHelper::LoadFromResource(Tolka::Instance(), "");
    Tavro::Test::WriteFile(Home.Documents() + "/options.json", "{}");
    TTavroConfig::ResetCurrent();
  }

  // Shows AWindow and waits for what its showing fetches.
  template <class TView> void ShowNotarizing(TView& AWindow) {
    AWindow.show();
    // The fetch has to be over before anything is measured, or its result could change the window
    // between two readings.
    ASSERT_TRUE(ProcessEventsUntil([&] { return AWindow.isVisible() && !AWindow.IsFetching(); }));
    Settle();
  }

  Tavro::Test::TTempHome Home;
  Tavro::Test::TFakeTools Tools;
};

// The fields shown with the notarization section open and Apple ID credentials chosen.
// ExpectOneLabelColumn insists that each is visible, so a field that is hidden in this state does
// not belong here.
const TNames cCreateInstallFields = {
    "AppPathComboEdit",       "DestPathEdit",  "IdEdit",       "VersionEdit",  "NotarizeCheckBox",
    "CredentialKindComboBox", "AppleIDEdit",   "PasswordEdit", "CertComboBox", "BundleIDEdit",
    "ProvidersComboBox",      "StapleCheckBox"};
const TNames cNotarizeFields = {"TargetEdit",        "CredentialKindComboBox", "AppleIDEdit",
                                "PasswordEdit",      "CertComboBox",           "BundleIDEdit",
                                "ProvidersComboBox", "StapleCheckBox"};
// The password field has another name here than in the other two windows, which is why WithApiKey
// is told the name to leave out.
const TNames cOptionsFields = {"PortEdit",
                               "CredentialKindComboBox",
                               "AppleIDEdit",
                               "AppSpecificPasswordEdit",
                               "NotarizationSleepTimeEdit",
                               "ShowLogOnNewCheckBox",
                               "ObscurePasswordsCheckBox",
                               "DeepDiagCheckBox",
                               "StartAtLoginCheckBox",
                               "BindAddressEdit",
                               "AllowedClientsEdit",
                               "AllowedClientsHintLabel",
                               "AccessTokenEdit"};
const TNames cApiKeyFields = {"ApiKeyIDEdit", "ApiIssuerIDEdit", "ApiKeyPathEdit"};

// The fields, with the API key's in place of the Apple ID's.
TNames WithApiKey(const TNames& AFields, const char* APasswordEdit) {
  // Drops two names and adds three, so the 8 notarization fields become 9. The new names go to the
  // end although their rows stand elsewhere in the window: only the x is compared, not the order.
  TNames Result;
  for (const char* Name : AFields)
    if (std::string(Name) != "AppleIDEdit" && std::string(Name) != APasswordEdit)
      Result.push_back(Name);
  Result.insert(Result.end(), cApiKeyFields.begin(), cApiKeyFields.end());
  return Result;
}

// The widgets whose place differs, with both places.
std::string Moved(const std::map<const QWidget*, QRect>& ABefore,
                  const std::map<const QWidget*, QRect>& AAfter) {
  // An empty result means that nothing moved. Only widgets of ABefore are looked at, so one that
  // appears later is not reported by itself, only through what it pushes aside.
  std::string Result;
  for (const auto& [Widget, Rect] : ABefore) {
    const auto After = AAfter.find(Widget);
    // A widget that is gone counts as an empty rectangle at 0,0 and is listed as moved.
    const QRect Now = After == AAfter.end() ? QRect() : After->second;
    if (Now != Rect)
      Result += Widget->objectName().toStdString() + " " + std::to_string(Rect.x()) + "," +
                std::to_string(Rect.y()) + " " + std::to_string(Rect.width()) + "x" +
                std::to_string(Rect.height()) + " -> " + std::to_string(Now.x()) + "," +
                std::to_string(Now.y()) + " " + std::to_string(Now.width()) + "x" +
                std::to_string(Now.height()) + "; ";
  }
  return Result;
}

void ChooseCredentials(QWidget* AWindow, TCredentials::TKind AKind) {
  auto* Kinds = Named<QComboBox>(AWindow, "CredentialKindComboBox");
  // The entry is found by the kind stored as its data, so the order of the list and its translated
  // texts do not matter. A kind that is not offered gives -1, which clears the selection.
  Kinds->setCurrentIndex(Kinds->findData(static_cast<int>(AKind)));
  Settle();
}

} // namespace

TEST_P(FormLayoutTest, CreateInstallerHasOneLabelColumn) {
  const TChosenLanguage Language(GetParam());
  TCreateInstallView View;
  EXPECT_EQ(Named<QLabel>(&View, "AppleIDLabel")->text().toStdString(),
            Tolka::Instance().Tx("Apple ID", GetParam()) + ":");
  // A lookup that fell back to the source text would satisfy the comparison above; this one shows
  // that the label really is translated.
  if (GetParam() != "en") {
    EXPECT_NE(Named<QLabel>(&View, "AppleIDLabel")->text(), "Apple ID:");
  }
  // Ticked before the window is shown, since the section's fields are in the list and must be
  // visible to be measured.
  Named<QCheckBox>(&View, "NotarizeCheckBox")->setChecked(true);
  ShowNotarizing(View);
  SCOPED_TRACE(View.windowTitle().toStdString());
  ExpectOneLabelColumn(&View, cCreateInstallFields);
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  // The same window is measured again after the switch: three rows replace two, and both the
  // column and the distance to the buttons must hold without reopening.
  ChooseCredentials(&View, TCredentials::TKind::ApiKey);
  ExpectOneLabelColumn(&View, WithApiKey(cCreateInstallFields, "PasswordEdit"));
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  if (GetParam() == "de") {
    EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "createinstall-de"));
  }
}

TEST_P(FormLayoutTest, NotarizeHasOneLabelColumn) {
  const TChosenLanguage Language(GetParam());
  TNotarizeView View;
  ShowNotarizing(View);
  ExpectOneLabelColumn(&View, cNotarizeFields);
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  ChooseCredentials(&View, TCredentials::TKind::ApiKey);
  ExpectOneLabelColumn(&View, WithApiKey(cNotarizeFields, "PasswordEdit"));
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  ChooseCredentials(&View, TCredentials::TKind::KeychainProfile);
  // With a keychain profile the Apple ID and API key fields are not expected. The list names only
  // fields whose place is checked here; labels of other visible fields are still checked against
  // the same x.
  ExpectOneLabelColumn(&View, {"TargetEdit", "KeychainProfileEdit", "CertComboBox"});
  if (GetParam() == "de") {
    EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "notarize-de"));
  }
}

TEST_P(FormLayoutTest, OptionsHasOneLabelColumnOfASensibleWidth) {
  const TChosenLanguage Language(GetParam());
  TOptionsView View;
  View.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.isVisible(); }));
  Settle();
  ExpectOneLabelColumn(&View, cOptionsFields);
  ExpectNoEmptyBand(&View, Named(&View, "TabControl"), Named(&View, "OKButton"));
  // The long sleep-time label does not make the column as wide as itself: it wraps, onto two
  // lines, and the column stays within the limit of the rule.
  const auto* Sleep = Named<QLabel>(&View, "NotarizationSleepTimeLabel");
  const QFontMetrics Metrics(Sleep->font());
  // The text set on one line is longer than the label is wide, which proves that it wraps; the
  // height below then limits it to two lines.
  EXPECT_GT(Metrics.horizontalAdvance(Sleep->text()), Sleep->width());
  EXPECT_LE(Sleep->height(), 2 * Metrics.lineSpacing() + 2 * Sleep->margin());
  // Measured from the left edge of a label to the fields, so the gap between the two is included.
  // The 12 pixels allow for it: a limit of 200 would permit up to 212.
  const int LabelColumn = TFormLayout::Of(&View)->FieldX() - XOf(&View, Named(&View, "PortLabel"));
  EXPECT_LE(LabelColumn, TFormLayout::Of(&View)->MaxLabelWidth() + 12);
  ChooseCredentials(&View, TCredentials::TKind::ApiKey);
  ExpectOneLabelColumn(&View, WithApiKey(cOptionsFields, "AppSpecificPasswordEdit"));
  ExpectNoEmptyBand(&View, Named(&View, "TabControl"), Named(&View, "OKButton"));
}

TEST_P(FormLayoutTest, ThePortMessageFitsOnOneLineAndMovesNothing) {
  const TChosenLanguage Language(GetParam());
  TOptionsView View;
  View.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.isVisible(); }));
  Settle();
  auto* Reason = Named<QLabel>(&View, "OKReasonLabel");
  auto* Port = Named<QLineEdit>(&View, "PortEdit");
  ASSERT_FALSE(Reason->isVisible());
  // Records each widget's rectangle so that two moments can be compared by Moved. The message
  // label is recorded even while hidden, because its reserved room is what keeps the others in
  // place.
  const auto Geometry = [&View] {
    std::map<const QWidget*, QRect> Result;
    // What is shown (the message itself keeps its room when hidden).
    for (const QWidget* Child : View.findChildren<QWidget*>())
      if (Child->window() == &View &&
          (Child->isVisible() || Child->objectName() == "OKReasonLabel"))
        Result[Child] = RectOf(&View, Child);
    // The window goes in with its size only: a move on the screen would not count, a resize does.
    Result[&View] = QRect(QPoint(), View.size());
    return Result;
  };
  const auto Before = Geometry();
  // The numbers next to either end of the valid range 1 to 65535, and no number at all. Each is
  // compared with the layout from before the first message, so small shifts cannot add up unseen.
  for (const char* Number : {"0", "65536", ""}) {
    Port->setText(QString::fromLatin1(Number));
    Settle();
    ASSERT_TRUE(Reason->isVisible()) << Number;
    const std::string Expected = Tolka::Instance().Tx(SPortRange);
    ASSERT_EQ(Reason->text().toStdString(), Expected);
    EXPECT_EQ(Moved(Before, Geometry()), "") << "the layout moved for " << Expected;
    const QFontMetrics Metrics(Reason->font());
    // contentsRect leaves out the label's margins, so this is the width the text can really use.
    EXPECT_LE(Metrics.horizontalAdvance(Reason->text()), Reason->contentsRect().width())
        << Expected;
    // Less than two line spacings means one line: with a spacing of 17 the needed height must stay
    // below 34.
    EXPECT_LT(Reason->heightForWidth(Reason->width()), 2 * Metrics.lineSpacing()) << Expected;
    EXPECT_LE(Reason->heightForWidth(Reason->width()), Reason->height()) << Expected;
    if (GetParam() == "fr" && std::string(Number) == "0") {
      EXPECT_TRUE(Tavro::Test::SaveScreenshot(&View, "options-port-fr"));
    }
  }
  Port->setText("8088");
  Settle();
  EXPECT_FALSE(Reason->isVisible());
  EXPECT_EQ(Moved(Before, Geometry()), "");
}

// The language code ends the test's name, as in NotarizeHasOneLabelColumn/de. Test names take
// letters, digits and underscores only, so a code such as pt-BR would need converting here.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, FormLayoutTest, ::testing::ValuesIn(cLanguages),
                         [](const auto& AInfo) { return AInfo.param; });

// A section shown or hidden changes the window's height by what it takes, its spacing included,
// and the width the user chose stays.
class FormSectionTest : public FormLayoutTest {};

TEST_F(FormSectionTest, TheInstallersNotarizationSectionAddsNoGapWhenHidden) {
  TCreateInstallView View;
  ShowNotarizing(View);
  // A width other than the window's own, so that a change of height that also reset the width
  // would be noticed.
  View.resize(900, View.height());
  Settle();
  auto* Notarize = Named<QCheckBox>(&View, "NotarizeCheckBox");
  auto* Section = Named(&View, "NotarizeLayout");
  ASSERT_FALSE(Section->isVisible());
  const int Without = View.height();
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  // At once, before anything is drawn.
  Notarize->setChecked(true);
  const int Spacing = Named(&View, "ControlsLayout")->layout()->spacing();
  // Read without running the event loop in between: the window must already have grown when
  // setChecked returns. A window of 400 with a section of 150 and a spacing of 6 must be 556 high.
  EXPECT_EQ(View.height(), Without + Section->height() + Spacing);
  EXPECT_EQ(View.width(), 900);
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  Notarize->setChecked(false);
  EXPECT_EQ(View.height(), Without);
  EXPECT_EQ(View.width(), 900);
  // A layout pass that comes later must not undo the height that was right at once.
  Settle();
  EXPECT_EQ(View.height(), Without);
}

// A window at the bottom of the screen that grows by a section moves up as far as it must, so
// that its frame stays on the screen; one with room below stays where it is.
TEST_F(FormSectionTest, AWindowGrownAtTheBottomOfTheScreenStaysOnIt) {
  TCreateInstallView View;
  ShowNotarizing(View);
  Settle();
  auto* Notarize = Named<QCheckBox>(&View, "NotarizeCheckBox");
  const QRect Available = View.screen()->availableGeometry();
  // geometry() leaves out the title bar and borders, which have to stay on the screen too, so the
  // frame's margins are added.
  const auto Frame = [&View] {
    return View.geometry().marginsAdded(TWindowHelper::FrameMargins(&View));
  };
  const int Left = View.geometry().left();
  // Moves by the distance still missing: with the screen ending at 1079 and the frame at 800, the
  // window goes down by 279.
  View.move(View.pos() + QPoint(0, Available.bottom() - Frame().bottom()));
  Settle();
  // The rest means something only if the window really stands at the bottom edge, so the test
  // stops when the move was not carried out.
  ASSERT_EQ(Frame().bottom(), Available.bottom());
  Notarize->setChecked(true);
  Settle();
  EXPECT_TRUE(Available.contains(Frame())) << Frame().top() << " " << Frame().bottom();
  // Together with the check above: the window moved up by just what it grew, and no further.
  EXPECT_EQ(Frame().bottom(), Available.bottom());
  EXPECT_EQ(View.geometry().left(), Left);
  // Shrinking moves nothing, and neither does growing with room to spare.
  Notarize->setChecked(false);
  Settle();
  const QPoint Top = View.geometry().topLeft();
  View.move(View.pos() + QPoint(0, Available.top() - Frame().top()));
  Settle();
  const QPoint High = View.geometry().topLeft();
  // Makes sure that the window did move to the top, where growing needs no correction.
  EXPECT_NE(High, Top);
  Notarize->setChecked(true);
  Settle();
  EXPECT_EQ(View.geometry().topLeft(), High);
}

TEST_F(FormSectionTest, TheRowsOfAnotherKindOfCredentialsChangeTheHeightByTheirOwn) {
  TNotarizeView View;
  ShowNotarizing(View);
  const int WithAppleID = View.height();
  const auto RowsHeight = [&View](const TNames& ANames) {
    // Start values that the first rectangle replaces. The result spans from the top of the highest
    // field to the bottom of the lowest, with the spacing between them.
    int Top = INT_MAX, Bottom = 0;
    for (const char* Name : ANames) {
      const QRect Rect = RectOf(&View, Named(&View, Name));
      Top = std::min(Top, Rect.top());
      Bottom = std::max(Bottom, Rect.bottom());
    }
    // One less than the true height, as bottom() is the last row inside. Only differences of two
    // such results are used, where this cancels out.
    return Bottom - Top;
  };
  // Has to be read while these rows are shown, before the kind is switched.
  const int AppleIDRows = RowsHeight({"AppleIDEdit", "PasswordEdit"});
  ChooseCredentials(&View, TCredentials::TKind::ApiKey);
  // With rows of 24 and a spacing of 6, two rows measure 53 and three measure 83, so the window
  // must grow by 30: one row and one spacing.
  EXPECT_EQ(View.height() - WithAppleID, RowsHeight(cApiKeyFields) - AppleIDRows);
  ExpectNoEmptyBand(&View, Named(&View, "ControlsLayout"), Named(&View, "CancelButton"));
  ChooseCredentials(&View, TCredentials::TKind::AppleID);
  // Waits for the old height instead of comparing at once, as going back may need more turns of
  // the event loop than Settle gives.
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.height() == WithAppleID; }));
}

TEST_F(FormSectionTest, OptionsGrowByTheStartErrorAndShrinkBackWithoutIt) {
  TOptionsView View;
  View.show();
  ASSERT_TRUE(ProcessEventsUntil([&] { return View.isVisible(); }));
  Settle();
  const QSize Without = View.size();
  View.SetStartError("Port 8088 is already in use by another program.");
  auto* Error = Named<QLabel>(&View, "StartErrorLabel");
  // The label's height is read after the text is set, since it depends on the text. The window
  // must have grown by it at once, and the check after Settle shows that it stays so.
  EXPECT_EQ(View.height(), Without.height() + Error->height() + View.layout()->spacing());
  EXPECT_EQ(View.width(), Without.width());
  Settle();
  EXPECT_EQ(View.height(), Without.height() + Error->height() + View.layout()->spacing());
  View.SetStartError("");
  // An empty text takes the label and its spacing away again, and the whole size returns before
  // the event loop runs.
  EXPECT_EQ(View.size(), Without);
}

TEST_F(FormSectionTest, TextsChangedWithTheLanguageAreMeasuredAgain) {
  TNotarizeView View;
  ShowNotarizing(View);
  const int FieldX = XOf(&View, Named(&View, "TargetEdit"));
  EXPECT_EQ(View.width(), 648);
  // A language whose word for "Target" is the longest label of the window.
  auto* Label = Named<QLabel>(&View, "TargetLabel");
  // Joining two label texts gives one longer than either, without depending on the words of a real
  // translation. The text is changed first, because the event is what sets off the new measuring.
  Label->setText(Label->text() + " " + Named<QLabel>(&View, "CertLabel")->text());
  QEvent LanguageChange(QEvent::LanguageChange);
  // sendEvent delivers the event before it returns; Settle then lets the layout follow.
  QCoreApplication::sendEvent(&View, &LanguageChange);
  Settle();
  EXPECT_GT(TFormLayout::Of(&View)->FieldX(), FieldX);
  ExpectOneLabelColumn(&View, cNotarizeFields);
  // The wider label column is taken from the fields, not added to the window.
  EXPECT_EQ(View.width(), 648);
}

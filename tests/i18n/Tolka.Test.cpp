#include "Tolka.Locale.h"
#include "Tolka.Persistence.h"
#include "Tolka.Types.h"

#include <QObject>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace Tolka;

namespace {

const TTolka& CarriedTable() {
  static const TTolka Table = [] {
    TTolka Loaded;
    TTolkaHelper::LoadFromResource(Loaded, "");
    return Loaded;
  }();
  return Table;
}

} // namespace

// A widget-like object with text properties of several names and types.
class TSampleComponent : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text MEMBER FText)
  Q_PROPERTY(QString windowTitle MEMBER FWindowTitle)
  Q_PROPERTY(QString toolTip MEMBER FToolTip)
  Q_PROPERTY(QString label MEMBER FLabel)
  Q_PROPERTY(QString placeholderText MEMBER FPlaceholderText)
  Q_PROPERTY(QString statusTip MEMBER FStatusTip)
  Q_PROPERTY(int title MEMBER FTitle)

public:
  using QObject::QObject;
  QString FText, FWindowTitle, FToolTip, FLabel, FPlaceholderText, FStatusTip;
  int FTitle = 7;
};

TEST(TolkaTableTest, CarriedTableHasEveryTextInFiveLanguages) {
  const TTolka& Table = CarriedTable();
  EXPECT_EQ(Table.Code, "en");
  EXPECT_EQ(Table.Languages, std::vector<std::string>({"fr", "es", "it", "de", "pt"}));
  // The menu's and the first windows' 46 texts come first, in their order; later texts follow.
  ASSERT_GT(Table.Texts.Items.size(), 46u);
  EXPECT_EQ(Table.Texts.Items.front().Default, "Start");
  EXPECT_EQ(Table.Texts.Items[45].Default, "View Certs & Profiles");
  for (const auto& Item : Table.Texts.Items) {
    ASSERT_EQ(Item.Lookups.Items.size(), 5u) << Item.Default;
    for (size_t I = 0; I < 5; ++I) {
      EXPECT_EQ(Item.Lookups.Items[I].Code, Table.Languages[I]) << Item.Default;
      EXPECT_FALSE(Item.Lookups.Items[I].Value.empty()) << Item.Default;
    }
  }
}

struct TTxCase {
  std::string Text;
  std::string Code;
  std::string Expected;
};

class TolkaTxTest : public testing::TestWithParam<TTxCase> {};

TEST_P(TolkaTxTest, Translates) {
  EXPECT_EQ(CarriedTable().Tx(GetParam().Text, GetParam().Code), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TolkaTxTest,
    testing::Values(TTxCase{"Options...", "de", "Optionen..."}, TTxCase{"Port:", "es", "Puerto:"},
                    TTxCase{"Create Installer..", "it", "Crea programma di installazione.."},
                    TTxCase{"options", "it", "opzioni"}, TTxCase{"OPTIONS", "it", "Opzioni"},
                    TTxCase{"  Quit  ", "fr", "  Quitter  "}, TTxCase{"OK", "it", "OK"},
                    TTxCase{"Start", "it", "Start"}, TTxCase{"Options", "en", "Options"},
                    TTxCase{"Options", "DE", "Options"}, TTxCase{"-", "de", "-"},
                    TTxCase{"1.", "de", "1."}, TTxCase{"Unknown text", "de", "Unknown text"},
                    TTxCase{"Stop", "de", "Stoppen"}, TTxCase{"Quit %s", "de", "%s beenden"},
                    TTxCase{"Notarize only..", "pt", "Somente notarizar.."},
                    TTxCase{"Tavro Messages", "pt", "Mensagens Tavro"}));

TEST(TolkaTest, SurroundingBlanksDotsAndColonsAreKept) {
  TTolka Table;
  TTolkaHelper::FromJSON(Table, R"({"texts":[["Go",[["de","Los"]]]]})");
  EXPECT_EQ(Table.Tx(" Go: ", "de"), " Los: ");
  EXPECT_EQ(Table.Tx("Go...", "de"), "Los...");
  EXPECT_EQ(Table.Tx("go", "de"), "los");
}

TEST(TolkaTest, LaterItemSuppliesTranslationWhenEarlierOneIsEmpty) {
  TTolka Table;
  TTolkaHelper::FromJSON(Table,
                         R"({"texts":[["Save",[["de",""]]],["save",[["de","Speichern"]]]]})");
  EXPECT_EQ(Table.Tx("Save", "de"), "Speichern");
  EXPECT_EQ(Table.Translate("Save", "fr", true), "");
  EXPECT_EQ(Table.Translate("Save", "fr", false), "Save");
}

TEST(TolkaTest, MalformedEntriesNeverStopLoadingAndBadTextChangesNothing) {
  TTolka Table;
  TTolkaHelper::FromJSON(Table, "not json");
  EXPECT_TRUE(Table.Texts.Items.empty());
  TTolkaHelper::FromJSON(Table,
                         R"({"code":"en","texts":[7,["Only"],["Add",[["de","Hinzufügen"],3]]]})");
  ASSERT_EQ(Table.Texts.Items.size(), 3u);
  EXPECT_EQ(Table.Texts.Items[0].Default, "");
  EXPECT_EQ(Table.Tx("Add", "de"), "Hinzufügen");
  TTolkaHelper::FromJSON(Table, R"({"texts":[["Add",[]]]})");
  EXPECT_EQ(Table.Texts.Items.size(), 4u) << "loading appends";
}

TEST(TolkaTest, MissingResourceChangesNothing) {
  TTolka Table;
  TTolkaHelper::LoadFromResource(Table, "no-such-table");
  EXPECT_TRUE(Table.Texts.Items.empty());
  EXPECT_TRUE(Table.Code.empty());
}

struct TKeyCase {
  std::string Text;
  std::string Key;
};

class TolkaKeyTest : public testing::TestWithParam<TKeyCase> {};

TEST_P(TolkaKeyTest, KeyRule) {
  EXPECT_EQ(TTolka::GetText(GetParam().Text), GetParam().Key);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TolkaKeyTest,
    testing::Values(TKeyCase{"Options...", "Options"}, TKeyCase{"Options..", "Options"},
                    TKeyCase{"Version.", "Version."}, TKeyCase{"Port: :", "Port"},
                    TKeyCase{"-", ""}, TKeyCase{"a1", ""}, TKeyCase{"a b", ""},
                    TKeyCase{"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, TKeyCase{"", ""}));

TEST(TolkaTest, HasLettersNeedsTwoAdjacentLetters) {
  EXPECT_FALSE(TTolka::HasLetters("a1"));
  EXPECT_FALSE(TTolka::HasLetters("x"));
  EXPECT_FALSE(TTolka::HasLetters(""));
  EXPECT_FALSE(TTolka::HasLetters("a b"));
  EXPECT_TRUE(TTolka::HasLetters("1 ab 2"));
  EXPECT_TRUE(TTolka::HasLetters("\xd0\x96\xd0\xb8"));
}

TEST(TolkaTest, ComponentTranslationTouchesOnlyStringPropertiesOfTranslatableNames) {
  TSampleComponent Window;
  Window.setObjectName("Options");
  Window.FWindowTitle = "Tavro Options";
  Window.FLabel = "Options";
  TSampleComponent* Child = new TSampleComponent(&Window);
  TSampleComponent* GrandChild = new TSampleComponent(Child);
  Child->FText = "Cancel";
  Child->FToolTip = "Close";
  GrandChild->FText = "OK";
  GrandChild->FPlaceholderText = "Refresh";
  GrandChild->FStatusTip = "Save..";
  CarriedTable().Translate(&Window, "de");
  EXPECT_EQ(Window.FWindowTitle, "Tavro-Optionen");
  EXPECT_EQ(Window.FLabel, "Options") << "other names stay";
  EXPECT_EQ(Window.objectName(), "Options");
  EXPECT_EQ(Window.FTitle, 7) << "non-string types stay";
  EXPECT_EQ(Child->FText, "Abbrechen");
  EXPECT_EQ(Child->FToolTip, "Schließen");
  EXPECT_EQ(GrandChild->FText, "OK");
  EXPECT_EQ(GrandChild->FPlaceholderText, "Aktualisieren");
  EXPECT_EQ(GrandChild->FStatusTip, "Speichern..");
}

TEST(TolkaLocaleTest, LanguageComesFromTheLocale) {
  // QLocale reads the environment once; the language of the process's locale is what is used.
  const std::string Code = TLocale::GetInfo().LanguageCode;
  EXPECT_FALSE(Code.empty());
  EXPECT_EQ(Code.find('_'), std::string::npos);
}

#include "Tolka.Test.moc"

#include "Tolka.Persistence.h"
#include "Tolka.TextCollector.h"

#include <gtest/gtest.h>

using namespace Tolka;

namespace {

std::vector<std::string> TextsOf(const TCollectedTexts& ATexts) {
  std::vector<std::string> Texts;
  for (const auto& Text : ATexts)
    Texts.push_back(Text.Text);
  return Texts;
}

TTolka TinyTable() {
  TTolka Table;
  TTolkaHelper::FromJSON(Table, R"({"code":"en","languages":["de","fr"],"texts":[
    ["Save",[["de","Speichern"],["fr","Enregistrer"]]],
    ["Close",[["de","Schließen"]]],
    ["Port",[["de","Port"],["fr",""]]]]})");
  return Table;
}

} // namespace

TEST(TextCollectorTest, FormTextsAreTheShownPropertiesAndAttributesButNotThoseMarkedNotr) {
  const QString Form = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <widget class="QDialog" name="TSample">
  <property name="windowTitle"><string>Sample Window</string></property>
  <property name="styleSheet"><string>color: blue;</string></property>
  <widget class="QTabWidget" name="Tabs">
   <widget class="QWidget" name="Page">
    <attribute name="title"><string>Page One</string></attribute>
    <widget class="QLineEdit" name="Edit">
     <property name="placeholderText"><string>Type here</string></property>
     <property name="toolTip"><string>A tip &amp; more</string></property>
     <property name="text"><string notr="true">/Applications</string></property>
     <property name="statusTip"><string/></property>
    </widget>
    <widget class="QComboBox" name="Combo">
     <item><property name="text"><string>First choice</string></property></item>
    </widget>
    <widget class="QLabel" name="Label">
     <property name="buddy"><cstring>Edit</cstring></property>
     <property name="text"><string>Name:</string></property>
    </widget>
   </widget>
  </widget>
  <action name="Act"><property name="text"><string>Act now</string></property></action>
 </widget>
</ui>)";
  const TCollectedTexts Texts = TTextCollector::FromForm(Form, "sample.ui");
  EXPECT_EQ(TextsOf(Texts),
            std::vector<std::string>({"Sample Window", "Page One", "Type here", "A tip & more",
                                      "First choice", "Name:", "Act now"}));
  ASSERT_FALSE(Texts.empty());
  EXPECT_EQ(Texts[0].Origin, "sample.ui:4");
}

TEST(TextCollectorTest, SourceTextsAreTheTranslatorsLiteralArgumentsAndTheResourceTexts) {
  const QString Code = R"(
inline constexpr const char* SGreeting = "Hello, %s";
inline constexpr const char* SLong =
    "First half, "
    "second half";
constexpr const char* cNotAText = "options.json";
void Show() {
  Item = CreateItem(Tx("Options..") + " " + Version);
  Warning(Tolka::Instance().Tx("Say \"hi\"\u2014now"));
  Tx(SGreeting);
  Log("only logged");
}
)";
  const TCollectedTexts Texts = TTextCollector::FromSource(Code, "sample.cpp");
  EXPECT_EQ(TextsOf(Texts), std::vector<std::string>({"Options..", "Say \"hi\"\u2014now",
                                                      "Hello, %s", "First half, second half"}));
  EXPECT_EQ(Texts[0].Origin, "sample.cpp:8");
}

TEST(TextCollectorTest, LiteralsShownWithoutTheTranslatorAreFound) {
  const QString Code = R"(
  Label->setText("Ready to go");
  Box->setWindowTitle(QString::fromStdString("Some title"));
  Dialog.Prompt = "Pick one";
  Menu->CreateItem(Tx("Translated"));
  Label->setText("...");
  Window->setWindowTitle("Tavro");
  TDialog::Warning("Careful now");
)";
  EXPECT_EQ(TextsOf(TTextCollector::UnmarkedInSource(Code, "sample.cpp")),
            std::vector<std::string>({"Ready to go", "Some title", "Careful now", "Pick one"}))
      << "texts without letters and names are no texts to translate";
}

TEST(TextCollectorTest, MissingNamesEachTextWithoutATranslationInSomeLanguage) {
  const TCollectedTexts Texts = {{"Save..", "a.ui:1"},   {"Close", "a.ui:2"}, {"Port:", "b.cpp:3"},
                                 {"Unknown", "b.cpp:4"}, {"...", "b.cpp:5"},  {"Tavro", "b.cpp:6"},
                                 {"save", "c.cpp:7"}};
  EXPECT_EQ(TTextCollector::Missing(Texts, TinyTable()),
            std::vector<std::string>({"a.ui:2: \"Close\" has no translation in fr",
                                      "b.cpp:3: \"Port:\" has no translation in fr",
                                      "b.cpp:4: \"Unknown\" has no translation in de, fr"}));
}

TEST(TextCollectorTest, NothingIsMissingWhenEveryTextHasItsTranslations) {
  EXPECT_TRUE(
      TTextCollector::Missing({{"Save", "a.ui:1"}, {" Save: ", "a.ui:2"}}, TinyTable()).empty());
}

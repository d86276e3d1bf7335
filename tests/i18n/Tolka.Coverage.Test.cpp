#include "Tolka.Persistence.h"
#include "Tolka.TextCollector.h"

#include <gtest/gtest.h>

using namespace Tolka;

namespace {

// Where the windows, the menu and the message boxes get their texts.
const std::vector<std::string> cUserInterfaceDirs = {"ui", "app"};

std::string Lines(const std::vector<std::string>& ALines) {
  std::string Text;
  for (const std::string& Line : ALines)
    Text += "  " + Line + "\n";
  return Text;
}

std::vector<std::string> Lines(const TCollectedTexts& ATexts) {
  std::vector<std::string> Result;
  for (const TCollectedText& Text : ATexts)
    Result.push_back(Text.Origin + ": \"" + Text.Text + "\"");
  return Result;
}

} // namespace

TEST(TranslationCoverageTest, EveryTextOfTheFormsAndTheCodeHasATranslationInEveryLanguage) {
  TTolka Table;
  TTolkaHelper::LoadFromResource(Table, "");
  ASSERT_FALSE(Table.Languages.empty());
  TCollectedTexts Unmarked;
  const TCollectedTexts Texts =
      TTextCollector::FromTree(TAVRO_SOURCE_DIR, cUserInterfaceDirs, &Unmarked);
  // The collector sees the windows at all: their texts are many.
  ASSERT_GT(TTextCollector::Translatable(Texts).size(), 100u);
  const std::vector<std::string> Missing = TTextCollector::Missing(Texts, Table);
  EXPECT_TRUE(Missing.empty()) << "texts without a translation in the table "
                                  "(resources/tolka.json):\n"
                               << Lines(Missing);
  EXPECT_TRUE(Unmarked.empty()) << "texts shown without the translator, Tx(...):\n"
                                << Lines(Lines(Unmarked));
}

#include "Tolka.Persistence.h"

#include "OV.Json.h"

#include <QFile>

namespace Tolka {

namespace {

std::string StringAt(const OV::TJSON& AArray, size_t AIndex) {
  if (!AArray.is_array() || AArray.size() <= AIndex || !AArray[AIndex].is_string())
    return "";
  return AArray[AIndex].get<std::string>();
}

TTolkaTextItem ReadTextItem(const OV::TJSON& AElement) {
  TTolkaTextItem Item;
  if (!AElement.is_array() || AElement.size() < 2)
    return Item;
  Item.Default = StringAt(AElement, 0);
  if (!AElement[1].is_array())
    return Item;
  for (const auto& Lookup : AElement[1])
    Item.Lookups.Items.push_back({StringAt(Lookup, 0), StringAt(Lookup, 1)});
  return Item;
}

} // namespace

void TTolkaHelper::LoadFromResource(TTolka& ATolka, const std::string& AName) {
  QFile Resource(QString(":/") + QString::fromStdString(AName.empty() ? "tolka" : AName));
  if (!Resource.open(QIODevice::ReadOnly))
    return;
  FromJSON(ATolka, Resource.readAll().toStdString());
}

void TTolkaHelper::FromJSON(TTolka& ATolka, const std::string& AText) {
  const OV::TJSON Table = OV::TJSONHelper::Parse(AText);
  if (!Table.is_object())
    return;
  if (const auto Code = Table.find("code"); Code != Table.end() && Code->is_string())
    ATolka.Code = Code->get<std::string>();
  if (const auto Languages = Table.find("languages");
      Languages != Table.end() && Languages->is_array())
    for (const auto& Language : *Languages)
      if (Language.is_string())
        ATolka.Languages.push_back(Language.get<std::string>());
  if (const auto Texts = Table.find("texts"); Texts != Table.end() && Texts->is_array())
    for (const auto& Element : *Texts)
      ATolka.Texts.Items.push_back(ReadTextItem(Element));
}

} // namespace Tolka

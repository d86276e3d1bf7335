#include "Tolka.Types.h"

#include "Tolka.Locale.h"

#include <QMetaProperty>
#include <QObject>
#include <QString>

namespace Tolka {

namespace {

QString Q(const std::string& AText) {
  return QString::fromStdString(AText);
}

bool IsTranslatableName(const char* AName) {
  const QString Name = QString::fromLatin1(AName);
  for (const auto& Candidate : cTranslatablePropNames)
    if (Name.compare(Q(Candidate), Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// The translation keeps the case of the key's first letter ("options" gives "opzioni").
QString MatchFirstLetterCase(QString ATranslation, const QString& AKey) {
  if (ATranslation.isEmpty() || AKey.isEmpty())
    return ATranslation;
  if (AKey[0].isLower())
    ATranslation[0] = ATranslation[0].toLower();
  else if (AKey[0].isUpper())
    ATranslation[0] = ATranslation[0].toUpper();
  return ATranslation;
}

} // namespace

bool TTolka::HasLetters(const std::string& AText) {
  const QString Text = Q(AText);
  for (qsizetype I = 1; I < Text.size(); ++I)
    if (Text[I - 1].isLetter() && Text[I].isLetter())
      return true;
  return false;
}

std::string TTolka::GetText(const std::string& AText) {
  QString Key = Q(AText);
  if (Key.endsWith("..."))
    Key.chop(3);
  else if (Key.endsWith(".."))
    Key.chop(2);
  while (!Key.isEmpty() && (Key.back() == ':' || Key.back() == ' '))
    Key.chop(1);
  if (Key.compare("-", Qt::CaseInsensitive) == 0 || !HasLetters(Key.toStdString()))
    return "";
  return Key.toStdString();
}

std::string TTolka::Tx(const std::string& ADefault, const std::string& ACode) const {
  return Translate(ADefault, ACode, false);
}

std::string TTolka::Translate(const std::string& ADefault, const std::string& ACode,
                              bool ADefaultBlank) const {
  const std::string Code = ACode.empty() ? TLocale::GetInfo().LanguageCode : ACode;
  const std::string Unfound = ADefaultBlank ? "" : ADefault;
  const QString Key = Q(GetText(Q(ADefault).trimmed().toStdString()));
  if (Key.isEmpty())
    return Unfound;
  for (const auto& Item : Texts.Items) {
    if (Key.compare(Q(Item.Default), Qt::CaseInsensitive) != 0)
      continue;
    for (const auto& Lookup : Item.Lookups.Items) {
      if (Lookup.Code != Code)
        continue;
      if (Lookup.Value.empty())
        break;
      return Q(ADefault)
          .replace(Key, MatchFirstLetterCase(Q(Lookup.Value), Key), Qt::CaseSensitive)
          .toStdString();
    }
  }
  return Unfound;
}

void TTolka::TranslateComponent(QObject* AComponent, const std::string& ACode) const {
  const QMetaObject* Meta = AComponent->metaObject();
  for (int I = 0; I < Meta->propertyCount(); ++I) {
    const QMetaProperty Property = Meta->property(I);
    if (!IsTranslatableName(Property.name()) || Property.metaType().id() != QMetaType::QString ||
        !Property.isWritable())
      continue;
    const std::string Value = Property.read(AComponent).toString().toStdString();
    const std::string Translated = Translate(Value, ACode, false);
    if (!Translated.empty() && Translated != Value)
      Property.write(AComponent, Q(Translated));
  }
}

void TTolka::Translate(QObject* AComponent, const std::string& ACode) const {
  if (!AComponent)
    return;
  TranslateComponent(AComponent, ACode);
  // A window's widgets sit at any depth below it (layouts, group boxes): all of them belong to it.
  for (QObject* Child : AComponent->findChildren<QObject*>())
    TranslateComponent(Child, ACode);
}

TTolka& Instance() {
  static TTolka Table;
  return Table;
}

} // namespace Tolka

#include "Tavro.Consts.Text.h"

#include "Tolka.Types.h"

#include <QRegularExpression>
#include <QStringList>

namespace Tavro {

std::string FormatText(const std::string& AFormat, std::initializer_list<std::string> AValues) {
  return FormatText(AFormat, std::vector<std::string>(AValues));
}

std::string FormatText(const std::string& AFormat, const std::vector<std::string>& AValues) {
  std::string Result;
  size_t From = 0;
  for (const std::string& Value : AValues) {
    const size_t At = AFormat.find("%s", From);
    if (At == std::string::npos)
      break;
    Result.append(AFormat, From, At - From).append(Value);
    From = At + 2;
  }
  return Result.append(AFormat, From);
}

std::string TranslateFilledText(const std::string& AText,
                                std::initializer_list<const char*> AFormats) {
  const QString Text = QString::fromStdString(AText);
  for (const char* Format : AFormats) {
    const QStringList Parts = QString::fromUtf8(Format).split("%s");
    QStringList Escaped;
    for (const QString& Part : Parts)
      Escaped << QRegularExpression::escape(Part);
    const QRegularExpression Filled(QRegularExpression::anchoredPattern(Escaped.join("(.*)")));
    const QRegularExpressionMatch Match = Filled.match(Text);
    if (!Match.hasMatch())
      continue;
    std::vector<std::string> Values;
    for (int I = 1; I <= Match.lastCapturedIndex(); ++I)
      Values.push_back(Match.captured(I).toStdString());
    return FormatText(Tolka::Instance().Tx(Format), Values);
  }
  return AText;
}

} // namespace Tavro

#include "Tolka.TextCollector.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>

namespace Tolka {

namespace {

const QStringList cShownProperties = {"text",    "title",     "windowTitle", "placeholderText",
                                      "toolTip", "statusTip", "whatsThis"};

// One or more adjacent C++ string literals.
const QString cLiterals = QStringLiteral(R"re(((?:"(?:[^"\\\n]|\\.)*"\s*)+))re");

std::string Origin(const std::string& AFile, const QString& AText, qsizetype AOffset) {
  return AFile + ":" + std::to_string(AText.left(AOffset).count('\n') + 1);
}

// The text of adjacent literals, escapes resolved.
std::string Unquote(const QString& ALiterals) {
  static const QRegularExpression cPart(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
  QString Text;
  for (auto It = cPart.globalMatch(ALiterals); It.hasNext();) {
    const QString Part = It.next().captured(1);
    for (qsizetype I = 0; I < Part.size(); ++I) {
      if (Part[I] != '\\' || I + 1 == Part.size()) {
        Text += Part[I];
        continue;
      }
      const QChar Escaped = Part[++I];
      if (Escaped == 'n')
        Text += '\n';
      else if (Escaped == 't')
        Text += '\t';
      else if (Escaped == 'r')
        Text += '\r';
      else if (Escaped == 'u' && I + 4 < Part.size()) {
        Text += QChar(Part.mid(I + 1, 4).toUShort(nullptr, 16));
        I += 4;
      } else
        Text += Escaped;
    }
  }
  return Text.toStdString();
}

void Collect(const QRegularExpression& APattern, int AGroup, const QString& ACode,
             const std::string& AOrigin, TCollectedTexts& ATexts) {
  for (auto It = APattern.globalMatch(ACode); It.hasNext();) {
    const QRegularExpressionMatch Match = It.next();
    ATexts.push_back(
        {Unquote(Match.captured(AGroup)), Origin(AOrigin, ACode, Match.capturedStart())});
  }
}

QString ReadFile(const QString& APath) {
  QFile File(APath);
  if (!File.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(File.readAll());
}

} // namespace

const std::vector<std::string> TTextCollector::cNames = {"Tavro"};

TCollectedTexts TTextCollector::FromForm(const QString& AXml, const std::string& AOrigin) {
  TCollectedTexts Texts;
  QXmlStreamReader Reader(AXml);
  // The depth of the property or attribute being read whose string is shown; 0 outside one.
  int Depth = 0;
  int ShownAt = 0;
  while (!Reader.atEnd()) {
    const auto Token = Reader.readNext();
    if (Token == QXmlStreamReader::EndElement) {
      if (Depth == ShownAt)
        ShownAt = 0;
      --Depth;
      continue;
    }
    if (Token != QXmlStreamReader::StartElement)
      continue;
    ++Depth;
    const QStringView Name = Reader.name();
    if ((Name == u"property" || Name == u"attribute") &&
        cShownProperties.contains(Reader.attributes().value("name").toString())) {
      ShownAt = Depth;
      continue;
    }
    if (Name != u"string" || ShownAt == 0 || Depth != ShownAt + 1)
      continue;
    const bool NotTranslated = Reader.attributes().value("notr") == u"true";
    const std::string Where = AOrigin + ":" + std::to_string(Reader.lineNumber());
    // Reading the text ends the element as well.
    const QString Text = Reader.readElementText();
    --Depth;
    if (!NotTranslated && !Text.isEmpty())
      Texts.push_back({Text.toStdString(), Where});
  }
  return Texts;
}

TCollectedTexts TTextCollector::FromSource(const QString& ACode, const std::string& AOrigin) {
  static const QRegularExpression cTxCall(QStringLiteral(R"re(\bTx\(\s*)re") + cLiterals +
                                          QStringLiteral(R"re(\))re"));
  static const QRegularExpression cResourceText(
      QStringLiteral(R"re(\bconst\s+char\s*\*\s*S[A-Z]\w*\s*=\s*)re") + cLiterals +
      QStringLiteral(";"));
  TCollectedTexts Texts;
  Collect(cTxCall, 1, ACode, AOrigin, Texts);
  Collect(cResourceText, 1, ACode, AOrigin, Texts);
  return Texts;
}

TCollectedTexts TTextCollector::UnmarkedInSource(const QString& ACode, const std::string& AOrigin) {
  static const QRegularExpression cShownCall(
      QStringLiteral(
          R"re(\b(?:setText|setWindowTitle|setToolTip|setStatusTip|setPlaceholderText|)re"
          R"re(setTabText|setTabToolTip|setLabelText|addItem|addAction|CreateItem|)re"
          R"re(CreateSubItem|ShowWait|SetTitle|Warning|Information|General|Confirm)\(\s*)re"
          R"re((?:QString(?:::fromStdString|::fromUtf8|::fromLatin1)?\(\s*|)re"
          R"re(std::string\(\s*|tr\(\s*)?)re") +
      cLiterals);
  static const QRegularExpression cDialogField(
      QStringLiteral(R"re((?:\.|->)(?:Title|Prompt|Filter)\s*=\s*)re") + cLiterals);
  TCollectedTexts Texts;
  Collect(cShownCall, 1, ACode, AOrigin, Texts);
  Collect(cDialogField, 1, ACode, AOrigin, Texts);
  return Translatable(Texts);
}

TCollectedTexts TTextCollector::FromTree(const std::string& ARoot,
                                         const std::vector<std::string>& ADirs,
                                         TCollectedTexts* AUnmarked) {
  TCollectedTexts Texts;
  const QDir Root(QString::fromStdString(ARoot));
  for (const std::string& Dir : ADirs) {
    const QDir Folder(Root.filePath(QString::fromStdString(Dir)));
    const QStringList Files =
        Folder.entryList({"*.ui", "*.h", "*.cpp", "*.mm"}, QDir::Files, QDir::Name);
    for (const QString& File : Files) {
      const QString Content = ReadFile(Folder.filePath(File));
      const std::string Name = Dir + "/" + File.toStdString();
      TCollectedTexts Found =
          File.endsWith(".ui") ? FromForm(Content, Name) : FromSource(Content, Name);
      Texts.insert(Texts.end(), Found.begin(), Found.end());
      if (AUnmarked && !File.endsWith(".ui")) {
        Found = UnmarkedInSource(Content, Name);
        AUnmarked->insert(AUnmarked->end(), Found.begin(), Found.end());
      }
    }
  }
  return Texts;
}

TCollectedTexts TTextCollector::Translatable(const TCollectedTexts& ATexts) {
  TCollectedTexts Result;
  for (const TCollectedText& Text : ATexts) {
    const std::string Key =
        TTolka::GetText(QString::fromStdString(Text.Text).trimmed().toStdString());
    if (!Key.empty() && std::find(cNames.begin(), cNames.end(), Key) == cNames.end())
      Result.push_back(Text);
  }
  return Result;
}

std::vector<std::string> TTextCollector::Missing(const TCollectedTexts& ATexts,
                                                 const TTolka& ATable) {
  std::vector<std::string> Lines;
  for (const TCollectedText& Text : Translatable(ATexts)) {
    std::string Languages;
    for (const std::string& Language : ATable.Languages)
      if (ATable.Translate(Text.Text, Language, true).empty())
        Languages += (Languages.empty() ? "" : ", ") + Language;
    if (!Languages.empty())
      Lines.push_back(Text.Origin + ": \"" + Text.Text + "\" has no translation in " + Languages);
  }
  return Lines;
}

} // namespace Tolka

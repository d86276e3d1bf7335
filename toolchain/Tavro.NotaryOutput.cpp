#include "Tavro.NotaryOutput.h"

#include "OV.Json.h"
#include "OV.RunProcess.h"
#include "OV.SysUtils.h"

#include <algorithm>
#include <regex>

namespace Tavro {

namespace {

bool Contains(const std::string& AText, const std::string& APart) {
  return AText.find(APart) != std::string::npos;
}

// Pieces between the separators, empty ones kept ("a  b" gives "a", "", "b").
std::vector<std::string> SplitAt(const std::string& AText, char ASeparator) {
  std::vector<std::string> Pieces;
  size_t Start = 0;
  for (size_t At; (At = AText.find(ASeparator, Start)) != std::string::npos; Start = At + 1)
    Pieces.push_back(AText.substr(Start, At - Start));
  Pieces.push_back(AText.substr(Start));
  return Pieces;
}

// At most two pieces: up to the first colon outside double quotes, and from there up to the next
// one; the quotes stay in the pieces.
std::vector<std::string> SplitAtColonQuoted(const std::string& AText) {
  std::vector<std::string> Pieces(1);
  bool Quoted = false;
  for (const char C : AText) {
    if (C == '"')
      Quoted = !Quoted;
    if (C == ':' && !Quoted) {
      if (Pieces.size() == 2)
        break;
      Pieces.emplace_back();
      continue;
    }
    Pieces.back() += C;
  }
  return Pieces;
}

int StrToIntDef(const std::string& AText, int ADefault) {
  try {
    size_t Used = 0;
    const long long Value = std::stoll(AText, &Used);
    if (Used != AText.size() || Value < INT32_MIN || Value > INT32_MAX)
      return ADefault;
    return static_cast<int>(Value);
  } catch (const std::exception&) {
    return ADefault;
  }
}

// Column positions and lengths count characters, not bytes: provider names need not be ASCII.
std::vector<size_t> CharacterOffsets(const std::string& AText) {
  std::vector<size_t> Offsets;
  for (size_t I = 0; I < AText.size(); ++I)
    if ((static_cast<unsigned char>(AText[I]) & 0xC0) != 0x80)
      Offsets.push_back(I);
  Offsets.push_back(AText.size());
  return Offsets;
}

size_t CharacterCount(const std::string& AText) {
  return CharacterOffsets(AText).size() - 1;
}

std::string CopyCharacters(const std::string& AText, size_t AStart, size_t ALength) {
  const std::vector<size_t> Offsets = CharacterOffsets(AText);
  const size_t Count = Offsets.size() - 1;
  if (AStart >= Count)
    return "";
  const size_t End = std::min(Count, AStart + ALength);
  return AText.substr(Offsets[AStart], Offsets[End] - Offsets[AStart]);
}

struct TColumn {
  size_t Start = 0;
  size_t Length = 0;
};

// altool begins its lines with a time stamp: older versions the way NSLog does
// ("2020-12-11 22:21:59.940 altool[5787:96428] "), newer ones followed by a level
// ("2026-04-07 11:22:31.572 ERROR: [altool.10556ECA0] …").
const std::regex& LogPrefix() {
  static const std::regex Prefix(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? +([^ \[]+\[[0-9A-Fa-fx:]+\] )?)");
  return Prefix;
}

bool HasLogPrefix(const std::string& ALine) {
  return std::regex_search(ALine, LogPrefix(), std::regex_constants::match_continuous);
}

std::string WithoutLogPrefix(const std::string& ALine) {
  return std::regex_replace(ALine, LogPrefix(), "", std::regex_constants::format_first_only);
}

bool IsErrorLine(const std::string& AText) {
  return AText.rfind("ERROR:", 0) == 0 || Contains(AText, "*** Error");
}

// The banner lines between rows of "=" ("UPLOAD SUCCEEDED with no errors", "UPLOAD FAILED with
// 1 error, 0 warnings, 0 messages").
bool HasBanner(const std::string& AOutput, const std::string& ABanner) {
  for (const std::string& Line : OV::SplitLines(AOutput))
    if (OV::Trim(WithoutLogPrefix(Line)).rfind(ABanner, 0) == 0)
      return true;
  return false;
}

bool IsRuleLine(const std::string& AText) {
  return !AText.empty() && AText.find_first_not_of('=') == std::string::npos;
}

} // namespace

std::vector<std::string> TNotaryOutput::ErrorLines(const std::string& AOutput) {
  std::vector<std::string> Lines;
  bool InError = false;
  for (const std::string& Line : OV::SplitLines(AOutput)) {
    const std::string Text = OV::Trim(WithoutLogPrefix(Line));
    if (IsErrorLine(Text)) {
      Lines.push_back(Text);
      InError = true;
    } else if (InError && !HasLogPrefix(Line) && !Text.empty() && !IsRuleLine(Text)) {
      // The lines of an error's details block, which carry no time stamp of their own.
      Lines.push_back(Line);
    } else {
      InError = false;
    }
  }
  return Lines;
}

bool TNotaryOutput::UploadReportFailed(const std::string& AOutput) {
  if (HasBanner(AOutput, "UPLOAD SUCCEEDED"))
    return false;
  return HasBanner(AOutput, "UPLOAD FAILED") || !ErrorLines(AOutput).empty();
}

bool TNotaryOutput::ParseProviders(const std::string& AOutput, int AKeyColumn,
                                   std::vector<TProvider>& AProviders) {
  std::vector<std::string> Lines = OV::SplitLines(AOutput);
  // With standard error read as well, log lines may come before the table: it starts at the first
  // line followed by a separator line.
  size_t Header = 0;
  while (Header + 1 < Lines.size() && Lines[Header + 1].rfind("---", 0) != 0)
    ++Header;
  Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(Header));
  if (Lines.size() <= 2 || Lines[1].rfind("---", 0) != 0)
    return false;
  const std::vector<std::string> Groups = SplitAt(Lines[1], ' ');
  // The table has four columns; fewer dash groups mean a layout this reader does not know.
  if (Groups.size() < 4)
    return false;
  TColumn Columns[4];
  size_t Position = 0;
  for (size_t K = 0; K < 4; ++K) {
    Columns[K] = {Position, CharacterCount(Groups[K])};
    Position += Columns[K].Length + 1;
  }
  for (size_t I = 2; I < Lines.size(); ++I) {
    const std::string& Line = Lines[I];
    if (OV::Trim(Line).empty())
      continue;
    auto Field = [&](int AColumn) {
      return OV::Trim(CopyCharacters(Line, Columns[AColumn].Start, Columns[AColumn].Length));
    };
    TProvider Provider;
    Provider.Name = Field(0);
    Provider.ShortName = Field(1);
    Provider.PublicID = Field(2);
    Provider.WWDRTeamID = Field(3);
    switch (AKeyColumn) {
    case 0:
      Provider.KeyValue = Provider.Name;
      break;
    case 1:
      Provider.KeyValue = Provider.ShortName;
      break;
    case 2:
      Provider.KeyValue = Provider.PublicID;
      break;
    case 3:
      Provider.KeyValue = Provider.WWDRTeamID;
      break;
    default:
      break;
    }
    AProviders.push_back(std::move(Provider));
  }
  return true;
}

std::string TNotaryOutput::ParseUUID(const std::string& AOutput, bool AHasNotaryTool) {
  for (const std::string& Line : SplitAt(AOutput, '\n')) {
    const std::string Trimmed = OV::Trim(Line);
    const bool Matches =
        Contains(Line, "RequestUUID =") || (AHasNotaryTool && Trimmed.rfind("id: ", 0) == 0);
    if (!Matches)
      continue;
    const std::vector<std::string> Pieces = SplitAt(Trimmed, ' ');
    const size_t Index = AHasNotaryTool ? 1 : 2;
    // A line too short to hold the identifier is passed over; the first one long enough decides,
    // even when its piece is empty (two blanks in a row).
    if (Pieces.size() > Index)
      return Pieces[Index];
  }
  return "";
}

TParseNotarizeStatusResult TNotaryOutput::ParseNotarizeStatus(const std::string& AOutput,
                                                              bool AHasNotaryTool,
                                                              std::string& ALogURL) {
  using enum TParseNotarizeStatusResult;
  // The output is read whole before ALogURL, which may be the caller's output variable, changes.
  const std::vector<std::string> Lines = SplitAt(AOutput, '\n');
  TParseNotarizeStatusResult Status = Unknown;
  for (const std::string& Line : Lines) {
    const std::string Lower = OV::LowerCase(Line);
    if (Contains(Lower, "status:")) {
      const std::vector<std::string> Pieces = SplitAtColonQuoted(OV::Trim(Lower));
      if (Pieces.size() < 2)
        continue;
      const std::string Value = OV::Trim(Pieces[1]);
      if (Value == "in progress")
        Status = InProgress;
      else if (Value == "success" || Value == "accepted")
        Status = Complete;
      else if (Value == "invalid" || Value == "rejected")
        Status = Invalid;
    } else if (!AHasNotaryTool && Contains(Line, "Status Code:")) {
      const size_t Colon = Line.find("Status Code:") + std::string("Status Code:").size();
      if (StrToIntDef(OV::Trim(Line.substr(Colon)), -1) == 2)
        Status = Invalid;
    } else if (!AHasNotaryTool && Contains(Line, "LogFileURL:")) {
      ALogURL = OV::Trim(Line.substr(Line.find(':') + 1));
    }
  }
  return Status;
}

std::vector<std::string> TNotaryOutput::DeveloperLogLines(const std::string& AText) {
  const OV::TJSON Log = OV::TJSONHelper::Parse(AText);
  if (!Log.is_object() || !Log.contains("issues"))
    return {AText};
  if (!Log["issues"].is_array() || Log["issues"].empty()) {
    // A submission refused as a whole (a team not set up for notarization) has no issues; the
    // summary says why.
    if (!Log.contains("statusSummary") || !Log["statusSummary"].is_string())
      return {AText};
    std::string Line = Log["statusSummary"].get<std::string>();
    if (Log.contains("statusCode") && !Log["statusCode"].is_null())
      Line += " (status code " + Log["statusCode"].dump() + ")";
    return {Line};
  }
  auto Member = [](const OV::TJSON& AIssue, const char* AName) -> std::string {
    if (!AIssue.is_object() || !AIssue.contains(AName) || AIssue[AName].is_null())
      return "";
    const OV::TJSON& Value = AIssue[AName];
    return Value.is_string() ? Value.get<std::string>() : Value.dump();
  };
  std::vector<std::string> Lines;
  for (const OV::TJSON& Issue : Log["issues"]) {
    std::string Line = Member(Issue, "severity");
    for (const char* Name : {"path", "message"}) {
      const std::string Value = Member(Issue, Name);
      if (!Value.empty())
        Line += (Line.empty() ? "" : ": ") + Value;
    }
    Lines.push_back(Line);
  }
  return Lines;
}

} // namespace Tavro

#include "OV.RunProcess.h"

#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>

namespace OV {

bool IsAppleToolPath(const std::string& APath) {
  return std::any_of(std::begin(cAppleToolPaths), std::end(cAppleToolPaths),
                     [&APath](const char* ATool) { return APath == ATool; });
}

// Only an exact match with a listed path is redirected; any other path, or an unset or empty
// variable, gives the input back unchanged.
std::string ResolveToolPath(const std::string& APath) {
  const char* Root = std::getenv(cToolRootVariable);
  if (!Root || !*Root || !IsAppleToolPath(APath))
    return APath;
  std::string Resolved = Root;
  // With a root of "/opt/t/" and a listed path "/usr/bin/x", the result is "/opt/t/usr/bin/x" with
  // no doubled slash.
  while (Resolved.size() > 1 && Resolved.back() == '/')
    Resolved.pop_back();
  return Resolved + APath;
}

// Returns the root only when this call set the variable. An empty result means a root was already
// set, xcrun exists on the system, or neither candidate directory held usr/bin.
std::string UseInstalledToolRoot(const std::string& AProgramFile) {
  if (!ToolRoot().empty() || AProgramFile.empty())
    return "";
  std::error_code Ec;
  if (std::filesystem::exists("/usr/bin/xcrun", Ec))
    return "";
  for (const char* Relative : {cInstalledToolRoot, cBuildTreeToolRoot}) {
    // Candidates are relative to the program's own directory, not the working directory.
    // weakly_canonical accepts paths that don't exist, so the directory test below decides.
    const std::filesystem::path Root = std::filesystem::weakly_canonical(
        std::filesystem::path(AProgramFile).parent_path() / Relative, Ec);
    if (Ec || !std::filesystem::is_directory(Root / "usr/bin", Ec))
      continue;
    ::setenv(cToolRootVariable, Root.c_str(), 1);
    return Root.string();
  }
  return "";
}

std::string ToolRoot() {
  const char* Root = std::getenv(cToolRootVariable);
  return Root ? Root : "";
}

bool IsStandinRoot(const std::string& ARoot) {
  std::error_code Ec;
  return !ARoot.empty() &&
         std::filesystem::is_regular_file(std::filesystem::path(ARoot) / cStandinMarker, Ec);
}

// Splits at spaces outside quotes and keeps the quotes in the pieces. Each space ends a piece, so
// "a  b" with two spaces gives "a", "" and "b". A doubled quote flips the state twice and so
// leaves it as it was.
std::vector<std::string> SplitParams(std::string_view AText) {
  std::vector<std::string> Pieces;
  if (AText.empty())
    return Pieces;
  std::string Piece;
  bool InQuotes = false;
  for (const char C : AText) {
    if (C == '"')
      InQuotes = !InQuotes;
    if (C == ' ' && !InQuotes) {
      Pieces.push_back(std::move(Piece));
      Piece.clear();
    } else {
      Piece += C;
    }
  }
  Pieces.push_back(std::move(Piece));
  return Pieces;
}

// Undoes QuoteParam: "a ""b""" in outer quotes becomes a "b". Text after the closing quote is
// appended as it stands, so "ab"cd becomes abcd.
std::string DequoteParam(std::string_view APiece) {
  if (APiece.empty() || APiece.front() != '"')
    return std::string(APiece);
  std::string Value;
  for (size_t I = 1; I < APiece.size(); ++I) {
    if (APiece[I] != '"') {
      Value += APiece[I];
    } else if (I + 1 < APiece.size() && APiece[I + 1] == '"') {
      Value += '"';
      ++I;
    } else {
      Value.append(APiece.substr(I + 1));
      return Value;
    }
  }
  // No closing quote: the quote is part of the text.
  return std::string(APiece);
}

std::vector<std::string> ParamsToArgs(std::string_view AParams) {
  std::vector<std::string> Args = SplitParams(AParams);
  for (auto& Arg : Args)
    Arg = DequoteParam(Arg);
  return Args;
}

std::string QuoteParam(std::string_view AValue) {
  std::string Quoted;
  Quoted.reserve(AValue.size() + 2);
  Quoted += '"';
  for (const char C : AValue) {
    if (C == '"')
      Quoted += '"';
    Quoted += C;
  }
  Quoted += '"';
  return Quoted;
}

// CR, LF and CR LF each count as one break. "a\r\n\nb" gives "a", "" and "b", while a break at the
// very end adds no empty line.
std::vector<std::string> SplitLines(std::string_view AText) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t I = 0; I < AText.size(); ++I) {
    if (AText[I] != '\r' && AText[I] != '\n')
      continue;
    Lines.emplace_back(AText.substr(Start, I - Start));
    if (AText[I] == '\r' && I + 1 < AText.size() && AText[I + 1] == '\n')
      ++I;
    Start = I + 1;
  }
  if (Start < AText.size())
    Lines.emplace_back(AText.substr(Start));
  return Lines;
}

std::string TakeValidUTF8(std::string&& AData) {
  const QByteArrayView Bytes(AData.data(), static_cast<qsizetype>(AData.size()));
  if (Bytes.isValidUtf8())
    return std::move(AData);
  return QString::fromUtf8(Bytes).toStdString();
}

std::string ToValidUTF8(std::string_view AData) {
  const QByteArrayView Bytes(AData.data(), static_cast<qsizetype>(AData.size()));
  // Valid input is returned byte for byte; otherwise the round trip through QString puts
  // replacement characters where bytes can't be decoded.
  if (Bytes.isValidUtf8())
    return std::string(AData);
  return QString::fromUtf8(Bytes).toStdString();
}

namespace {

bool IsContinuationByte(char C) {
  return (static_cast<unsigned char>(C) & 0xC0) == 0x80;
}

// The first ALimit bytes of AText or fewer, never ending inside a UTF-8 sequence.
std::string_view CutAtSequence(std::string_view AText, size_t ALimit) {
  if (AText.size() <= ALimit)
    return AText;
  while (ALimit > 0 && IsContinuationByte(AText[ALimit]))
    --ALimit;
  return AText.substr(0, ALimit);
}

} // namespace

void TLineSplitter::AppendToLine(std::string_view APart) {
  if (FLineBytes < cMaxLineBytes)
    FPartial.append(CutAtSequence(APart, cMaxLineBytes - FLineBytes));
  FLineBytes += APart.size();
}

void TLineSplitter::EndLine(std::string& AComplete, std::string_view ABreak) {
  AComplete.append(FPartial);
  if (FLineBytes > cMaxLineBytes)
    AComplete.append("\u2026 (" + std::to_string(FLineBytes) + " bytes)");
  AComplete.append(ABreak);
  FPartial.clear();
  FLineBytes = 0;
}

std::string TLineSplitter::Feed(std::string_view AData) {
  if (AData.empty())
    return {};
  // The LF of a CR LF whose CR ended the previous piece: that break was delivered already.
  if (FPendingCR && AData.front() == '\n')
    AData.remove_prefix(1);
  FPendingCR = false;
  std::string Complete;
  for (size_t Break; (Break = AData.find_first_of("\r\n")) != std::string_view::npos;) {
    AppendToLine(AData.substr(0, Break));
    size_t BreakSize = 1;
    if (AData[Break] == '\r' && Break + 1 < AData.size() && AData[Break + 1] == '\n')
      BreakSize = 2;
    EndLine(Complete, AData.substr(Break, BreakSize));
    FPendingCR = AData[Break] == '\r' && Break + 1 == AData.size();
    AData.remove_prefix(Break + BreakSize);
  }
  AppendToLine(AData);
  return Complete;
}

std::string TLineSplitter::Finish() {
  FPendingCR = false;
  std::string Last;
  if (FLineBytes > 0)
    EndLine(Last, "");
  return Last;
}

std::string ToolName(const std::string& ACmd, const std::string& AParams) {
  std::string Name = std::filesystem::path(ACmd).filename().string();
  if (Name.empty())
    Name = ACmd;
  if (Name == "xcrun") {
    const std::vector<std::string> Pieces = SplitParams(AParams);
    if (!Pieces.empty() && !Pieces.front().empty() && Pieces.front().front() != '-' &&
        Pieces.front().size() <= 64)
      Name += " " + DequoteParam(Pieces.front());
  }
  return Name;
}

std::chrono::milliseconds ToolDeadline(TToolTime AKind) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds Deadline = 30s;
  if (AKind == TToolTime::Minutes)
    Deadline = 10min;
  else if (AKind == TToolTime::Long)
    Deadline = 60min;
  const char* Cap = std::getenv(cToolDeadlineVariable);
  const std::string_view Text = Cap ? Cap : "";
  if (Text.empty() || Text.size() > 5 ||
      !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
    return Deadline;
  const long Seconds = std::strtol(Cap, nullptr, 10);
  if (Seconds < 1 || Seconds > 86400)
    return Deadline;
  return std::min<std::chrono::milliseconds>(Deadline, std::chrono::seconds(Seconds));
}

std::string TRunResult::OutputWithReason() const {
  if (Reason.empty())
    return Output;
  std::string Text = Output;
  if (!Text.empty() && Text.back() != '\n')
    Text += '\n';
  return Text + Reason;
}

void TBaseRunProcess::DoOutput(const std::string& AOutput) {
  InternalDoOutput(AOutput);
}

void TBaseRunProcess::DoTerminated(uint32_t AExitCode) {
  InternalDoTerminated(AExitCode);
}

void TBaseRunProcess::InternalDoOutput(const std::string& AOutput) {
  if (!FOnProcessOutput)
    return;
  for (const auto& Line : SplitLines(AOutput))
    FOnProcessOutput(this, Line);
}

void TBaseRunProcess::InternalDoTerminated(uint32_t AExitCode) {
  // Stored before the callback runs, so a handler that reads the exit code from this object sees
  // the new value.
  FExitCode = AExitCode;
  if (FOnProcessTerminated)
    FOnProcessTerminated(this, AExitCode);
}

namespace {
bool IsBlankOrControl(char C) {
  const auto Code = static_cast<unsigned char>(C);
  return Code <= 0x20 || Code == 0x7F;
}
} // namespace

void TRunProcess::SetCmdLine(const std::string& AValue) {
  const std::vector<std::string> Pieces = SplitParams(AValue);
  if (Pieces.size() < 2) {
    FCmdLine = AValue;
    return;
  }
  FCmdLine = Pieces.front();
  std::string_view Rest(AValue);
  // SplitParams leaves quotes in place, so the first piece has the same length as the text it came
  // from and can be cut off by size.
  Rest.remove_prefix(FCmdLine.size());
  while (!Rest.empty() && IsBlankOrControl(Rest.front()))
    Rest.remove_prefix(1);
  while (!Rest.empty() && IsBlankOrControl(Rest.back()))
    Rest.remove_suffix(1);
  FParams = std::string(Rest);
}

} // namespace OV

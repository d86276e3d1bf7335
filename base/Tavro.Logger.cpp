#include "Tavro.Logger.h"

#include "OV.LogText.h"
#include "OV.OSLog.h"
#include "Tavro.Config.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Tavro {

namespace {

std::mutex ListenersLock;
std::vector<std::shared_ptr<ILogListener>> Listeners;

// The closing quote of a value opened at AOpen; a doubled quote inside is part of the value.
size_t FindClosingQuote(const std::string& AText, size_t AOpen) {
  for (size_t I = AOpen + 1; I < AText.size(); ++I) {
    if (AText[I] != '"')
      continue;
    if (I + 1 < AText.size() && AText[I + 1] == '"') {
      ++I;
      continue;
    }
    return I;
  }
  return std::string::npos;
}

// Masks the quoted value that follows each occurrence of AOption found by AIsOption.
template <class TIsOption>
void MaskOption(std::string& AText, const std::string& AOption, TIsOption AIsOption) {
  size_t From = 0;
  while ((From = AText.find(AOption, From)) != std::string::npos) {
    if (!AIsOption(From)) {
      From += AOption.size();
      continue;
    }
    const size_t Open = AText.find('"', From);
    if (Open == std::string::npos)
      return;
    const size_t Close = FindClosingQuote(AText, Open);
    if (Close == std::string::npos)
      return;
    AText.replace(Open + 1, Close - Open - 1, cPasswordMask);
    From = Open + 1 + std::char_traits<char>::length(cPasswordMask) + 1;
  }
}

// Params with every quoted value longer than a log line keeps cut: a value can come from a
// request (an Apple ID, say), and the command line around it stays readable.
std::string CutLongValues(const std::string& AParams) {
  std::string Text = AParams;
  size_t From = 0;
  while ((From = Text.find('"', From)) != std::string::npos) {
    const size_t Close = FindClosingQuote(Text, From);
    if (Close == std::string::npos)
      break;
    const size_t Length = Close - From - 1;
    if (Length > OV::TLogText::cMaxValueBytes) {
      const std::string Cut = OV::TLogText::Cut(Text.substr(From + 1, Length));
      Text.replace(From + 1, Length, Cut);
      From += Cut.size() + 2;
    } else {
      From = Close + 1;
    }
  }
  return Text;
}

} // namespace

void TLogger::AddListener(std::shared_ptr<ILogListener> AListener) {
  std::lock_guard Guard(ListenersLock);
  Listeners.push_back(std::move(AListener));
}

void TLogger::RemoveListener(const std::shared_ptr<ILogListener>& AListener) {
  std::lock_guard Guard(ListenersLock);
  const auto It = std::find(Listeners.begin(), Listeners.end(), AListener);
  if (It != Listeners.end())
    Listeners.erase(It);
}

void TLogger::Log(const std::string& AMsg, TLogLevel ALevel) {
  const std::string Line =
      OV::TLogText::Escape(AMsg.size() > OV::TLogText::cMaxLineBytes
                               ? OV::TLogText::Cut(AMsg, OV::TLogText::cMaxLineBytes)
                               : AMsg);
  OV::TOSLog::d(ALevel == TLogLevel::Error ? OV::TLogPriority::Error : OV::TLogPriority::Notice,
                Line);
  std::vector<std::shared_ptr<ILogListener>> Snapshot;
  {
    std::lock_guard Guard(ListenersLock);
    Snapshot = Listeners;
  }
  for (const auto& Listener : Snapshot)
    Listener->Log(Line, ALevel);
}

std::string TLogger::MaskPasswords(const std::string& AParams) {
  std::string Text = AParams;
  // Only a quoted value directly after the option is masked: an unquoted one names where the tool
  // finds the password ("@env:NAME") and is no secret, and a quoted argument further on is not
  // the password.
  const auto QuotedValueAt = [&Text](size_t AAt) { return Text.compare(AAt, 2, " \"") == 0; };
  const std::string Password = "--password";
  MaskOption(Text, Password, [&](size_t AAt) { return QuotedValueAt(AAt + Password.size()); });
  // "-p" only as an option of its own, not inside another word.
  MaskOption(Text, "-p", [&](size_t AAt) {
    const bool StartsWord = AAt == 0 || Text[AAt - 1] == ' ';
    return StartsWord && QuotedValueAt(AAt + 2);
  });
  return Text;
}

void TLogger::LogCmd(const std::string& ACmd, const std::string& AParams) {
  const bool Obscure = TTavroConfig::GetCurrent()->ObscurePasswordsInMessages;
  Log("Executing: " + ACmd + " " + CutLongValues(Obscure ? MaskPasswords(AParams) : AParams),
      TLogLevel::Normal);
}

} // namespace Tavro

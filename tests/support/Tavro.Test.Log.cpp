#include "Tavro.Test.Log.h"

namespace Tavro::Test {

void TLogRecorder::Log(const std::string& AMsg, TLogLevel ALevel) {
  std::lock_guard Guard(FLock);
  FLines.emplace_back(AMsg, ALevel);
}

std::vector<std::string> TLogRecorder::Lines() const {
  std::lock_guard Guard(FLock);
  std::vector<std::string> Texts;
  for (const auto& Line : FLines)
    Texts.push_back(Line.first);
  return Texts;
}

std::vector<std::pair<std::string, TLogLevel>> TLogRecorder::LinesWithLevels() const {
  std::lock_guard Guard(FLock);
  return FLines;
}

bool TLogRecorder::Contains(const std::string& ALine) const {
  std::lock_guard Guard(FLock);
  for (const auto& Line : FLines)
    if (Line.first == ALine)
      return true;
  return false;
}

void TLogRecorder::Clear() {
  std::lock_guard Guard(FLock);
  FLines.clear();
}

} // namespace Tavro::Test

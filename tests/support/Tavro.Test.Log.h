#pragma once

#include "Tavro.Interfaces.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tavro::Test {

// Records the application log's lines with their levels; safe from any thread.
class TLogRecorder : public ILogListener {
public:
  void Log(const std::string& AMsg, TLogLevel ALevel) override;
  std::vector<std::string> Lines() const;
  std::vector<std::pair<std::string, TLogLevel>> LinesWithLevels() const;
  bool Contains(const std::string& ALine) const;
  void Clear();

private:
  mutable std::mutex FLock;
  std::vector<std::pair<std::string, TLogLevel>> FLines;
};

} // namespace Tavro::Test

#pragma once

#include <string>

namespace Tavro {

enum class TLogLevel { Normal, Error };

class ILogListener {
public:
  virtual ~ILogListener() = default;
  virtual void Log(const std::string& AMsg, TLogLevel ALevel) = 0;
};

} // namespace Tavro

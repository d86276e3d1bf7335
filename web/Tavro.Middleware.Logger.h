#pragma once

#include "NB.Nimbo.h"

#include <string>
#include <vector>

namespace Tavro {

class ILoggerMiddleware {
public:
  virtual ~ILoggerMiddleware() = default;
  virtual void AddPath(const std::string& APath) = 0;
  virtual void Log(const std::string& AMsg) = 0;
};

// Writes the body of requests to chosen paths into the application log. Paths are added during
// start-up only, before the listener starts.
class TLoggerMiddleware : public NB::TCustomWebMiddleware, public ILoggerMiddleware {
public:
  void AddPath(const std::string& APath) override;
  void Log(const std::string& AMsg) override;
  void HandleRequest(NB::TWebRequest& ARequest) override;

private:
  std::vector<std::string> FPaths;
};

} // namespace Tavro

#include "Tavro.Middleware.Logger.h"

#include "NB.LogMask.h"
#include "OV.SysUtils.h"
#include "Tavro.Logger.h"

namespace Tavro {

void TLoggerMiddleware::AddPath(const std::string& APath) {
  FPaths.push_back(APath);
}

void TLoggerMiddleware::Log(const std::string& AMsg) {
  TLogger::Log(AMsg, TLogLevel::Normal);
}

void TLoggerMiddleware::HandleRequest(NB::TWebRequest& ARequest) {
  for (const auto& Path : FPaths) {
    if (!OV::SameText(Path, ARequest.PathInfo()))
      continue;
    Log("Path: " + ARequest.PathInfo());
    Log("Request:");
    Log(NB::TLogMask::Body(ARequest.Content()));
    return;
  }
}

} // namespace Tavro

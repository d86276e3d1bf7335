#pragma once

#include "NB.Core.h"

namespace NB {

// The request dispatcher the listener calls for every request: its one action, DefaultHandler,
// stands as the default for every path and method and hands the request to the router.
class TNimboWebModule {
public:
  static constexpr const char* cDefaultHandlerName = "DefaultHandler";

  static void DefaultHandler(TWebRequest& ARequest, TWebResponse& AResponse, bool& AHandled);
  // Whether the router serves the client at ARemoteAddr at all; asked for each new connection.
  static TWebAccess CheckClient(const std::string& ARemoteAddr);
};

} // namespace NB

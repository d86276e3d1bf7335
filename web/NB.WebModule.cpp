#include "NB.WebModule.h"

namespace NB {

void TNimboWebModule::DefaultHandler(TWebRequest& ARequest, TWebResponse& AResponse,
                                     bool& AHandled) {
  AHandled = true;
  Nimbo().HandleRequest(ARequest, AResponse);
}

TWebAccess TNimboWebModule::CheckClient(const std::string& ARemoteAddr) {
  return Nimbo().CheckClient(ARemoteAddr);
}

} // namespace NB

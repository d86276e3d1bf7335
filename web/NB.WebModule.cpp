#include "NB.WebModule.h"

namespace NB {

void TNimboWebModule::DefaultHandler(TWebRequest& ARequest, TWebResponse& AResponse,
                                     bool& AHandled) {
  AHandled = true;
  Nimbo().HandleRequest(ARequest, AResponse);
}

} // namespace NB

#include "NB.ParsedWebRequest.h"

#include "NB.WebModule.h"

#include <utility>

namespace NB {

TAnswer Dispatch(const TParsedRequest& ARequest, const std::string& ARemoteAddr) {
  TParsedWebRequest Request(ARequest, ARemoteAddr);
  TWebResponse Response;
  bool Handled = false;
  TNimboWebModule::DefaultHandler(Request, Response, Handled);
  TAnswer Answer;
  Answer.Status = Response.StatusCode;
  Answer.ContentType = Response.ContentType;
  Answer.Body = std::move(Response.Content);
  Answer.Headers = std::move(Response.CustomHeaders);
  return Answer;
}

} // namespace NB

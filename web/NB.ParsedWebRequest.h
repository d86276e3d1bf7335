#pragma once

#include "NB.Core.h"
#include "NB.HTTPPolicy.h"

#include <cstddef>
#include <string>
#include <utility>

namespace NB {

// The request as the router sees it, read from the parsed message.
class TParsedWebRequest : public TWebRequest {
public:
  TParsedWebRequest(const TParsedRequest& ARequest, std::string ARemoteAddr)
      : FRequest(ARequest), FMethod(ARequest.method_string()),
        // The path as sent: routes match it exactly, so "%70ing" is not "/ping".
        FTarget(ARequest.target()), FPath(FTarget.substr(0, FTarget.find('?'))),
        FRemoteAddr(std::move(ARemoteAddr)) {}

  const std::string& Method() const override { return FMethod; }
  const std::string& PathInfo() const override { return FPath; }
  std::string Query() const override {
    const size_t Mark = FTarget.find('?');
    return Mark == std::string::npos ? std::string() : FTarget.substr(Mark + 1);
  }
  const std::string& RemoteAddr() const override { return FRemoteAddr; }
  std::string Host() const override { return GetFieldByName("Host"); }
  std::string ContentType() const override { return GetFieldByName("Content-Type"); }
  const std::string& Content() const override { return FRequest.body(); }
  std::string GetFieldByName(const std::string& AName) const override {
    const auto It = FRequest.find(AName);
    return It == FRequest.end() ? std::string() : std::string(It->value());
  }

private:
  const TParsedRequest& FRequest;
  const std::string FMethod;
  const std::string FTarget;
  const std::string FPath;
  const std::string FRemoteAddr;
};

// Hands ARequest from ARemoteAddr to the router (TNimboWebModule) on the calling thread; what the
// router left in the response is the answer.
TAnswer Dispatch(const TParsedRequest& ARequest, const std::string& ARemoteAddr);

} // namespace NB

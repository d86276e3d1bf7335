#pragma once

#include "NB.Middleware.JSON.h"
#include "OV.Json.h"

#include <string>

namespace Tavro {

// Base of every endpoint: reads the JSON request and answers with the envelope
// {"StatusCode":…,"StatusText"|"Results":…}. The HTTP status of an envelope answer stays 200
// and the JSON middleware supplies its content type.
class TTavroWebAction : public NB::TJSONWebAction {
public:
  static void SetResponse(NB::TWebResponse& AResponse, int AStatusCode,
                          const std::string& AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, const std::string& AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, const char* AStatusText);
  static void OKResponse(NB::TWebResponse& AResponse, OV::TJSON AValue);
};

// The answer OKResponse gives for an array of strings, written string by string: an answer too
// large to be held both as a value and as its text (the encoded archives of extensions) is held
// only as its text, each string written as soon as it is made.
class TResultsArrayWriter {
public:
  // AExpectedSize: room set aside at once, so that a text that stays within it is never copied
  // to grow. Room that is not written costs address space only.
  explicit TResultsArrayWriter(size_t AExpectedSize);
  void AddString(const std::string& AText);
  // The same as AddString of TBase64Helper::Encode(ABytes), written straight into the answer.
  void AddBase64(const std::string& ABytes);
  // The envelope with the strings added so far becomes AResponse's content.
  void Finish(NB::TWebResponse& AResponse);

private:
  static constexpr const char* cResultsArrayStart = "{\"StatusCode\":0,\"Results\":[";
  std::string FText;
  size_t FCount = 0;
};

// GET /ping: the version text.
class TPingAction : public TTavroWebAction {
public:
  void HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest& ARequest,
                         NB::TWebResponse& AResponse) override;
};

// The service's own router set-up. Endpoint groups follow the same pattern: one class with a
// static Configure that registers its routes, called once at start, before the listener starts.
class TTavroWeb {
public:
  static void Configure();
};

} // namespace Tavro

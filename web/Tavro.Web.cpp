#include "Tavro.Web.h"

#include "OV.Base64.Helpers.h"
#include "Tavro.Config.h"
#include "Tavro.Middleware.Logger.h"

#include <new>

namespace Tavro {

using NB::TMethodType;

void TTavroWebAction::SetResponse(NB::TWebResponse& AResponse, int AStatusCode,
                                  const std::string& AStatusText) {
  OV::TJSON Envelope = OV::TJSON::object();
  Envelope["StatusCode"] = AStatusCode;
  Envelope["StatusText"] = AStatusText;
  AResponse.Content = OV::TJSONHelper::ToJSON(Envelope);
}

void TTavroWebAction::OKResponse(NB::TWebResponse& AResponse, const std::string& AStatusText) {
  SetResponse(AResponse, 0, AStatusText);
}

void TTavroWebAction::OKResponse(NB::TWebResponse& AResponse, const char* AStatusText) {
  SetResponse(AResponse, 0, AStatusText);
}

void TTavroWebAction::OKResponse(NB::TWebResponse& AResponse, OV::TJSON AValue) {
  OV::TJSON Envelope = OV::TJSON::object();
  Envelope["StatusCode"] = 0;
  Envelope["Results"] = std::move(AValue);
  AResponse.Content = OV::TJSONHelper::ToJSON(Envelope);
}

TResultsArrayWriter::TResultsArrayWriter(size_t AExpectedSize) {
  // A system that will not lend that much address space at once still lets the text grow.
  try {
    FText.reserve(AExpectedSize);
  } catch (const std::bad_alloc&) {
  }
  FText = cResultsArrayStart;
}

void TResultsArrayWriter::AddString(const std::string& AText) {
  if (FCount++ > 0)
    FText += ',';
  OV::TJSONHelper::AppendQuoted(FText, AText);
}

void TResultsArrayWriter::AddBase64(const std::string& ABytes) {
  // Base64 characters need no escaping, and CR LF is written as JSON writes it.
  static const std::string cEscapedLineBreak = "\\r\\n";
  if (FCount++ > 0)
    FText += ',';
  FText += '"';
  const size_t Start = FText.size();
  FText.resize(Start + OV::TBase64Helper::EncodedSize(ABytes.size(), cEscapedLineBreak.size()));
  OV::TBase64Helper::EncodeInto(FText.data() + Start, ABytes.data(), ABytes.size(),
                                cEscapedLineBreak);
  FText += '"';
}

void TResultsArrayWriter::Finish(NB::TWebResponse& AResponse) {
  FText += "]}";
  AResponse.Content = std::move(FText);
}

void TPingAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                    NB::TWebResponse& AResponse) {
  OKResponse(AResponse, OV::TJSON(TTavroConfig::GetAppVersion()));
}

void TTavroWeb::Configure() {
  NB::Nimbo()
      .Middleware(std::make_shared<NB::TJSONMiddleware>())
      .Middleware(std::make_shared<TLoggerMiddleware>())
      .Route({TMethodType::mtGet}, "/ping", std::make_shared<TPingAction>())
      .UpdateLogOption(NB::TLogOption::Exceptions, true);
}

} // namespace Tavro

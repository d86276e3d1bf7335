#include "Tavro.Web.h"

#include "Tavro.Config.h"
#include "Tavro.Middleware.Logger.h"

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
  FText.reserve(AExpectedSize);
  FText = cResultsArrayStart;
}

void TResultsArrayWriter::AddString(const std::string& AText) {
  if (FCount++ > 0)
    FText += ',';
  OV::TJSONHelper::AppendQuoted(FText, AText);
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

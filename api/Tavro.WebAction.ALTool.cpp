#include "Tavro.WebAction.ALTool.h"

#include "NB.Nimbo.h"
#include "OV.SysUtils.h"
#include "Tavro.ALTool.h"
#include "Tavro.Config.h"
#include "Tavro.Credentials.h"
#include "Tavro.Logger.h"
#include "Tavro.SystemHelper.h"
#include "Tavro.ToolRunner.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

bool EndsWithText(const std::string& AText, const std::string& ASuffix) {
  return AText.size() >= ASuffix.size() &&
         OV::SameText(AText.substr(AText.size() - ASuffix.size()), ASuffix);
}

// An optional string member; anything else counts as left out.
std::string OptionalString(const OV::TJSON* AJSON, const char* AKey) {
  if (!AJSON || !AJSON->is_object())
    return "";
  const auto It = AJSON->find(AKey);
  return It != AJSON->end() && It->is_string() ? It->get<std::string>() : "";
}

// The existence check covers the two kinds the IDE uploads; other names reach the tool as they
// are, which then reports its own failure.
bool TargetIsMissing(const std::string& ATarget) {
  std::error_code Ec;
  if (EndsWithText(ATarget, ".app"))
    return !fs::is_directory(ATarget, Ec);
  if (EndsWithText(ATarget, ".ipa"))
    return !fs::is_regular_file(ATarget, Ec);
  return false;
}

} // namespace

void TUploadAppAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                         NB::TWebResponse& AResponse) {
  const TAppReference App = TAppReference::FromRequest(AJSON);
  std::string Refusal = App.Refusal();
  if (!App) {
    TLogger::Log(Refusal);
    SetResponse(AResponse, cAppMissing, Refusal);
    return;
  }
  TALToolInfo Job;
  Job.Target = App.Path();
  Job.AppleID = OptionalString(AJSON, "appleid");
  // The Apple ID reaches the tool's command line and the log.
  if (!TSystemHelper::CheckRequestMember("appleid", Job.AppleID, Refusal)) {
    TLogger::Log(Refusal);
    SetResponse(AResponse, cUploadFailed, Refusal);
    return;
  }
  Job.Password = OptionalString(AJSON, "password");
  const auto Config = TTavroConfig::GetCurrent();
  // A request without an Apple ID uploads with the API key of the settings when there is one;
  // otherwise with the default Apple ID and its password.
  const TApiKey Key = TCredentials::ApiKeyOf(*Config);
  if (Job.AppleID.empty() && Key.IsGiven()) {
    TCredentials::UseApiKey(Key, Job);
    Job.Password.clear();
  } else {
    if (Job.AppleID.empty())
      Job.AppleID = Config->AppleIDDefault;
    TCredentials::FillDefaultPassword(*Config, Job);
  }
  if (TargetIsMissing(Job.Target)) {
    SetResponse(AResponse, cAppMissing, Job.Target + " does not exist");
    return;
  }
  Job.AppType = EndsWithText(Job.Target, ".app") ? "osx" : "ios";
  std::string Message;
  const int Result = TALTool::UploadApp(Job, Message);
  if (Result == 0) {
    OKResponse(AResponse, "");
    return;
  }
  // The tool's own text goes back to the IDE: never with the password in it.
  SetResponse(AResponse, cUploadFailed,
              std::to_string(Result) + ": " + TToolRunner::MaskSecret(Message, Job.Password));
}

void TWebActionALToolConfig::Configure() {
  NB::Nimbo().Route({NB::TMethodType::mtPost}, "/altool/uploadipa",
                    std::make_shared<TUploadAppAction>());
}

} // namespace Tavro

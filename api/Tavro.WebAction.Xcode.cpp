#include "Tavro.WebAction.Xcode.h"

#include "NB.Core.h"
#include "Tavro.Deployer.h"
#include "Tavro.SystemHelper.h"
#include "Tavro.Xcode.h"

namespace Tavro {

namespace {

constexpr int cFrameworksFailed = 903;
constexpr int cSDKsFailed = 904;
constexpr int cDeployFailed = 906;

OV::TJSON StringArray(const std::vector<std::string>& AItems) {
  OV::TJSON Array = OV::TJSON::array();
  for (const auto& Item : AItems)
    Array.push_back(Item);
  return Array;
}

} // namespace

void TFrameworksAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                          NB::TWebResponse& AResponse) {
  const OV::TJSON* SDK = nullptr;
  if (AJSON && AJSON->is_object())
    if (const auto It = AJSON->find("sdk"); It != AJSON->end() && It->is_string())
      SDK = &*It;
  if (!SDK) {
    SetResponse(AResponse, 422, "");
    return;
  }
  std::string Error;
  if (!TSystemHelper::CheckRequestMember("sdk", SDK->get<std::string>(), Error)) {
    SetResponse(AResponse, cFrameworksFailed, Error);
    return;
  }
  const auto Frameworks = TXcode::GetFrameworks(SDK->get<std::string>(), Error);
  if (!Error.empty())
    SetResponse(AResponse, cFrameworksFailed, Error);
  else
    OKResponse(AResponse, StringArray(Frameworks));
}

void TNotifyLaunchAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                            NB::TWebResponse& AResponse) {
  TTargetInfo Target;
  Target.FromJSONValue(AJSON ? *AJSON : OV::TJSON::object());
  // The IDE hears success whatever happens; what was refused is logged.
  TXcode::NotifyLaunch(TAppReference::FromRequest(AJSON), Target.DeviceID);
  OKResponse(AResponse, "");
}

void TSDKsAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                    NB::TWebResponse& AResponse) {
  std::string Error;
  const auto SDKs = TXcode::GetSDKs(Error);
  if (!Error.empty())
    SetResponse(AResponse, cSDKsFailed, Error);
  else
    OKResponse(AResponse, StringArray(SDKs));
}

void TSDKInfoAction::HandleJSONRequest(const OV::TJSON*, NB::TWebRequest&,
                                       NB::TWebResponse& AResponse) {
  OKResponse(AResponse, TXcode::GetSDKInfo().ToJSONValue());
}

void TDeployIOSAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                         NB::TWebResponse& AResponse) {
  TTargetInfo Target = TSystemHelper::GetTargetInfo(AJSON ? *AJSON : OV::TJSON::object());
  std::string Message;
  if (!TSystemHelper::CheckRequestMember("deviceid", Target.DeviceID, Message)) {
    SetResponse(AResponse, cDeployFailed, Message);
    return;
  }
  // An unknown build kind touches no file, so its answer does not depend on the reference.
  if (!TDeployer::IsKnownBuildKind(Target.BuildKind)) {
    TDeployer::DeployIOS(Target, Message);
    SetResponse(AResponse, cDeployFailed, Message);
    return;
  }
  // The IDE may name the .ipa it expects, or the app without an extension. What the deployment
  // touches stays inside the bundle's scratch folder however names change meanwhile: it works
  // through that folder's descriptor.
  const TAppReference Bundle = TAppReference::FromRequest(AJSON).WithExtension(".app");
  if (const auto At = Target.DeviceID.rfind('_'); At != std::string::npos)
    Target.DeviceID.erase(0, At + 1);
  if (TDeployer::DeployIOS(Bundle, Target.DeviceID, Target.BuildKind, Message) ==
      TDeployResult::Success)
    OKResponse(AResponse, Message);
  else
    SetResponse(AResponse, cDeployFailed, Message);
}

void TWebActionXcodeConfig::Configure() {
  using NB::TMethodType;
  NB::Nimbo()
      .Route({TMethodType::mtPost}, "/xcode/frameworks", std::make_shared<TFrameworksAction>())
      .Route({TMethodType::mtPost}, "/xcode/notifylaunch", std::make_shared<TNotifyLaunchAction>())
      .Route({TMethodType::mtGet}, "/xcode/sdks", std::make_shared<TSDKsAction>())
      .Route({TMethodType::mtGet}, "/xcode/sdkinfo", std::make_shared<TSDKInfoAction>())
      .Route({TMethodType::mtPost}, "/xcode/deployios", std::make_shared<TDeployIOSAction>());
}

} // namespace Tavro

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

// The app bundle a reference names: the IDE may name the .ipa it expects, or the app without
// an extension.
std::string BundlePathOf(const TTargetInfo& ATargetInfo) {
  std::string Path = TSystemHelper::GetAppPath(ATargetInfo);
  while (Path.size() > 1 && Path.back() == '/')
    Path.pop_back();
  return TDeployer::ChangeFileExt(Path, ".app");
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
  TXcode::NotifyLaunch(Target);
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

bool TDeployIOSAction::PrepareTarget(TTargetInfo& ATargetInfo, std::string& AMessage) {
  if (!TSystemHelper::CheckAppReference(ATargetInfo.User, ATargetInfo.Profile, ATargetInfo.FileName,
                                        AMessage))
    return false;
  const std::string Bundle = BundlePathOf(ATargetInfo);
  // The reference may name the .ipa while the bundle worked on is the .app beside it.
  if (!TSystemHelper::ResolvesInsideScratchFolder(ATargetInfo.User, ATargetInfo.Profile, Bundle)) {
    AMessage = "Refused app bundle " + Bundle +
               ": it leads outside its PAServer scratch folder through a symbolic link";
    return false;
  }
  ATargetInfo.FileName = Bundle;
  if (const auto At = ATargetInfo.DeviceID.rfind('_'); At != std::string::npos)
    ATargetInfo.DeviceID.erase(0, At + 1);
  return true;
}

void TDeployIOSAction::HandleJSONRequest(const OV::TJSON* AJSON, NB::TWebRequest&,
                                         NB::TWebResponse& AResponse) {
  TTargetInfo Target = TSystemHelper::GetTargetInfo(AJSON ? *AJSON : OV::TJSON::object());
  std::string Message;
  if (!TSystemHelper::CheckTargetMembers(Target, Message)) {
    SetResponse(AResponse, cDeployFailed, Message);
    return;
  }
  // An unknown build kind touches no file, so its answer does not depend on the reference.
  // What a known one touches stays inside the scratch folder checked here, however names change
  // meanwhile: the deployment works through that folder's descriptor.
  std::string Confinement;
  if (TDeployer::IsKnownBuildKind(Target.BuildKind)) {
    if (!PrepareTarget(Target, Message)) {
      SetResponse(AResponse, cDeployFailed, Message);
      return;
    }
    Confinement = TSystemHelper::ResolvedScratchFolder(Target.User, Target.Profile);
  }
  if (TDeployer::DeployIOS(Target, Message, Confinement) == TDeployResult::Success)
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

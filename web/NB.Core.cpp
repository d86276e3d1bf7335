#include "NB.Core.h"

#include "NB.Nimbo.h"
#include "OV.SysUtils.h"

#include <algorithm>
#include <cctype>

namespace NB {

void TWebResponse::SetCustomHeader(const std::string& AName, const std::string& AValue) {
  for (auto& [Name, Value] : CustomHeaders)
    if (OV::SameText(Name, AName)) {
      Value = AValue;
      return;
    }
  CustomHeaders.emplace_back(AName, AValue);
}

std::string TWebResponse::GetCustomHeader(const std::string& AName) const {
  for (const auto& [Name, Value] : CustomHeaders)
    if (OV::SameText(Name, AName))
      return Value;
  return {};
}

namespace {
// Runs for every request, several times: compares in place instead of building lower-case copies.
bool SameAsciiText(const std::string& A, const char* B) {
  const size_t Length = std::char_traits<char>::length(B);
  if (A.size() != Length)
    return false;
  for (size_t I = 0; I < Length; ++I)
    if (std::tolower(static_cast<unsigned char>(A[I])) !=
        std::tolower(static_cast<unsigned char>(B[I])))
      return false;
  return true;
}
} // namespace

TMethodType TWebRequestHelper::GetMethodType(const TWebRequest& ARequest) {
  const std::string& Method = ARequest.Method();
  for (size_t I = 0; I < std::size(cMethodTypeValues); ++I)
    if (SameAsciiText(Method, cMethodTypeValues[I]))
      return static_cast<TMethodType>(I);
  return TMethodType::mtAny;
}

bool TWebRequestHelper::IsPost(const TWebRequest& ARequest) {
  return GetMethodType(ARequest) == TMethodType::mtPost;
}

std::string TWebRequestHelper::GetPathSuffix(const TWebRequest& ARequest) {
  const std::string& Path = ARequest.PathInfo();
  if (Path.empty())
    return {};
  const std::string Rest = Path.substr(1);
  const size_t LastSlash = Rest.rfind('/');
  if (LastSlash == std::string::npos)
    return {};
  return Rest.substr(LastSlash + 1);
}

namespace {
thread_local TRequestContext* CurrentContext = nullptr;
} // namespace

TRequestContext::TRequestContext(INimbo& ARouter) : FRouter(ARouter), FOuter(CurrentContext) {
  CurrentContext = this;
}

TRequestContext::~TRequestContext() {
  CurrentContext = FOuter;
}

TRequestContext* TRequestContext::Current() {
  return CurrentContext;
}

void TRequestContext::SetStatus(int ACode, const std::string& AText) {
  FStatusCode = ACode;
  FStatusText = AText;
}

void TRequestContext::Keep(const void* AOwner, std::shared_ptr<void> AData) {
  for (auto& [Owner, Data] : FKept)
    if (Owner == AOwner) {
      Data = std::move(AData);
      return;
    }
  FKept.emplace_back(AOwner, std::move(AData));
}

std::shared_ptr<void> TRequestContext::Find(const void* AOwner) const {
  for (const auto& [Owner, Data] : FKept)
    if (Owner == AOwner)
      return Data;
  return nullptr;
}

void TRequestContext::Forget(const void* AOwner) {
  std::erase_if(FKept, [AOwner](const auto& AItem) { return AItem.first == AOwner; });
}

INimbo& Nimbo() {
  static const std::shared_ptr<TNimbo> Instance = std::make_shared<TNimbo>();
  return *Instance;
}

} // namespace NB

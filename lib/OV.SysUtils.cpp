#include "OV.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace OV {

std::string ExceptionClassName(const std::exception& E) {
  if (auto Own = dynamic_cast<const Exception*>(&E))
    return Own->ClassName();
  const char* Mangled = typeid(E).name();
  int Status = 0;
  std::unique_ptr<char, void (*)(void*)> Demangled(
      abi::__cxa_demangle(Mangled, nullptr, nullptr, &Status), std::free);
  return Status == 0 && Demangled ? std::string(Demangled.get()) : std::string(Mangled);
}

std::string LowerCase(const std::string& S) {
  std::string R = S;
  std::transform(R.begin(), R.end(), R.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return R;
}

std::string UpperCase(const std::string& S) {
  std::string R = S;
  std::transform(R.begin(), R.end(), R.begin(),
                 [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
  return R;
}

bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && LowerCase(A) == LowerCase(B);
}

int CompareText(const std::string& A, const std::string& B) {
  const size_t Count = std::min(A.size(), B.size());
  for (size_t I = 0; I < Count; ++I) {
    const auto Left = static_cast<unsigned char>(A[I]);
    const auto Right = static_cast<unsigned char>(B[I]);
    const int LowerLeft = Left >= 'A' && Left <= 'Z' ? Left + ('a' - 'A') : Left;
    const int LowerRight = Right >= 'A' && Right <= 'Z' ? Right + ('a' - 'A') : Right;
    if (LowerLeft != LowerRight)
      return LowerLeft - LowerRight;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

bool HasControlCharacter(const std::string& S) {
  for (size_t I = 0; I < S.size(); ++I) {
    const auto Byte = static_cast<unsigned char>(S[I]);
    if (Byte < 0x20 || Byte == 0x7F)
      return true;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (Byte == 0xC2 && I + 1 < S.size()) {
      const auto Next = static_cast<unsigned char>(S[I + 1]);
      if (Next >= 0x80 && Next <= 0x9F)
        return true;
    }
  }
  return false;
}

std::string Trim(const std::string& S) {
  size_t First = 0;
  while (First < S.size() && static_cast<unsigned char>(S[First]) <= ' ')
    ++First;
  size_t Last = S.size();
  while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= ' ')
    --Last;
  return S.substr(First, Last - First);
}

bool StartsText(const std::string& APrefix, const std::string& S) {
  return S.size() >= APrefix.size() && SameText(S.substr(0, APrefix.size()), APrefix);
}

} // namespace OV

#include "OV.SysUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::string FloatToShortestText(double AValue) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  char Buf[64];
  const auto Result = std::to_chars(Buf, Buf + sizeof Buf, AValue);
  return std::string(Buf, Result.ptr);
#else
  return FloatToShortestTextFallback(AValue);
#endif
}

std::string FloatToShortestTextFallback(double AValue) {
  if (std::isnan(AValue))
    return std::signbit(AValue) ? "-nan" : "nan";
  if (std::isinf(AValue))
    return AValue < 0 ? "-inf" : "inf";
  // The fewest significant digits that read back as the same value, in the %e form
  // "d.ddde+XX", taken apart into its digits and its exponent.
  char Buf[64];
  for (int Precision = 0; Precision <= 17; ++Precision) {
    std::snprintf(Buf, sizeof Buf, "%.*e", Precision, std::fabs(AValue));
    if (std::strtod(Buf, nullptr) == std::fabs(AValue))
      break;
  }
  const std::string Text = Buf;
  const size_t E = Text.find('e');
  std::string Digits = Text.substr(0, E);
  Digits.erase(std::remove(Digits.begin(), Digits.end(), '.'), Digits.end());
  const int Exponent = std::atoi(Text.c_str() + E + 1);
  const int Count = static_cast<int>(Digits.size());

  // Appended piece by piece: GCC 12 warns of a false overlap in "text" + string (-Wrestrict).
  std::string Scientific = Digits.substr(0, 1);
  if (Count > 1)
    Scientific.append(".").append(Digits, 1);
  const int Magnitude = Exponent < 0 ? -Exponent : Exponent;
  Scientific.append(Exponent < 0 ? "e-" : "e+")
      .append(Magnitude < 10 ? "0" : "")
      .append(std::to_string(Magnitude));

  std::string Fixed;
  if (Exponent < 0)
    Fixed.append("0.").append(static_cast<size_t>(-Exponent - 1), '0').append(Digits);
  else if (Exponent + 1 >= Count) {
    // A whole number is written with all its exact digits, as to_chars does, not with the
    // shortest digits padded with zeros; both are as long.
    std::snprintf(Buf, sizeof Buf, "%.0f", std::fabs(AValue));
    Fixed = Buf;
  } else
    Fixed.append(Digits, 0, static_cast<size_t>(Exponent + 1))
        .append(".")
        .append(Digits, static_cast<size_t>(Exponent + 1));
  // to_chars takes the shorter form, the fixed one when both are as long.
  const std::string& Shorter = Scientific.size() < Fixed.size() ? Scientific : Fixed;
  std::string Result = std::signbit(AValue) ? "-" : "";
  return Result.append(Shorter);
}

} // namespace OV

#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace OV {

// Raw bytes: file contents, compressed streams, data values of property lists.
using TBytes = std::vector<uint8_t>;

// Base of exceptions that report a class name of their own (what HTTP 500 answers and the
// exception log show). Other exceptions report their demangled type name.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& AMessage) : std::runtime_error(AMessage) {}
  virtual std::string ClassName() const { return "Exception"; }
};

class EConvertError : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "EConvertError"; }
};

class ERangeError : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "ERangeError"; }
};

class EArgumentException : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "EArgumentException"; }
};

class EInOutError : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "EInOutError"; }
};

class EDirectoryNotFoundException : public Exception {
public:
  using Exception::Exception;
  std::string ClassName() const override { return "EDirectoryNotFoundException"; }
};

// The class name of any exception: ClassName() for ours, the demangled type name otherwise.
std::string ExceptionClassName(const std::exception& E);

// The shortest text that reads back as AValue: std::to_chars of a double, where the standard
// library has it (libc++ 14 has not), else the same text built from printf's digits.
std::string FloatToShortestText(double AValue);
// The form without to_chars, always; for its tests.
std::string FloatToShortestTextFallback(double AValue);
std::string LowerCase(const std::string& S);
std::string UpperCase(const std::string& S);
bool SameText(const std::string& A, const std::string& B);
// A and B compared without regard to ASCII letter case, byte by byte: negative, zero or positive.
int CompareText(const std::string& A, const std::string& B);
std::string Trim(const std::string& S);
bool StartsText(const std::string& APrefix, const std::string& S);
// True when S holds a control character: C0 (NUL included), DEL, or C1 encoded as UTF-8.
bool HasControlCharacter(const std::string& S);

} // namespace OV

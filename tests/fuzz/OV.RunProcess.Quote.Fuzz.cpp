// The quoting helper's promise: values quoted and joined by spaces split back into exactly those
// values, whatever they hold. The input is the values separated by NUL bytes, which no argument
// can carry.
#include "OV.RunProcess.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string_view Input(reinterpret_cast<const char*>(AData), ASize);
  std::vector<std::string> Values;
  size_t At = 0;
  while (true) {
    const size_t End = Input.find('\0', At);
    Values.emplace_back(Input.substr(At, End == std::string_view::npos ? End : End - At));
    if (End == std::string_view::npos)
      break;
    At = End + 1;
  }
  std::string Params;
  for (const std::string& Value : Values)
    Params += (Params.empty() ? "" : " ") + OV::QuoteParam(Value);
  if (OV::ParamsToArgs(Params) != Values)
    std::abort();
  // Each value quoted alone is one argument, and split and dequoted it is itself again.
  const std::string Quoted = OV::QuoteParam(Values.front());
  const std::vector<std::string> Pieces = OV::SplitParams(Quoted);
  if (Pieces.size() != 1 || OV::DequoteParam(Pieces.front()) != Values.front())
    std::abort();
  return 0;
}

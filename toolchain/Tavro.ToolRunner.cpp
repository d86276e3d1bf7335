#include "Tavro.ToolRunner.h"

#include "Tavro.Logger.h"

#include <algorithm>

namespace Tavro {

int TToolRunner::Run(const std::string& ACmd, const std::string& AParams, std::string& AOutput,
                     const OV::TRunOptions& AOptions) {
  LogCmd(ACmd, AParams);
  return OV::TRunProcessSync::Run(ACmd, AParams, AOutput, AOptions);
}

std::string TToolRunner::Explain(const std::string& ACmd, const std::string& AParams, int ACode,
                                 const std::string& AOutput) {
  if (ACode == 0 || AOutput.find_first_not_of(" \t\r\n") != std::string::npos)
    return AOutput;
  return OV::ToolName(ACmd, AParams) + " ended with exit status " + std::to_string(ACode);
}

// Whether passwords on the line are masked is the ObscurePasswordsInMessages setting's choice
// (true unless the file says false), as for every command line logged.
void TToolRunner::LogCmd(const std::string& ACmd, const std::string& AParams) {
  TLogger::LogCmd(ACmd, AParams);
}

// A tool's output never shows the job's secret: the setting is about the command lines.
void TToolRunner::CheckFail(int ACode, const std::string& AStep, const std::string& AOutput,
                            const std::string& ASecret) {
  if (ACode == 0 || ACode == cDryRun)
    return;
  TLogger::Log(AStep + " failed with exit code: " + std::to_string(ACode) + " - " +
                   MaskSecret(AOutput, ASecret),
               TLogLevel::Normal);
}

std::string TToolRunner::MaskSecret(const std::string& AText, const std::string& ASecret) {
  if (ASecret.empty())
    return AText;
  std::string Text = AText;
  const std::string Mask = cPasswordMask;
  for (size_t At = Text.find(ASecret); At != std::string::npos;
       At = Text.find(ASecret, At + Mask.size()))
    Text.replace(At, ASecret.size(), Mask);
  return Text;
}

bool TToolRunner::IsPlainToken(const std::string& AValue) {
  return std::all_of(AValue.begin(), AValue.end(), [](unsigned char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' ||
           C == '_' || C == '.';
  });
}

} // namespace Tavro

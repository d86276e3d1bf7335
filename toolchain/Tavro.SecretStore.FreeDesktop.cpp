// The Secret Service of the free desktop (GNOME Keyring, KeePassXC, KWallet) through secret-tool
// of libsecret, which reads the secret to store from its standard input.
#include "Tavro.SecretStore.h"

#include "OV.RunProcess.h"

#include <QStandardPaths>

namespace Tavro {

namespace {

// The process runner starts programs by their path: the tool is looked up on PATH here.
std::string SecretTool() {
  return QStandardPaths::findExecutable(QStringLiteral("secret-tool")).toStdString();
}

std::string Attributes(const std::string& AAccount) {
  return std::string(" service ") + TSecretStore::cService + " account " + OV::QuoteParam(AAccount);
}

bool Reachable(const std::string& ATool, std::string& AProblem) {
  if (!ATool.empty())
    return true;
  AProblem = "secret-tool is not installed";
  return false;
}

} // namespace

std::string TSecretStore::Name() {
  return "the Secret Service";
}

std::string TSecretStore::Fix() {
  return "install libsecret-tools (sudo apt-get install libsecret-tools) and run a Secret Service "
         "in the session (GNOME Keyring or KeePassXC), then run \"tavro credentials store\"";
}

bool TSecretStore::Store(const std::string& AAccount, const std::string& ASecret,
                         std::string& AProblem) {
  if (Refuses(AAccount, AProblem) || Refuses(ASecret, AProblem))
    return false;
  const std::string Tool = SecretTool();
  if (!Reachable(Tool, AProblem))
    return false;
  std::string Output;
  const int Status = OV::TRunProcessSync::Run(
      Tool,
      "store " + OV::QuoteParam("--label=" + std::string(cService) + ": " + AAccount) +
          Attributes(AAccount),
      Output, OV::TRunOptions{.Input = ASecret});
  if (Status == 0)
    return true;
  AProblem = NotKept("secret-tool", Status, Output);
  return false;
}

TSecretStore::TLookup TSecretStore::Lookup(const std::string& AAccount, std::string& ASecret,
                                           std::string& AProblem) {
  ASecret.clear();
  if (Refuses(AAccount, AProblem))
    return TLookup::NotFound;
  const std::string Tool = SecretTool();
  if (!Reachable(Tool, AProblem))
    return TLookup::Unreachable;
  std::string Output;
  const int Status = OV::TRunProcessSync::Run(Tool, "lookup" + Attributes(AAccount), Output);
  if (Status == 0) {
    // secret-tool ends the secret with a line break only on a terminal; a break here is not part
    // of it.
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
      Output.pop_back();
    ASecret = Output;
    return ASecret.empty() ? TLookup::NotFound : TLookup::Found;
  }
  // Without a Secret Service the tool says why; a missing item gives no text at all.
  if (Output.empty())
    return TLookup::NotFound;
  AProblem = Output;
  return TLookup::Unreachable;
}

bool TSecretStore::Forget(const std::string& AAccount, std::string& AProblem) {
  if (Refuses(AAccount, AProblem))
    return false;
  const std::string Tool = SecretTool();
  if (!Reachable(Tool, AProblem))
    return false;
  std::string Output;
  if (OV::TRunProcessSync::Run(Tool, "clear" + Attributes(AAccount), Output) == 0)
    return true;
  // clear fails when there is nothing to clear as well; only a reason given counts.
  if (Output.empty())
    return true;
  AProblem = Output;
  return false;
}

std::string TSecretStore::AltoolPasswordItem() {
  return "";
}

} // namespace Tavro

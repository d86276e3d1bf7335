// The login keychain through /usr/bin/security. Every command goes to "security -i" on its
// standard input, so that neither the password nor the Apple ID appears in the process list.
#include "Tavro.SecretStore.h"

#include "OV.RunProcess.h"

#include <string_view>

namespace Tavro {

namespace {

constexpr const char* cSecurity = "/usr/bin/security";

// One argument of a line that "security -i" reads: in double quotes, with backslash escapes.
std::string Arg(std::string_view AValue) {
  std::string Text = "\"";
  for (const char C : AValue) {
    if (C == '"' || C == '\\')
      Text += '\\';
    Text += C;
  }
  return Text + "\"";
}

std::string ItemArgs(const std::string& AAccount) {
  return " -s " + Arg(TSecretStore::cService) + " -a " + Arg(AAccount);
}

int RunCommands(const std::string& ACommands, std::string& AOutput) {
  return OV::TRunProcessSync::Run(cSecurity, "-i", AOutput,
                                  OV::TRunOptions{.Input = ACommands + "\n"});
}

// The interactive tool may echo its prompt ("security> ") before what a command prints.
std::string WithoutPrompts(const std::string& AOutput) {
  for (const std::string& Line : OV::SplitLines(AOutput)) {
    std::string_view Text(Line);
    while (Text.starts_with("security>")) {
      Text.remove_prefix(std::string_view("security>").size());
      while (Text.starts_with(" "))
        Text.remove_prefix(1);
    }
    if (!Text.empty())
      return std::string(Text);
  }
  return "";
}

} // namespace

std::string TSecretStore::Name() {
  return "the login keychain";
}

std::string TSecretStore::Fix() {
  return "unlock the login keychain (security unlock-keychain) and try again";
}

bool TSecretStore::Store(const std::string& AAccount, const std::string& ASecret,
                         std::string& AProblem) {
  if (Refuses(AAccount, AProblem) || Refuses(ASecret, AProblem))
    return false;
  std::string Output;
  const int Status = RunCommands("add-generic-password -U" + ItemArgs(AAccount) + " -l " +
                                     Arg(cService) + " -w " + Arg(ASecret),
                                 Output);
  // The interactive tool does not always end with the status of the command it ran: reading the
  // item back tells whether it was kept.
  std::string Kept;
  if (Status == 0 && Lookup(AAccount, Kept, AProblem) == TLookup::Found && Kept == ASecret)
    return true;
  if (AProblem.empty())
    AProblem = NotKept("security", Status, Output);
  return false;
}

TSecretStore::TLookup TSecretStore::Lookup(const std::string& AAccount, std::string& ASecret,
                                           std::string& AProblem) {
  ASecret.clear();
  if (Refuses(AAccount, AProblem))
    return TLookup::NotFound;
  std::string Output;
  const int Status = RunCommands("find-generic-password" + ItemArgs(AAccount) + " -w", Output);
  if (Status < 0) {
    AProblem = "/usr/bin/security cannot be run";
    return TLookup::Unreachable;
  }
  ASecret = Status == 0 ? WithoutPrompts(Output) : "";
  return ASecret.empty() ? TLookup::NotFound : TLookup::Found;
}

bool TSecretStore::Forget(const std::string& AAccount, std::string& AProblem) {
  if (Refuses(AAccount, AProblem))
    return false;
  std::string Output;
  if (RunCommands("delete-generic-password" + ItemArgs(AAccount), Output) < 0) {
    AProblem = "/usr/bin/security cannot be run";
    return false;
  }
  return true;
}

std::string TSecretStore::AltoolPasswordItem() {
  return cService;
}

} // namespace Tavro

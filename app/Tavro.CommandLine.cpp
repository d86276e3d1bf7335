#include "Tavro.CommandLine.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "Tavro.ALTool.h"
#include "Tavro.CommandSignals.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Deployer.h"
#include "Tavro.Doctor.h"
#include "Tavro.Identities.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Installer.h"
#include "Tavro.Logger.h"
#include "Tavro.Profiles.h"
#include "Tavro.ToolRunner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace Tavro {

namespace {

struct TOptionDescription {
  const char* Name;
  // The value's name; empty for a switch.
  const char* Value;
  const char* Description;
};

class TArguments;
using TCommandProc = std::function<int(const TArguments&)>;

struct TCommandDescription {
  const char* Name;
  const char* Synopsis;
  // One line for the overview.
  const char* Summary;
  const char* Description;
  std::vector<TOptionDescription> Options;
  // Positional arguments required, and their name in messages.
  int Positionals;
  const char* PositionalName;
  TCommandProc Run;
  // The command only reads: it creates no folder and writes no settings.
  bool ReadsOnly = false;
};

// The parsed command line of one sub-command.
class TArguments {
public:
  QCommandLineParser Parser;

  bool IsSet(const char* AName) const { return Parser.isSet(QString::fromLatin1(AName)); }
  std::string Value(const char* AName) const {
    return Parser.value(QString::fromLatin1(AName)).toStdString();
  }
  std::string Positional(int AIndex) const {
    return Parser.positionalArguments().value(AIndex).toStdString();
  }
};

std::string Usage(const TCommandDescription& ACommand) {
  return std::string("tavro ") + ACommand.Name + (*ACommand.Synopsis ? " " : "") +
         ACommand.Synopsis;
}

// One line naming what is wrong, then where to read more; nothing has run.
int UsageError(const TCommandDescription& ACommand, const std::string& AMessage) {
  std::cerr << "tavro " << ACommand.Name << ": " << AMessage << "\n"
            << "Usage: " << Usage(ACommand) << " (see \"tavro help " << ACommand.Name << "\")\n";
  return TCommandLine::cUsageError;
}

// AText broken into lines of at most cHelpWidth columns, the first one starting at AColumn and
// the others indented to it.
constexpr size_t cHelpWidth = 80;

std::string WrapAt(const std::string& AText, size_t AColumn) {
  std::string Text, Line;
  size_t Start = 0;
  while (Start < AText.size()) {
    size_t End = AText.find(' ', Start);
    if (End == std::string::npos)
      End = AText.size();
    const std::string Word = AText.substr(Start, End - Start);
    if (!Line.empty() && AColumn + Line.size() + 1 + Word.size() > cHelpWidth) {
      Text += Line + "\n" + std::string(AColumn, ' ');
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
    Start = End + 1;
  }
  return Text + Line;
}

std::string CommandHelp(const TCommandDescription& ACommand) {
  std::vector<std::pair<std::string, std::string>> Rows;
  for (const auto& Option : ACommand.Options)
    Rows.emplace_back(std::string("--") + Option.Name + (*Option.Value ? " <" : "") + Option.Value +
                          (*Option.Value ? ">" : ""),
                      Option.Description);
  Rows.emplace_back("-h, --help", "print this help and exit");
  // One column for every description, right of the longest option.
  size_t Column = 0;
  for (const auto& Row : Rows)
    Column = std::max(Column, Row.first.size());
  Column += 4;
  std::string Text = "Usage: " + Usage(ACommand) + "\n\n" + ACommand.Description + "\n\nOptions:\n";
  for (const auto& [Left, Description] : Rows) {
    std::string Padded = "  " + Left;
    Padded.resize(Column, ' ');
    Text += Padded + WrapAt(Description, Column) + "\n";
  }
  return Text;
}

// Writes progress lines of the toolchain to standard error while a job runs.
class TStandardErrorLog : public ILogListener {
public:
  void Log(const std::string& AMsg, TLogLevel) override { std::cerr << AMsg << std::endl; }
};

class TProgressOnStandardError {
public:
  TProgressOnStandardError() { TLogger::AddListener(FListener); }
  ~TProgressOnStandardError() { TLogger::RemoveListener(FListener); }

private:
  std::shared_ptr<TStandardErrorLog> FListener = std::make_shared<TStandardErrorLog>();
};

std::string Date(OV::TDateTime ADate) {
  return ADate == 0 ? "-" : OV::DateToISO8601(ADate).substr(0, 10);
}

const char* KindName(TProfileKind AKind) {
  switch (AKind) {
  case TProfileKind::AppStore:
    return "App Store";
  case TProfileKind::AdHoc:
    return "Ad Hoc";
  case TProfileKind::Development:
    return "Development";
  case TProfileKind::Enterprise:
    break;
  }
  return "Enterprise";
}

// Columns as wide as their longest cell, two spaces apart; the last column is not padded.
std::string Table(const std::vector<std::vector<std::string>>& ARows) {
  std::vector<size_t> Widths;
  for (const auto& Row : ARows)
    for (size_t I = 0; I < Row.size(); ++I) {
      Widths.resize(std::max(Widths.size(), Row.size()), 0);
      Widths[I] = std::max(Widths[I], Row[I].size());
    }
  std::string Text;
  for (const auto& Row : ARows) {
    std::string Line;
    for (size_t I = 0; I < Row.size(); ++I) {
      std::string Cell = Row[I];
      if (I + 1 < Row.size())
        Cell.resize(Widths[I] + 2, ' ');
      Line += Cell;
    }
    Text += Line + "\n";
  }
  return Text;
}

int RunDoctor(const TArguments& AArguments) {
  const auto Checks = TDoctor::Run();
  if (AArguments.IsSet("json"))
    std::cout << TDoctor::ToJSONValue(Checks).dump(2) << "\n";
  else
    std::cout << TDoctor::ToText(Checks);
  return TDoctor::HasFailure(Checks) ? 1 : 0;
}

int RunProfiles(const TArguments& AArguments) {
  const TProfiles Profiles = TProfilesFetcher::FetchSynch();
  if (AArguments.IsSet("json")) {
    std::cout << TProfilesHelper::ToJSONValue(Profiles).dump() << "\n";
    return 0;
  }
  std::vector<std::vector<std::string>> Rows{{"NAME", "KIND", "BUNDLE ID", "EXPIRES", "FILE"}};
  for (const TProfile& Profile : Profiles)
    Rows.push_back({Profile.ProfileName.empty() ? "(unreadable)" : Profile.ProfileName,
                    Profile.UUID.empty() ? "-" : KindName(Profile.Kind),
                    Profile.BundleID.empty() ? "-" : Profile.BundleID, Date(Profile.ExpirationDate),
                    Profile.FileName});
  std::cout << Table(Rows);
  return 0;
}

int RunIdentities(const TArguments& AArguments) {
  const TIdentities Identities = TIdentitiesFetcher::GetIdentities();
  if (AArguments.IsSet("json")) {
    std::cout << TIdentitiesHelper::ToJSONValue(Identities).dump() << "\n";
    return 0;
  }
  std::vector<std::vector<std::string>> Rows{{"NAME", "EXPIRES"}};
  for (const TIdentity& Identity : Identities)
    Rows.push_back({Identity.Description, Date(Identity.Expiry)});
  std::cout << Table(Rows);
  return 0;
}

// Reads a line from the terminal without showing it.
bool PromptPassword(const std::string& APrompt, std::string& APassword) {
  std::cerr << APrompt << std::flush;
  termios Saved{};
  if (tcgetattr(STDIN_FILENO, &Saved) != 0)
    return false;
  termios Quiet = Saved;
  Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &Quiet);
  const bool Read = static_cast<bool>(std::getline(std::cin, APassword));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
  std::cerr << "\n";
  return Read && !APassword.empty();
}

const TCommandDescription& NotarizeCommand();
const TCommandDescription& InstallerCommand();

// The notarization options shared by "notarize" and "installer --notarize": AInfo.Target is
// set, and AInfo.BundleID when it has a default. 0, or the usage error's exit code; the settings
// are read only once the command line itself is sound.
int ReadNotaryInfo(const TArguments& AArguments, const TCommandDescription& ACommand,
                   TALToolInfo& AInfo) {
  AInfo.CertName = AArguments.Value("cert");
  if (AArguments.IsSet("bundle-id"))
    AInfo.BundleID = AArguments.Value("bundle-id");
  AInfo.StapleTicket = AArguments.IsSet("staple");
  if (AInfo.CertName.empty())
    return UsageError(ACommand, "missing --cert");
  if (AInfo.BundleID.empty())
    return UsageError(ACommand, "missing --bundle-id");
  if (AArguments.IsSet("password-env")) {
    const std::string Variable = AArguments.Value("password-env");
    const char* Value = std::getenv(Variable.c_str());
    if (!Value || !*Value)
      return UsageError(ACommand, "the environment variable " + Variable + " is not set");
    AInfo.Password = Value;
  }
  const auto Config = TTavroConfig::GetCurrent();
  AInfo.Provider =
      AArguments.IsSet("provider") ? AArguments.Value("provider") : Config->ProviderDefault;
  // An Apple ID or password given on the command line is meant to be used, so the keychain
  // profile of the settings counts only without them.
  const bool CredentialsGiven = AArguments.IsSet("apple-id") || AArguments.IsSet("password-env");
  if (AArguments.IsSet("keychain-profile")) {
    if (CredentialsGiven)
      return UsageError(ACommand, "give --keychain-profile or --apple-id/--password-env, not both");
    AInfo.KeychainProfile = AArguments.Value("keychain-profile");
    if (AInfo.KeychainProfile.empty())
      return UsageError(ACommand, "--keychain-profile needs the name of a profile");
  } else if (!CredentialsGiven) {
    AInfo.KeychainProfile = Config->NotaryKeychainProfile;
  }
  // The keychain profile holds the Apple ID and the password.
  if (!AInfo.KeychainProfile.empty())
    return 0;
  AInfo.AppleID =
      AArguments.IsSet("apple-id") ? AArguments.Value("apple-id") : Config->AppleIDDefault;
  if (AInfo.AppleID.empty())
    return UsageError(ACommand, "missing --apple-id (and no appleIDDefault in options.json)");
  if (AInfo.Password.empty())
    AInfo.Password = Config->AppSpecificPasswordDefault;
  if (AInfo.Password.empty() &&
      (!isatty(STDIN_FILENO) ||
       !PromptPassword("App-specific password for " + AInfo.AppleID + ": ", AInfo.Password)))
    return UsageError(ACommand, "no password: set appSpecificPasswordDefault in options.json, name "
                                "a variable with --password-env, or run on a terminal");
  return 0;
}

int RunNotarize(const TArguments& AArguments) {
  const TCommandDescription& Command = NotarizeCommand();
  TALToolInfo Info;
  Info.Target = AArguments.Positional(0);
  for (const char* Required : {"cert", "bundle-id"})
    if (AArguments.Value(Required).empty())
      return UsageError(Command, std::string("missing --") + Required);
  std::error_code Ec;
  if (!fs::exists(Info.Target, Ec))
    return UsageError(Command, Info.Target + " does not exist");
  if (const int Code = ReadNotaryInfo(AArguments, Command, Info))
    return Code;
  TProgressOnStandardError Progress;
  std::string Output;
  const int Result = TALTool().Notarize(Info, Output);
  if (Result == 0) {
    std::cerr << "Notarization of " << Info.Target << " succeeded\n";
    return 0;
  }
  std::cerr << "Notarization of " << Info.Target << " failed"
            << (Output.empty() ? "" : ": " + TToolRunner::MaskSecret(Output, Info.Password))
            << "\n";
  return 1;
}

int RunInstaller(const TArguments& AArguments) {
  const TCommandDescription& Command = InstallerCommand();
  std::string App = AArguments.Positional(0);
  while (App.size() > 1 && App.back() == '/')
    App.pop_back();
  const std::string Folder = AArguments.Value("out");
  if (Folder.empty())
    return UsageError(Command, "missing --out");
  std::error_code Ec;
  if (!fs::is_directory(App, Ec))
    return UsageError(Command, App + " does not exist");
  if (!fs::is_directory(Folder, Ec))
    return UsageError(Command, "the folder " + Folder + " does not exist");
  const bool Notarize = AArguments.IsSet("notarize");
  if (!Notarize)
    for (const char* Option : {"cert", "bundle-id", "provider", "apple-id", "password-env",
                               "keychain-profile", "staple"})
      if (AArguments.IsSet(Option))
        return UsageError(Command, std::string("--") + Option + " needs --notarize");
  TInfoPlist Plist;
  Plist.Parse(App + "/Contents/Info.plist");
  const std::string Identifier =
      AArguments.IsSet("identifier") ? AArguments.Value("identifier") : Plist.CFBundleIdentifier;
  const std::string Version =
      AArguments.IsSet("version") ? AArguments.Value("version") : Plist.CFBundleVersion;
  if (Identifier.empty())
    return UsageError(Command, "missing --identifier (the app's Info.plist names none)");
  if (Version.empty())
    return UsageError(Command, "missing --version (the app's Info.plist has no CFBundleVersion)");
  TALToolInfo Info;
  Info.Target = TInstaller::PackageFileName(App, Folder);
  Info.BundleID = Identifier;
  if (Notarize)
    if (const int Code = ReadNotaryInfo(AArguments, Command, Info))
      return Code;
  const std::string Destination =
      AArguments.IsSet("install-location") ? AArguments.Value("install-location") : "/Applications";
  const std::string Job =
      Notarize ? "Installer generation and notarization" : "Installer generation";
  TProgressOnStandardError Progress;
  std::string Output;
  int Result = TInstaller::GeneratePkg(App, Destination, Identifier, Version, Info.Target, Output);
  if (Result == 0 && Notarize)
    Result = TALTool().Notarize(Info, Output);
  if (Result == 0) {
    std::cerr << Job << " succeeded: " << Info.Target << "\n";
    return 0;
  }
  std::cerr << Job << " failed"
            << (Output.empty() ? "" : ": " + TToolRunner::MaskSecret(Output, Info.Password))
            << "\n";
  return 1;
}

const TCommandDescription& IpaCommand();

int RunIpa(const TArguments& AArguments) {
  std::string Bundle = AArguments.Positional(0);
  while (Bundle.size() > 1 && Bundle.back() == '/')
    Bundle.pop_back();
  std::error_code Ec;
  if (!fs::exists(Bundle, Ec))
    return UsageError(IpaCommand(), Bundle + " does not exist");
  if (fs::path(Bundle).extension() != ".app" || !fs::is_directory(Bundle, Ec))
    return UsageError(IpaCommand(), Bundle + " is not an .app bundle");
  TCore::DeployTemplates();
  TProgressOnStandardError Progress;
  TTargetInfo Target;
  Target.FileName = fs::absolute(Bundle, Ec).lexically_normal().string();
  std::string Output;
  const TDeployResult Result = TDeployer::ArchiveIPA(Target, Output);
  if (Result == TDeployResult::Success) {
    std::cerr << Output << "\n";
    return 0;
  }
  std::cerr << "Building the IPA of " << Bundle << " failed" << (Output.empty() ? "" : ": ")
            << Output << "\n";
  return 1;
}

const std::vector<TCommandDescription>& Commands() {
  static const std::vector<TCommandDescription> List{
      {"doctor",
       "[--json]",
       "check the build host and say how to fix what is wrong",
       "Checks the build host: the tool root, the developer folder and Xcode, the Apple\n"
       "tools, signing identities, provisioning profiles, the device daemon, the settings\n"
       "and the port. One line per check (ok, warning or fail) with the fix under each one\n"
       "that is not ok, then a summary line (\"0 failures, 2 warnings\"). It only reads:\n"
       "no file or folder is created. Exit status 0 when no check failed, 1 otherwise.",
       {{"json", "", "print one JSON document with the same checks (see the README)"}},
       0,
       "",
       RunDoctor,
       true},
      {"profiles",
       "[--json]",
       "list the installed provisioning profiles",
       "Lists the installed provisioning profiles: name, kind, bundle id, expiry and file.",
       {{"json", "", "print the JSON the HTTP API answers for /profiles/profiles"}},
       0,
       "",
       RunProfiles,
       true},
      {"identities",
       "[--json]",
       "list the signing identities",
       "Lists the signing identities: name and expiry.",
       {{"json", "", "print the JSON the HTTP API answers for /profiles/identities"}},
       0,
       "",
       RunIdentities,
       true},
      {"notarize",
       "<target> --cert <name> --bundle-id <id> [--provider <key>] [--apple-id <id>] "
       "[--password-env <NAME>] [--keychain-profile <NAME>] [--staple]",
       "sign, notarize and optionally staple an app, disk image or package",
       "Signs the .app, .dmg or .pkg <target>, sends it to the notary service and waits for\n"
       "its verdict; progress goes to standard error, the outcome is the exit status.\n"
       "The app-specific password is never taken on the command line: it comes from\n"
       "\"appSpecificPasswordDefault\" in options.json, from the environment variable named\n"
       "by --password-env, or from a prompt without echo when standard input is a terminal.\n"
       "Better still, store the credentials in the keychain once with \"xcrun notarytool\n"
       "store-credentials NAME\" and give --keychain-profile NAME (or set\n"
       "\"notaryKeychainProfile\"): notarytool then reads them from the keychain, and no\n"
       "Apple ID or password is passed on its command line.",
       {{"cert", "name", "the signing identity"},
        {"bundle-id", "id", "the bundle identifier"},
        {"provider", "key", "the team (default: \"providerDefault\")"},
        {"apple-id", "id", "the Apple ID (default: \"appleIDDefault\")"},
        {"password-env", "NAME", "read the app-specific password from this variable"},
        {"keychain-profile", "NAME",
         "notarize with this notarytool keychain profile (default: \"notaryKeychainProfile\")"},
        {"staple", "", "staple the ticket to the target when it is accepted"}},
       1,
       "<target>",
       RunNotarize},
      {"installer",
       "<App.app> --out <folder> [--identifier <id>] [--version <v>] [--install-location "
       "<folder>] [--notarize --cert <name> [--bundle-id <id>] [--provider <key>] [--apple-id "
       "<id>] [--password-env <NAME>] [--keychain-profile <NAME>] [--staple]]",
       "build an installer package of a macOS app, optionally notarized",
       "Builds \"<name>.pkg\" of the macOS app <App.app> in the folder --out with pkgbuild, to\n"
       "install as <install-location>/<App.app> (default /Applications). Identifier and\n"
       "version default to the app's CFBundleIdentifier and CFBundleVersion. With --notarize\n"
       "the package is then signed with the Developer ID Installer identity --cert, notarized\n"
       "and, with --staple, stapled; the credentials come as for \"tavro notarize\".\n"
       "Progress goes to standard error, the outcome is the exit status.",
       {{"out", "folder", "the folder the package is written to"},
        {"identifier", "id", "the package identifier (default: the app's)"},
        {"version", "v", "the package version (default: the app's CFBundleVersion)"},
        {"install-location", "folder", "where the app is installed (default: /Applications)"},
        {"notarize", "", "sign, notarize and optionally staple the package"},
        {"cert", "name", "the installer signing identity"},
        {"bundle-id", "id", "the bundle identifier (default: the package identifier)"},
        {"provider", "key", "the team (default: \"providerDefault\")"},
        {"apple-id", "id", "the Apple ID (default: \"appleIDDefault\")"},
        {"password-env", "NAME", "read the app-specific password from this variable"},
        {"keychain-profile", "NAME",
         "notarize with this notarytool keychain profile (default: \"notaryKeychainProfile\")"},
        {"staple", "", "staple the ticket to the package when it is accepted"}},
       1,
       "<App.app>",
       RunInstaller},
      {"ipa",
       "<App.app>",
       "export the .ipa of a built iOS app, as \"Build IPA\" does",
       "Archives the built iOS app <App.app> and exports \"<name>.ipa\" beside it, signed with\n"
       "the certificate its embedded profile names; progress goes to standard error, the\n"
       "outcome is the exit status.",
       {},
       1,
       "<App.app>",
       RunIpa},
  };
  return List;
}

const TCommandDescription* FindCommand(const std::string& AName) {
  for (const auto& Command : Commands())
    if (AName == Command.Name)
      return &Command;
  return nullptr;
}

const TCommandDescription& NotarizeCommand() {
  return *FindCommand("notarize");
}

const TCommandDescription& InstallerCommand() {
  return *FindCommand("installer");
}

const TCommandDescription& IpaCommand() {
  return *FindCommand("ipa");
}

int RunHelp(const QStringList& AArguments) {
  if (AArguments.size() > 1) {
    std::cerr << "tavro help: give one command\n"
              << "Usage: tavro help <command>\n";
    return TCommandLine::cUsageError;
  }
  if (AArguments.isEmpty()) {
    std::cout << "Usage: tavro <command> [arguments]\n\n" << TCommandLine::Overview();
    return 0;
  }
  const TCommandDescription* Command = FindCommand(AArguments.front().toStdString());
  if (!Command) {
    std::cerr << "tavro help: unknown command " << AArguments.front().toStdString() << "\n"
              << "Usage: tavro help <command>\n";
    return TCommandLine::cUsageError;
  }
  std::cout << CommandHelp(*Command);
  return 0;
}

} // namespace

bool TCommandLine::IsCommand(const std::string& AArgument) {
  return AArgument == "help" || FindCommand(AArgument) != nullptr;
}

std::string TCommandLine::Overview() {
  std::string Text = "Commands (\"tavro help <command>\" explains each):\n";
  for (const auto& Command : Commands()) {
    std::string Left = std::string("  ") + Command.Name;
    Left.resize(14, ' ');
    Text += Left + Command.Summary + "\n";
  }
  return Text;
}

int TCommandLine::Run(int argc, char* argv[]) {
  // Before any thread starts, so that every later one leaves the signals to it.
  const TCommandSignals Signals;
  QCoreApplication App(argc, argv);
  QStringList Arguments = QCoreApplication::arguments();
  // The program's name, then the command's; the parser sees "tavro <arguments…>".
  const std::string Name = Arguments.value(1).toStdString();
  Arguments.removeAt(1);
  if (Name == "help") {
    Arguments.removeFirst();
    return RunHelp(Arguments);
  }
  const TCommandDescription* Command = FindCommand(Name);
  if (!Command) {
    std::cerr << "tavro: unknown command " << Name << "\nUsage: tavro help\n";
    return cUsageError;
  }
  TArguments Parsed;
  Parsed.Parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  Parsed.Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  Parsed.Parser.addOption(
      QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  for (const auto& Option : Command->Options)
    Parsed.Parser.addOption(QCommandLineOption(QString::fromLatin1(Option.Name),
                                               QString::fromUtf8(Option.Description),
                                               QString::fromLatin1(Option.Value)));
  if (!Parsed.Parser.parse(Arguments))
    return UsageError(*Command, Parsed.Parser.errorText().toStdString());
  if (Parsed.IsSet("help")) {
    std::cout << CommandHelp(*Command);
    return 0;
  }
  const int Given = static_cast<int>(Parsed.Parser.positionalArguments().size());
  if (Given < Command->Positionals)
    return UsageError(*Command, std::string("missing ") + Command->PositionalName);
  if (Given > Command->Positionals)
    return UsageError(*Command, "unexpected argument " + Parsed.Positional(Command->Positionals));
  OV::TPathHelper::SetReadOnly(Command->ReadsOnly);
  return Signals.ExitCode(Command->Run(Parsed));
}

} // namespace Tavro

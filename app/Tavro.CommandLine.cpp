/*
 * Implements the sub-commands of the tavro program, from checking the host to notarizing apps. One
 * static table describes each command: its texts, options, number of positional arguments and
 * handler; the parser set-up, the help pages and the dispatch are all driven by it. Run takes the
 * command's name off the arguments, parses the rest into a TArguments, checks the count of
 * positionals and calls the handler, whose return value becomes the exit status after passing
 * through the signal object. Handlers validate their input first, returning through UsageError or
 * Refuse, and start tools after that. Errors, prompts and job progress go to standard error, which
 * keeps the reports on standard output fit for piping.
 */
#include "Tavro.CommandLine.h"

#include "OV.DateUtils.h"
#include "OV.IOUtils.Helpers.h"
#include "Tavro.ALTool.h"
#include "Tavro.CommandSignals.h"
#include "Tavro.Config.h"
#include "Tavro.Core.h"
#include "Tavro.Credentials.h"
#include "Tavro.Deployer.h"
#include "Tavro.Devices.h"
#include "Tavro.Doctor.h"
#include "Tavro.Identities.h"
#include "Tavro.InfoPlist.h"
#include "Tavro.Installer.h"
#include "Tavro.Logger.h"
#include "Tavro.Profiles.h"
#include "Tavro.SecretStore.h"
#include "Tavro.TextTable.h"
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

// Feeds both the parser and the help page, so an option added to a command's list is accepted and
// documented at once. The pointers are not owned; the table fills them with string literals.
struct TOptionDescription {
  // Written without the leading dashes; handlers pass the same spelling to IsSet and Value.
  const char* Name;
  // The value's name; empty for a switch.
  const char* Value;
  const char* Description;
};

// Declared ahead because the handler type below takes it by reference, while the class itself
// comes later.
class TArguments;
using TCommandProc = std::function<int(const TArguments&)>;

// The table fills this by position, so the order of the fields matters: a field inserted in the
// middle shifts the initializers of each entry. A new one belongs at the end with a default, as
// ReadsOnly has.
struct TCommandDescription {
  const char* Name;
  // What follows the command's name in the usage line; when it is empty, Usage leaves out the
  // separating space too.
  const char* Synopsis;
  // One line for the overview.
  const char* Summary;
  // Printed as it stands, without WrapAt, so the text carries its own line breaks.
  const char* Description;
  // Listed in the order the help page shows them. Help itself is not among them: Run registers it
  // and CommandHelp adds its row.
  std::vector<TOptionDescription> Options;
  // Positional arguments required, and their name in messages.
  int Positionals;
  // Appears after "missing " when too few arguments are given. It may be empty for a command with
  // no positionals, since a count can't be below zero.
  const char* PositionalName;
  // Called once the options have parsed and exactly Positionals arguments are present, so a
  // handler can read those without checking the count. It returns the exit status.
  TCommandProc Run;
  // The command only reads: it creates no folder and writes no settings.
  bool ReadsOnly = false;
};

// The parsed command line of one sub-command.
class TArguments {
public:
  // Run configures and parses this directly; the accessors below give answers only after that
  // parse. The parser can't be copied, so handlers receive the whole object by reference.
  QCommandLineParser Parser;

  bool IsSet(const char* AName) const { return Parser.isSet(QString::fromLatin1(AName)); }
  // Gives an empty string both for an option left out and for one given an empty value; callers
  // that have a default to fall back on ask IsSet first. When an option is repeated, the last
  // value counts.
  std::string Value(const char* AName) const {
    return Parser.value(QString::fromLatin1(AName)).toStdString();
  }
  // An index past the end gives an empty string rather than an error, because QList::value returns
  // a default element there.
  std::string Positional(int AIndex) const {
    return Parser.positionalArguments().value(AIndex).toStdString();
  }
};

// For the doctor entry this gives "tavro doctor [--json]".
std::string Usage(const TCommandDescription& ACommand) {
  return std::string("tavro ") + ACommand.Name + (*ACommand.Synopsis ? " " : "") +
         ACommand.Synopsis;
}

// One line naming what is wrong, then where to read more; nothing has run.
int UsageError(const TCommandDescription& ACommand, const std::string& AMessage) {
  // Returns the exit code as well as printing, so a check can end its handler with a single return
  // statement.
  std::cerr << "tavro " << ACommand.Name << ": " << AMessage << "\n"
            << "Usage: " << Usage(ACommand) << " (see \"tavro help " << ACommand.Name << "\")\n";
  return TCommandLine::cUsageError;
}

// AText broken into lines of at most cHelpWidth columns, the first one starting at AColumn and
// the others indented to it.
constexpr size_t cHelpWidth = 80;

// Fills lines greedily, word by word. With AColumn 20 and 55 characters in Line, a word of 4 still
// fits (20 + 55 + 1 + 4 = 80), while one of 5 makes 81 and starts a new line.
std::string WrapAt(const std::string& AText, size_t AColumn) {
  std::string Text, Line;
  size_t Start = 0;
  while (Start < AText.size()) {
    size_t End = AText.find(' ', Start);
    if (End == std::string::npos)
      End = AText.size();
    const std::string Word = AText.substr(Start, End - Start);
    // The test for an empty line keeps a word wider than the room left from causing a blank line:
    // such a word stands alone, unbroken, and runs past the limit.
    if (!Line.empty() && AColumn + Line.size() + 1 + Word.size() > cHelpWidth) {
      Text += Line + "\n" + std::string(AColumn, ' ');
      Line.clear();
    }
    Line += (Line.empty() ? "" : " ") + Word;
    // Steps over the space. After the last word End is the text's size, so Start lands beyond it
    // and the loop ends.
    Start = End + 1;
  }
  // The last line is still in Line, since the loop moves a line to Text only when the next word
  // doesn't fit.
  return Text + Line;
}

// Works in two passes: the left-hand column is built first for all options, since its widest entry
// decides where the descriptions start.
std::string CommandHelp(const TCommandDescription& ACommand) {
  std::vector<std::pair<std::string, std::string>> Rows;
  for (const auto& Option : ACommand.Options)
    Rows.emplace_back(std::string("--") + Option.Name + (*Option.Value ? " <" : "") + Option.Value +
                          (*Option.Value ? ">" : ""),
                      Option.Description);
  // Added by hand because help is not in the command's own option list.
  Rows.emplace_back("-h, --help", "print this help and exit");
  // One column for every description, right of the longest option.
  size_t Column = 0;
  for (const auto& Row : Rows)
    Column = std::max(Column, Row.first.size());
  // Two columns for the indent and at least two as a gap. For doctor the longest entry is "-h,
  // --help" with 10 characters, so descriptions start after 14 columns.
  Column += 4;
  std::string Text = "Usage: " + Usage(ACommand) + "\n\n" + ACommand.Description + "\n\nOptions:\n";
  for (const auto& [Left, Description] : Rows) {
    std::string Padded = "  " + Left;
    // This can only pad, never cut: Column is at least four more than the length of each left-hand
    // entry, and the indent uses two of those.
    Padded.resize(Column, ' ');
    Text += Padded + WrapAt(Description, Column) + "\n";
  }
  return Text;
}

// Writes progress lines of the toolchain to standard error while a job runs.
class TStandardErrorLog : public ILogListener {
public:
  // The level is ignored, so messages of all levels that reach the listener are shown.
  void Log(const std::string& AMsg, TLogLevel) override { std::cerr << AMsg << std::endl; }
};

// Shows progress for as long as the object lives. Handlers create it after their checks and
// prompts, as a local variable, so the listener is removed on whichever path the function is left.
class TProgressOnStandardError {
public:
  TProgressOnStandardError() { TLogger::AddListener(FListener); }
  ~TProgressOnStandardError() { TLogger::RemoveListener(FListener); }

private:
  // Initialized before the constructor's body runs, although it is declared below it, so
  // AddListener gets a ready object. The same pointer is kept for RemoveListener.
  std::shared_ptr<TStandardErrorLog> FListener = std::make_shared<TStandardErrorLog>();
};

// Zero stands for no date and shows as "-". Otherwise the first ten characters of the ISO 8601
// text are kept, which is its YYYY-MM-DD part.
std::string Date(OV::TDateTime ADate) {
  return ADate == 0 ? "-" : OV::DateToISO8601(ADate).substr(0, 10);
}

// There is no default label, so a compiler that checks switches over enums can report a kind added
// later. Enterprise leaves the switch and shares the final return, which keeps the function
// returning a string for an unlisted value as well.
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

// The exit status depends on the checks alone, not on the form of output, so a script can use it
// with or without --json.
int RunDoctor(const TArguments& AArguments) {
  const auto Checks = TDoctor::Run();
  if (AArguments.IsSet("json"))
    std::cout << TDoctor::ToJSONValue(Checks).dump(2) << "\n";
  else
    std::cout << TDoctor::ToText(Checks);
  return TDoctor::HasFailure(Checks) ? 1 : 0;
}

// Problems with a device are part of the report and don't change the exit status, which is 0
// whatever the report holds.
int RunDevices(const TArguments& AArguments) {
  const TDevicesReport Report = TDevices::Read(true);
  if (AArguments.IsSet("json"))
    std::cout << TDevices::ToJSONValue(Report).dump(2) << "\n";
  else
    std::cout << TDevices::ToText(Report);
  return 0;
}

int RunProfiles(const TArguments& AArguments) {
  // What GET /profiles/profiles answers; the doctor names the profiles that cannot be read.
  const TProfiles Profiles = TProfilesFetcher::FetchReadable();
  // dump() without an indent writes the document on a single line, unlike the doctor and devices
  // reports, which indent by two.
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
  std::cout << TextTable(Rows);
  return 0;
}

int RunIdentities(const TArguments& AArguments) {
  const TIdentities Identities = TIdentitiesFetcher::GetIdentities();
  if (AArguments.IsSet("json")) {
    std::cout << TIdentitiesHelper::ToJSONValue(Identities).dump() << "\n";
    return 0;
  }
  // As in the profiles table, the headings are simply the first row, so each later row needs the
  // same number of cells.
  std::vector<std::vector<std::string>> Rows{{"NAME", "EXPIRES"}};
  for (const TIdentity& Identity : Identities)
    Rows.push_back({Identity.Description, Date(Identity.Expiry)});
  std::cout << TextTable(Rows);
  return 0;
}

// Reads a line from the terminal without showing it.
bool PromptPassword(const std::string& APrompt, std::string& APassword) {
  // The prompt goes to standard error to stay out of redirected output, and is flushed because no
  // line break follows it.
  std::cerr << APrompt << std::flush;
  termios Saved{};
  // Fails when standard input is not a terminal. Nothing has been changed by then, so there is
  // nothing to restore.
  if (tcgetattr(STDIN_FILENO, &Saved) != 0)
    return false;
  // Only the copy is altered; Saved keeps the original settings for the call that restores them.
  termios Quiet = Saved;
  Quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSAFLUSH also drops input typed but not yet read, so keys pressed before the prompt don't end
  // up in the password.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &Quiet);
  const bool Read = static_cast<bool>(std::getline(std::cin, APassword));
  // Restored before the result is looked at, so a failed read also gets the echo back.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
  // The user's Enter was not echoed, so the line is ended here.
  std::cerr << "\n";
  // End of input and an empty line both count as no password.
  return Read && !APassword.empty();
}

// Handlers need their own description for usage errors, yet the table that holds it names the
// handlers and so must come after them. These declarations break that circle.
const TCommandDescription& NotarizeCommand();
const TCommandDescription& InstallerCommand();

// A problem found before anything ran that is no misuse of the command line: the exit status 1.
int Refuse(const TCommandDescription& ACommand, const std::string& AMessage) {
  std::cerr << "tavro " << ACommand.Name << ": " << AMessage << "\n";
  return 1;
}

// One part of the key is enough to select the API key; ApiKeyOf then fills in the others from the
// settings.
bool GivesApiKey(const TArguments& AArguments) {
  return AArguments.IsSet("api-key-id") || AArguments.IsSet("api-issuer") ||
         AArguments.IsSet("api-key");
}

// The API key the command line gives, each part it leaves out taken from the settings.
TApiKey ApiKeyOf(const TArguments& AArguments, const TTavroConfig& AConfig) {
  // IsSet decides, not whether the value is empty. With a full key in the settings and just
  // --api-key given, the ID and issuer come from the settings and the path from the command line;
  // an option given as an empty string still replaces the setting.
  TApiKey Key = TCredentials::ApiKeyOf(AConfig);
  if (AArguments.IsSet("api-key-id"))
    Key.KeyID = AArguments.Value("api-key-id");
  if (AArguments.IsSet("api-issuer"))
    Key.IssuerID = AArguments.Value("api-issuer");
  if (AArguments.IsSet("api-key"))
    Key.Path = AArguments.Value("api-key");
  return Key;
}

// The password from the variable --password-env names; false (with the usage error's code in
// ACode) when it is not set.
bool PasswordFromEnvironment(const TArguments& AArguments, const TCommandDescription& ACommand,
                             std::string& APassword, int& ACode) {
  // True here means "no error", not "password found": without the option APassword is left as it
  // was, and callers test it for being empty to decide what to do next.
  if (!AArguments.IsSet("password-env"))
    return true;
  const std::string Variable = AArguments.Value("password-env");
  const char* Value = std::getenv(Variable.c_str());
  // A variable that exists but is empty is treated like one that isn't set.
  if (!Value || !*Value) {
    ACode = UsageError(ACommand, "the environment variable " + Variable + " is not set");
    return false;
  }
  APassword = Value;
  return true;
}

// The notarization options shared by "notarize" and "installer --notarize": AInfo.Target is
// set, and AInfo.BundleID when it has a default. 0, or the exit code of the error; the settings
// are read only once the command line itself is sound, and an API key is checked before any
// tool runs.
int ReadNotaryInfo(const TArguments& AArguments, const TCommandDescription& ACommand,
                   TALToolInfo& AInfo) {
  // Chooses one kind of credentials. The command line beats the settings; with none given there, a
  // configured API key comes first, then a configured keychain profile, then the Apple ID with its
  // password. Each return of 0 leaves AInfo filled for the kind chosen, so the order of the
  // branches below is the order of preference.
  AInfo.CertName = AArguments.Value("cert");
  // Assigned only when given, so the default the installer command put there survives.
  if (AArguments.IsSet("bundle-id"))
    AInfo.BundleID = AArguments.Value("bundle-id");
  AInfo.StapleTicket = AArguments.IsSet("staple");
  if (AInfo.CertName.empty())
    return UsageError(ACommand, "missing --cert");
  if (AInfo.BundleID.empty())
    return UsageError(ACommand, "missing --bundle-id");
  // An Apple ID or password given on the command line is meant to be used, so the keychain
  // profile and the API key of the settings count only without them.
  const bool CredentialsGiven = AArguments.IsSet("apple-id") || AArguments.IsSet("password-env");
  const bool ProfileGiven = AArguments.IsSet("keychain-profile");
  const bool KeyGiven = GivesApiKey(AArguments);
  // This pair gets a message of its own; combinations that involve an API key fall through to the
  // general count below.
  if (CredentialsGiven && ProfileGiven && !KeyGiven)
    return UsageError(ACommand, "give --keychain-profile or --apple-id/--password-env, not both");
  // Counts kinds, not options: --apple-id with --password-env is one kind, while --apple-id with
  // --api-key-id gives 1 + 0 + 1 = 2 and is refused.
  if (int(CredentialsGiven) + int(ProfileGiven) + int(KeyGiven) > 1)
    return UsageError(ACommand, "give one kind of credentials: --apple-id/--password-env, "
                                "--keychain-profile, or --api-key-id/--api-issuer/--api-key");
  int Code = 0;
  if (!PasswordFromEnvironment(AArguments, ACommand, AInfo.Password, Code))
    return Code;
  const auto Config = TTavroConfig::GetCurrent();
  AInfo.Provider =
      AArguments.IsSet("provider") ? AArguments.Value("provider") : Config->ProviderDefault;
  // An explicit profile ends the search here, before a configured API key could be considered.
  if (ProfileGiven) {
    AInfo.KeychainProfile = AArguments.Value("keychain-profile");
    if (AInfo.KeychainProfile.empty())
      return UsageError(ACommand, "--keychain-profile needs the name of a profile");
    return 0;
  }
  const TApiKey Key = ApiKeyOf(AArguments, *Config);
  // A key named on the command line is used even when incomplete, so that Check can say what is
  // wrong with it. A configured key counts only when no Apple ID or password option was given.
  if (KeyGiven || (!CredentialsGiven && Key.IsGiven())) {
    std::string Problem;
    if (!TApiKeyFile::Check(Key, Problem))
      return Refuse(ACommand, Problem);
    TCredentials::UseApiKey(Key, AInfo);
    return 0;
  }
  // Skipped when an Apple ID or password was given, which leaves KeychainProfile as the caller had
  // it, so the return below is not taken on account of the settings.
  if (!CredentialsGiven)
    AInfo.KeychainProfile = Config->NotaryKeychainProfile;
  // The keychain profile holds the Apple ID and the password.
  if (!AInfo.KeychainProfile.empty())
    return 0;
  // With --password-env alone the Apple ID still comes from the settings.
  AInfo.AppleID =
      AArguments.IsSet("apple-id") ? AArguments.Value("apple-id") : Config->AppleIDDefault;
  if (AInfo.AppleID.empty())
    return UsageError(ACommand, "missing --apple-id (and no appleIDDefault in options.json)");
  TCredentials::FillDefaultPassword(*Config, AInfo);
  // The order of the tests matters: a password already found skips the rest, and without a
  // terminal the function fails at once instead of prompting, so an unattended job doesn't wait
  // for input.
  if (AInfo.Password.empty() &&
      (!isatty(STDIN_FILENO) ||
       !PromptPassword("App-specific password for " + AInfo.AppleID + ": ", AInfo.Password)))
    return UsageError(ACommand, "no password: store one with \"tavro credentials store\", name "
                                "a variable with --password-env, or run on a terminal");
  return 0;
}

// Returns 1 when the job itself fails, and the usage code for bad arguments; problems
// ReadNotaryInfo finds come back with its own code.
int RunNotarize(const TArguments& AArguments) {
  const TCommandDescription& Command = NotarizeCommand();
  TALToolInfo Info;
  Info.Target = AArguments.Positional(0);
  // Here the bundle identifier has no default, unlike in the installer command. Checking both
  // options first reports a missing one ahead of a wrong path.
  for (const char* Required : {"cert", "bundle-id"})
    if (AArguments.Value(Required).empty())
      return UsageError(Command, std::string("missing --") + Required);
  std::error_code Ec;
  // The overload with an error code doesn't throw: a path that can't be examined gives false and
  // is reported like a missing one.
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
  // The output is passed through MaskSecret together with the job's password before it is shown;
  // code that prints Output elsewhere in this function needs the same step.
  std::cerr << "Notarization of " << Info.Target << " failed"
            << (Output.empty() ? "" : ": " + TToolRunner::MaskSecret(Output, Info.Password))
            << "\n";
  return 1;
}

// Settles everything that can be refused, credentials included, before the package is built, so a
// missing password doesn't come to light after the build.
int RunInstaller(const TArguments& AArguments) {
  const TCommandDescription& Command = InstallerCommand();
  std::string App = AArguments.Positional(0);
  // Makes "Foo.app/" and "Foo.app" give the same paths below. The size test keeps a lone "/" from
  // becoming empty.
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
  // An option that would have no effect is refused instead of being ignored. An option added to
  // WithNotaryCredentials has to be added to this list as well.
  if (!Notarize)
    for (const char* Option : {"cert", "bundle-id", "provider", "apple-id", "password-env",
                               "keychain-profile", "api-key-id", "api-issuer", "api-key", "staple"})
      if (AArguments.IsSet(Option))
        return UsageError(Command, std::string("--") + Option + " needs --notarize");
  TInfoPlist Plist;
  Plist.Parse(App + "/Contents/Info.plist");
  // An option replaces the value from Info.plist even when it is empty, so an empty --identifier
  // ends in the "missing" error below instead of falling back to the app's own.
  const std::string Identifier =
      AArguments.IsSet("identifier") ? AArguments.Value("identifier") : Plist.CFBundleIdentifier;
  const std::string Version =
      AArguments.IsSet("version") ? AArguments.Value("version") : Plist.CFBundleVersion;
  if (Identifier.empty())
    return UsageError(Command, "missing --identifier (the app's Info.plist names none)");
  if (Version.empty())
    return UsageError(Command, "missing --version (the app's Info.plist has no CFBundleVersion)");
  TALToolInfo Info;
  // The path is fixed before anything is built because it serves twice: GeneratePkg writes the
  // package there and Notarize then takes it as its target.
  Info.Target = TInstaller::PackageFileName(App, Folder);
  // Set before ReadNotaryInfo, which replaces it only for --bundle-id and would otherwise report
  // that option as missing.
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
  // Runs only on a package that was built. Result and Output are shared by both steps, so the
  // messages below report whichever step failed.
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
  // Needed for the test of the extension further down: for "Foo.app/" the path's last component is
  // empty, so extension() would be empty too and a proper bundle would be turned down.
  while (Bundle.size() > 1 && Bundle.back() == '/')
    Bundle.pop_back();
  std::error_code Ec;
  if (!fs::exists(Bundle, Ec))
    return UsageError(IpaCommand(), Bundle + " does not exist");
  // The name and the type are both checked, so neither a plain file called "Foo.app" nor a folder
  // without the extension gets through.
  if (fs::path(Bundle).extension() != ".app" || !fs::is_directory(Bundle, Ec))
    return UsageError(IpaCommand(), Bundle + " is not an .app bundle");
  TCore::DeployTemplates();
  TProgressOnStandardError Progress;
  TTargetInfo Target;
  // Absolute and free of "." and ".." parts: from /work, "build/../Foo.app" becomes
  // "/work/Foo.app". The cleaning is done on the text alone and follows no symbolic links.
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

const TCommandDescription& CredentialsCommand();

// A line of standard input: the prompt's answer on a terminal (without echo for a secret), else
// the first line of what is piped in.
bool ReadAnswer(const std::string& APrompt, bool ASecret, std::string& AAnswer) {
  // PromptPassword needs a terminal, so a secret that is piped in takes the plain path below,
  // where no prompt is printed.
  if (isatty(STDIN_FILENO) && ASecret)
    return PromptPassword(APrompt, AAnswer);
  if (isatty(STDIN_FILENO))
    std::cerr << APrompt << std::flush;
  if (!std::getline(std::cin, AAnswer))
    return false;
  // getline removes the line feed only, so text piped in with Windows line ends would otherwise
  // keep a carriage return as part of the password.
  if (!AAnswer.empty() && AAnswer.back() == '\r')
    AAnswer.pop_back();
  return !AAnswer.empty();
}

// Parts not given come from the settings, so a stored key can be changed in one part, such as its
// path. The merged key is checked before it is saved; one that fails leaves the settings as they
// were.
int StoreApiKey(const TArguments& AArguments, const TCommandDescription& ACommand) {
  const TApiKey Key = ApiKeyOf(AArguments, *TTavroConfig::GetCurrent());
  std::string Problem;
  if (!TApiKeyFile::Check(Key, Problem))
    return Refuse(ACommand, Problem);
  std::string SaveError;
  // Update reports a failed save through SaveError, which has to be looked at before success is
  // announced.
  TTavroConfig::Update(
      [&](TTavroConfig& AConfig) {
        AConfig.ApiKeyID = Key.KeyID;
        AConfig.ApiIssuerID = Key.IssuerID;
        AConfig.ApiKeyPath = Key.Path;
      },
      &SaveError);
  if (!SaveError.empty())
    return Refuse(ACommand, "the settings could not be saved: " + SaveError);
  std::cout << "Stored the API key " << Key.KeyID << " (" << Key.Path
            << "): notarytool and altool use it from now on\n";
  return 0;
}

// Takes each value from its option, or else from standard input. With both missing and input
// piped, the first line is the Apple ID and the second the password; with --apple-id given, the
// first line is the password.
int StorePassword(const TArguments& AArguments, const TCommandDescription& ACommand) {
  const auto Config = TTavroConfig::GetCurrent();
  std::string AppleID = AArguments.IsSet("apple-id") ? AArguments.Value("apple-id") : "";
  if (AppleID.empty() && !ReadAnswer("Apple ID: ", false, AppleID))
    return UsageError(ACommand, "no Apple ID: give --apple-id, or type it at the prompt");
  std::string Password;
  int Code = 0;
  if (!PasswordFromEnvironment(AArguments, ACommand, Password, Code))
    return Code;
  // Reached with an empty password only when --password-env was not used, since a variable that is
  // unset or empty has already ended the function.
  if (Password.empty() &&
      !ReadAnswer("App-specific password for " + AppleID + ": ", true, Password))
    return UsageError(ACommand, "no password: type it at the prompt, pipe it to standard input, "
                                "or name a variable with --password-env");
  std::string Note, Problem;
  if (!TCredentials::StoreDefaultPassword(AppleID, Password, Note, Problem))
    return Refuse(ACommand, Problem);
  // An empty Note means the secret store took the password. Otherwise it went to options.json, and
  // the note is printed after the message.
  if (Note.empty())
    std::cout << "Stored the app-specific password of " << AppleID << " in " << TSecretStore::Name()
              << "\n";
  else
    std::cout << "Stored the app-specific password of " << AppleID << " in options.json\n"
              << Note << "\n";
  return 0;
}

int CheckCredentials(const TCommandDescription& ACommand) {
  const auto Config = TTavroConfig::GetCurrent();
  const TCredentials::TKind Kind = TCredentials::KindOf(*Config);
  const TALToolInfo Job = TCredentials::ConfiguredJob(*Config);
  // The Apple ID is the kind reported when nothing is configured, so an empty ID here means there
  // are no credentials at all. It is tested before the password, whose message needs the ID.
  if (Kind == TCredentials::TKind::AppleID && Job.AppleID.empty())
    return Refuse(ACommand, "no credentials are set: run \"tavro credentials store\"");
  if (Kind == TCredentials::TKind::AppleID && Job.Password.empty())
    return Refuse(ACommand, "no app-specific password is stored for " + Job.AppleID +
                                ": run \"tavro credentials store\"");
  std::string Output;
  const int Result = TALTool::CheckCredentials(Job, Output);
  // When the step itself failed, Output already holds the reason. Any other result, success
  // included, is turned into words by Verdict from the code and the output.
  const std::string Verdict =
      Result == TALTool::cStepFailed ? Output : TCredentials::Verdict(Result, Output);
  std::cout << TCredentials::KindName(Kind) << ": " << Verdict << "\n";
  // The tool's own code is reduced to 0 or 1, so it can't be mistaken for the usage error's
  // status.
  return Result == 0 ? 0 : 1;
}

// Removes two independent things, and a failure with the password doesn't stop the removal of the
// API key. With neither configured there is nothing to do and the result is 0.
int ForgetCredentials(const TArguments& AArguments, const TCommandDescription& ACommand) {
  const auto Config = TTavroConfig::GetCurrent();
  const std::string AppleID =
      AArguments.IsSet("apple-id") ? AArguments.Value("apple-id") : Config->AppleIDDefault;
  std::string Problem;
  bool Done = true;
  if (!AppleID.empty()) {
    Done = TCredentials::ForgetDefaultPassword(AppleID, Problem);
    if (Done)
      std::cout << "Forgot the app-specific password of " << AppleID << "\n";
  }
  if (TCredentials::ApiKeyOf(*Config).IsGiven()) {
    std::string SaveError;
    TTavroConfig::Update(
        [](TTavroConfig& AChanged) {
          AChanged.ApiKeyID.clear();
          AChanged.ApiIssuerID.clear();
          AChanged.ApiKeyPath.clear();
        },
        &SaveError);
    if (SaveError.empty())
      std::cout << "Forgot the API key (its file stays where it is)\n";
    else
      Done = false, Problem = "the settings could not be saved: " + SaveError;
  }
  // Done and Problem carry a failure from either half to this point, so the status is 1 even if
  // the other half succeeded and printed its message.
  return Done ? 0 : Refuse(ACommand, Problem);
}

int RunCredentials(const TArguments& AArguments) {
  const TCommandDescription& Command = CredentialsCommand();
  const std::string Action = AArguments.Positional(0);
  const bool KeyGiven = GivesApiKey(AArguments);
  // Comes before the action is looked at any further, so an unknown action combined with --api-key
  // gets this message, not the one about unknown actions.
  if (Action != "store" && (KeyGiven || AArguments.IsSet("password-env")))
    return UsageError(Command, "the key and password options are for \"store\"");
  // Only "store" can get here with a key option. There the choice between the two kinds must be
  // clear, as one call stores one kind.
  if (KeyGiven && (AArguments.IsSet("apple-id") || AArguments.IsSet("password-env")))
    return UsageError(Command, "store an API key or an Apple ID with its password, not both");
  if (Action == "store")
    return KeyGiven ? StoreApiKey(AArguments, Command) : StorePassword(AArguments, Command);
  if (Action == "check")
    return CheckCredentials(Command);
  if (Action == "forget")
    return ForgetCredentials(AArguments, Command);
  return UsageError(Command, "unknown action " + Action + " (store, check or forget)");
}

// AFirst, then the options that choose the notary service's credentials (the same for every
// command that notarizes), then ALast.
std::vector<TOptionDescription>
WithNotaryCredentials(std::vector<TOptionDescription> AFirst,
                      const std::vector<TOptionDescription>& ALast) {
  // Shared so that notarize and installer accept and explain the same credentials. ReadNotaryInfo
  // reads these options by name, so a renamed one has to change there too.
  static const std::vector<TOptionDescription> cNotaryCredentialOptions{
      {"apple-id", "id", "the Apple ID (default: \"appleIDDefault\")"},
      {"password-env", "NAME", "read the app-specific password from this variable"},
      {"keychain-profile", "NAME",
       "notarize with this notarytool keychain profile (default: \"notaryKeychainProfile\")"},
      {"api-key-id", "id", "notarize with this App Store Connect API key (default: \"apiKeyID\")"},
      {"api-issuer", "uuid", "the API key's issuer ID (default: \"apiIssuerID\")"},
      {"api-key", "file", "the API key's .p8 file (default: \"apiKeyPath\")"},
  };
  // AFirst is the function's own copy, so it can be extended in place and returned. The help page
  // shows the options in the resulting order.
  AFirst.insert(AFirst.end(), cNotaryCredentialOptions.begin(), cNotaryCredentialOptions.end());
  AFirst.insert(AFirst.end(), ALast.begin(), ALast.end());
  return AFirst;
}

const std::vector<TCommandDescription>& Commands() {
  // Built on the first call and kept until the program ends, so references and pointers to its
  // entries stay valid. The order here is the order of the command overview; entries that leave
  // out the last field get ReadsOnly as false.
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
      {"devices",
       "[--json]",
       "list the attached iOS devices and whether apps can be deployed to them",
       "Lists the iOS devices the device daemon reaches (by cable, over the network or both)\n"
       "and those devicectl knows: identifier, name, iOS version, connection, lock state,\n"
       "pairing, Developer Mode and whether a deploy can work, with the fix under each\n"
       "problem. It only reads. Exit status 0.",
       {{"json", "", "print one JSON document with the same devices (see the README)"}},
       0,
       "",
       RunDevices,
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
       "[--password-env <NAME>] [--keychain-profile <NAME>] [--api-key-id <id> --api-issuer "
       "<uuid> --api-key <file>] [--staple]",
       "sign, notarize and optionally staple an app, disk image or package",
       "Signs the .app, .dmg or .pkg <target>, sends it to the notary service and waits for\n"
       "its verdict; progress goes to standard error, the outcome is the exit status.\n"
       "The app-specific password is never taken on the command line: it comes from the\n"
       "keychain (\"tavro credentials store\"), from the environment variable named by\n"
       "--password-env, or from a prompt without echo when standard input is a terminal.\n"
       "With an App Store Connect API key (--api-key-id, --api-issuer and --api-key, or the\n"
       "settings \"apiKeyID\", \"apiIssuerID\" and \"apiKeyPath\") no Apple ID or password is\n"
       "used; the key's file must be readable by you alone (chmod 600).\n"
       "Better still, store the credentials in the keychain once with \"xcrun notarytool\n"
       "store-credentials NAME\" and give --keychain-profile NAME (or set\n"
       "\"notaryKeychainProfile\"): notarytool then reads them from the keychain, and no\n"
       "Apple ID or password is passed on its command line.",
       WithNotaryCredentials(
           {{"cert", "name", "the signing identity"},
            {"bundle-id", "id", "the bundle identifier"},
            {"provider", "key", "the team (default: \"providerDefault\")"}},
           {{"staple", "", "staple the ticket to the target when it is accepted"}}),
       1, "<target>", RunNotarize},
      {"installer",
       "<App.app> --out <folder> [--identifier <id>] [--version <v>] [--install-location "
       "<folder>] [--notarize --cert <name> [--bundle-id <id>] [--provider <key>] [--apple-id "
       "<id>] [--password-env <NAME>] [--keychain-profile <NAME>] [--api-key-id <id> "
       "--api-issuer <uuid> --api-key <file>] [--staple]]",
       "build an installer package of a macOS app, optionally notarized",
       "Builds \"<name>.pkg\" of the macOS app <App.app> in the folder --out with pkgbuild, to\n"
       "install as <install-location>/<App.app> (default /Applications). Identifier and\n"
       "version default to the app's CFBundleIdentifier and CFBundleVersion. With --notarize\n"
       "the package is then signed with the Developer ID Installer identity --cert, notarized\n"
       "and, with --staple, stapled; the credentials come as for \"tavro notarize\".\n"
       "Progress goes to standard error, the outcome is the exit status.",
       WithNotaryCredentials(
           {{"out", "folder", "the folder the package is written to"},
            {"identifier", "id", "the package identifier (default: the app's)"},
            {"version", "v", "the package version (default: the app's CFBundleVersion)"},
            {"install-location", "folder", "where the app is installed (default: /Applications)"},
            {"notarize", "", "sign, notarize and optionally staple the package"},
            {"cert", "name", "the installer signing identity"},
            {"bundle-id", "id", "the bundle identifier (default: the package identifier)"},
            {"provider", "key", "the team (default: \"providerDefault\")"}},
           {{"staple", "", "staple the ticket to the package when it is accepted"}}),
       1, "<App.app>", RunInstaller},
      {"credentials",
       "store|check|forget [--apple-id <id>] [--password-env <NAME>] [--api-key-id <id> "
       "--api-issuer <uuid> --api-key <file>]",
       "store, check or forget the credentials of the notary service",
       "store: keeps the app-specific password of an Apple ID (--apple-id, else asked) in the\n"
       "keychain, read from a prompt without echo, from the first line of standard input or\n"
       "from the variable --password-env names; or, with --api-key-id, --api-issuer and\n"
       "--api-key, sets the App Store Connect API key after checking its file.\n"
       "check: asks the notary service (\"notarytool history\") with the configured\n"
       "credentials and prints \"valid\", \"refused (401)\" or the tool's reason; an API key's\n"
       "file, mode and ID are checked first. Exit status 0 only when they are valid.\n"
       "forget: removes the stored password of the Apple ID and the API key settings.\n"
       "Nothing printed holds a secret.",
       {{"apple-id", "id", "the Apple ID (default: \"appleIDDefault\")"},
        {"password-env", "NAME", "read the app-specific password from this variable"},
        {"api-key-id", "id", "the API key's ID"},
        {"api-issuer", "uuid", "the API key's issuer ID"},
        {"api-key", "file", "the API key's .p8 file"}},
       1,
       "store, check or forget",
       RunCredentials},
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

// Matches the whole name, case included, and gives null for an unknown one. The pointer refers to
// the static table, so callers neither free it nor lose it.
const TCommandDescription* FindCommand(const std::string& AName) {
  for (const auto& Command : Commands())
    if (AName == Command.Name)
      return &Command;
  return nullptr;
}

// Relies on the table having an entry of exactly this name, as the result is dereferenced
// untested. Renaming the entry means changing this string as well; the same goes for the three
// functions that follow.
const TCommandDescription& NotarizeCommand() {
  return *FindCommand("notarize");
}

const TCommandDescription& InstallerCommand() {
  return *FindCommand("installer");
}

const TCommandDescription& CredentialsCommand() {
  return *FindCommand("credentials");
}

const TCommandDescription& IpaCommand() {
  return *FindCommand("ipa");
}

// Expects just the words after "help". None prints the overview and one prints that command's
// page. Options aren't parsed here, so "tavro help --json" looks for a command called "--json" and
// fails as unknown.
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

// Help is tested by itself because it has no entry in the table.
bool TCommandLine::IsCommand(const std::string& AArgument) {
  return AArgument == "help" || FindCommand(AArgument) != nullptr;
}

std::string TCommandLine::Overview() {
  std::string Text = "Commands (\"tavro help <command>\" explains each):\n";
  for (const auto& Command : Commands()) {
    std::string Left = std::string("  ") + Command.Name;
    // Two columns of indent, then the name. The longest, "credentials", has 11 characters and
    // leaves one space before its summary; a name of 12 would touch the summary and a longer one
    // would be cut.
    Left.resize(14, ' ');
    Text += Left + Command.Summary + "\n";
  }
  return Text;
}

// Needs the command's name as the first argument: removing index 1 below requires that it exists.
// The steps are ordered so that parse errors come first, then --help, then the count of
// positionals, and the handler runs last.
int TCommandLine::Run(int argc, char* argv[]) {
  // Before any thread starts, so that every later one leaves the signals to it.
  const TCommandSignals Signals;
  // Has to exist before arguments() is called, and stays alive while the command runs.
  QCoreApplication App(argc, argv);
  QStringList Arguments = QCoreApplication::arguments();
  // The program's name, then the command's; the parser sees "tavro <arguments…>".
  const std::string Name = Arguments.value(1).toStdString();
  // Turns "tavro notarize App.app --staple" into "tavro App.app --staple". The program's name
  // stays because the parser takes the first element for it and skips it.
  Arguments.removeAt(1);
  if (Name == "help") {
    // RunHelp doesn't use the parser, so the program's name goes as well.
    Arguments.removeFirst();
    return RunHelp(Arguments);
  }
  const TCommandDescription* Command = FindCommand(Name);
  if (!Command) {
    std::cerr << "tavro: unknown command " << Name << "\nUsage: tavro help\n";
    return cUsageError;
  }
  TArguments Parsed;
  // The synopses put the target first, so options that follow a positional argument must still be
  // read as options.
  Parsed.Parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  // With this mode "-staple" means --staple and not a row of one-letter options.
  Parsed.Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  Parsed.Parser.addOption(
      QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
  // An empty value name makes the option a switch, any other makes the parser demand a value; that
  // is how the Value field of the table takes effect.
  for (const auto& Option : Command->Options)
    Parsed.Parser.addOption(QCommandLineOption(QString::fromLatin1(Option.Name),
                                               QString::fromUtf8(Option.Description),
                                               QString::fromLatin1(Option.Value)));
  // parse() reports a failure to the caller, whereas process() would print its own message and end
  // the program, bypassing UsageError and its exit code.
  if (!Parsed.Parser.parse(Arguments))
    return UsageError(*Command, Parsed.Parser.errorText().toStdString());
  // Handled before the positionals are counted, so "tavro ipa --help" works without naming a
  // bundle.
  if (Parsed.IsSet("help")) {
    std::cout << CommandHelp(*Command);
    return 0;
  }
  const int Given = static_cast<int>(Parsed.Parser.positionalArguments().size());
  if (Given < Command->Positionals)
    return UsageError(*Command, std::string("missing ") + Command->PositionalName);
  // The index equal to the allowed count is the first surplus argument: for notarize, which takes
  // one, "A.app B.app" names B.app.
  if (Given > Command->Positionals)
    return UsageError(*Command, "unexpected argument " + Parsed.Positional(Command->Positionals));
  // Set before the handler starts, so that its work already runs under the command's read-only
  // setting.
  OV::TPathHelper::SetReadOnly(Command->ReadsOnly);
  // The handler's status passes through the signal object, which decides the final exit code.
  return Signals.ExitCode(Command->Run(Parsed));
}

} // namespace Tavro

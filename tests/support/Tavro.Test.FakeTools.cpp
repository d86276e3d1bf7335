#include "Tavro.Test.FakeTools.h"

#include "OV.RunProcess.h"
#include "Tavro.Test.Home.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Tavro::Test {

namespace {

// The state folder of one fake:
//   lock, count                  call numbering (the script holds the lock while it numbers)
//   calls/<n>.args, <n>.cwd      each call: NUL-terminated arguments, working folder,
//   calls/<n>.env                NUL-terminated environment entries as the fake received them
//   calls/<n>.stdin              what the call read from its standard input (nothing from a
//                                terminal)
//   calls/<n>.done               the call has answered (for callers that do not wait for it)
//   rules/<rrr>/, default/       answer sequences: pattern, total, count, answers/<kkk>/
//   answers/<kkk>/               stdout, stderr, code, files/<i>.data with <i>.path or <i>.arg,
//                                shell (sourced before the answer, when given)
// Numbers are written with a line break so that the shell's read takes them.
constexpr const char* cScript = R"SH(#!/bin/sh
# Fake tool made by Tavro::Test::TFakeTools: records the call, then answers as scripted.
state='@STATE@'
# The environment as it came, before this script changes PATH; numbered with the call below.
/usr/bin/env -0 > "$state/env.$$"
PATH=/usr/bin:/bin:$PATH
exec 9>>"$state/lock"
flock 9
IFS= read -r n < "$state/count"
n=$((n + 1))
echo "$n" > "$state/count"
trap ': > "$state/calls/$n.done"' EXIT
pwd -P > "$state/calls/$n.cwd"
mv "$state/env.$$" "$state/calls/$n.env"
: > "$state/calls/$n.args"
for a in "$@"; do printf '%s\0' "$a" >> "$state/calls/$n.args"; done
joined="$*"
rule="$state/default"
for r in "$state"/rules/*; do
  [ -d "$r" ] || continue
  IFS= read -r pattern < "$r/pattern"
  case "$joined" in
    $pattern) rule="$r"; break ;;
  esac
done
IFS= read -r used < "$rule/count"
echo $((used + 1)) > "$rule/count"
exec 9>&-
if [ -t 0 ]; then : > "$state/calls/$n.stdin"; else cat > "$state/calls/$n.stdin"; fi
IFS= read -r total < "$rule/total"
[ "$total" -gt 0 ] || exit 0
k=$used
[ "$k" -lt "$total" ] || k=$((total - 1))
answer="$rule/answers/$(printf '%03d' "$k")"
for f in "$answer"/files/*.data; do
  [ -e "$f" ] || continue
  base=${f%.data}
  if [ -e "$base.arg" ]; then
    IFS= read -r i < "$base.arg"
    [ "$i" -ge 0 ] || i=$(($# + 1 + i))
    eval "p=\${$i}"
  else
    IFS= read -r p < "$base.path"
  fi
  mkdir -p "$(dirname "$p")"
  cat "$f" > "$p"
done
[ -e "$answer/shell" ] && . "$answer/shell"
cat "$answer/stdout"
cat "$answer/stderr" >&2
IFS= read -r code < "$answer/code"
exit "$code"
)SH";

void WriteLine(const std::string& AFileName, const std::string& AValue) {
  WriteFile(AFileName, AValue + "\n");
}

std::string ReadLine(const std::string& AFileName) {
  std::string Text = ReadFile(AFileName);
  while (!Text.empty() && Text.back() == '\n')
    Text.pop_back();
  return Text;
}

// The pieces of a text of NUL-terminated entries.
std::vector<std::string> SplitAtNul(const std::string& AText) {
  std::vector<std::string> Pieces;
  for (size_t Start = 0, End; (End = AText.find('\0', Start)) != std::string::npos; Start = End + 1)
    Pieces.push_back(AText.substr(Start, End - Start));
  return Pieces;
}

std::string Numbered(int ANumber) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof(Buffer), "%03d", ANumber);
  return Buffer;
}

std::string StateName(const std::string& APath) {
  std::string Name = APath;
  for (char& C : Name)
    if (C == '/')
      C = '_';
  return Name;
}

void ReplaceAll(std::string& AText, const std::string& AFrom, const std::string& ATo) {
  for (size_t At = AText.find(AFrom); At != std::string::npos;
       At = AText.find(AFrom, At + ATo.size()))
    AText.replace(At, AFrom.size(), ATo);
}

} // namespace

TFakeRule::TFakeRule(std::string AFolder, std::string APattern) : FFolder(std::move(AFolder)) {
  fs::create_directories(FFolder + "/answers");
  WriteLine(FFolder + "/pattern", APattern);
  WriteLine(FFolder + "/count", "0");
  WriteLine(FFolder + "/total", "0");
}

TFakeRule& TFakeRule::Answer(const TFakeAnswer& AAnswer) {
  const std::string Folder = FFolder + "/answers/" + Numbered(FCount);
  fs::create_directories(Folder + "/files");
  WriteFile(Folder + "/stdout", AAnswer.StdOut);
  WriteFile(Folder + "/stderr", AAnswer.StdErr);
  WriteLine(Folder + "/code", std::to_string(AAnswer.ExitCode));
  if (!AAnswer.Shell.empty())
    WriteFile(Folder + "/shell", AAnswer.Shell + "\n");
  for (size_t I = 0; I < AAnswer.Files.size(); ++I) {
    const TFakeFile& File = AAnswer.Files[I];
    const std::string Base = Folder + "/files/" + Numbered(static_cast<int>(I));
    if (File.Arg != 0)
      WriteLine(Base + ".arg", std::to_string(File.Arg));
    else
      WriteLine(Base + ".path", File.Path);
    WriteFile(Base + ".data", File.Content);
  }
  ++FCount;
  // The total last: a call running now sees the answer whole or not at all.
  WriteLine(FFolder + "/total", std::to_string(FCount));
  return *this;
}

TFakeRule& TFakeRule::Answer(const std::string& AStdOut, int AExitCode,
                             const std::string& AStdErr) {
  return Answer(TFakeAnswer{.StdOut = AStdOut, .StdErr = AStdErr, .ExitCode = AExitCode});
}

int TFakeRule::Used() const {
  return std::stoi(ReadLine(FFolder + "/count"));
}

TFakeTool::TFakeTool(std::string APath, std::string AFile, std::string AState)
    : FPath(std::move(APath)), FFile(std::move(AFile)), FState(std::move(AState)) {
  fs::create_directories(FState + "/calls");
  fs::create_directories(FState + "/rules");
  WriteLine(FState + "/count", "0");
  WriteFile(FState + "/lock", "");
  FDefault = std::make_unique<TFakeRule>(FState + "/default", "*");
  std::string Script = cScript;
  std::string QuotedState = FState;
  ReplaceAll(QuotedState, "'", "'\\''");
  ReplaceAll(Script, "@STATE@", QuotedState);
  WriteFile(FFile, Script);
  fs::permissions(FFile, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

TFakeTool& TFakeTool::Answer(const TFakeAnswer& AAnswer) {
  FDefault->Answer(AAnswer);
  return *this;
}

TFakeTool& TFakeTool::Answer(const std::string& AStdOut, int AExitCode,
                             const std::string& AStdErr) {
  FDefault->Answer(AStdOut, AExitCode, AStdErr);
  return *this;
}

TFakeRule& TFakeTool::When(const std::string& APattern) {
  const std::string Folder = FState + "/rules/" + Numbered(static_cast<int>(FRules.size()));
  FRules.push_back(std::make_unique<TFakeRule>(Folder, APattern));
  return *FRules.back();
}

size_t TFakeTool::CallCount() const {
  return static_cast<size_t>(std::stoul(ReadLine(FState + "/count")));
}

size_t TFakeTool::FinishedCallCount() const {
  size_t Count = 0;
  for (const auto& Entry : fs::directory_iterator(FState + "/calls"))
    Count += Entry.path().extension() == ".done";
  return Count;
}

std::vector<TFakeCall> TFakeTool::Calls() const {
  std::vector<TFakeCall> Calls;
  const size_t Count = CallCount();
  for (size_t N = 1; N <= Count; ++N) {
    const std::string Base = FState + "/calls/" + std::to_string(N);
    TFakeCall Call;
    Call.WorkingDir = ReadLine(Base + ".cwd");
    Call.Args = SplitAtNul(ReadFile(Base + ".args"));
    if (fs::exists(Base + ".stdin"))
      Call.Input = ReadFile(Base + ".stdin");
    for (const std::string& Entry : SplitAtNul(ReadFile(Base + ".env"))) {
      const size_t Equals = Entry.find('=');
      if (Equals != std::string::npos)
        Call.Environment.emplace(Entry.substr(0, Equals), Entry.substr(Equals + 1));
    }
    Calls.push_back(std::move(Call));
  }
  return Calls;
}

TFakeTools::TFakeTools() {
  std::string Template = (fs::temp_directory_path() / "tavro-tools-XXXXXX").string();
  if (!mkdtemp(Template.data()))
    throw std::runtime_error("cannot create a temporary tool root");
  FRoot = Template;
  if (const char* Previous = std::getenv(OV::cToolRootVariable)) {
    FHadPrevious = true;
    FPrevious = Previous;
  }
  setenv(OV::cToolRootVariable, FRoot.c_str(), 1);
}

TFakeTools::~TFakeTools() {
  if (FHadPrevious)
    setenv(OV::cToolRootVariable, FPrevious.c_str(), 1);
  else
    unsetenv(OV::cToolRootVariable);
  std::error_code Ec;
  fs::remove_all(FRoot, Ec);
}

TFakeTool& TFakeTools::Tool(const std::string& APath) {
  if (!OV::IsAppleToolPath(APath))
    throw std::invalid_argument(APath + " is not an Apple tool path of the process runner");
  auto& Tool = FTools[APath];
  if (!Tool)
    Tool = std::make_unique<TFakeTool>(APath, FRoot + APath, FRoot + "/.fake/" + StateName(APath));
  return *Tool;
}

TFakeTool& TFakeTools::Program(const std::string& AName) {
  if (AName.empty() || AName.find('/') != std::string::npos)
    throw std::invalid_argument("a program is named without a folder: " + AName);
  // Apple tool paths start with "/", so the two kinds never share a key.
  auto& Tool = FTools[AName];
  if (!Tool)
    Tool = std::make_unique<TFakeTool>(AName, BinFolder() + "/" + AName,
                                       FRoot + "/.fake/bin_" + AName);
  return *Tool;
}

} // namespace Tavro::Test

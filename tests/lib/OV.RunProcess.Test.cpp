// Parameter strings, line breaking and tool paths: the pure parts of the process runner.
#include "OV.RunProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <unistd.h>

using namespace OV;
using TStrings = std::vector<std::string>;

namespace {

struct TSplitCase {
  std::string Text;
  TStrings Pieces;
};

// Readable (escaped) parameters in test names.
void PrintTo(const TSplitCase& ACase, std::ostream* AOut) {
  *AOut << testing::PrintToString(ACase.Text);
}

class SplitParamsTest : public testing::TestWithParam<TSplitCase> {};

TEST_P(SplitParamsTest, SplitsAtSpacesOutsideQuotes) {
  EXPECT_EQ(SplitParams(GetParam().Text), GetParam().Pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitParamsTest,
    testing::Values(TSplitCase{"", {}}, TSplitCase{"a", {"a"}}, TSplitCase{"a b", {"a", "b"}},
                    TSplitCase{"a  b", {"a", "", "b"}}, TSplitCase{"a ", {"a", ""}},
                    TSplitCase{" ", {"", ""}}, TSplitCase{" a", {"", "a"}},
                    TSplitCase{"-e -o command", {"-e", "-o", "command"}},
                    TSplitCase{"\"a b\" c", {"\"a b\"", "c"}},
                    TSplitCase{"--key=\"a b\" x", {"--key=\"a b\"", "x"}},
                    // A doubled quote keeps the value open, also right before a space.
                    TSplitCase{"\"a\"\" b\" c", {"\"a\"\" b\"", "c"}},
                    // An unclosed quote holds the rest together.
                    TSplitCase{"x \"a b c", {"x", "\"a b c"}},
                    TSplitCase{"tab\tstays", {"tab\tstays"}}));

struct TDequoteCase {
  std::string Piece;
  std::string Value;
};

void PrintTo(const TDequoteCase& ACase, std::ostream* AOut) {
  *AOut << testing::PrintToString(ACase.Piece);
}

class DequoteParamTest : public testing::TestWithParam<TDequoteCase> {};

TEST_P(DequoteParamTest, RemovesEnclosingQuotes) {
  EXPECT_EQ(DequoteParam(GetParam().Piece), GetParam().Value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DequoteParamTest,
                         testing::Values(TDequoteCase{"plain", "plain"}, TDequoteCase{"", ""},
                                         TDequoteCase{"\"a b\"", "a b"}, TDequoteCase{"\"\"", ""},
                                         TDequoteCase{"\"a\"\"b\"", "a\"b"},
                                         TDequoteCase{"\"\"\"\"", "\""},
                                         TDequoteCase{"\"a\"\"\"", "a\""},
                                         // Only a piece that starts with a quote is dequoted.
                                         TDequoteCase{"--key=\"a b\"", "--key=\"a b\""},
                                         TDequoteCase{"a\"b", "a\"b"},
                                         // Without a closing quote the opening one is text.
                                         TDequoteCase{"\"", "\""}, TDequoteCase{"\"abc", "\"abc"},
                                         TDequoteCase{"\"a\"\"", "\"a\"\""},
                                         // Text after the closing quote is kept.
                                         TDequoteCase{"\"abc\"def", "abcdef"}));

TEST(ParamsToArgsTest, QuotedPathWithSpaceIsOneArgument) {
  const std::string Params = "cms -D -i \"/Users/me/Library/My Profiles/a.mobileprovision\"";
  EXPECT_EQ(ParamsToArgs(Params),
            (TStrings{"cms", "-D", "-i", "/Users/me/Library/My Profiles/a.mobileprovision"}));
}

TEST(ParamsToArgsTest, EmptyPiecesBecomeEmptyArguments) {
  EXPECT_EQ(ParamsToArgs(""), TStrings{});
  EXPECT_EQ(ParamsToArgs("a  b"), (TStrings{"a", "", "b"}));
  EXPECT_EQ(ParamsToArgs("a "), (TStrings{"a", ""}));
  EXPECT_EQ(ParamsToArgs("\"\" x"), (TStrings{"", "x"}));
}

TEST(ParamsToArgsTest, OptionWithQuotedValueKeepsItsQuotes) {
  EXPECT_EQ(ParamsToArgs("-f --key=\"a b\" \"c\""), (TStrings{"-f", "--key=\"a b\"", "c"}));
}

// Values that could change the arguments if quoting went wrong.
const TStrings cTrickyValues = {
    "",
    " ",
    "\"",
    "\"\"",
    "a\" b",
    "a\"",
    "\"a",
    "a \"b\" c",
    "\" \"",
    "--password",
    "x\" --evil \"y",
    "a\"\" b",
    "line\nbreak",
    "tab\there",
    "trailing ",
    " leading",
    "\\\"",
    "é ü \"ß\"",
    "--key=\"a b\"",
    "\"\"\" \"\"\"",
    "a  b",
};

TEST(QuoteParamTest, KnownValuesComeBackUnchanged) {
  for (const auto& Value : cTrickyValues) {
    const std::string Params = "first " + QuoteParam(Value) + " " + QuoteParam(Value) + " last";
    EXPECT_EQ(ParamsToArgs(Params), (TStrings{"first", Value, Value, "last"}))
        << "value [" << Value << "] as " << Params;
  }
}

TEST(QuoteParamTest, QuotesAndDoublesEmbeddedQuotes) {
  EXPECT_EQ(QuoteParam("a\"b c"), "\"a\"\"b c\"");
  EXPECT_EQ(QuoteParam(""), "\"\"");
}

TEST(QuoteParamTest, ArbitraryValuesComeBackUnchanged) {
  // Values drawn mostly from the characters that matter to the splitting, plus any byte but NUL.
  std::mt19937 Random(20240611);
  const std::string cSpecial = "\" \"\"  a\t\r\n";
  std::uniform_int_distribution<int> Length(0, 12);
  std::uniform_int_distribution<int> Kind(0, 3);
  std::uniform_int_distribution<int> Byte(1, 255);
  std::uniform_int_distribution<size_t> Pick(0, cSpecial.size() - 1);
  auto MakeValue = [&] {
    std::string Value;
    for (int I = Length(Random); I > 0; --I)
      Value += Kind(Random) == 0 ? static_cast<char>(Byte(Random)) : cSpecial[Pick(Random)];
    return Value;
  };
  for (int Round = 0; Round < 5000; ++Round) {
    const std::string A = MakeValue();
    const std::string B = MakeValue();
    const std::string Params = "-x " + QuoteParam(A) + " --sep " + QuoteParam(B);
    ASSERT_EQ(ParamsToArgs(Params), (TStrings{"-x", A, "--sep", B})) << "params " << Params;
  }
}

struct TCommandLineCase {
  std::string Value;
  std::string CommandLine;
  std::string Params;
};

void PrintTo(const TCommandLineCase& ACase, std::ostream* AOut) {
  *AOut << testing::PrintToString(ACase.Value);
}

class CommandLineTest : public testing::TestWithParam<TCommandLineCase> {};

TEST_P(CommandLineTest, SetsExecutableAndParams) {
  TRunProcess Runner;
  Runner.SetParams("earlier");
  Runner.SetCommandLine(GetParam().Value);
  EXPECT_EQ(Runner.CommandLine(), GetParam().CommandLine);
  EXPECT_EQ(Runner.Params(), GetParam().Params);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        // The executable alone keeps the earlier parameters.
        TCommandLineCase{"/usr/bin/security", "/usr/bin/security", "earlier"},
        TCommandLineCase{"", "", "earlier"},
        TCommandLineCase{"/bin/ps -e -o command", "/bin/ps", "-e -o command"},
        // The rest is trimmed of blanks and control characters at both ends only.
        TCommandLineCase{"/bin/ps   -e  -o\t\r\n", "/bin/ps", "-e  -o"},
        TCommandLineCase{"/bin/ps ", "/bin/ps", ""},
        // A quoted executable keeps its quotes.
        TCommandLineCase{"\"/Applications/My App/tool\" -x \"a b\"",
                         "\"/Applications/My App/tool\"", "-x \"a b\""},
        TCommandLineCase{"\"/Applications/My App/tool\"", "\"/Applications/My App/tool\"",
                         "earlier"}));

struct TLinesCase {
  std::string Text;
  TStrings Lines;
};

void PrintTo(const TLinesCase& ACase, std::ostream* AOut) {
  *AOut << testing::PrintToString(ACase.Text);
}

class SplitLinesTest : public testing::TestWithParam<TLinesCase> {};

TEST_P(SplitLinesTest, BreaksAtCrOrLfOrCrLf) {
  EXPECT_EQ(SplitLines(GetParam().Text), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLinesTest,
    testing::Values(TLinesCase{"", {}}, TLinesCase{"a", {"a"}}, TLinesCase{"a\nb\n", {"a", "b"}},
                    TLinesCase{"a\r\n\nlast", {"a", "", "last"}}, TLinesCase{"\n", {""}},
                    TLinesCase{"a\rb\r", {"a", "b"}}, TLinesCase{"a\r\r\nb", {"a", "", "b"}},
                    TLinesCase{"a\n\r\nb", {"a", "", "b"}}, TLinesCase{"\n\n", {"", ""}}));

struct TReadsCase {
  TStrings Reads;
  TStrings Lines;
};

void PrintTo(const TReadsCase& ACase, std::ostream* AOut) {
  *AOut << testing::PrintToString(ACase.Reads);
}

class LineSplitterTest : public testing::TestWithParam<TReadsCase> {};

// What the runner raises for a stream that arrives in the given reads.
TStrings LinesOfReads(const TStrings& AReads) {
  TLineSplitter Splitter;
  TStrings Lines;
  auto Add = [&Lines](const std::string& AChunk) {
    for (auto& Line : SplitLines(ToValidUTF8(AChunk)))
      Lines.push_back(Line);
  };
  for (const auto& Read : AReads)
    Add(Splitter.Feed(Read));
  Add(Splitter.Finish());
  return Lines;
}

TEST_P(LineSplitterTest, DeliversWholeLinesAcrossReads) {
  EXPECT_EQ(LinesOfReads(GetParam().Reads), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTest,
    testing::Values(TReadsCase{{"one\ntwo\n"}, {"one", "two"}},
                    TReadsCase{{"a\r\n\nlast"}, {"a", "", "last"}},
                    TReadsCase{{"hal", "f\n"}, {"half"}}, TReadsCase{{"a", "b", "c"}, {"abc"}},
                    TReadsCase{{"x\ny", "z\n", ""}, {"x", "yz"}},
                    // CR LF split between two reads is one break.
                    TReadsCase{{"a\r", "\nb\n"}, {"a", "b"}}, TReadsCase{{"a\r", "\n"}, {"a"}},
                    TReadsCase{{"a\r", "", "\nb"}, {"a", "b"}},
                    // A CR at the end of a read followed by text is a break of its own.
                    TReadsCase{{"a\r", "b"}, {"a", "b"}}, TReadsCase{{"a\r", "\r\n"}, {"a", ""}},
                    TReadsCase{{"\n"}, {""}}, TReadsCase{{}, {}}, TReadsCase{{"", ""}, {}},
                    // A character split between reads arrives whole.
                    TReadsCase{{"caf\xC3", "\xA9\n"}, {"caf\xC3\xA9"}}));

TEST(ToValidUTF8Test, ReplacesOnlyInvalidSequences) {
  EXPECT_EQ(ToValidUTF8("plain \xC3\xA9"), "plain \xC3\xA9");
  EXPECT_EQ(ToValidUTF8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ToValidUTF8(std::string("nul\0in", 6)), std::string("nul\0in", 6));
}

class ToolRootTest : public testing::Test {
protected:
  void SetUp() override {
    if (const char* Value = std::getenv(cToolRootVariable))
      FSaved = Value;
  }
  void TearDown() override {
    if (FSaved)
      setenv(cToolRootVariable, FSaved->c_str(), 1);
    else
      unsetenv(cToolRootVariable);
  }
  std::optional<std::string> FSaved;
};

TEST_F(ToolRootTest, AppleToolsMoveUnderTheRoot) {
  unsetenv(cToolRootVariable);
  EXPECT_EQ(ResolveToolPath("/usr/bin/xcrun"), "/usr/bin/xcrun");
  setenv(cToolRootVariable, "", 1);
  EXPECT_EQ(ResolveToolPath("/usr/bin/xcrun"), "/usr/bin/xcrun");
  setenv(cToolRootVariable, "/opt/root", 1);
  for (const char* Tool : cAppleToolPaths)
    EXPECT_EQ(ResolveToolPath(Tool), std::string("/opt/root") + Tool);
  setenv(cToolRootVariable, "/opt/root/", 1);
  EXPECT_EQ(ResolveToolPath("/bin/ps"), "/opt/root/bin/ps");
}

TEST_F(ToolRootTest, OtherPathsStayAsTheyAre) {
  setenv(cToolRootVariable, "/opt/root", 1);
  EXPECT_EQ(ResolveToolPath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(ResolveToolPath("/usr/bin/xcrun2"), "/usr/bin/xcrun2");
  EXPECT_EQ(ResolveToolPath("usr/bin/xcrun"), "usr/bin/xcrun");
  EXPECT_EQ(ResolveToolPath("\"/usr/bin/xcrun\""), "\"/usr/bin/xcrun\"");
}

TEST(BaseRunProcessTest, RunsNothing) {
  TBaseRunProcess Base;
  EXPECT_FALSE(Base.Run());
  EXPECT_FALSE(Base.IsRunning());
  TRunProcess Runner;
  EXPECT_TRUE(Runner.IsTerminated());
}

TEST(BaseRunProcessTest, DoOutputRaisesOneEventPerLine) {
  TBaseRunProcess Base;
  TStrings Lines;
  Base.SetOnProcessOutput([&](TBaseRunProcess* ASender, const std::string& ALine) {
    EXPECT_EQ(ASender, &Base);
    Lines.push_back(ALine);
  });
  Base.DoOutput("one\ntwo\n");
  Base.DoOutput("a\r\n\nlast");
  Base.DoOutput("");
  EXPECT_EQ(Lines, (TStrings{"one", "two", "a", "", "last"}));
}

TEST(BaseRunProcessTest, DoTerminatedStoresTheCodeFirst) {
  TBaseRunProcess Base;
  uint32_t Seen = 0;
  Base.SetOnProcessTerminated([&](TBaseRunProcess* ASender, uint32_t ACode) {
    Seen = ASender->ExitCode();
    EXPECT_EQ(ACode, 7u);
  });
  Base.DoTerminated(7);
  EXPECT_EQ(Seen, 7u);
  EXPECT_EQ(Base.ExitCode(), 7u);
}

} // namespace

TEST(InstalledToolRootTest, StandInsBesideTheProgramServeWhenNoRootIsSet) {
  namespace fs = std::filesystem;
  const fs::path Prefix =
      fs::temp_directory_path() / ("tavro-prefix-" + std::to_string(::getpid()));
  fs::create_directories(Prefix / "bin");
  fs::create_directories(Prefix / "lib/tavro/standin/usr/bin");
  const std::string Program = (Prefix / "bin/tavro").string();
  const char* Saved = std::getenv(OV::cToolRootVariable);
  const std::optional<std::string> Previous =
      Saved ? std::optional<std::string>(Saved) : std::nullopt;

  ::setenv(OV::cToolRootVariable, "/chosen/by/the/user", 1);
  EXPECT_EQ(OV::UseInstalledToolRoot(Program), "");
  EXPECT_STREQ(std::getenv(OV::cToolRootVariable), "/chosen/by/the/user");

  ::unsetenv(OV::cToolRootVariable);
  const std::string Expected = fs::canonical(Prefix / "lib/tavro/standin").string();
  if (!fs::exists("/usr/bin/xcrun")) {
    EXPECT_EQ(OV::UseInstalledToolRoot(Program), Expected);
    EXPECT_EQ(std::string(std::getenv(OV::cToolRootVariable)), Expected);
    EXPECT_EQ(OV::ResolveToolPath("/usr/bin/xcrun"), Expected + "/usr/bin/xcrun");
  }

  // A program that was not installed with its stand-ins changes nothing.
  ::unsetenv(OV::cToolRootVariable);
  fs::remove_all(Prefix / "lib");
  EXPECT_EQ(OV::UseInstalledToolRoot(Program), "");
  EXPECT_EQ(std::getenv(OV::cToolRootVariable), nullptr);

  if (Previous)
    ::setenv(OV::cToolRootVariable, Previous->c_str(), 1);
  fs::remove_all(Prefix);
}

// The deadlines of the tool kinds, and the variable that shortens them: only 1 to 86400 digits
// count; anything else (a sign, a space, a control character, a longer text) leaves them as they
// are, and it never makes a deadline longer.
TEST(ToolDeadlineTest, KindsAndTheShorteningVariable) {
  using namespace std::chrono_literals;
  const char* Saved = std::getenv(cToolDeadlineVariable);
  const std::optional<std::string> Previous =
      Saved ? std::optional<std::string>(Saved) : std::nullopt;
  unsetenv(cToolDeadlineVariable);
  EXPECT_EQ(ToolDeadline(TToolTime::Short), 30s);
  EXPECT_EQ(ToolDeadline(TToolTime::Minutes), 10min);
  EXPECT_EQ(ToolDeadline(TToolTime::Long), 60min);
  const std::pair<const char*, std::chrono::milliseconds> Cases[] = {
      {"1", 1s},   {"45", 30s}, {"86400", 30s}, {"0", 30s},      {"86401", 30s}, {"abc", 30s},
      {"+5", 30s}, {" 5", 30s}, {"5\n", 30s},   {"999999", 30s}, {"", 30s}};
  for (const auto& [Value, Expected] : Cases) {
    SCOPED_TRACE(Value);
    setenv(cToolDeadlineVariable, Value, 1);
    EXPECT_EQ(ToolDeadline(TToolTime::Short), Expected);
  }
  setenv(cToolDeadlineVariable, "120", 1);
  EXPECT_EQ(ToolDeadline(TToolTime::Minutes), 120s);
  EXPECT_EQ(ToolDeadline(TToolTime::Long), 120s);
  if (Previous)
    setenv(cToolDeadlineVariable, Previous->c_str(), 1);
  else
    unsetenv(cToolDeadlineVariable);
}

// The name a reason gives a tool: its file name, and for xcrun the tool that xcrun runs.
TEST(ToolNameTest, NamesTheToolAndXcrunsSubTool) {
  EXPECT_EQ(ToolName("/usr/bin/xcodebuild", "-exportArchive -archivePath \"a b\""), "xcodebuild");
  EXPECT_EQ(ToolName("/usr/bin/xcrun", "altool --upload-app"), "xcrun altool");
  EXPECT_EQ(ToolName("/usr/bin/xcrun", "--sdk iphoneos clang"), "xcrun");
  EXPECT_EQ(ToolName("/usr/bin/xcrun", ""), "xcrun");
}

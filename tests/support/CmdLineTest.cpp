/*
 * Tests the command-line routines on given text. These cover splitting into tokens, joining
 * arguments back, indexing parameters after the program, splitting and finding switches, switches
 * glued to the program's name, switches typed by a person, and URL recognition. The process tests
 * then run the probe program whose file name the build supplies. It is started as a child process
 * or through ShellExecuteInThread, and its report is read from its standard output or from the
 * file it writes. A scratch folder with blanks in its name holds those files and exercises
 * quoting.
 */
#include "support/uCmdLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/ProcessInfo.h"
#include "platform/Shell.h"
#include "base/CmdLineText.h"
#include "base/Utf8.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

using namespace std::chrono_literals;

// Turns UTF-16 text into a UTF-8 std::string for gtest's failure messages.
std::string Utf8Text(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

WideString FromAscii(std::string_view text) { return WideString(text.begin(), text.end()); }

// Set by the build; it may end in ".exe", which the child-process tests cut off.
const std::string kProbeFileName = NX_PROBE_FILE_NAME;

// Returns std::u16string tokens so the results compare with EXPECT_EQ and print on failure.
std::vector<std::u16string> Tokens(std::u16string_view line) {
  std::vector<std::u16string> tokens;
  for (const WideString& token : SplitCommandLine(line)) tokens.emplace_back(token.View());
  return tokens;
}

struct TokenCase {
  const char16_t* line;
  std::vector<std::u16string> tokens;
};

TEST(CommandLineTokens, FollowTheQuotingRules) {
  // Control characters such as 0x1F and 0x01 separate tokens like blanks, and a character outside
  // the BMP stays one token.
  const TokenCase cases[] = {
      {u"", {}},
      {u" \t\r\n ", {}},
      {u"host.exe", {u"host.exe"}},
      {u"  host.exe   -install  ", {u"host.exe", u"-install"}},
      // Quotation marks group blanks and are dropped, also inside a token.
      {u"\"C:\\Program Files\\Host.exe\" a", {u"C:\\Program Files\\Host.exe", u"a"}},
      {u"host \"-install\"", {u"host", u"-install"}},
      {u"host /a=\"x y\"z", {u"host", u"/a=x yz"}},
      {u"host \"\" b", {u"host", u"", u"b"}},
      // An unclosed quotation runs to the end of the text.
      {u"host \"a b", {u"host", u"a b"}},
      // Backslashes are plain characters: a folder keeps its trailing one.
      {u"host \"C:\\Dir\\\" next", {u"host", u"C:\\Dir\\", u"next"}},
      {u"host\x1f"
       u"a\x01"
       u"b",
       {u"host", u"a", u"b"}},
      {u"host \u00e9t\u00e9 \U0001F600", {u"host", u"\u00e9t\u00e9", u"\U0001F600"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokens(c.line), c.tokens) << Utf8Text(c.line);
  }
}

// Joining must quote the empty argument, blanks, tabs and a trailing backslash so that splitting
// gives back each argument exactly.
TEST(CommandLineTokens, JoinedArgumentsSplitBackUnchanged) {
  const std::vector<std::u16string_view> arguments = {
      u"/usr/bin/host",           u"", u"two words", u"tab\there", u"C:\\Dir\\", u"-install:yes",
      u"\u00e9t\u00e9 \U0001F600"};
  EXPECT_EQ(Tokens(JoinCommandLine(arguments).View()),
            std::vector<std::u16string>(arguments.begin(), arguments.end()));
  // A quotation mark cannot travel through the tokenizer and is dropped
  // rather than left to shift the grouping of what follows.
  EXPECT_EQ(Tokens(JoinCommandLine({u"host", u"a \"b", u"c"}).View()),
            (std::vector<std::u16string>{u"host", u"a b", u"c"}));
}

// Index 0 is the program and the count leaves it out: three tokens give a count of 2. Indexes past
// the end or below zero give an empty string.
TEST(CommandLineParams, CountAndIndexTheTokensAfterTheProgram) {
  const std::u16string_view line = u"\"C:\\My Host\\host.exe\"  first \"se cond\"";
  EXPECT_EQ(ParamCountIn(line), 2);
  EXPECT_EQ(CmdLineParamIn(line, 0), u"C:\\My Host\\host.exe");
  EXPECT_EQ(CmdLineParamIn(line, 1), u"first");
  EXPECT_EQ(CmdLineParamIn(line, 2), u"se cond");
  EXPECT_EQ(CmdLineParamIn(line, 3), u"");
  EXPECT_EQ(CmdLineParamIn(line, -1), u"");
  EXPECT_EQ(ParamCountIn(u"host.exe"), 0);
  EXPECT_EQ(ParamCountIn(u""), 0);
}

// Unlike CmdLineParamIn on given text, where -1 gives an empty string, the process's own
// GetCmdLineParam returns the executable for any index of zero or less.
TEST(CommandLineParams, IndexZeroOrLessIsTheExecutable) {
  EXPECT_EQ(GetCmdLineParam(0), GetExeFileName());
  EXPECT_EQ(GetCmdLineParam(-5), GetExeFileName());
  EXPECT_FALSE(GetExeFileName().empty());
}

struct SwitchCase {
  const char16_t* parameter;
  const char16_t* name;
  const char16_t* value;
};

// Exactly one leading '-' or '/' is stripped, so "--install" gives the name "-install"; text
// without such a prefix gives an empty name and value. The name ends at the earlier of ':' and
// '='.
TEST(CommandLineSwitch, SplitsNameAndValue) {
  const SwitchCase cases[] = {
      {u"", u"", u""},
      {u"install", u"", u""},
      {u"-", u"", u""},
      {u"/", u"", u""},
      {u"/INSTALL", u"INSTALL", u""},
      {u"-install:yes", u"install", u"yes"},
      {u"/install=1", u"install", u"1"},
      {u"--install", u"-install", u""},
      // The earlier of ":" and "=" splits.
      {u"/a=x:y", u"a", u"x:y"},
      {u"/a:x=y", u"a", u"x=y"},
      {u"-a=", u"a", u""},
      {u"-:v", u"", u"v"},
      {u"//x", u"/x", u""},
  };
  for (const SwitchCase& c : cases) {
    const TCmdLineSwitch result = SplitCmdLineSwitch(c.parameter);
    EXPECT_EQ(result.Name, c.name) << Utf8Text(c.parameter);
    EXPECT_EQ(result.Value, c.value) << Utf8Text(c.parameter);
  }
}

struct HasSwitchCase {
  const char16_t* line;
  const char16_t* switchName;
  bool found;
};

// A switch matches only when its whole name equals the one asked for, ignoring case, after one
// prefix character. So "install" without a prefix, "--install" (name "-install") and "/installer"
// do not match.
TEST(CommandLineSwitch, IsFoundByNameWhateverItsCaseOrValue) {
  const HasSwitchCase cases[] = {
      {u"host /INSTALL", u"install", true},
      {u"host -Install", u"INSTALL", true},
      {u"host -install:yes", u"install", true},
      {u"host /install=1", u"install", true},
      {u"host \"-install\"", u"install", true},
      {u"host other /uninstall", u"install", false},
      {u"host other /uninstall", u"uninstall", true},
      {u"host install", u"install", false},
      {u"host --install", u"install", false},
      {u"host /installer", u"install", false},
      {u"host \"/in stall\"", u"in stall", true},
      // Letter case is folded beyond ASCII too.
      {u"host /\u00c9T\u00c9=1", u"\u00e9t\u00e9", true},
      {u"host /\u0394\u03a9", u"\u03b4\u03c9", true},
      // The program's own path is never a parameter and holds no switch, with
      // parameters or without: only the arguments decide.
      {u"/install -x", u"install", false},
      {u"C:\\Tools-Install\\host.exe", u"install", false},
      {u"C:\\nxNMHost-install\\nxNMHost.exe", u"install", false},
      {u"/opt/install/host", u"install", false},
      {u"C:\\Tools\\host.exe", u"install", false},
      {u"host.exe   ", u"install", false},
  };
  for (const HasSwitchCase& c : cases) {
    EXPECT_EQ(HasCmdLineSwitchIn(c.line, c.switchName), c.found)
        << Utf8Text(c.line) << " / " << Utf8Text(c.switchName);
  }
}

struct ParametersCase {
  const char16_t* line;
  bool gluedSwitches;
  std::vector<std::u16string> parameters;
};

std::vector<std::u16string> Strings(const std::vector<WideString>& texts) {
  std::vector<std::u16string> strings;
  for (const WideString& text : texts) strings.emplace_back(text.View());
  return strings;
}

// Where cmd.exe lets a person glue a switch to the program's name, that
// switch is a parameter; nothing else of the program's path ever is.
TEST(CommandLineParams, OnlyASwitchGluedToTheProgramsNameJoinsTheParameters) {
  // A switch counts as glued only when the program's own file name, in any case and with or
  // without ".exe", is directly followed by '/'. A folder named like the program never counts, and
  // with gluedSwitches false even the glued form gives no parameter.
  const ParametersCase cases[] = {
      {u"C:\\nxNMHost-install\\nxNMHost.exe", true, {}},
      {u"\"C:\\Program Files\\nxNMHost-install\\nxNMHost.exe\" a", true, {u"a"}},
      {u"nxNMHost.exe/install", true, {u"/install"}},
      {u"NXNMHOST/Install -extension=X", true, {u"/Install", u"-extension=X"}},
      {u"C:/Tools/nxNMHost.exe/install", true, {u"/install"}},
      {u"C:/nxNMHost/nxNMHost.exe", true, {}},
      {u"C:\\nxNMHost/install\\nxNMHost.exe", true, {}},
      {u"C:\\other-nxNMHost/install\\x.exe", true, {}},
      {u"nxNMHost.exe/install", false, {}},
      {u"/opt/nxNMHost/install/nxNMHost -x", false, {u"-x"}},
      {u"", true, {}},
  };
  for (const ParametersCase& c : cases) {
    EXPECT_EQ(Strings(CmdLineParametersIn(c.line, u"nxNMHost.exe", c.gluedSwitches)), c.parameters)
        << Utf8Text(c.line);
  }
}

struct PersonSwitchCase {
  const char16_t* parameter;
  bool slashPrefix;
  const char16_t* name;  // nullptr: no switch
  const char16_t* value;
};

TEST(CommandLineSwitch, APersonsSwitchHasOneOrTwoDashesOrWhereAllowedASlash) {
  const PersonSwitchCase cases[] = {
      {u"-install", false, u"install", u""},
      {u"--install", false, u"install", u""},
      {u"--Version", false, u"version", u""},
      {u"-install:yes", false, u"install", u"yes"},
      {u"--Extension=AbC", false, u"extension", u"AbC"},
      {u"--a=x:y", false, u"a", u"x:y"},
      {u"/install", false, nullptr, nullptr},
      {u"/install", true, u"install", u""},
      {u"/?", true, u"?", u""},
      {u"-?", false, u"?", u""},
      {u"install", true, nullptr, nullptr},
      {u"---install", false, nullptr, nullptr},
      {u"-/install", true, nullptr, nullptr},
      {u"//install", true, nullptr, nullptr},
      {u"-", false, nullptr, nullptr},
      {u"--", false, nullptr, nullptr},
      {u"-=x", false, nullptr, nullptr},
      {u"", true, nullptr, nullptr},
      {u"chrome-extension://abc/", true, nullptr, nullptr},
  };
  for (const PersonSwitchCase& c : cases) {
    const std::optional<TCmdLineSwitch> result = PersonSwitch(c.parameter, c.slashPrefix);
    ASSERT_EQ(result.has_value(), c.name != nullptr) << Utf8Text(c.parameter);
    if (!result) continue;
    EXPECT_EQ(result->Name, c.name) << Utf8Text(c.parameter);
    EXPECT_EQ(result->Value, c.value) << Utf8Text(c.parameter);
  }
}

TEST(UrlText, RecognisesSchemesAndWwwPrefixes) {
  EXPECT_TRUE(IsUrlText(u"https://example.com/"));
  EXPECT_TRUE(IsUrlText(u"x://"));
  EXPECT_TRUE(IsUrlText(u"  WWW.example.com"));
  EXPECT_FALSE(IsUrlText(u"C:\\Dir\\nxpass.exe"));
  EXPECT_FALSE(IsUrlText(u"www"));
  EXPECT_FALSE(IsUrlText(u"awww.example.com"));
  EXPECT_FALSE(IsUrlText(u""));
}

// The probe's report, line by line, without carriage returns.
std::vector<std::string> ReportLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST(CommandLineProcess, AChildReadsItsOwnParametersAndSwitches) {
  // The harness adds the ".exe" itself where there is one.
  test::ChildProcess child(kProbeFileName.substr(0, kProbeFileName.rfind(".exe")),
                           {"first", "two words", "-Install:yes", ""});
  child.CloseInput();
  ASSERT_TRUE(child.Wait(20s));
  EXPECT_EQ(child.ExitCode(), 0) << child.Errors();
  // The empty fourth argument must survive as "4=", and "-Install:yes" must set install=1 through
  // the case-insensitive switch search that ignores the value.
  EXPECT_EQ(ReportLines(child.Output()),
            (std::vector<std::string>{"count=4", "1=first", "2=two words", "3=-Install:yes",
                                      "4=", "install=1", "uninstall=0"}));
}

// A folder of its own under the system's temporary folder, with a blank in its
// name, removed again at the end.
class ScratchFolder {
 public:
  // The process id in the name keeps concurrent runs apart, and anything left by an earlier run
  // with the same id is removed first.
  ScratchFolder()
      : FPath(std::filesystem::temp_directory_path() /
              ("nx shell test " + std::to_string(platform::CurrentProcessId()))) {
    std::filesystem::remove_all(FPath);
    std::filesystem::create_directories(FPath);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// Polls every 20 ms until the file exists or the timeout passes, returning an empty string on
// timeout so the comparison that follows fails. The probe writes a ".partial" file and renames it,
// so an existing file is complete.
std::string ReadWhenPresent(const std::filesystem::path& file, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(20ms);
  }
  std::ifstream stream(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(ShellExecuteInThread, StartsTheProgramWithItsParameters) {
  const ScratchFolder folder;
  const std::filesystem::path report = folder.Path() / "report.txt";
  // The probe is looked up in the test executable's own folder.
  const WideString probe = ExtractFilePath(GetExeFileName().View()) + FromAscii(kProbeFileName);
  const std::u16string parameters =
      u"\"/out=" + report.u16string() + u"\" \"two words\" -uninstall";
  // Shared with the thread, which may outlive the test.
  const auto failure = std::make_shared<std::promise<std::string>>();
  auto failed = failure->get_future();
  ShellExecuteInThread(
      probe.View(), parameters, u"open",
      [failure](const EOSError& error) {
        failure->set_value(error.what());
        return true;
      },
      platform::kShowNormal);
  const std::string text = ReadWhenPresent(report, 30s);
  // wait_for(0s) only checks without waiting: a ready future means the failure callback ran, and
  // get() prints its message.
  ASSERT_NE(failed.wait_for(0s), std::future_status::ready) << failed.get();
  const std::string reportPath = Utf8Text(report.u16string());
  // count=3 shows that the quoted /out parameter stays one token although the scratch folder's
  // name has blanks.
  EXPECT_EQ(ReportLines(text),
            (std::vector<std::string>{"count=3", "1=/out=" + reportPath, "2=two words",
                                      "3=-uninstall", "install=0", "uninstall=1"}));
}

// The outer probe starts an inner copy through ShellExecuteInThread and waits for the inner report
// file. The outer probe's own standard output must hold only its own four lines.
TEST(ShellExecuteInThread, TheStartedProgramDoesNotWriteIntoTheHostsOutput) {
  const ScratchFolder folder;
  const std::filesystem::path report = folder.Path() / "inner.txt";
  const std::string reportPath = Utf8Text(report.u16string());
  test::ChildProcess outer(kProbeFileName.substr(0, kProbeFileName.rfind(".exe")),
                           {"/spawn=" + reportPath});
  ASSERT_TRUE(outer.Wait(60s));
  ASSERT_EQ(outer.ExitCode(), 0) << outer.Errors();
  EXPECT_EQ(
      ReportLines(outer.Output()),
      (std::vector<std::string>{"count=1", "1=/spawn=" + reportPath, "install=0", "uninstall=0"}));
  // One second suffices: the outer probe exits with 0 only once the file exists.
  EXPECT_EQ(ReportLines(ReadWhenPresent(report, 1s)),
            (std::vector<std::string>{"count=2", "1=/out=" + reportPath, "2=inner", "install=0",
                                      "uninstall=0"}));
}

TEST(ShellExecuteInThread, ReportsAFailureAsTheSystemError) {
  const WideString missing =
      ExtractFilePath(GetExeFileName().View()) + WideString(u"no-such-program.exe");
  const auto reported = std::make_shared<std::promise<std::pair<std::uint32_t, std::string>>>();
  auto report = reported->get_future();
  ShellExecuteInThread(
      missing.View(), u"x", u"open",
      [reported](const EOSError& error) {
        reported->set_value({error.ErrorCode(), error.what()});
        return true;
      },
      platform::kShowNormal);
  ASSERT_EQ(report.wait_for(60s), std::future_status::ready);
  const auto [code, text] = report.get();
  EXPECT_NE(code, 0u);
  // The message must start with "System Error.  Code: ", the code, a period and CRLF, followed by
  // the system's text, which is checked only to be present.
  const std::string expectedStart = "System Error.  Code: " + std::to_string(code) + ".\r\n";
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  EXPECT_GT(text.size(), expectedStart.size()) << "the system's text is missing";
  // The call that failed names the program.
  EXPECT_NE(text.find(WideToUtf8String(missing.View()) + ": "), std::string::npos) << text;
}

}  // namespace
}  // namespace nx

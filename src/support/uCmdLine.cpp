/*
 * Splits command lines into tokens with SplitCommandLine; token 0 is the program. The "In"
 * functions work on a given text, while the process-wide ones read platform::ProcessCommandLine on
 * each call. Switch names are compared lower-cased. CmdLineParametersIn may turn a "/switch" glued
 * to the program's file name into the first parameter. ShellExecuteInThread hands a request to a
 * detached thread that owns its ThShellExecuteThread. A failure there is recorded, then reported
 * through the caller's handler or the default report.
 */
#include "support/uCmdLine.h"

#include <memory>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorReport.h"
#include "platform/Shell.h"
#include "platform/Text.h"
#include "base/CmdLineText.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

WideString LowerCase(std::u16string_view text) { return WideString(platform::LowerCase(text)); }

// ASCII letters folded to lower case; everything else as it is.
char16_t FoldAscii(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EndsWithFolded(std::u16string_view text, std::u16string_view end) noexcept {
  // An empty end never matches, so an empty name can never mark a glued switch.
  if (end.empty() || end.size() > text.size()) return false;
  text.remove_prefix(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (FoldAscii(text[i]) != FoldAscii(end[i])) return false;
  }
  return true;
}

// A switch glued to the program's file name in its token: the text from the
// "/" that follows the name (with or without its extension), as in
// "C:\Dir\nxNMHost.exe/install"; empty when the token ends with the name.
WideString GluedSwitch(std::u16string_view program, std::u16string_view fileName) {
  std::u16string_view stem = fileName;
  // The extension is cut at the last dot, but a dot at position 0 is not taken as one. For
  // example, "nxNMHost.exe" gives the stem "nxNMHost".
  if (const std::size_t dot = stem.rfind(u'.'); dot != std::u16string_view::npos && dot > 0)
    stem = stem.substr(0, dot);
  // The usual token, such as "C:\Dir\nxNMHost.exe", ends with the name and holds no switch.
  if (stem.empty() || EndsWithFolded(program, fileName) || EndsWithFolded(program, stem)) return {};
  // The first "/" after which the text before it ends with the name: an
  // earlier one belongs to the path ("C:/Tools/nxNMHost.exe/install").
  for (std::size_t at = program.find(u'/'); at != std::u16string_view::npos;
       at = program.find(u'/', at + 1)) {
    const std::u16string_view before = program.substr(0, at);
    // For "C:/Tools/nxNMHost.exe/install", the slashes after "C:" and "C:/Tools" are skipped, and
    // the third slash follows the name.
    const bool afterName = EndsWithFolded(before, fileName) || EndsWithFolded(before, stem);
    if (!afterName) continue;
    // When both forms match, the full file name's length is used.
    const std::size_t nameStart =
        before.size() - (EndsWithFolded(before, fileName) ? fileName.size() : stem.size());
    // The name must be a whole file name, not the end of a longer one.
    if (nameStart == 0 || before[nameStart - 1] == u'\\' || before[nameStart - 1] == u'/' ||
        before[nameStart - 1] == u':') {
      // The leading "/" is kept so SplitCmdLineSwitch reads the result as a switch.
      return WideString(program.substr(at));
    }
  }
  return {};
}

// One ShellExecuteW on a thread that owns this object and ends with it.
class ThShellExecuteThread {
 public:
  ThShellExecuteThread(std::u16string_view operation, std::u16string_view fileName,
                       std::u16string_view parameters, std::int32_t showCommand,
                       TShellExecuteErrorProc errorProc)
      : FOperation(operation),
        FFileName(fileName),
        FParams(parameters),
        FShowCmd(showCommand),
        FExceptionProc(std::move(errorProc)) {}

  static void Start(std::unique_ptr<ThShellExecuteThread> thread) {
    // The lambda owns the object, so it is destroyed when the body returns; the thread is detached
    // and nobody joins it.
    std::thread([self = std::move(thread)]() noexcept { self->Execute(); }).detach();
  }

 private:
  void Execute() noexcept {
    try {
      const platform::ErrorOr<void> started = platform::StartShellRequest(
          {FOperation.View(), FFileName.View(), FParams.View(), FDirectory.View(), FShowCmd});
      // A platform error is turned into an EOSError so that both kinds of failure take the same
      // handling path below.
      if (started.IsError()) RaiseOSError(started.Error());
    } catch (const EOSError& error) {
      WideString where(u"starting ");
      where.append(FFileName.View());
      platform::RecordError(where.View(), error.Message().View());
      // Every failure is recorded, but a URL that fails to open is not reported.
      if (!IsUrlText(FFileName.View())) Report(error);
    } catch (...) {
      // Nothing may leave a thread body.
      platform::RecordCurrentError(u"starting a program");
    }
  }

  void Report(const EOSError& error) noexcept {
    try {
      // A true result ends the report; false or a throw falls through to the default report.
      if (FExceptionProc && FExceptionProc(error)) return;
    } catch (...) {
      // A failing report handler falls back to the default report.
      platform::RecordCurrentError(u"reporting a program that did not start");
    }
    platform::ReportFatalError(u"Error", error.Message().View());
  }

  WideString FOperation;
  WideString FFileName;
  WideString FParams;
  WideString FDirectory;
  std::int32_t FShowCmd;
  TShellExecuteErrorProc FExceptionProc;
};

}  // namespace

int ParamCountIn(std::u16string_view commandLine) {
  const std::size_t tokens = SplitCommandLine(commandLine).size();
  // The program token is not counted, and an empty line gives 0.
  return tokens == 0 ? 0 : static_cast<int>(tokens - 1);
}

WideString CmdLineParamIn(std::u16string_view commandLine, int index) {
  std::vector<WideString> tokens = SplitCommandLine(commandLine);
  // Here index 0 is the program token as written, whereas GetCmdLineParam returns the cached
  // executable path.
  if (index < 0 || static_cast<std::size_t>(index) >= tokens.size()) return {};
  return std::move(tokens[static_cast<std::size_t>(index)]);
}

TCmdLineSwitch SplitCmdLineSwitch(std::u16string_view parameter) {
  TCmdLineSwitch result;
  if (parameter.empty() || (parameter.front() != u'-' && parameter.front() != u'/')) return result;
  std::u16string_view name = parameter.substr(1);
  // The earlier of ':' and '=' splits the switch. For example, "/out=a:b" gives the name "out" and
  // the value "a:b".
  const std::size_t split = name.find_first_of(u":=");
  if (split != std::u16string_view::npos) {
    result.Value = name.substr(split + 1);
    name = name.substr(0, split);
  }
  result.Name = name;
  return result;
}

bool HasCmdLineSwitchIn(std::u16string_view commandLine, std::u16string_view switchName) {
  const WideString name = LowerCase(switchName);
  const std::vector<WideString> tokens = SplitCommandLine(commandLine);
  // Starting at 1 skips the program token, so a switch glued to it is not seen here, unlike in
  // HasCmdLineSwitch.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const WideString parameter = LowerCase(tokens[i].View());
    if (SplitCmdLineSwitch(parameter.View()).Name == name) return true;
  }
  return false;
}

std::vector<WideString> CmdLineParametersIn(std::u16string_view commandLine,
                                            std::u16string_view programFileName,
                                            bool gluedSwitches) {
  std::vector<WideString> tokens = SplitCommandLine(commandLine);
  if (tokens.empty()) return tokens;
  WideString glued;
  // The glued switch is read from the program token before that token is erased.
  if (gluedSwitches) glued = GluedSwitch(tokens.front().View(), programFileName);
  tokens.erase(tokens.begin());
  if (!glued.empty()) tokens.insert(tokens.begin(), std::move(glued));
  return tokens;
}

std::vector<WideString> CmdLineParameters() {
  const platform::CommandLine line = platform::ProcessCommandLine();
  // Whether a glued "/" switch counts comes from the platform's command line.
  return CmdLineParametersIn(line.text, ExtractFileName(GetExeFileName().View()).View(),
                             line.slashStartsSwitches);
}

int ParamCount() { return ParamCountIn(platform::ProcessCommandLine().text); }

WideString GetCmdLineParam(int index) {
  // Zero and negative indexes give the executable path, not a command-line token.
  if (index <= 0) return GetExeFileName();
  // A switch glued to the program name is not reachable by index.
  return CmdLineParamIn(platform::ProcessCommandLine().text, index);
}

bool HasCmdLineSwitch(std::u16string_view switchName) {
  const WideString name = LowerCase(switchName);
  for (const WideString& parameter : CmdLineParameters()) {
    if (SplitCmdLineSwitch(LowerCase(parameter.View()).View()).Name == name) return true;
  }
  return false;
}

std::vector<WideString> CmdLineSwitchValues(std::u16string_view switchName) {
  const WideString name = LowerCase(switchName);
  std::vector<WideString> values;
  for (const WideString& parameter : CmdLineParameters()) {
    TCmdLineSwitch split = SplitCmdLineSwitch(parameter.View());
    // Only the name is lower-cased, so values keep their case, for example "ID" and "ID2".
    if (LowerCase(split.Name.View()) == name) values.push_back(std::move(split.Value));
  }
  return values;
}

std::optional<TCmdLineSwitch> PersonSwitch(std::u16string_view parameter, bool slashPrefix) {
  // "--" is tested before "-", so "--name" loses both dashes.
  if (parameter.starts_with(u"--")) {
    parameter.remove_prefix(2);
  } else if (parameter.starts_with(u"-") || (slashPrefix && parameter.starts_with(u"/"))) {
    parameter.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  // A third dash or slash is left after the prefix ("---name" or "-/x"), or nothing is left ("-");
  // none of these is a switch.
  if (parameter.empty() || parameter.front() == u'-' || parameter.front() == u'/')
    return std::nullopt;
  TCmdLineSwitch result;
  const std::size_t split = parameter.find_first_of(u":=");
  if (split != std::u16string_view::npos) {
    result.Value = parameter.substr(split + 1);
    parameter = parameter.substr(0, split);
  }
  // "-:x" has an empty name and is rejected.
  if (parameter.empty()) return std::nullopt;
  result.Name = LowerCase(parameter);
  return result;
}

bool IsUrlText(std::u16string_view text) {
  // "://" anywhere in the text counts, even without a trim.
  if (text.find(u"://") != std::u16string_view::npos) return true;
  return LowerCase(TrimControlAndSpace(text)).View().starts_with(u"www.");
}

void ShellExecuteInThread(std::u16string_view fileName, std::u16string_view parameters,
                          std::u16string_view operation, TShellExecuteErrorProc errorProc,
                          std::int32_t showCommand) {
  const std::u16string_view file = TrimControlAndSpace(fileName);
  const std::u16string_view params = TrimControlAndSpace(parameters);
  // Both blank after trimming means no thread is started.
  if (file.empty() && params.empty()) return;
  ThShellExecuteThread::Start(std::make_unique<ThShellExecuteThread>(
      operation, file, params, showCommand, std::move(errorProc)));
}

}  // namespace nx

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

bool Contains(std::u16string_view text, char16_t prefix, std::u16string_view name) {
  WideString needle;
  needle.push_back(prefix);
  needle.append(name);
  return text.find(needle.View()) != std::u16string_view::npos;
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
    std::thread([self = std::move(thread)]() noexcept { self->Execute(); }).detach();
  }

 private:
  void Execute() noexcept {
    try {
      const platform::ErrorOr<void> started = platform::StartShellRequest(
          {FOperation.View(), FFileName.View(), FParams.View(), FDirectory.View(), FShowCmd});
      if (started.IsError()) RaiseOSError(started.Error());
    } catch (const EOSError& error) {
      WideString where(u"starting ");
      where.append(FFileName.View());
      platform::RecordError(where.View(), error.Message().View());
      if (!IsUrlText(FFileName.View())) Report(error);
    } catch (...) {
      // Nothing may leave a thread body.
      platform::RecordCurrentError(u"starting a program");
    }
  }

  void Report(const EOSError& error) noexcept {
    try {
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
  return tokens == 0 ? 0 : static_cast<int>(tokens - 1);
}

WideString CmdLineParamIn(std::u16string_view commandLine, int index) {
  std::vector<WideString> tokens = SplitCommandLine(commandLine);
  if (index < 0 || static_cast<std::size_t>(index) >= tokens.size()) return {};
  return std::move(tokens[static_cast<std::size_t>(index)]);
}

TCmdLineSwitch SplitCmdLineSwitch(std::u16string_view parameter) {
  TCmdLineSwitch result;
  if (parameter.empty() || (parameter.front() != u'-' && parameter.front() != u'/')) return result;
  std::u16string_view name = parameter.substr(1);
  const std::size_t split = name.find_first_of(u":=");
  if (split != std::u16string_view::npos) {
    result.Value = name.substr(split + 1);
    name = name.substr(0, split);
  }
  result.Name = name;
  return result;
}

bool HasCmdLineSwitchIn(std::u16string_view commandLine, std::u16string_view switchName,
                        bool searchProgramText) {
  const WideString name = LowerCase(switchName);
  const std::vector<WideString> tokens = SplitCommandLine(commandLine);
  if (tokens.size() <= 1) {
    if (!searchProgramText) return false;
    // No parameters: the switch may still be written into the program's own
    // text, so the whole line is searched.
    const WideString line = LowerCase(commandLine);
    return Contains(line.View(), u'/', name.View()) || Contains(line.View(), u'-', name.View());
  }
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    const WideString parameter = LowerCase(tokens[i].View());
    if (SplitCmdLineSwitch(parameter.View()).Name == name) return true;
  }
  return false;
}

int ParamCount() { return ParamCountIn(platform::ProcessCommandLine()); }

WideString GetCmdLineParam(int index) {
  if (index <= 0) return GetExeFileName();
  return CmdLineParamIn(platform::ProcessCommandLine(), index);
}

bool HasCmdLineSwitch(std::u16string_view switchName) {
  return HasCmdLineSwitchIn(platform::ProcessCommandLine(), switchName,
                            platform::ProgramTextMayHoldSwitches());
}

bool HasCmdLineParameterSwitch(std::u16string_view switchName) {
  return HasCmdLineSwitchIn(platform::ProcessCommandLine(), switchName, false);
}

std::vector<WideString> CmdLineSwitchValues(std::u16string_view switchName) {
  const WideString name = LowerCase(switchName);
  const std::vector<WideString> tokens = SplitCommandLine(platform::ProcessCommandLine());
  std::vector<WideString> values;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    TCmdLineSwitch parameter = SplitCmdLineSwitch(tokens[i].View());
    if (LowerCase(parameter.Name.View()) == name) values.push_back(std::move(parameter.Value));
  }
  return values;
}

bool IsUrlText(std::u16string_view text) {
  if (text.find(u"://") != std::u16string_view::npos) return true;
  return LowerCase(TrimControlAndSpace(text)).View().starts_with(u"www.");
}

void ShellExecuteInThread(std::u16string_view fileName, std::u16string_view parameters,
                          std::u16string_view operation, TShellExecuteErrorProc errorProc,
                          std::int32_t showCommand) {
  const std::u16string_view file = TrimControlAndSpace(fileName);
  const std::u16string_view params = TrimControlAndSpace(parameters);
  if (file.empty() && params.empty()) return;
  ThShellExecuteThread::Start(std::make_unique<ThShellExecuteThread>(
      operation, file, params, showCommand, std::move(errorProc)));
}

}  // namespace nx

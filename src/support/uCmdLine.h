#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "support/OsError.h"
#include "base/WideString.h"

namespace nx {

// Parameters of the process's command line. Index 0 is GetExeFileName; the
// others are the tokens after the program name, without quotation marks.
int ParamCount();
WideString GetCmdLineParam(int index);

struct TCmdLineSwitch {
  WideString Name;
  WideString Value;
};

// "-name", "/name", "-name:value" and "/name=value" are switches (the earlier
// of ":" and "=" splits); anything else gives an empty name and value.
TCmdLineSwitch SplitCmdLineSwitch(std::u16string_view parameter);

// Whether the command line holds the switch (letter case ignored). Without
// parameters the program's own text is searched too, where the platform may
// hide a switch in it.
bool HasCmdLineSwitch(std::u16string_view switchName);

// Whether one of the parameters is the switch; the program's own text is
// never searched. For the switches of a person at a terminal ("-help"), which
// a path such as "C:\x-help\nxNMHost.exe" must not turn on.
bool HasCmdLineParameterSwitch(std::u16string_view switchName);

// The values of every parameter that is the switch, in order, with their
// letter case kept ("-extension=ID -extension=ID2").
std::vector<WideString> CmdLineSwitchValues(std::u16string_view switchName);

// The same rules applied to a given command-line text, whose first token is
// the program name.
int ParamCountIn(std::u16string_view commandLine);
WideString CmdLineParamIn(std::u16string_view commandLine, int index);
// `searchProgramText`: with no parameters, search the whole lower-cased line
// for "/name" or "-name" as well.
bool HasCmdLineSwitchIn(std::u16string_view commandLine, std::u16string_view switchName,
                        bool searchProgramText = true);

// Takes over the report of a failed ShellExecuteInThread; returns true when it
// has reported the error, false to leave it to the default report. It runs on
// the thread that started the program, never on the caller's.
using TShellExecuteErrorProc = std::function<bool(const EOSError& error)>;

// Starts a program or opens a document on a thread of its own and returns at
// once. Nothing happens when file name and parameters are both blank. A
// failure is reported through errorProc or, without one or when it declines,
// on standard error (and in a message box on Windows, unless
// NXNMHOST_NO_ERROR_BOX is set); a failure to open a URL is dropped silently.
void ShellExecuteInThread(std::u16string_view fileName, std::u16string_view parameters,
                          std::u16string_view operation, TShellExecuteErrorProc errorProc,
                          std::int32_t showCommand);

// The URL test for failure reports: contains "://", or begins with "www." once
// trimmed and lower-cased.
bool IsUrlText(std::u16string_view text);

}  // namespace nx

#pragma once
#include <cstdint>
#include <functional>
#include <optional>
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

// The parameters of a command line, without the program's name. With
// `gluedSwitches` (Windows), a switch glued to the program's own file name
// `programFileName` ("nxNMHost.exe/install" or "nxNMHost/install", as cmd.exe
// lets a person type it) is the first parameter; nothing else of the
// program's path is ever read, so "C:\nxNMHost-install\nxNMHost.exe" holds no
// switch.
std::vector<WideString> CmdLineParametersIn(std::u16string_view commandLine,
                                            std::u16string_view programFileName,
                                            bool gluedSwitches);
// The process's own parameters by those rules.
std::vector<WideString> CmdLineParameters();

// Whether one of the process's parameters is the switch (letter case
// ignored). The program's path never holds one.
bool HasCmdLineSwitch(std::u16string_view switchName);

// The values of every parameter that is the switch, in order, with their
// letter case kept ("-extension=ID -extension=ID2").
std::vector<WideString> CmdLineSwitchValues(std::u16string_view switchName);

// The same rules applied to a given command-line text, whose first token is
// the program name.
int ParamCountIn(std::u16string_view commandLine);
WideString CmdLineParamIn(std::u16string_view commandLine, int index);
bool HasCmdLineSwitchIn(std::u16string_view commandLine, std::u16string_view switchName);

// A switch as a person writes it: "-name" or "--name", and "/name" where
// `slashPrefix`, with a value after the earlier of ":" and "=" if any; the
// name lower-cased, the value as written. nullopt for any other parameter: a
// bare word, "-", "---name".
std::optional<TCmdLineSwitch> PersonSwitch(std::u16string_view parameter, bool slashPrefix);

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

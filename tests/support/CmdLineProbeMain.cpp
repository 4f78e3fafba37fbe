// Reports how the command-line routines read this process's own command line:
// one line per fact, on standard output and, when the first parameter is
// "/out=<file>", also in that file (written whole, then renamed into place,
// so that a reader never sees half of it). With "/spawn=<file>" it starts a
// second copy of itself through ShellExecuteInThread that writes its report to
// that file, and waits for it: whatever the copy writes to standard output
// must not appear in this process's output.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Io.h"
#include "base/Utf8.h"
#include "platform/Shell.h"
#include "support/uCmdLine.h"
#include "support/uProjectFilesLocation.h"

int main() {
  std::string report = "count=" + std::to_string(nx::ParamCount()) + "\n";
  for (int index = 1; index <= nx::ParamCount(); ++index) {
    report += std::to_string(index) + "=" +
              nx::WideToUtf8String(nx::GetCmdLineParam(index).View()) + "\n";
  }
  report += std::string("install=") + (nx::HasCmdLineSwitch(u"install") ? "1" : "0") + "\n";
  report += std::string("uninstall=") + (nx::HasCmdLineSwitch(u"uninstall") ? "1" : "0") + "\n";
  nx::platform::WriteAll(nx::platform::StandardOutputHandle(), report.data(), report.size());

  const nx::WideString first = nx::GetCmdLineParam(1);
  if (first.View().starts_with(u"/out=")) {
    const std::filesystem::path target(std::u16string(first.View().substr(5)));
    std::filesystem::path partial = target;
    partial += ".partial";
    {
      std::ofstream file(partial, std::ios::binary);
      file << report;
      if (!file.flush()) return 2;
    }
    std::error_code error;
    std::filesystem::rename(partial, target, error);
    if (error) return 3;
  }
  if (first.View().starts_with(u"/spawn=")) {
    const std::filesystem::path target(std::u16string(first.View().substr(7)));
    const std::u16string parameters = u"\"/out=" + target.u16string() + u"\" inner";
    nx::ShellExecuteInThread(nx::GetExeFileName().View(), parameters, u"open", nullptr,
                             nx::platform::kShowNormal);
    for (int attempt = 0; attempt < 1500 && !std::filesystem::exists(target); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!std::filesystem::exists(target)) return 4;
  }
  return 0;
}

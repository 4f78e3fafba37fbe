/*
 * Sets up the host's optional file log and its error tracing. The log name comes from an
 * environment variable, or else from a per-user registry string, and a name ending in a separator
 * gets the default file name appended. THostLog's constructor routes recorded errors to the host
 * trace source, attaches a file listener and logs a start line; its destructor undoes these steps.
 */
#include "host/uHostLog.h"

#include <exception>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "host/Version.h"
#include "platform/Diagnostics.h"
#include "platform/FileSystem.h"
#include "platform/Io.h"
#include "platform/Process.h"
#include "platform/ProcessInfo.h"
#include "platform/Registry.h"

namespace nx {
namespace {

std::u16string RegistrySetting() {
  platform::RegistryKey key;
  if (key.Open(platform::RegistryRoot::CurrentUser, kLogRegistryKey, false) != 0) return {};
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  if (key.QueryValue(kLogRegistryValue, type, data) != 0) return {};
  // Any other value type counts as no setting, which leaves logging off.
  if (type != platform::kRegistryString && type != platform::kRegistryExpandString) return {};
  return platform::RegistryStringData(data);
}

// The process's error recorder: each error that ends where it happened
// becomes one error record of the host's trace source.
void TraceRecordedError(std::u16string_view where, std::u16string_view what) noexcept {
  // The recorder is noexcept, so an allocation failure while building the text must be caught
  // here.
  try {
    WideString text(where);
    text.append(u": ");
    text.append(what);
    GetTraceSource(kHostTraceSourceName)
        .Trace(TtsEventType::etError, kDiagnosticsTraceEventID, text.View());
  } catch (...) {
    // A trace that cannot be built (memory) has nowhere else to go.
  }
}

void Complain(std::u16string_view text) {
  // No log exists at this point, so the complaint goes to standard error, and a failed write is
  // ignored.
  std::string line = "nxNMHost: " + WideToUtf8String(text) + "\n";
  (void)platform::WriteAll(platform::StandardErrorHandle(), line.data(), line.size());
}

}  // namespace

WideString HostLogFileName() {
  std::u16string setting = platform::EnvironmentVariable(kLogVariable);
  if (setting.empty()) setting = RegistrySetting();
  if (setting.empty()) return {};
  WideString name(setting);
  // The setting is non-empty here, so back() is valid; "logs/" becomes "logs/" followed by the
  // default file name.
  if (name.View().back() == platform::PathSeparator() || name.View().back() == u'/')
    name.append(kLogFileName);
  return name;
}

THostLog::THostLog() {
  platform::SetErrorRecorder(&TraceRecordedError);
  const WideString fileName = HostLogFileName();
  if (fileName.empty()) return;
  try {
    FListener = std::make_unique<TtsFileTraceListener>(fileName.View());
    GetTraceSystem().AddListener(FListener.get(), false);
  } catch (const std::exception& error) {
    // Reset so that the destructor skips the end line and the flush.
    FListener.reset();
    // One line; the host serves all the same.
    WideString line = Utf8ToWide(error.what());
    line.append(u"; the host runs without a log (name a file in a folder of your own in ");
    line.append(kLogVariable);
    line.append(u", such as $XDG_RUNTIME_DIR/nxNMHost.log or ~/.cache/nxNMHost.log)");
    Complain(line.View());
    return;
  }
  WideString started = VersionLine();
  started.append(u" started, process ");
  started.append(Utf8ToWide(std::to_string(platform::CurrentProcessId())).View());
  GetTraceSource(kHostTraceSourceName)
      .Trace(TtsEventType::etInfo, kDiagnosticsTraceEventID, started.View());
}

THostLog::~THostLog() {
  // Cleared first, so that errors recorded from here on no longer reach the trace source.
  platform::SetErrorRecorder(nullptr);
  if (!FListener) return;
  try {
    GetTraceSource(kHostTraceSourceName)
        .Trace(TtsEventType::etInfo, kDiagnosticsTraceEventID, u"nxNMHost ends");
    GetTraceSystem().Flush();
  } catch (...) {
    // The records still queued are lost; the log cannot say so itself.
  }
  // Runs even when the trace or the flush threw, so the trace system keeps no pointer to the
  // listener that is destroyed with this object.
  GetTraceSystem().RemoveListener(FListener.get());
}

}  // namespace nx

#pragma once
// The host's log file, off by default. It is switched on by the environment
// variable NXNMHOST_LOG=<file> or, on Windows, by the string value "LogFile"
// under HKEY_CURRENT_USER\Software\nxNMHost (the variable wins). A value that
// ends in a path separator names a directory, where the file is
// "nxNMHost.log". docs/ARCHITECTURE.md ("Diagnosing a problem") says what the
// log holds and what it never holds.
#include <memory>

#include "base/WideString.h"
#include "trace/hFileTraceListener.h"

namespace nx {

inline constexpr char16_t kLogVariable[] = u"NXNMHOST_LOG";
inline constexpr char16_t kLogRegistryKey[] = u"\\Software\\nxNMHost";
inline constexpr char16_t kLogRegistryValue[] = u"LogFile";
inline constexpr char16_t kLogFileName[] = u"nxNMHost.log";

// The event identifier of the host's own diagnostic records (start, failures).
inline constexpr std::int32_t kDiagnosticsTraceEventID = 10020;

// The log file the settings name; empty when the log is off.
WideString HostLogFileName();

// While it lives, the host's trace records go to the log file (when it is
// switched on), and errors recorded anywhere in the process
// (platform/Diagnostics.h) become error records of the host's trace source.
// A log that cannot be opened is reported on standard error once, and the
// host goes on without it.
class THostLog {
 public:
  THostLog();
  // Serves every record still queued, then leaves the trace system.
  ~THostLog();
  THostLog(const THostLog&) = delete;
  THostLog& operator=(const THostLog&) = delete;

 private:
  std::unique_ptr<TtsFileTraceListener> FListener;
};

}  // namespace nx

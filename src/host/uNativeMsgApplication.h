#pragma once
// The host's main routine: the reader thread feeds the browser's messages to
// the dispatcher while the main thread pumps window messages.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace nx {

class TCustomActionHandler;
class TNativeMsgHost;

// An error raised by the host itself; its text is what the user is shown.
class EHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True once the reader thread has stopped reading; only it sets the flag.
extern std::atomic<bool> StdInReadFinished;

// Reads and dispatches browser messages until the input ends, then sets
// StdInReadFinished and wakes the main thread. Nothing escapes it.
class TStdInReadThread {
 public:
  // Starts the thread at once; it hands every message to `host`, which must
  // stay until the thread is joined.
  static void Create(TNativeMsgHost& host);
  // Joins the thread once it has finished (or was never started); false,
  // without waiting, while it still reads.
  static bool Join() noexcept;

 private:
  static void Execute(TNativeMsgHost& host) noexcept;
};

// Obtains the standard handles, checks that there is a dispatcher (there is
// one exactly when an action handler was made), starts the reader with it,
// writes "Initialize" and runs the main loop until the reader stops.
// Raises EHostError "Could not init StdIO!" or "ActionHandler is not created!".
void RunNativeMsgApplication(TNativeMsgHost* host);

// The main loop's own step: every queued window message, then up to 50 ms of
// waiting for the next one.
inline constexpr unsigned kMainLoopSleepMilliseconds = 50;

// Start-up's mark in the trace log, emitted once while the process-wide
// objects are created: "InitializeWebBrowserList Begin", then "... End".
void InitializeWebBrowserList();
inline constexpr std::int32_t kStartupTraceEventID = 10005;

// Makes the process's action handler once the process-wide objects exist;
// nullptr (or a null result) makes none.
using TActionHandlerFactory = std::unique_ptr<TCustomActionHandler> (*)();

// The process entry's frame around the main routine: creates the process-wide
// objects, the action handler (`createHandler`) and the dispatcher that owns
// its use, runs the main routine, releases them in reverse order, and turns an
// uncaught error into the top-level report and exit code 1.
int RunHostProcess(TActionHandlerFactory createHandler);

}  // namespace nx

#pragma once
// The host's main routine: the reader thread feeds the browser's messages to
// the dispatcher while the main thread pumps window messages.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace nx {

namespace platform {
class EventLoop;
}

class TCustomActionHandler;
class TNativeMsgHost;
struct TPasswordManagerLink;

// An error raised by the host itself; its text is what the user is shown.
class EHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True once the reader thread has stopped reading; only it sets the flag.
extern std::atomic<bool> StdInReadFinished;

// Reads and dispatches browser messages until the input ends, then sets
// StdInReadFinished and ends the main thread's loop. Nothing escapes it.
class TStdInReadThread {
 public:
  // Starts the thread at once; it hands every message to `host` and quits
  // `mainLoop` at its end; both must stay until the thread is joined.
  static void Create(TNativeMsgHost& host, platform::EventLoop& mainLoop);
  // Joins the thread once it has finished (or was never started); false,
  // without waiting, while it still reads.
  static bool Join() noexcept;

 private:
  static void Execute(TNativeMsgHost& host, platform::EventLoop& mainLoop) noexcept;
};

// Obtains the standard handles, checks that there is a dispatcher (there is
// one exactly when an action handler was made), starts the reader with it,
// writes "Initialize" and runs the main thread's loop until the reader ends it.
// Raises EHostError "Could not init StdIO!" or "ActionHandler is not created!".
void RunNativeMsgApplication(TNativeMsgHost* host, platform::EventLoop& mainLoop);

// Start-up's mark in the trace log, emitted once while the process-wide
// objects are created: "InitializeWebBrowserList Begin", then "... End".
void InitializeWebBrowserList();
inline constexpr std::int32_t kStartupTraceEventID = 10005;

// Makes the process's action handler once the process-wide objects exist,
// over the process's link to the password manager (which outlives the
// handler); nullptr (or a null result) makes none.
using TActionHandlerFactory =
    std::unique_ptr<TCustomActionHandler> (*)(const TPasswordManagerLink& link);

// The process entry's frame around the main routine: creates the process-wide
// objects, the action handler (`createHandler`) and the dispatcher that owns
// its use, runs the main routine, releases them in reverse order, and turns an
// uncaught error into the top-level report and exit code 1.
int RunHostProcess(TActionHandlerFactory createHandler);

}  // namespace nx

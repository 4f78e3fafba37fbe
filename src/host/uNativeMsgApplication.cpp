#include "host/uNativeMsgApplication.h"

#include <functional>
#include <optional>
#include <thread>

#include "actions/uCaptionButtonExchange.h"
#include "actions/uCustomActionHandler.h"
#include "actions/uHandlerBlocks.h"
#include "actions/uNXActionHandler.h"
#include "actions/uWebBrowserAutofillExchange.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "security/uIPSecurity.h"
#include "support/OsError.h"
#include "transport/hLinkTransportSystem.h"
#include "host/uHostLog.h"
#include "host/uNativeMsgHost.h"
#include "host/uNativeMsgInstaller.h"
#include "host/uStdIO.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/ErrorReport.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/SystemError.h"
#include "trace/hTraceSystem.h"
#include "transport/hCustomTransportSystem.h"
#include "transport/hTransportSystemProperties.h"

namespace nx {

std::atomic<bool> StdInReadFinished{false};

namespace {

// The reader; joined once it has finished, before the objects it uses go.
std::thread readerThread;

}  // namespace

void TStdInReadThread::Create(TNativeMsgHost& host, platform::EventLoop& mainLoop) {
  readerThread = std::thread(&TStdInReadThread::Execute, std::ref(host), std::ref(mainLoop));
}

bool TStdInReadThread::Join() noexcept {
  if (!readerThread.joinable()) return true;
  if (!StdInReadFinished) return false;
  readerThread.join();
  return true;
}

void TStdInReadThread::Execute(TNativeMsgHost& host, platform::EventLoop& mainLoop) noexcept {
  try {
    TFrameReader input(StdInHandle());
    SecureBytes text;
    while (input.Read(text)) host.ProcessReadJSON(std::move(text));
  } catch (...) {
    // An error in the handling of one message ends the conversation.
    platform::RecordCurrentError(u"handling the browser's message (the conversation ends)");
  }
  // The flag first and the quit last: the main thread leaves its loop only
  // then, and joins this thread, which touches nothing of the process after
  // the quit.
  StdInReadFinished = true;
  mainLoop.Quit();
}

void RunNativeMsgApplication(TNativeMsgHost* host, platform::EventLoop& mainLoop) {
  if (!InitStdIO()) throw EHostError("Could not init StdIO!");
  if (host == nullptr) throw EHostError("ActionHandler is not created!");
  TStdInReadThread::Create(*host, mainLoop);
  host->Initialize();
  // The loop waits for what it serves, not blindly: the password manager's
  // requests and the closing of its result blocks arrive while it waits, and
  // their senders wait until it takes them. The reader's end quits it at once.
  mainLoop.Run();
  // The last answers still go out to a browser that reads them.
  FinishStdIO();
}

void InitializeWebBrowserList() {
  TtsTraceSource& trace = GetTraceSource(kHostTraceSourceName);
  trace.Trace(TtsEventType::etInfo, kStartupTraceEventID, u"InitializeWebBrowserList Begin");
  trace.Trace(TtsEventType::etInfo, kStartupTraceEventID, u"InitializeWebBrowserList End");
}

namespace {

std::u16string ExecutableName() {
  const std::u16string path = platform::ExecutablePath();
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The browser hears why the host ends, in a last frame ("HostError") that
// its extension shows to the user with what to run; until then the reason
// went only to the browser's own error output. Written and drained before
// the report, which on Windows may wait for the user to close a box.
void TellTheBrowserWhy(const char* message) noexcept {
  try {
    if (!InitStdIO()) return;
    WriteHostError(Utf8ToWide(message).View(), platform::ExecutablePath());
    FinishStdIO();
  } catch (...) {
    platform::RecordCurrentError(u"telling the browser why the host ends");
  }
}

void ReportUncaught(const char* errorClass, const char* message) {
  TellTheBrowserWhy(message);
  // The runtime's wording for an error that nothing caught. The texts are
  // UTF-8: a path in a message keeps its letters.
  std::u16string text = u"Exception " + std::u16string(Utf8ToWide(errorClass).View()) +
                        u" in module " + ExecutableName() + u".\r\n" +
                        std::u16string(Utf8ToWide(message).View());
  platform::ReportFatalError(u"Application Error", text);
}

template <typename T>
T Made(platform::ErrorOr<T> made, std::u16string_view doing) {
  if (made.IsError()) RaiseOSError(made.Error(), doing);
  return made.ReleaseValue();
}

// The process-wide objects, created in start-up order and released in reverse.
class ProcessObjects {
 public:
  explicit ProcessObjects(TActionHandlerFactory createHandler) {
    FLog.emplace();
    InitializeSecurity();
    FSecurity = true;
    StdOutLock();
    // The registries exist before anything can arrive to be decoded; then
    // the main thread's loop and the link to the password manager with the
    // host's transport identifier.
    PropertyClasses();
    MessageClasses();
    FLoop = Made(platform::EventLoop::Create(), u"making the main loop");
    FLink = Made(platform::PeerLink::Open(*FLoop, kHostTransportSystemID),
                 u"opening the link to the password manager");
    InitializeWebBrowserList();
    RegisterTransportMessages();
    // The link's two blocks, the autofill block first.
    FBlocks = std::make_unique<THandlerBlocks>(FLink->Objects());
    // The listener's window belongs to this (the main) thread.
    FListener = std::make_unique<TtsProcessListener>(*FLink, kHostTransportSystemID);
    FDispatcher = std::make_unique<TMainApplicationDispatcher>(*FLink, FBlocks->Caption());
    if (createHandler != nullptr)
      FHandler = createHandler({*FListener, *FDispatcher, *FLoop, *FBlocks});
    // The dispatcher gets the handler; the handler gets the dispatcher as its
    // link to the browser with the browser's "Initialize".
    if (FHandler) FHost = std::make_unique<TNativeMsgHost>(*FHandler);
  }
  ~ProcessObjects() {
    FHost.reset();
    // The handler clears its listener slot and subscription while the blocks
    // and the listener still exist.
    FHandler.reset();
    FDispatcher.reset();
    FListener.reset();
    FBlocks.reset();
    FLink.reset();
    FLoop.reset();
    if (FSecurity) FinalizeSecurity();
  }
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

  TCustomActionHandler* Handler() const noexcept { return FHandler.get(); }
  TNativeMsgHost* Host() const noexcept { return FHost.get(); }
  platform::EventLoop& Loop() const noexcept { return *FLoop; }

 private:
  // First made and last gone, so that it records the whole run.
  std::optional<THostLog> FLog;
  bool FSecurity = false;
  std::unique_ptr<platform::EventLoop> FLoop;
  std::unique_ptr<platform::PeerLink> FLink;
  // The link's blocks, read by the dispatcher and the handler made after them.
  std::unique_ptr<THandlerBlocks> FBlocks;
  std::unique_ptr<TtsProcessListener> FListener;
  std::unique_ptr<TMainApplicationDispatcher> FDispatcher;
  std::unique_ptr<TCustomActionHandler> FHandler;
  std::unique_ptr<TNativeMsgHost> FHost;
};

// One line: the system's texts carry line breaks.
WideString OneLine(std::u16string_view text) {
  WideString line;
  for (const char16_t c : text) {
    if (c == u'\n') line.push_back(u' ');
    if (c >= u' ') line.push_back(c);
  }
  return line;
}

// The password manager as a handler would see it, for "status": the blocks
// and windows are looked at as they are, and nothing is made, whoever runs it
// (root with a user's environment included).
WideString PasswordManagerState() {
  try {
    const platform::ErrorOr<TPasswordManagerState> state = InspectPasswordManager();
    if (state.IsError()) {
      WideString text(u"unknown: ");
      text.append(OneLine(platform::DescribeSystemError(state.Error())).View());
      return text;
    }
    switch (state.Value()) {
      case TPasswordManagerState::psUnlocked:
        return WideString(u"running, unlocked");
      case TPasswordManagerState::psLocked:
        return WideString(u"running, locked");
      case TPasswordManagerState::psNotRunning:
        break;
    }
    return WideString(u"not running");
  } catch (const std::exception& error) {
    WideString state(u"unknown: ");
    const WideString what = Utf8ToWide(error.what());
    state.append(OneLine(what.View()).View());
    return state;
  }
}

}  // namespace

int RunHostProcess(TActionHandlerFactory createHandler) {
  platform::OpenMissingStandardHandles();
  int exitCode = 1;
  // "help", "install", "uninstall" and "status" end the process before any
  // runtime object exists: registering needs no private directory or window
  // table, and must work where none can be made (another user's runtime
  // directory under sudo, none at all); "status" only reads what is there.
  if (HandleInstallSwitches(exitCode)) return exitCode;
  if (HandleStatusSwitch(exitCode, [] { return PasswordManagerState(); })) return exitCode;
  // Held by pointer: an optional of it makes GCC see its members as maybe
  // uninitialised in the release build.
  std::unique_ptr<ProcessObjects> objects;
  try {
    objects = std::make_unique<ProcessObjects>(createHandler);
    RunNativeMsgApplication(objects->Host(), objects->Loop());
    exitCode = 0;
  } catch (const EHostError& error) {
    ReportUncaught("EHostError", error.what());
  } catch (const std::exception& error) {
    ReportUncaught("Exception", error.what());
  } catch (...) {
    ReportUncaught("Exception", "Unknown error");
  }
  // An error can leave the main loop while the reader still reads, and it may
  // be inside the dispatcher or the handler at any moment: then nothing of the
  // process may be released, and the process ends as it stands.
  if (!TStdInReadThread::Join()) platform::EndProcessNow(exitCode);
  objects.reset();
  return exitCode;
}

}  // namespace nx

#include "host/uNativeMsgApplication.h"

#include <optional>
#include <thread>

#include "actions/uCaptionButtonExchange.h"
#include "actions/uCustomActionHandler.h"
#include "actions/uWebBrowserAutofillExchange.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "security/uIPSecurity.h"
#include "transport/hWinTransportSystem.h"
#include "host/uHostLog.h"
#include "host/uNativeMsgHost.h"
#include "host/uNativeMsgInstaller.h"
#include "host/uStdIO.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorReport.h"
#include "platform/Messages.h"
#include "platform/Process.h"
#include "trace/hTraceSystem.h"
#include "transport/hCustomTransportSystem.h"
#include "transport/hTransportSystemProperties.h"

namespace nx {

std::atomic<bool> StdInReadFinished{false};

namespace {

// The reader; joined once it has finished, before the objects it uses go.
std::thread readerThread;

}  // namespace

void TStdInReadThread::Create() { readerThread = std::thread(&TStdInReadThread::Execute); }

bool TStdInReadThread::Join() noexcept {
  if (!readerThread.joinable()) return true;
  if (!StdInReadFinished) return false;
  readerThread.join();
  return true;
}

void TStdInReadThread::Execute() noexcept {
  try {
    SecureBytes text;
    while (ReadStdInMessage(text)) {
      if (TNativeMsgHost* host = NativeMsgHost()) host->ProcessReadJSON(std::move(text));
    }
  } catch (...) {
    // An error in the handling of one message ends the conversation.
    platform::RecordCurrentError(u"handling the browser's message (the conversation ends)");
  }
  // The wake-up goes first and the flag last: once the flag is seen, the
  // thread touches nothing of the process any more and can be joined.
  platform::PostWindowMessage(platform::ApplicationWindow(), platform::kNullMessage, 0, 0);
  StdInReadFinished = true;
}

void RunNativeMsgApplication() {
  if (!InitStdIO()) throw EHostError("Could not init StdIO!");
  if (ActionHandler() == nullptr) throw EHostError("ActionHandler is not created!");
  TStdInReadThread::Create();
  if (TNativeMsgHost* host = NativeMsgHost()) host->Initialize();
  // Between passes the thread waits for its window messages, not blindly:
  // the password manager's requests and the closing of its result blocks
  // arrive as messages sent to this thread, and its senders wait until it
  // takes them. The end of input is still seen within one step.
  while (!StdInReadFinished) {
    platform::ProcessPendingMessages();
    platform::WaitForThreadInput(kMainLoopSleepMilliseconds);
  }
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

void ReportUncaught(const char* errorClass, const char* message) {
  // The runtime's wording for an error that nothing caught. The texts are
  // UTF-8: a path in a message keeps its letters.
  std::u16string text = u"Exception " + std::u16string(Utf8ToWide(errorClass).View()) + u" in module " +
                        ExecutableName() + u".\r\n" + std::u16string(Utf8ToWide(message).View());
  platform::ReportFatalError(u"Application Error", text);
}

// The process-wide objects, created in start-up order and released in reverse.
class ProcessObjects {
 public:
  explicit ProcessObjects(void (*installHandler)()) {
    log_.emplace();
    InitializeSecurity();
    security_ = true;
    StdOutLock();
    platform::CreateApplicationWindow();
    SetNativeMsgHost(std::make_unique<TNativeMsgHost>());
    // The registries exist before anything can arrive to be decoded; then
    // the window transport with the host's transport identifier.
    PropertyClasses();
    MessageClasses();
    CreateTransportWindowObjects();
    transport_ = true;
    SetTransportSystemID(kHostTransportSystemID);
    InitializeWebBrowserList();
    OpenAutofillInfoBlock();
    RegisterTransportMessages();
    OpenCaptionButtonInfoBlock();
    // The listener's window belongs to this (the main) thread.
    GlobalProcessWindowListener();
    if (installHandler != nullptr) installHandler();
  }
  ~ProcessObjects() {
    SetNativeMsgHost(nullptr);
    // The handler clears its listener slot and subscription while the blocks
    // and the listener still exist.
    SetActionHandler(nullptr);
    CloseCaptionButtonInfoBlock();
    CloseAutofillInfoBlock();
    if (transport_) FreeTransportWindowObjects();
    if (security_) FinalizeSecurity();
  }
  ProcessObjects(const ProcessObjects&) = delete;
  ProcessObjects& operator=(const ProcessObjects&) = delete;

 private:
  // First made and last gone, so that it records the whole run.
  std::optional<THostLog> log_;
  bool security_ = false;
  bool transport_ = false;
};

// The password manager as the handler sees it, for "status": the runtime
// objects exist only for the question.
WideString PasswordManagerState(void (*installHandler)()) {
  try {
    ProcessObjects objects(installHandler);
    TCustomActionHandler* handler = ActionHandler();
    if (handler == nullptr || !handler->PasswordManagerRunning()) return WideString(u"not running");
    return WideString(handler->PasswordManagerUnlocked() ? u"running, unlocked" : u"running, locked");
  } catch (const std::exception& error) {
    // One line: the system's texts carry line breaks.
    WideString state(u"unknown: ");
    for (const char16_t c : Utf8ToWide(error.what()).View()) {
      if (c == u'\n') state.push_back(u' ');
      if (c >= u' ') state.push_back(c);
    }
    return state;
  }
}

}  // namespace

int RunHostProcess(void (*installHandler)()) {
  platform::OpenMissingStandardHandles();
  int exitCode = 1;
  // "help", "install" and "uninstall" end the process before any runtime
  // object exists: registering needs no private directory or window table,
  // and must work where none can be made (another user's runtime directory
  // under sudo, none at all).
  if (HandleInstallSwitches(exitCode)) return exitCode;
  if (HandleStatusSwitch(exitCode, [installHandler] { return PasswordManagerState(installHandler); })) {
    return exitCode;
  }
  std::optional<ProcessObjects> objects;
  try {
    objects.emplace(installHandler);
    RunNativeMsgApplication();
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

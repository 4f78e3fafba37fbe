#pragma once
// The password manager's action handler: browser events become messages to
// the password manager's main window; the password manager's requests wait in
// the process listener's queue, are offered to the browser by a 50 ms timer,
// and are answered when the browser's reply comes back.
#include <cstdint>
#include <functional>
#include <memory>

#include "actions/uCustomActionHandler.h"
#include "support/hTimer.h"
#include "transport/hCustomTransportSystem.h"

namespace nx {

class TtsCustomListener;
class TnxmWebBrowserDocumentComplete;
class TnxmWindowActivated;
class TnxmElementFocused;
class TnxmHideCaptionButtonBalloon;
class TMainApplicationDispatcher;
struct TCaptionButtonState;
class THandlerBlocks;

// What the process's main routine makes for the password manager's handler:
// the process's listener, where the password manager's requests arrive, the
// dispatcher to its main window, the main thread's loop, which serves the
// link and runs the handler's timer, and the two blocks of the link.
struct TPasswordManagerLink {
  TtsCustomListener& Listener;
  TMainApplicationDispatcher& Dispatcher;
  platform::EventLoop& Loop;
  THandlerBlocks& Blocks;
};

inline constexpr unsigned kQueueTimerInterval = 50;
inline constexpr char16_t kExtensionAtom[] = u"hgkdpmoeabfcjlnihgkdpmoeabfcjlni";
inline constexpr std::size_t kActiveTabUrlLimit = 6144;

// Fills the page-load message the handler sends for a "DocumentComplete"; the
// page is enciphered here, into its secure string.
void FillDocumentCompleteMessage(TnxmWebBrowserDocumentComplete& message,
                                 platform::WindowHandle window,
                                 const TBrowserDocumentComplete& page);

class TNXActionHandler : public TCustomActionHandler {
 public:
  // Listens at the link's listener and dispatches through its dispatcher;
  // the queue timer ticks on the loop; reads and writes the link's blocks.
  // All four outlive the handler.
  explicit TNXActionHandler(const TPasswordManagerLink& link,
                            std::unique_ptr<platform::BrowserWindowSystem> windows = nullptr);
  ~TNXActionHandler() override;

  // The browser's messages, one operation each.
  using TCustomActionHandler::Handle;
  void Handle(const TBrowserInitialize& message) override;
  void Handle(const TBrowserUpdateHost& message) override;
  void Handle(const TBrowserShowCaptionButtonMenu& message) override;
  void Handle(const TBrowserTabSelected& message) override;
  void Handle(const TBrowserHideShowedCaptionButtonBalloon& message) override;
  std::optional<TAutofillDocumentData> Handle(const TBrowserDocumentComplete& page) override;
  void Handle(const TBrowserAutofillCallback& message) override;
  void Handle(const TBrowserBeforeSubmit& message) override;
  void Handle(const TBrowserSetUrl& message) override;
  void Handle(const TBrowserElementFocused& message) override;
  // The browser's answers to forwarded requests.
  void Handle(const TBrowserMessageProcessFailed& message) override;
  void Handle(const TBrowserGetDOMXml& message) override;
  void Handle(const TBrowserExecuteUrl& message) override;
  void Handle(const TBrowserIsActiveDocumentComplete& message) override;
  void Handle(const TBrowserGetActiveElementScreenRect& message) override;

  // The request a token names, while it is still handed out; for tests.
  bool IsTokenLive(TMessageID messageID);

 protected:
  bool IsPasswordManagerRunning() override;
  bool IsPasswordManagerUnlocked() override;

  // Starts the password manager with these parameters, without waiting; a
  // failure is reported on standard error.
  virtual void StartPasswordManager(const WideString& parameters);

 private:
  // IsPasswordManagerUnlocked, keeping the caption-button block's fields it
  // read so that the event's dispatch need not read the block again.
  bool UnlockedPasswordManager(TCaptionButtonState& state);
  void HideCaptionButtonBalloon(TWindow window);
  // Records the active tab's URL in the autofill block.
  void SetActiveTabUrl(const WideString& url);
  void StartListening(TWindow window);
  void StopListening() noexcept;
  void RegisterGlobalListenerPID(TWindow window);
  void UnregisterGlobalListenerPID() noexcept;
  void QueueTimerTimer(ThTimer& timer);
  void WebBrowserManualAutofillReceived(TtsCustomMessage& message);
  void QueueItemDeleted(TtsCustomMessage& message, bool& handled);

  // Request tokens are the tickets of the listener's queue items: 32-bit,
  // never 0, not reused while a request holds one, and gone with the request
  // (answered or expired), so that nothing is kept for a request the browser
  // never answers. An answer finds its request only through its token, only
  // while it is handed out, and only when the request's class is the one the
  // answer is for (`expected` nullptr: any class).
  void AnswerRequest(TMessageID messageID, const TtsCustomMessageClass* expected,
                     const std::function<void(TtsCustomMessage&)>& setReply);

  TtsCustomListener& FListener;
  TMainApplicationDispatcher& FDispatcher;
  THandlerBlocks& FBlocks;
  std::unique_ptr<ThTimer> FQueueTimer;
  // The messages of the browser's frequent events, made once: the thread
  // that handles the browser's messages fills and posts them again and again.
  TtsReusedMessage<TnxmWindowActivated> FWindowActivated;
  TtsReusedMessage<TnxmElementFocused> FElementFocused;
  TtsReusedMessage<TnxmHideCaptionButtonBalloon> FHideCaptionButtonBalloon;
};

// The product's handler over the process's link to the password manager.
std::unique_ptr<TCustomActionHandler> CreateNXActionHandler(const TPasswordManagerLink& link);

// How the password manager stands, as a handler would judge it (its window in
// the autofill block is a live listener; its caption-button block says whether
// it is locked), judged from the blocks and windows as they are: nothing is
// made (no window, no block; on POSIX no private directory),
// so that a look at it changes nothing whoever takes it. An error names what
// could not be used.
enum class TPasswordManagerState { psNotRunning, psLocked, psUnlocked };
platform::ErrorOr<TPasswordManagerState> InspectPasswordManager();

}  // namespace nx

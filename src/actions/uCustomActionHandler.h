#pragma once
// The bridge between the browser protocol and a password-manager back end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "actions/BrowserMessages.h"
#include "actions/BrowserWindows.h"
#include "base/Types.h"
#include "base/WideString.h"
#include "platform/Messages.h"

namespace nx {

// The one way the action handler reaches the browser: the password
// manager's requests and reports, each written to the browser as a message.
// The browser protocol implements it and hands itself to the handler with the
// browser's "Initialize".
class TBrowserLink {
 public:
  virtual ~TBrowserLink() = default;
  // A manual autofill: "AutofillDocument" with IdentityAutofilling and the ten values.
  virtual void ManualAutofillDocument(bool identityAutofilling,
                                      const TAutofillDocumentData& autofill) = 0;
  virtual void GetDOMXml(TMessageID messageID) = 0;
  virtual void ExecuteUrl(TMessageID messageID, const WideString& url, bool inActiveTab) = 0;
  virtual void IsActiveDocumentComplete(TMessageID messageID) = 0;
  virtual void GetActiveElementScreenRect(TMessageID messageID) = 0;
  virtual void SetActiveElementSelectedText(TMessageID messageID,
                                            const WideString& selectedText) = 0;
  virtual void SetPasswordManagerUnlocked(bool isPasswordManagerUnlocked) = 0;
};

// One operation of a handler: a browser message, decoded (its window found,
// its page rectangle on the screen), and what it answers (TAnswerOf). By
// default nothing is done and nothing answered, so that a handler overrides
// only the messages it serves.
template <typename Message>
class TBrowserMessageOperation {
 public:
  virtual ~TBrowserMessageOperation() = default;
  virtual TAnswerOf<Message> Handle(const Message& /*message*/) { return TAnswerOf<Message>(); }
};

template <typename Messages>
class TBrowserMessageOperations;
template <typename... Messages>
class TBrowserMessageOperations<TMessageList<Messages...>>
    : public TBrowserMessageOperation<Messages>... {
 public:
  using TBrowserMessageOperation<Messages>::Handle...;
};

// The base of every action handler: an operation `Handle` per browser
// message (TBrowserMessages), the browser window search that decoding uses,
// and the link to the browser.
class TCustomActionHandler : public TBrowserMessageOperations<TBrowserMessages> {
 public:
  TCustomActionHandler();
  // Searches `windows` instead of the system's own windows.
  explicit TCustomActionHandler(std::unique_ptr<platform::BrowserWindowSystem> windows);
  ~TCustomActionHandler() override;
  TCustomActionHandler(const TCustomActionHandler&) = delete;
  TCustomActionHandler& operator=(const TCustomActionHandler&) = delete;

  // The decoding step that needs the handler's windows: a message with a
  // window description gets the browser window it names (BrowserWnd), and its
  // page rectangle (kPageRect), when it has one, is moved to the screen.
  template <typename Message>
  void Resolve(Message& message);

  // From the browser's "Initialize" on, the password manager's requests reach
  // the browser through `browser`, until DetachBrowser (or the next
  // AttachBrowser). The host attaches itself before it hands "Initialize" to
  // Handle, so that the handler's first timer tick already finds the link.
  void AttachBrowser(TBrowserLink& browser) noexcept;
  void DetachBrowser() noexcept;

  // The URL test: contains "://", or, trimmed and lower-cased, starts with "www.".
  static bool IsUrl(std::u16string_view text);

  // The password manager's state as a person asking about the host sees it.
  bool PasswordManagerRunning() { return IsPasswordManagerRunning(); }
  bool PasswordManagerUnlocked() { return IsPasswordManagerUnlocked(); }

 protected:
  using TWindow = platform::WindowHandle;

  virtual bool IsPasswordManagerRunning() = 0;
  virtual bool IsPasswordManagerUnlocked() = 0;

  // Reports the unlocked state to the browser when it changed.
  void CheckPasswordManagerUnlocked();

  void DoManualAutofillDocument(bool identityAutofilling, const TAutofillDocumentData& autofill);
  void DoGetDOMXml(TMessageID messageID);
  void DoExecuteUrl(TMessageID messageID, const WideString& url, bool inActiveTab);
  void DoIsActiveDocumentComplete(TMessageID messageID);
  void DoGetActiveElementScreenRect(TMessageID messageID);
  void DoSetActiveElementSelectedText(TMessageID messageID, const WideString& selectedText);

  // The native browser window that a window description names (0: none):
  // the foreground window, the windows of the browser's thread once known,
  // then all top-level windows; an exact match of rectangle and title wins,
  // then the last window with the rectangle, then the last browser frame.
  TWindow FindBrowserWindow(const WideString& windowTabTitle, const TRect& rcWindow);
  TWindow FindBrowserWindow(const TWindowDescription& window);
  bool IsExistingWindow(TWindow window);
  // Moves a non-empty page rectangle by the page area's screen origin.
  void BrowserToScreenRect(TWindow window, TRect& rect);

  platform::BrowserWindowSystem& Windows() noexcept { return *FWindows; }

  std::uint32_t FBrowserPID = 0;
  std::uint32_t FBrowserThreadID = 0;
  T3Boolean FOldIsUnlocked = T3Boolean::tbUnknown;

 private:
  std::unique_ptr<platform::BrowserWindowSystem> FWindows;
  // Set by the reader thread's Initialize, read by the main thread's requests.
  std::atomic<TBrowserLink*> FBrowser{nullptr};
};

template <typename Message>
void TCustomActionHandler::Resolve(Message& message) {
  if constexpr (requires { message.Window.BrowserWnd; }) {
    message.Window.BrowserWnd = FindBrowserWindow(message.Window);
    if constexpr (requires { Message::kPageRect; })
      BrowserToScreenRect(message.Window.BrowserWnd, message.*Message::kPageRect);
  } else {
    static_assert(
        !requires { Message::kPageRect; },
        "a page rectangle is moved by the window its message describes");
  }
}

}  // namespace nx

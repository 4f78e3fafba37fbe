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

class TCustomActionHandler {
 public:
  TCustomActionHandler();
  // Searches `windows` instead of the system's own windows.
  explicit TCustomActionHandler(std::unique_ptr<TBrowserWindowSystem> windows);
  virtual ~TCustomActionHandler();
  TCustomActionHandler(const TCustomActionHandler&) = delete;
  TCustomActionHandler& operator=(const TCustomActionHandler&) = delete;

  // Each operation takes the browser's message whole. Initialize also takes
  // the link to the browser: from then on the password manager's requests
  // reach the browser through it, until DetachBrowser (or the next Initialize).
  void Initialize(const TBrowserInitialize& message, TBrowserLink& browser);
  void DetachBrowser() noexcept;
  void ManualCheckUpdates();
  void ShowCaptionButtonMenu(const TBrowserShowCaptionButtonMenu& message);
  void TabSelected(const TBrowserTabSelected& message);
  void HideCaptionButtonBalloon(const TBrowserHideShowedCaptionButtonBalloon& message);
  // The answer to the page when the password manager has one: the values of
  // "AutofillDocument".
  std::optional<TAutofillDocumentData> DocumentComplete(TBrowserDocumentComplete page);
  void AutofillCallback(const TBrowserAutofillCallback& message);
  void BeforeSubmit(const TBrowserBeforeSubmit& message);
  void SetUrl(const TBrowserSetUrl& message);
  void ElementFocused(TBrowserElementFocused message);
  void ReturnActiveElementScreenRect(TBrowserGetActiveElementScreenRect message);

  // The browser's answers to forwarded requests, resolved by the back end.
  virtual void MessageProcessFailed(const TBrowserMessageProcessFailed& message) = 0;
  virtual void ReturnDOMXml(const TBrowserGetDOMXml& message) = 0;
  virtual void ReturnExecuteUrl(const TBrowserExecuteUrl& message) = 0;
  virtual void ReturnIsActiveDocumentComplete(const TBrowserIsActiveDocumentComplete& message) = 0;

  // The URL test: contains "://", or, trimmed and lower-cased, starts with "www.".
  static bool IsUrl(std::u16string_view text);

  // The password manager's state as a person asking about the host sees it.
  bool PasswordManagerRunning() { return IsPasswordManagerRunning(); }
  bool PasswordManagerUnlocked() { return IsPasswordManagerUnlocked(); }

 protected:
  using TWindow = platform::WindowHandle;

  virtual bool IsPasswordManagerRunning() = 0;
  virtual bool IsPasswordManagerUnlocked() = 0;
  virtual void InternalInitialize(TWindow window) = 0;
  virtual void InternalManualCheckUpdates() = 0;
  virtual void InternalShowCaptionButtonMenu(TWindow window) = 0;
  virtual void InternalTabSelected(TWindow window, const WideString& url) = 0;
  virtual void InternalHideCaptionButtonBalloon(TWindow window) = 0;
  // The page with PasswordControlRect on the screen.
  virtual std::optional<TAutofillDocumentData> InternalDocumentComplete(
      TWindow window, const TBrowserDocumentComplete& page) = 0;
  virtual void InternalAutofillCallback(TWindow window,
                                        const TBrowserAutofillCallback& message) = 0;
  virtual void InternalBeforeSubmit(TWindow window, const TBrowserBeforeSubmit& message) = 0;
  virtual void InternalSetUrl(const WideString& url) = 0;
  // The message with ControlRect on the screen.
  virtual void InternalElementFocused(TWindow window, const TBrowserElementFocused& message) = 0;
  virtual void InternalReturnActiveElementScreenRect(TMessageID messageID,
                                                     const TRect& elementRect) = 0;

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

  TBrowserWindowSystem& Windows() noexcept { return *FWindows; }

  std::uint32_t FBrowserPID = 0;
  std::uint32_t FBrowserThreadID = 0;
  T3Boolean FOldIsUnlocked = T3Boolean::tbUnknown;

 private:
  std::unique_ptr<TBrowserWindowSystem> FWindows;
  // Set by the reader thread's Initialize, read by the main thread's requests.
  std::atomic<TBrowserLink*> FBrowser{nullptr};
};

}  // namespace nx

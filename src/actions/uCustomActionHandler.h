#pragma once
// The bridge between the browser protocol and a password-manager back end.
#include <cstdint>
#include <memory>

#include "actions/BrowserWindows.h"
#include "platform/Messages.h"
#include "base/Event.h"
#include "base/Types.h"
#include "base/WideString.h"

namespace nx {

using TMessageID = std::uint32_t;

// The ten values a page-load answer carries back to the browser.
struct TAutofillDocumentData {
  std::int32_t IdentityFormIndex = 0;
  std::uint32_t AutofillReason = 0;
  WideString AccountID;
  WideString LoginID;
  WideString RealLogin;
  WideString Password;
  WideString AdditionalFieldsXml;
  bool UrlIsAccountLink = false;
  bool AllowSetFocus = false;
  bool AutoSubmit = false;
};

// Events through which the back end's requests reach the browser protocol.
// The manual autofill carries IdentityAutofilling and then the ten values.
using TManualAutofillDocumentEvent = Event<bool, const TAutofillDocumentData&>;
using TGetDOMXmlEvent = Event<TMessageID>;
using TExecuteUrlEvent = Event<TMessageID, const WideString&, bool>;
using TIsActiveDocumentCompleteEvent = Event<TMessageID>;
using TGetActiveElementScreenRectEvent = Event<TMessageID>;
using TSetActiveElementSelectedTextEvent = Event<TMessageID, const WideString&>;
using TSetPasswordManagerUnlockedEvent = Event<bool>;

class TCustomActionHandler {
 public:
  TCustomActionHandler();
  // Searches `windows` instead of the system's own windows.
  explicit TCustomActionHandler(std::unique_ptr<TBrowserWindowSystem> windows);
  virtual ~TCustomActionHandler();
  TCustomActionHandler(const TCustomActionHandler&) = delete;
  TCustomActionHandler& operator=(const TCustomActionHandler&) = delete;

  void Initialize(const WideString& WindowTabTitle, const TRect& rcWindow);
  void ManualCheckUpdates();
  void ShowCaptionButtonMenu(const WideString& WindowTabTitle, const TRect& rcWindow);
  void TabSelected(const WideString& WindowTabTitle, const TRect& rcWindow, const WideString& Url);
  void HideCaptionButtonBalloon(const WideString& WindowTabTitle, const TRect& rcWindow);
  bool DocumentComplete(const WideString& WindowTabTitle, const TRect& rcWindow,
                        const WideString& Url, const WideString& LocationName,
                        const WideString& DOMXml, bool IsActiveTab, bool PasswordControlExists,
                        const TRect& PasswordControlRect,
                        const WideString& PasswordControlFormAction,
                        std::uint32_t PasswordControlFormMethod, TAutofillDocumentData& Autofill);
  void AutofillCallback(const WideString& WindowTabTitle, const TRect& rcWindow,
                        bool LoginAutofilled, bool PasswordAutofilled, bool IdentityAutofilling,
                        const WideString& AccountID, const WideString& LoginID);
  void BeforeSubmit(const WideString& WindowTabTitle, const TRect& rcWindow,
                    const WideString& Url, const WideString& LocationName,
                    const WideString& Login, const WideString& Password,
                    const WideString& DOMXml, const WideString& PasswordControlFormAction,
                    std::uint32_t PasswordControlFormMethod);
  void SetUrl(const WideString& Url);
  void ElementFocused(const WideString& WindowTabTitle, const TRect& rcWindow,
                      const TRect& ControlRect, const WideString& Url, const WideString& DOMXml);
  void ReturnActiveElementScreenRect(const WideString& WindowTabTitle, const TRect& rcWindow,
                                     TMessageID MessageID, const TRect& ElementRect);

  // The browser's answers to forwarded requests, resolved by the back end.
  virtual void MessageProcessFailed(TMessageID MessageID) = 0;
  virtual void ReturnDOMXml(TMessageID MessageID, const WideString& DOMXml) = 0;
  virtual void ReturnExecuteUrl(TMessageID MessageID, bool Result) = 0;
  virtual void ReturnIsActiveDocumentComplete(TMessageID MessageID, bool Result) = 0;

  TManualAutofillDocumentEvent OnManualAutofillDocument;
  TGetDOMXmlEvent OnGetDOMXml;
  TExecuteUrlEvent OnExecuteUrl;
  TIsActiveDocumentCompleteEvent OnIsActiveDocumentComplete;
  TGetActiveElementScreenRectEvent OnGetActiveElementScreenRect;
  TSetActiveElementSelectedTextEvent OnSetActiveElementSelectedText;
  TSetPasswordManagerUnlockedEvent OnSetPasswordManagerUnlocked;

  // The URL test: contains "://", or, trimmed and lower-cased, starts with "www.".
  static bool IsUrl(std::u16string_view text);

  // The password manager's state as a person asking about the host sees it.
  bool PasswordManagerRunning() { return IsPasswordManagerRunning(); }
  bool PasswordManagerUnlocked() { return IsPasswordManagerUnlocked(); }

 protected:
  using TWindow = platform::WindowHandle;

  virtual bool IsPasswordManagerRunning() = 0;
  virtual bool IsPasswordManagerUnlocked() = 0;
  virtual void InternalInitialize(TWindow Window) = 0;
  virtual void InternalManualCheckUpdates() = 0;
  virtual void InternalShowCaptionButtonMenu(TWindow Window) = 0;
  virtual void InternalTabSelected(TWindow Window, const WideString& Url) = 0;
  virtual void InternalHideCaptionButtonBalloon(TWindow Window) = 0;
  virtual bool InternalDocumentComplete(TWindow Window, const WideString& Url,
                                        const WideString& LocationName, const WideString& DOMXml,
                                        bool IsActiveTab, bool PasswordControlExists,
                                        const TRect& PasswordControlRect,
                                        const WideString& PasswordControlFormAction,
                                        std::uint32_t PasswordControlFormMethod,
                                        TAutofillDocumentData& Autofill) = 0;
  virtual void InternalAutofillCallback(TWindow Window, bool LoginAutofilled,
                                        bool PasswordAutofilled, bool IdentityAutofilling,
                                        const WideString& AccountID,
                                        const WideString& LoginID) = 0;
  virtual void InternalBeforeSubmit(TWindow Window, const WideString& Url,
                                    const WideString& LocationName, const WideString& Login,
                                    const WideString& Password, const WideString& DOMXml,
                                    const WideString& PasswordControlFormAction,
                                    std::uint32_t PasswordControlFormMethod) = 0;
  virtual void InternalSetUrl(const WideString& Url) = 0;
  virtual void InternalElementFocused(TWindow Window, const TRect& ControlRect,
                                      const WideString& Url, const WideString& DOMXml) = 0;
  virtual void InternalReturnActiveElementScreenRect(TMessageID MessageID,
                                                     const TRect& ElementRect) = 0;

  // Reports the unlocked state to the browser protocol when it changed.
  void CheckPasswordManagerUnlocked();

  void DoManualAutofillDocument(bool IdentityAutofilling, const TAutofillDocumentData& Autofill);
  void DoGetDOMXml(TMessageID MessageID);
  void DoExecuteUrl(TMessageID MessageID, const WideString& Url, bool InActiveTab);
  void DoIsActiveDocumentComplete(TMessageID MessageID);
  void DoGetActiveElementScreenRect(TMessageID MessageID);
  void DoSetActiveElementSelectedText(TMessageID MessageID, const WideString& SelectedText);

  // The native browser window that a window description names (0: none):
  // the foreground window, the windows of the browser's thread once known,
  // then all top-level windows; an exact match of rectangle and title wins,
  // then the last window with the rectangle, then the last browser frame.
  TWindow FindBrowserWindow(const WideString& WindowTabTitle, const TRect& rcWindow);
  bool IsExistingWindow(TWindow Window);
  // Moves a non-empty page rectangle by the page area's screen origin.
  void BrowserToScreenRect(TWindow Window, TRect& Rect);

  TBrowserWindowSystem& Windows() noexcept { return *FWindows; }

  std::uint32_t FBrowserPID = 0;
  std::uint32_t FBrowserThreadID = 0;
  T3Boolean FOldIsUnlocked = T3Boolean::tbUnknown;

 private:
  std::unique_ptr<TBrowserWindowSystem> FWindows;
};

// The process's single action handler; empty until one is installed.
TCustomActionHandler* ActionHandler() noexcept;
// Frees the handler held before, if any, and stores the new one.
void SetActionHandler(std::unique_ptr<TCustomActionHandler> handler);

}  // namespace nx

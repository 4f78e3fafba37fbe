#include "actions/uCustomActionHandler.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "support/uCmdLine.h"

namespace nx {
namespace {

std::atomic<TCustomActionHandler*> currentHandler{nullptr};

// Page rectangles come from the browser: an offset that would leave the
// coordinate range stops at its edge instead of overflowing.
std::int32_t Offset(std::int32_t value, std::int32_t by) noexcept {
  const std::int64_t moved = std::int64_t{value} + by;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      moved, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}


}  // namespace

TCustomActionHandler* ActionHandler() noexcept { return currentHandler.load(); }

void SetActionHandler(std::unique_ptr<TCustomActionHandler> handler) {
  std::unique_ptr<TCustomActionHandler> previous(currentHandler.exchange(handler.release()));
}

TCustomActionHandler::TCustomActionHandler()
    : TCustomActionHandler(CreatePlatformBrowserWindowSystem()) {}

TCustomActionHandler::TCustomActionHandler(std::unique_ptr<TBrowserWindowSystem> windows)
    : FWindows(std::move(windows)) {}

TCustomActionHandler::~TCustomActionHandler() = default;

bool TCustomActionHandler::IsUrl(std::u16string_view text) { return IsUrlText(text); }

void TCustomActionHandler::Initialize(const WideString& WindowTabTitle, const TRect& rcWindow) {
  InternalInitialize(FindBrowserWindow(WindowTabTitle, rcWindow));
}

void TCustomActionHandler::ManualCheckUpdates() { InternalManualCheckUpdates(); }

void TCustomActionHandler::ShowCaptionButtonMenu(const WideString& WindowTabTitle,
                                                 const TRect& rcWindow) {
  InternalShowCaptionButtonMenu(FindBrowserWindow(WindowTabTitle, rcWindow));
}

void TCustomActionHandler::TabSelected(const WideString& WindowTabTitle, const TRect& rcWindow,
                                       const WideString& Url) {
  const TWindow window = FindBrowserWindow(WindowTabTitle, rcWindow);
  if (!IsExistingWindow(window)) return;
  InternalHideCaptionButtonBalloon(window);
  if (!IsUrl(Url)) return;
  SetUrl(Url);
  InternalTabSelected(window, Url);
}

void TCustomActionHandler::HideCaptionButtonBalloon(const WideString& WindowTabTitle,
                                                    const TRect& rcWindow) {
  const TWindow window = FindBrowserWindow(WindowTabTitle, rcWindow);
  if (IsExistingWindow(window)) InternalHideCaptionButtonBalloon(window);
}

bool TCustomActionHandler::DocumentComplete(
    const WideString& WindowTabTitle, const TRect& rcWindow, const WideString& Url,
    const WideString& LocationName, const WideString& DOMXml, bool IsActiveTab,
    bool PasswordControlExists, const TRect& PasswordControlRect,
    const WideString& PasswordControlFormAction, std::uint32_t PasswordControlFormMethod,
    TAutofillDocumentData& Autofill) {
  Autofill.AccountID.Wipe();
  Autofill.LoginID.Wipe();
  Autofill.RealLogin.Wipe();
  Autofill.Password.Wipe();
  Autofill.AdditionalFieldsXml.Wipe();
  TRect screenRect = PasswordControlRect;
  const TWindow window = FindBrowserWindow(WindowTabTitle, rcWindow);
  BrowserToScreenRect(window, screenRect);
  return InternalDocumentComplete(window, Url, LocationName, DOMXml, IsActiveTab,
                                  PasswordControlExists, screenRect, PasswordControlFormAction,
                                  PasswordControlFormMethod, Autofill);
}

void TCustomActionHandler::AutofillCallback(const WideString& WindowTabTitle,
                                            const TRect& rcWindow, bool LoginAutofilled,
                                            bool PasswordAutofilled, bool IdentityAutofilling,
                                            const WideString& AccountID,
                                            const WideString& LoginID) {
  InternalAutofillCallback(FindBrowserWindow(WindowTabTitle, rcWindow), LoginAutofilled,
                           PasswordAutofilled, IdentityAutofilling, AccountID, LoginID);
}

void TCustomActionHandler::BeforeSubmit(const WideString& WindowTabTitle, const TRect& rcWindow,
                                        const WideString& Url, const WideString& LocationName,
                                        const WideString& Login, const WideString& Password,
                                        const WideString& DOMXml,
                                        const WideString& PasswordControlFormAction,
                                        std::uint32_t PasswordControlFormMethod) {
  InternalBeforeSubmit(FindBrowserWindow(WindowTabTitle, rcWindow), Url, LocationName, Login,
                       Password, DOMXml, PasswordControlFormAction, PasswordControlFormMethod);
}

void TCustomActionHandler::SetUrl(const WideString& Url) { InternalSetUrl(Url); }

void TCustomActionHandler::ElementFocused(const WideString& WindowTabTitle, const TRect& rcWindow,
                                          const TRect& ControlRect, const WideString& Url,
                                          const WideString& DOMXml) {
  TRect screenRect = ControlRect;
  const TWindow window = FindBrowserWindow(WindowTabTitle, rcWindow);
  BrowserToScreenRect(window, screenRect);
  InternalElementFocused(window, screenRect, Url, DOMXml);
}

void TCustomActionHandler::ReturnActiveElementScreenRect(const WideString& WindowTabTitle,
                                                         const TRect& rcWindow,
                                                         TMessageID MessageID,
                                                         const TRect& ElementRect) {
  TRect screenRect = ElementRect;
  const TWindow window = FindBrowserWindow(WindowTabTitle, rcWindow);
  BrowserToScreenRect(window, screenRect);
  InternalReturnActiveElementScreenRect(MessageID, screenRect);
}

void TCustomActionHandler::CheckPasswordManagerUnlocked() {
  const bool unlocked = IsPasswordManagerUnlocked();
  const T3Boolean state = To3Boolean(unlocked);
  if (state == FOldIsUnlocked) return;
  FOldIsUnlocked = state;
  OnSetPasswordManagerUnlocked(unlocked);
}

void TCustomActionHandler::DoManualAutofillDocument(bool IdentityAutofilling,
                                                    const TAutofillDocumentData& Autofill) {
  OnManualAutofillDocument(IdentityAutofilling, Autofill);
}

void TCustomActionHandler::DoGetDOMXml(TMessageID MessageID) { OnGetDOMXml(MessageID); }

void TCustomActionHandler::DoExecuteUrl(TMessageID MessageID, const WideString& Url,
                                        bool InActiveTab) {
  OnExecuteUrl(MessageID, Url, InActiveTab);
}

void TCustomActionHandler::DoIsActiveDocumentComplete(TMessageID MessageID) {
  OnIsActiveDocumentComplete(MessageID);
}

void TCustomActionHandler::DoGetActiveElementScreenRect(TMessageID MessageID) {
  OnGetActiveElementScreenRect(MessageID);
}

void TCustomActionHandler::DoSetActiveElementSelectedText(TMessageID MessageID,
                                                          const WideString& SelectedText) {
  OnSetActiveElementSelectedText(MessageID, SelectedText);
}

TCustomActionHandler::TWindow TCustomActionHandler::FindBrowserWindow(
    const WideString& WindowTabTitle, const TRect& rcWindow) {
  TWindow found = 0;
  TFindWebBrowserWindowInfo info;
  info.WindowTabTitle = WindowTabTitle;
  info.rcWindow = rcWindow;
  info.lpWnd = &found;
  const auto test = [&](TWindow window) { return FindBrowserWindowEnumProc(*FWindows, window, info); };
  const TWindow foreground = FWindows->ForegroundWindow();
  if (foreground != 0) test(foreground);
  if (found == 0 && FBrowserThreadID != 0) FWindows->EnumerateThreadWindows(FBrowserThreadID, test);
  if (found == 0 && info.PossibleWnd == 0) FWindows->EnumerateTopLevelWindows(test);
  if (found == 0) found = info.PossibleWnd;
  if (found == 0) found = info.PossibleOtherRectWnd;
  // Where the browser's windows cannot be found (Linux), the first one
  // described gets a stand-in; later descriptions find it like a real one. A
  // window whose tab has no title yet (a page still loading when the
  // extension starts) is a window all the same.
  if (found == 0) found = FWindows->CreateBrowserStandIn(WindowTabTitle, rcWindow);
  if (found != 0 && FBrowserPID == 0 && FBrowserThreadID == 0) {
    std::uint32_t process = 0;
    const platform::ThreadId thread = FWindows->WindowThreadProcess(found, process);
    FBrowserThreadID = thread;
    FBrowserPID = thread == 0 ? 0 : process;
  }
  return found;
}

bool TCustomActionHandler::IsExistingWindow(TWindow Window) {
  return Window != 0 && FWindows->IsWindow(Window);
}

void TCustomActionHandler::BrowserToScreenRect(TWindow Window, TRect& Rect) {
  if (Rect.IsEmpty()) return;
  TRect origin;
  if (!GetBrowserContentOrigin(*FWindows, Window, origin)) return;
  Rect.Left = Offset(Rect.Left, origin.Left);
  Rect.Right = Offset(Rect.Right, origin.Left);
  Rect.Top = Offset(Rect.Top, origin.Top);
  Rect.Bottom = Offset(Rect.Bottom, origin.Top);
}

}  // namespace nx

#include "actions/uCustomActionHandler.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "support/uCmdLine.h"

namespace nx {
namespace {

// Page rectangles come from the browser: an offset that would leave the
// coordinate range stops at its edge instead of overflowing.
std::int32_t Offset(std::int32_t value, std::int32_t by) noexcept {
  const std::int64_t moved = std::int64_t{value} + by;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      moved, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TCustomActionHandler::TCustomActionHandler()
    : TCustomActionHandler(CreatePlatformBrowserWindowSystem()) {}

TCustomActionHandler::TCustomActionHandler(std::unique_ptr<TBrowserWindowSystem> windows)
    : FWindows(std::move(windows)) {}

TCustomActionHandler::~TCustomActionHandler() = default;

bool TCustomActionHandler::IsUrl(std::u16string_view text) { return IsUrlText(text); }

void TCustomActionHandler::Initialize(const TBrowserInitialize& Message, TBrowserLink& Browser) {
  // The link is set before the handler starts, so that its first timer tick
  // already finds it: no request and no unlocked-state report can fall
  // between the two.
  FBrowser = &Browser;
  InternalInitialize(FindBrowserWindow(Message.Window));
}

void TCustomActionHandler::DetachBrowser() noexcept { FBrowser = nullptr; }

void TCustomActionHandler::ManualCheckUpdates() { InternalManualCheckUpdates(); }

void TCustomActionHandler::ShowCaptionButtonMenu(const TBrowserShowCaptionButtonMenu& Message) {
  InternalShowCaptionButtonMenu(FindBrowserWindow(Message.Window));
}

void TCustomActionHandler::TabSelected(const TBrowserTabSelected& Message) {
  const TWindow window = FindBrowserWindow(Message.Window);
  if (!IsExistingWindow(window)) return;
  InternalHideCaptionButtonBalloon(window);
  if (!IsUrl(Message.Url)) return;
  InternalSetUrl(Message.Url);
  InternalTabSelected(window, Message.Url);
}

void TCustomActionHandler::HideCaptionButtonBalloon(
    const TBrowserHideShowedCaptionButtonBalloon& Message) {
  const TWindow window = FindBrowserWindow(Message.Window);
  if (IsExistingWindow(window)) InternalHideCaptionButtonBalloon(window);
}

std::optional<TAutofillDocumentData> TCustomActionHandler::DocumentComplete(
    TBrowserDocumentComplete Page) {
  const TWindow window = FindBrowserWindow(Page.Window);
  BrowserToScreenRect(window, Page.PasswordControlRect);
  return InternalDocumentComplete(window, Page);
}

void TCustomActionHandler::AutofillCallback(const TBrowserAutofillCallback& Message) {
  InternalAutofillCallback(FindBrowserWindow(Message.Window), Message);
}

void TCustomActionHandler::BeforeSubmit(const TBrowserBeforeSubmit& Message) {
  InternalBeforeSubmit(FindBrowserWindow(Message.Window), Message);
}

void TCustomActionHandler::SetUrl(const TBrowserSetUrl& Message) { InternalSetUrl(Message.Url); }

void TCustomActionHandler::ElementFocused(TBrowserElementFocused Message) {
  const TWindow window = FindBrowserWindow(Message.Window);
  BrowserToScreenRect(window, Message.ControlRect);
  InternalElementFocused(window, Message);
}

void TCustomActionHandler::ReturnActiveElementScreenRect(
    TBrowserGetActiveElementScreenRect Message) {
  const TWindow window = FindBrowserWindow(Message.Window);
  BrowserToScreenRect(window, Message.ElementRect);
  InternalReturnActiveElementScreenRect(Message.MessageID, Message.ElementRect);
}

void TCustomActionHandler::CheckPasswordManagerUnlocked() {
  const bool unlocked = IsPasswordManagerUnlocked();
  const T3Boolean state = To3Boolean(unlocked);
  if (state == FOldIsUnlocked) return;
  FOldIsUnlocked = state;
  if (TBrowserLink* browser = FBrowser.load()) browser->SetPasswordManagerUnlocked(unlocked);
}

void TCustomActionHandler::DoManualAutofillDocument(bool IdentityAutofilling,
                                                    const TAutofillDocumentData& Autofill) {
  if (TBrowserLink* browser = FBrowser.load())
    browser->ManualAutofillDocument(IdentityAutofilling, Autofill);
}

void TCustomActionHandler::DoGetDOMXml(TMessageID MessageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->GetDOMXml(MessageID);
}

void TCustomActionHandler::DoExecuteUrl(TMessageID MessageID, const WideString& Url,
                                        bool InActiveTab) {
  if (TBrowserLink* browser = FBrowser.load()) browser->ExecuteUrl(MessageID, Url, InActiveTab);
}

void TCustomActionHandler::DoIsActiveDocumentComplete(TMessageID MessageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->IsActiveDocumentComplete(MessageID);
}

void TCustomActionHandler::DoGetActiveElementScreenRect(TMessageID MessageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->GetActiveElementScreenRect(MessageID);
}

void TCustomActionHandler::DoSetActiveElementSelectedText(TMessageID MessageID,
                                                          const WideString& SelectedText) {
  if (TBrowserLink* browser = FBrowser.load())
    browser->SetActiveElementSelectedText(MessageID, SelectedText);
}

TCustomActionHandler::TWindow TCustomActionHandler::FindBrowserWindow(
    const TWindowDescription& Window) {
  return FindBrowserWindow(Window.WindowTabTitle, Window.Rect());
}

TCustomActionHandler::TWindow TCustomActionHandler::FindBrowserWindow(
    const WideString& WindowTabTitle, const TRect& rcWindow) {
  TWindow found = 0;
  TFindWebBrowserWindowInfo info;
  info.WindowTabTitle = WindowTabTitle;
  info.rcWindow = rcWindow;
  info.lpWnd = &found;
  const auto test = [&](TWindow window) {
    return FindBrowserWindowEnumProc(*FWindows, window, info);
  };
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

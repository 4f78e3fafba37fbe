/*
 * Carries out host actions against the attached browser and against the browser's windows. Browser
 * requests go through an atomically held TBrowserLink pointer, set by AttachBrowser and cleared by
 * DetachBrowser. Each Do method forwards a request only while a browser is attached and otherwise
 * drops it. Window lookups use the owned BrowserWindowSystem: FindBrowserWindow tests candidates
 * with FindBrowserWindowEnumProc and remembers the thread and process of the first window it
 * finds, which narrows later searches to that thread. BrowserToScreenRect then shifts page
 * coordinates by the content origin of a found window.
 */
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
  // The sum is taken in 64 bits so it cannot overflow. For example, 2147483600 + 100 = 2147483700,
  // which is clamped to 2147483647.
  const std::int64_t moved = std::int64_t{value} + by;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      moved, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

TCustomActionHandler::TCustomActionHandler()
    : TCustomActionHandler(CreatePlatformBrowserWindowSystem()) {}

TCustomActionHandler::TCustomActionHandler(std::unique_ptr<platform::BrowserWindowSystem> windows)
    : FWindows(std::move(windows)) {}

TCustomActionHandler::~TCustomActionHandler() = default;

bool TCustomActionHandler::IsUrl(std::u16string_view text) { return IsUrlText(text); }

void TCustomActionHandler::AttachBrowser(TBrowserLink& browser) noexcept { FBrowser = &browser; }

void TCustomActionHandler::DetachBrowser() noexcept { FBrowser = nullptr; }

void TCustomActionHandler::CheckPasswordManagerUnlocked() {
  const bool unlocked = IsPasswordManagerUnlocked();
  const T3Boolean state = To3Boolean(unlocked);
  // Only a change is reported, so repeated checks with the same answer send nothing to the
  // browser.
  if (state == FOldIsUnlocked) return;
  FOldIsUnlocked = state;
  // The pointer is loaded once, so the pointer tested is the pointer called. With no browser
  // attached, the change is recorded but not sent.
  if (TBrowserLink* browser = FBrowser.load()) browser->SetPasswordManagerUnlocked(unlocked);
}

void TCustomActionHandler::DoManualAutofillDocument(bool identityAutofilling,
                                                    const TAutofillDocumentData& autofill) {
  if (TBrowserLink* browser = FBrowser.load())
    browser->ManualAutofillDocument(identityAutofilling, autofill);
}

void TCustomActionHandler::DoGetDOMXml(TMessageID messageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->GetDOMXml(messageID);
}

void TCustomActionHandler::DoExecuteUrl(TMessageID messageID, const WideString& url,
                                        bool inActiveTab) {
  if (TBrowserLink* browser = FBrowser.load()) browser->ExecuteUrl(messageID, url, inActiveTab);
}

void TCustomActionHandler::DoIsActiveDocumentComplete(TMessageID messageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->IsActiveDocumentComplete(messageID);
}

void TCustomActionHandler::DoGetActiveElementScreenRect(TMessageID messageID) {
  if (TBrowserLink* browser = FBrowser.load()) browser->GetActiveElementScreenRect(messageID);
}

void TCustomActionHandler::DoSetActiveElementSelectedText(TMessageID messageID,
                                                          const WideString& selectedText) {
  if (TBrowserLink* browser = FBrowser.load())
    browser->SetActiveElementSelectedText(messageID, selectedText);
}

TCustomActionHandler::TWindow TCustomActionHandler::FindBrowserWindow(
    const TWindowDescription& window) {
  return FindBrowserWindow(window.WindowTabTitle, window.Rect());
}

TCustomActionHandler::TWindow TCustomActionHandler::FindBrowserWindow(
    const WideString& windowTabTitle, const TRect& rcWindow) {
  TWindow found = 0;
  TFindWebBrowserWindowInfo info;
  info.WindowTabTitle = windowTabTitle;
  info.rcWindow = rcWindow;
  info.lpWnd = &found;
  const auto test = [&](TWindow window) {
    return FindBrowserWindowEnumProc(*FWindows, window, info);
  };
  // The foreground window is tested on its own first; an exact match there skips both
  // enumerations.
  const TWindow foreground = FWindows->ForegroundWindow();
  if (foreground != 0) test(foreground);
  // Once the browser's thread is known, only that thread's windows are enumerated.
  if (found == 0 && FBrowserThreadID != 0) FWindows->EnumerateThreadWindows(FBrowserThreadID, test);
  // All top-level windows are searched only when nothing matched and there is no same-rectangle
  // candidate yet; a candidate with another rectangle does not prevent this search.
  if (found == 0 && info.PossibleWnd == 0) FWindows->EnumerateTopLevelWindows(test);
  // The fallback order is exact match, then a frame with the right rectangle but another title,
  // then a frame at another rectangle.
  if (found == 0) found = info.PossibleWnd;
  if (found == 0) found = info.PossibleOtherRectWnd;
  // Where the browser's windows cannot be found (Linux), the first one
  // described gets a stand-in; later descriptions find it like a real one. A
  // window whose tab has no title yet (a page still loading when the
  // extension starts) is a window all the same.
  if (found == 0) found = FWindows->StandInFor(windowTabTitle, rcWindow);
  // The browser's thread and process are recorded once, from the first window found. A zero thread
  // leaves both at 0, so the next window found tries again.
  if (found != 0 && FBrowserPID == 0 && FBrowserThreadID == 0) {
    platform::ProcessId process = 0;
    const platform::ThreadId thread = FWindows->WindowThreadProcess(found, process);
    FBrowserThreadID = thread;
    FBrowserPID = thread == 0 ? 0 : process;
  }
  return found;
}

bool TCustomActionHandler::IsExistingWindow(TWindow window) {
  return window != 0 && FWindows->IsWindow(window);
}

void TCustomActionHandler::BrowserToScreenRect(TWindow window, TRect& rect) {
  // An empty rectangle stays unchanged, as does any rectangle whose window's content origin cannot
  // be found.
  if (rect.IsEmpty()) return;
  TRect origin;
  if (!GetBrowserContentOrigin(*FWindows, window, origin)) return;
  // Horizontal edges shift by the origin's left and vertical edges by its top. For example, a page
  // rect (10,20)-(110,70) with origin (300,150) becomes (310,170)-(410,220).
  rect.Left = Offset(rect.Left, origin.Left);
  rect.Right = Offset(rect.Right, origin.Left);
  rect.Top = Offset(rect.Top, origin.Top);
  rect.Bottom = Offset(rect.Bottom, origin.Top);
}

}  // namespace nx

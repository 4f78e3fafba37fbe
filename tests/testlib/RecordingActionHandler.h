#pragma once
// An action handler that writes down every call it receives as one line of
// text, so that tests compare calls with a table of expected lines.
#include <cstdio>
#include <string>
#include <vector>

#include "FakeBrowserWindows.h"
#include "Frames.h"
#include "actions/uCustomActionHandler.h"

namespace nx::test {

inline std::string Text(const WideString& text) { return Utf8(text.View()); }

inline std::string Text(const TRect& rect) {
  return "(" + std::to_string(rect.Left) + "," + std::to_string(rect.Top) + "," +
         std::to_string(rect.Right) + "," + std::to_string(rect.Bottom) + ")";
}

inline std::string Text(bool value) { return value ? "true" : "false"; }

inline std::string Hex(platform::WindowHandle w) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%#x", w);
  return buffer;
}

// The browser window 0x1234 of the fake window system is the only browser
// frame, so every description resolves to it; its page area starts at
// (100, 200).
inline std::unique_ptr<FakeBrowserWindows> OneBrowserWindow() {
  auto windows = std::make_unique<FakeBrowserWindows>();
  windows->windows = {
      BrowserFrame(0x1234, {90, 100, 1000, 800}, u"Browser"),
      ChildWindow(0x1235, 0x1234, u"Chrome_RenderWidgetHostHWND", {100, 200, 1000, 800}),
  };
  windows->foreground = 0x1234;
  return windows;
}

class RecordingActionHandler : public TCustomActionHandler {
 public:
  RecordingActionHandler() : TCustomActionHandler(OneBrowserWindow()) {}
  explicit RecordingActionHandler(std::unique_ptr<TBrowserWindowSystem> windows)
      : TCustomActionHandler(std::move(windows)) {}

  std::vector<std::string> calls;
  // What DocumentComplete answers.
  bool answer = false;
  TAutofillDocumentData autofill;
  bool unlocked = false;
  // The table of windows the handler searches; null when it searches others.
  FakeBrowserWindows* browserWindows = dynamic_cast<FakeBrowserWindows*>(&Windows());

  using TCustomActionHandler::CheckPasswordManagerUnlocked;
  using TCustomActionHandler::DoExecuteUrl;
  using TCustomActionHandler::DoGetActiveElementScreenRect;
  using TCustomActionHandler::DoGetDOMXml;
  using TCustomActionHandler::DoIsActiveDocumentComplete;
  using TCustomActionHandler::DoManualAutofillDocument;
  using TCustomActionHandler::DoSetActiveElementSelectedText;

  void MessageProcessFailed(TMessageID id) override {
    calls.push_back("MessageProcessFailed(" + std::to_string(id) + ")");
  }
  void ReturnDOMXml(TMessageID id, const WideString& xml) override {
    calls.push_back("ReturnDOMXml(" + std::to_string(id) + "," + Text(xml) + ")");
  }
  void ReturnExecuteUrl(TMessageID id, bool result) override {
    calls.push_back("ReturnExecuteUrl(" + std::to_string(id) + "," + Text(result) + ")");
  }
  void ReturnIsActiveDocumentComplete(TMessageID id, bool result) override {
    calls.push_back("ReturnIsActiveDocumentComplete(" + std::to_string(id) + "," + Text(result) +
                    ")");
  }

 protected:
  bool IsPasswordManagerRunning() override { return true; }
  bool IsPasswordManagerUnlocked() override { return unlocked; }
  void InternalInitialize(TWindow w) override { calls.push_back("Initialize(" + Hex(w) + ")"); }
  void InternalManualCheckUpdates() override { calls.push_back("ManualCheckUpdates()"); }
  void InternalShowCaptionButtonMenu(TWindow w) override {
    calls.push_back("ShowCaptionButtonMenu(" + Hex(w) + ")");
  }
  void InternalTabSelected(TWindow w, const WideString& url) override {
    calls.push_back("TabSelected(" + Hex(w) + "," + Text(url) + ")");
  }
  void InternalHideCaptionButtonBalloon(TWindow w) override {
    calls.push_back("HideCaptionButtonBalloon(" + Hex(w) + ")");
  }
  bool InternalDocumentComplete(TWindow w, const WideString& url, const WideString& location,
                                const WideString& xml, bool active, bool exists,
                                const TRect& rect, const WideString& action,
                                std::uint32_t method, TAutofillDocumentData& out) override {
    calls.push_back("DocumentComplete(" + Hex(w) + "," + Text(url) + "," + Text(location) + "," +
                    Text(xml) + "," + Text(active) + "," + Text(exists) + "," + Text(rect) + "," +
                    Text(action) + "," + std::to_string(method) + ")");
    if (answer) out = autofill;
    return answer;
  }
  void InternalAutofillCallback(TWindow w, bool login, bool password, bool identity,
                                const WideString& account, const WideString& loginId) override {
    calls.push_back("AutofillCallback(" + Hex(w) + "," + Text(login) + "," + Text(password) + "," +
                    Text(identity) + "," + Text(account) + "," + Text(loginId) + ")");
  }
  void InternalBeforeSubmit(TWindow w, const WideString& url, const WideString& location,
                            const WideString& login, const WideString& password,
                            const WideString& xml, const WideString& action,
                            std::uint32_t method) override {
    calls.push_back("BeforeSubmit(" + Hex(w) + "," + Text(url) + "," + Text(location) + "," +
                    Text(login) + "," + Text(password) + "," + Text(xml) + "," + Text(action) +
                    "," + std::to_string(method) + ")");
  }
  void InternalSetUrl(const WideString& url) override { calls.push_back("SetUrl(" + Text(url) + ")"); }
  void InternalElementFocused(TWindow w, const TRect& rect, const WideString& url,
                              const WideString& xml) override {
    calls.push_back("ElementFocused(" + Hex(w) + "," + Text(rect) + "," + Text(url) + "," +
                    Text(xml) + ")");
  }
  void InternalReturnActiveElementScreenRect(TMessageID id, const TRect& rect) override {
    calls.push_back("ReturnActiveElementScreenRect(" + std::to_string(id) + "," + Text(rect) + ")");
  }
};

}  // namespace nx::test

#pragma once
// An action handler that writes down every call it receives as one line of
// text, so that tests compare calls with a table of expected lines.
#include <cstdio>
#include <optional>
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
  // Whether DocumentComplete answers, and with what.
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

  void MessageProcessFailed(const TBrowserMessageProcessFailed& m) override {
    calls.push_back("MessageProcessFailed(" + std::to_string(m.MessageID) + ")");
  }
  void ReturnDOMXml(const TBrowserGetDOMXml& m) override {
    calls.push_back("ReturnDOMXml(" + std::to_string(m.MessageID) + "," + Text(m.DOMXml) + ")");
  }
  void ReturnExecuteUrl(const TBrowserExecuteUrl& m) override {
    calls.push_back("ReturnExecuteUrl(" + std::to_string(m.MessageID) + "," + Text(m.Result) + ")");
  }
  void ReturnIsActiveDocumentComplete(const TBrowserIsActiveDocumentComplete& m) override {
    calls.push_back("ReturnIsActiveDocumentComplete(" + std::to_string(m.MessageID) + "," +
                    Text(m.Result) + ")");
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
  std::optional<TAutofillDocumentData> InternalDocumentComplete(
      TWindow w, const TBrowserDocumentComplete& p) override {
    calls.push_back("DocumentComplete(" + Hex(w) + "," + Text(p.Url) + "," + Text(p.LocationName) +
                    "," + Text(p.DOMXml) + "," + Text(p.IsActiveTab) + "," +
                    Text(p.PasswordControlExists) + "," + Text(p.PasswordControlRect) + "," +
                    Text(p.PasswordControlFormAction) + "," +
                    std::to_string(p.PasswordControlFormMethod) + ")");
    if (!answer) return std::nullopt;
    return autofill;
  }
  void InternalAutofillCallback(TWindow w, const TBrowserAutofillCallback& m) override {
    calls.push_back("AutofillCallback(" + Hex(w) + "," + Text(m.LoginAutofilled) + "," +
                    Text(m.PasswordAutofilled) + "," + Text(m.IdentityAutofilling) + "," +
                    Text(m.AccountID) + "," + Text(m.LoginID) + ")");
  }
  void InternalBeforeSubmit(TWindow w, const TBrowserBeforeSubmit& m) override {
    calls.push_back("BeforeSubmit(" + Hex(w) + "," + Text(m.Url) + "," + Text(m.LocationName) +
                    "," + Text(m.Login) + "," + Text(m.Password) + "," + Text(m.DOMXml) + "," +
                    Text(m.PasswordControlFormAction) + "," +
                    std::to_string(m.PasswordControlFormMethod) + ")");
  }
  void InternalSetUrl(const WideString& url) override {
    calls.push_back("SetUrl(" + Text(url) + ")");
  }
  void InternalElementFocused(TWindow w, const TBrowserElementFocused& m) override {
    calls.push_back("ElementFocused(" + Hex(w) + "," + Text(m.ControlRect) + "," + Text(m.Url) +
                    "," + Text(m.DOMXml) + ")");
  }
  void InternalReturnActiveElementScreenRect(TMessageID id, const TRect& rect) override {
    calls.push_back("ReturnActiveElementScreenRect(" + std::to_string(id) + "," + Text(rect) + ")");
  }
};

}  // namespace nx::test

namespace nx::test {

// A browser that writes down every request the handler sends it.
class RecordingBrowserLink : public TBrowserLink {
 public:
  std::vector<std::string> requests;

  void ManualAutofillDocument(bool identity, const TAutofillDocumentData& autofill) override {
    requests.push_back("ManualAutofillDocument(" + Text(identity) + "," +
                       std::to_string(autofill.IdentityFormIndex) + ")");
  }
  void GetDOMXml(TMessageID id) override {
    requests.push_back("GetDOMXml(" + std::to_string(id) + ")");
  }
  void ExecuteUrl(TMessageID id, const WideString& url, bool inActiveTab) override {
    requests.push_back("ExecuteUrl(" + std::to_string(id) + "," + Text(url) + "," +
                       Text(inActiveTab) + ")");
  }
  void IsActiveDocumentComplete(TMessageID id) override {
    requests.push_back("IsActiveDocumentComplete(" + std::to_string(id) + ")");
  }
  void GetActiveElementScreenRect(TMessageID id) override {
    requests.push_back("GetActiveElementScreenRect(" + std::to_string(id) + ")");
  }
  void SetActiveElementSelectedText(TMessageID id, const WideString& text) override {
    requests.push_back("SetActiveElementSelectedText(" + std::to_string(id) + "," + Text(text) +
                       ")");
  }
  void SetPasswordManagerUnlocked(bool unlocked) override {
    requests.push_back("SetPasswordManagerUnlocked(" + Text(unlocked) + ")");
  }
};

}  // namespace nx::test

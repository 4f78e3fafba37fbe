#pragma once
// An action handler that writes down every browser message its operations
// receive as one line of text, so that tests compare calls with a table of
// expected lines. A message added to the protocol is recorded without a
// change here.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "FakeBrowserWindows.h"
#include "Frames.h"
#include "actions/uCustomActionHandler.h"

namespace nx::test {

inline std::string Text(const WideString& text) { return Utf8(text.View()); }

// Appended piece by piece: GCC 12 at -O3 took `"(" + std::string&&` for an
// overlapping copy (-Wrestrict) once inlined here.
inline std::string Text(const TRect& rect) {
  std::string text(1, '(');
  for (const std::int32_t side : {rect.Left, rect.Top, rect.Right, rect.Bottom}) {
    if (text.size() > 1) text += ',';
    text += std::to_string(side);
  }
  text += ')';
  return text;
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

// The text of one member's value in a recorded call; a window description
// is the browser window it named.
class MemberText {
 public:
  explicit MemberText(std::vector<std::string>& values) : FValues(values) {}

  void operator()(std::string_view, const WideString& v, TPresence) const {
    FValues.push_back(Text(v));
  }
  void operator()(std::string_view, const Utf8Text& v, TPresence) const {
    FValues.push_back(Text(v.Wide()));
  }
  void operator()(std::string_view, const std::int32_t& v, TPresence) const {
    FValues.push_back(std::to_string(v));
  }
  void operator()(std::string_view, const std::uint32_t& v, TPresence) const {
    FValues.push_back(std::to_string(v));
  }
  void operator()(std::string_view, const bool& v, TPresence) const { FValues.push_back(Text(v)); }
  void operator()(std::string_view, const TRect& v, TPresence) const { FValues.push_back(Text(v)); }
  void operator()(std::string_view, const TWindowDescription& v, TPresence) const {
    FValues.push_back(Hex(v.BrowserWnd));
  }

 private:
  std::vector<std::string>& FValues;
};

// "Action(value,...)": a browser message as its operation received it, its
// members' values in their declared order.
template <typename Message>
std::string CallText(const Message& message) {
  std::vector<std::string> values;
  VisitMembers(message, MemberText(values));
  std::string text = Utf8(Message::kAction);
  text += '(';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) text += ',';
    text += values[i];
  }
  text += ')';
  return text;
}

// Overrides the operation of every message in `Messages` with one that
// records the call and answers a page load as scripted.
template <typename Base, typename Messages>
class RecordingOperations;

template <typename Base>
class RecordingOperations<Base, TMessageList<>> : public Base {
 public:
  using Base::Base;

  std::vector<std::string> calls;
  // Whether DocumentComplete answers, and with what.
  bool answer = false;
  TAutofillDocumentData autofill;

 protected:
  template <typename Message>
  TAnswerOf<Message> Record(const Message& message) {
    calls.push_back(CallText(message));
    if constexpr (std::is_same_v<TAnswerOf<Message>, std::optional<TAutofillDocumentData>>) {
      if (answer) return autofill;
    }
    return TAnswerOf<Message>();
  }
};

template <typename Base, typename Message, typename... Rest>
class RecordingOperations<Base, TMessageList<Message, Rest...>>
    : public RecordingOperations<Base, TMessageList<Rest...>> {
  using Next = RecordingOperations<Base, TMessageList<Rest...>>;

 public:
  using Next::Handle;
  using Next::Next;
  TAnswerOf<Message> Handle(const Message& message) override { return this->Record(message); }
};

class RecordingActionHandler : public RecordingOperations<TCustomActionHandler, TBrowserMessages> {
 public:
  RecordingActionHandler() : RecordingOperations(OneBrowserWindow()) {}
  explicit RecordingActionHandler(std::unique_ptr<platform::BrowserWindowSystem> windows)
      : RecordingOperations(std::move(windows)) {}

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

  // Decodes the rest of a message as the host does before its operation gets
  // it, then hands it on.
  template <typename Message>
  TAnswerOf<Message> Receive(Message message) {
    Resolve(message);
    return Handle(message);
  }

 protected:
  bool IsPasswordManagerRunning() override { return true; }
  bool IsPasswordManagerUnlocked() override { return unlocked; }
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

#include "host/uNativeMsgHost.h"

#include <algorithm>
#include <string_view>

#include "base/TextCase.h"
#include "host/Json.h"
#include "host/uHostLog.h"
#include "host/uStdIO.h"
#include "platform/Diagnostics.h"
#include "trace/hTraceSystem.h"

namespace nx {
namespace {

std::atomic<TNativeMsgHost*> currentHost{nullptr};

using json::ReadBoolean;
using json::ReadInteger;
using json::ReadString;
using Value = json::MessageValue;

// Integers travel with 64 bits and are used in 32: only the low bits count.
std::int32_t ReadInt32(const Value& message, std::string_view key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ReadInteger(message, key)));
}

std::uint32_t ReadUInt32(const Value& message, std::string_view key) {
  return static_cast<std::uint32_t>(ReadInteger(message, key));
}

struct WindowDescription {
  WideString WindowTabTitle;
  TRect rcWindow;
};

WindowDescription ReadWindowInfo(const Value& message) {
  WindowDescription window;
  window.WindowTabTitle = ReadString(message, "WindowTabTitle");
  TRect& rc = window.rcWindow;
  rc.Left = ReadInt32(message, "WindowLeft");
  rc.Top = ReadInt32(message, "WindowTop");
  rc.Right = static_cast<std::int32_t>(static_cast<std::uint32_t>(rc.Left) +
                                       ReadUInt32(message, "WindowWidth"));
  rc.Bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(rc.Top) +
                                        ReadUInt32(message, "WindowHeight"));
  return window;
}

TRect ReadRect(const Value& message, std::string_view left, std::string_view top,
               std::string_view right, std::string_view bottom) {
  return {ReadInt32(message, left), ReadInt32(message, top), ReadInt32(message, right),
          ReadInt32(message, bottom)};
}

// Characters with codes below 33 are removed from both ends.
std::u16string_view TrimControls(std::u16string_view text) {
  while (!text.empty() && text.front() < 33) text.remove_prefix(1);
  while (!text.empty() && text.back() < 33) text.remove_suffix(1);
  return text;
}

// The log names a browser message by its action and, where it has one, the
// origin of its address (scheme, host, port): never a path, a query, a user
// name or password in the address, or any other member.
constexpr std::size_t kMaxTracedActionLength = 64;

WideString PrintableAscii(std::u16string_view text, std::size_t maxLength) {
  WideString printable;
  for (const char16_t c : text.substr(0, std::min(text.size(), maxLength))) {
    printable.push_back(c >= u' ' && c < 127 ? c : u'?');
  }
  return printable;
}

WideString OriginOfUrl(std::u16string_view url) {
  const std::size_t scheme = url.find(u"://");
  if (scheme == std::u16string_view::npos) return {};
  std::u16string_view authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of(u"/?#\\"));
  const std::size_t credentials = authority.rfind(u'@');
  if (credentials != std::u16string_view::npos) authority.remove_prefix(credentials + 1);
  WideString origin = PrintableAscii(url.substr(0, scheme + 3), 32);
  origin.append(PrintableAscii(authority, 256).View());
  return origin;
}

void TraceBrowserMessage(std::u16string_view action, std::u16string_view url) {
  WideString text(u"browser message \"");
  text.append(action);
  text.push_back(u'"');
  const WideString origin = OriginOfUrl(url);
  if (!origin.empty()) {
    text.append(u" for ");
    text.append(origin.View());
  }
  GetTraceSource(kHostTraceSourceName).Trace(TtsEventType::etInfo, kDiagnosticsTraceEventID, text.View());
}

WideString WithoutLineBreaks(const WideString& text) {
  WideString result(text);
  result.erase(std::remove_if(result.begin(), result.end(),
                              [](char16_t c) { return c == u'\n' || c == u'\r'; }),
               result.end());
  return result;
}

}  // namespace

struct TNativeMsgHost::Actions {
  using Handler = void (*)(TNativeMsgHost&, TCustomActionHandler&, const Value&);

  static void Initialize(TNativeMsgHost& host, TCustomActionHandler& handler, const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    host.FCurrentProtocolVersion = ReadInt32(m, "CurrentProtocolVersion");
    // The events are attached before the handler starts, so that its first
    // timer tick already finds them: no request and no unlocked-state report
    // can fall between the two.
    host.AttachEvents(handler);
    handler.Initialize(window.WindowTabTitle, window.rcWindow);
  }
  static void UpdateHost(TNativeMsgHost&, TCustomActionHandler& handler, const Value&) {
    handler.ManualCheckUpdates();
  }
  static void MessageProcessFailed(TNativeMsgHost&, TCustomActionHandler& handler,
                                   const Value& m) {
    handler.MessageProcessFailed(ReadUInt32(m, "MessageID"));
  }
  static void ShowCaptionButtonMenu(TNativeMsgHost&, TCustomActionHandler& handler,
                                    const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.ShowCaptionButtonMenu(window.WindowTabTitle, window.rcWindow);
  }
  static void TabSelected(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.TabSelected(window.WindowTabTitle, window.rcWindow, ReadString(m, "Url"));
  }
  static void HideShowedCaptionButtonBalloon(TNativeMsgHost&, TCustomActionHandler& handler,
                                             const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.HideCaptionButtonBalloon(window.WindowTabTitle, window.rcWindow);
  }
  static void DocumentComplete(TNativeMsgHost& host, TCustomActionHandler& handler,
                               const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    const TRect passwordRect =
        ReadRect(m, "PasswordControlRectLeft", "PasswordControlRectTop",
                 "PasswordControlRectRight", "PasswordControlRectBottom");
    TAutofillDocumentData autofill;
    const bool answered = handler.DocumentComplete(
        window.WindowTabTitle, window.rcWindow, ReadString(m, "Url"),
        ReadString(m, "LocationName"), ReadString(m, "DOMXml"), ReadBoolean(m, "IsActiveTab"),
        ReadBoolean(m, "PasswordControlExists"), passwordRect,
        ReadString(m, "PasswordControlFormAction"), ReadUInt32(m, "PasswordControlFormMethod"),
        autofill);
    if (answered) host.SendAutofillDocument(ReadInt32(m, "tabId"), true, false, autofill);
  }
  static void AutofillCallback(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.AutofillCallback(window.WindowTabTitle, window.rcWindow,
                             ReadBoolean(m, "LoginAutofilled"),
                             ReadBoolean(m, "PasswordAutofilled"),
                             ReadBoolean(m, "IdentityAutofilling"), ReadString(m, "AccountID"),
                             ReadString(m, "LoginID"));
  }
  static void BeforeSubmit(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.BeforeSubmit(window.WindowTabTitle, window.rcWindow, ReadString(m, "Url"),
                         ReadString(m, "LocationName"), ReadString(m, "Login"),
                         ReadString(m, "Password"), ReadString(m, "DOMXml"),
                         ReadString(m, "PasswordControlFormAction"),
                         ReadUInt32(m, "PasswordControlFormMethod"));
  }
  static void SetUrl(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    handler.SetUrl(ReadString(m, "Url"));
  }
  static void GetDOMXml(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    handler.ReturnDOMXml(ReadUInt32(m, "MessageID"), ReadString(m, "DOMXml"));
  }
  static void ExecuteUrl(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    handler.ReturnExecuteUrl(ReadUInt32(m, "MessageID"), ReadBoolean(m, "Result"));
  }
  static void IsActiveDocumentComplete(TNativeMsgHost&, TCustomActionHandler& handler,
                                       const Value& m) {
    handler.ReturnIsActiveDocumentComplete(ReadUInt32(m, "MessageID"), ReadBoolean(m, "Result"));
  }
  static void GetActiveElementScreenRect(TNativeMsgHost&, TCustomActionHandler& handler,
                                         const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.ReturnActiveElementScreenRect(window.WindowTabTitle, window.rcWindow,
                                          ReadUInt32(m, "MessageID"),
                                          ReadRect(m, "Left", "Top", "Right", "Bottom"));
  }
  static void ElementFocused(TNativeMsgHost&, TCustomActionHandler& handler, const Value& m) {
    const WindowDescription window = ReadWindowInfo(m);
    handler.ElementFocused(window.WindowTabTitle, window.rcWindow,
                           ReadRect(m, "Left", "Top", "Right", "Bottom"),
                           ReadString(m, "Url"), ReadString(m, "DOMXml"));
  }

  struct Row {
    std::u16string_view action;
    Handler handler;
  };
  // Tested in this order; the first name equal without regard to case decides.
  static constexpr Row kTable[] = {
      {u"Initialize", Initialize},
      {u"UpdateHost", UpdateHost},
      {u"MessageProcessFailed", MessageProcessFailed},
      {u"ShowCaptionButtonMenu", ShowCaptionButtonMenu},
      {u"TabSelected", TabSelected},
      {u"HideShowedCaptionButtonBalloon", HideShowedCaptionButtonBalloon},
      {u"DocumentComplete", DocumentComplete},
      {u"AutofillCallback", AutofillCallback},
      {u"BeforeSubmit", BeforeSubmit},
      {u"SetUrl", SetUrl},
      {u"GetDOMXml", GetDOMXml},
      {u"ExecuteUrl", ExecuteUrl},
      {u"IsActiveDocumentComplete", IsActiveDocumentComplete},
      {u"GetActiveElementScreenRect", GetActiveElementScreenRect},
      {u"ElementFocused", ElementFocused},
  };
};

TNativeMsgHost* NativeMsgHost() noexcept { return currentHost.load(); }

void SetNativeMsgHost(std::unique_ptr<TNativeMsgHost> host) {
  std::unique_ptr<TNativeMsgHost> previous(currentHost.exchange(host.release()));
}

TNativeMsgHost::TNativeMsgHost() = default;

TNativeMsgHost::~TNativeMsgHost() {
  if (TCustomActionHandler* handler = ActionHandler()) {
    handler->OnManualAutofillDocument.Clear();
    handler->OnGetDOMXml.Clear();
    handler->OnExecuteUrl.Clear();
    handler->OnIsActiveDocumentComplete.Clear();
    handler->OnGetActiveElementScreenRect.Clear();
    handler->OnSetActiveElementSelectedText.Clear();
    handler->OnSetPasswordManagerUnlocked.Clear();
  }
}

bool TNativeMsgHost::IsProtocolVersionSupported() const noexcept {
  const std::int32_t version = FCurrentProtocolVersion;
  return version != 0 && std::find(SupportedProtocolVersions.begin(),
                                   SupportedProtocolVersions.end(),
                                   version) != SupportedProtocolVersions.end();
}

void TNativeMsgHost::Initialize() {
  json::ObjectBuilder message;
  message.Add(u"Action", u"Initialize")
      .AddIntegerArray(u"HostProtocolVersions", SupportedProtocolVersions.data(),
                       SupportedProtocolVersions.size());
  WriteMessage(message);
}

void TNativeMsgHost::ProcessReadJSON(SecureBytes AJSON) {
  if (AJSON.empty()) return;
  json::MessageDocument message;
  // Text that is not a JSON object is ignored like an unknown action.
  if (!json::ParseInPlace(AJSON, message) || !message.IsObject()) {
    platform::RecordError(u"the browser's message",
                          u"not a JSON object within the limits (depth, values, encoding): ignored");
    return;
  }
  TCustomActionHandler* handler = ActionHandler();
  if (handler == nullptr) return;
  const WideString action = ReadString(message, "Action");
  const std::u16string_view name = TrimControls(action.View());
  for (const Actions::Row& row : Actions::kTable) {
    if (SameTextAscii(name, row.action)) {
      TraceBrowserMessage(row.action, ReadString(message, "Url").View());
      row.handler(*this, *handler, message);
      return;
    }
  }
  WideString what(u"unknown action \"");
  what.append(PrintableAscii(name, kMaxTracedActionLength).View());
  what.append(u"\" ignored");
  platform::RecordError(u"the browser's message", what.View());
}

void TNativeMsgHost::AttachEvents(TCustomActionHandler& handler) {
  handler.OnManualAutofillDocument.Assign(
      [this](bool identity, const TAutofillDocumentData& data) {
        ManualAutofillDocument(identity, data);
      });
  handler.OnGetDOMXml.Assign([this](TMessageID id) { GetDOMXml(id); });
  handler.OnExecuteUrl.Assign(
      [this](TMessageID id, const WideString& url, bool inActiveTab) {
        ExecuteUrl(id, url, inActiveTab);
      });
  handler.OnIsActiveDocumentComplete.Assign([this](TMessageID id) { IsActiveDocumentComplete(id); });
  handler.OnGetActiveElementScreenRect.Assign(
      [this](TMessageID id) { GetActiveElementScreenRect(id); });
  handler.OnSetActiveElementSelectedText.Assign(
      [this](TMessageID id, const WideString& text) { SetActiveElementSelectedText(id, text); });
  handler.OnSetPasswordManagerUnlocked.Assign(
      [this](bool unlocked) { SetPasswordManagerUnlocked(unlocked); });
}

void TNativeMsgHost::WriteMessage(const json::ObjectBuilder& message) {
  WriteStdOutMessage(message.Compact().View());
}

void TNativeMsgHost::SendAutofillDocument(std::int32_t tabId, bool IsOnLoad,
                                          bool IdentityAutofilling,
                                          const TAutofillDocumentData& Autofill) {
  const WideString additionalFields = WithoutLineBreaks(Autofill.AdditionalFieldsXml);
  json::ObjectBuilder message;
  message.Add(u"Action", u"AutofillDocument")
      .AddInteger(u"tabId", tabId)
      .AddBoolean(u"IsOnLoad", IsOnLoad)
      .AddBoolean(u"IdentityAutofilling", IdentityAutofilling)
      .AddInteger(u"IdentityFormIndex", Autofill.IdentityFormIndex)
      .AddInteger(u"AutofillReason", Autofill.AutofillReason)
      .Add(u"AccountID", Autofill.AccountID.View())
      .Add(u"LoginID", Autofill.LoginID.View())
      .Add(u"RealLogin", Autofill.RealLogin.View())
      .Add(u"Password", Autofill.Password.View())
      .Add(u"AdditionalFieldsXml", additionalFields.View())
      .AddBoolean(u"UrlIsAccountLink", Autofill.UrlIsAccountLink)
      .AddBoolean(u"AllowSetFocus", Autofill.AllowSetFocus)
      .AddBoolean(u"AutoSubmit", Autofill.AutoSubmit);
  WriteMessage(message);
}

void TNativeMsgHost::ManualAutofillDocument(bool IdentityAutofilling,
                                            const TAutofillDocumentData& Autofill) {
  SendAutofillDocument(-1, false, IdentityAutofilling, Autofill);
}

void TNativeMsgHost::GetDOMXml(TMessageID MessageID) {
  json::ObjectBuilder message;
  message.Add(u"Action", u"GetDOMXml").AddInteger(u"MessageID", MessageID);
  WriteMessage(message);
}

void TNativeMsgHost::ExecuteUrl(TMessageID MessageID, const WideString& Url, bool InActiveTab) {
  json::ObjectBuilder message;
  message.Add(u"Action", u"ExecuteUrl")
      .AddInteger(u"MessageID", MessageID)
      .Add(u"Url", Url.View())
      .AddBoolean(u"InActiveTab", InActiveTab);
  WriteMessage(message);
}

void TNativeMsgHost::IsActiveDocumentComplete(TMessageID MessageID) {
  json::ObjectBuilder message;
  message.Add(u"Action", u"IsActiveDocumentComplete").AddInteger(u"MessageID", MessageID);
  WriteMessage(message);
}

void TNativeMsgHost::GetActiveElementScreenRect(TMessageID MessageID) {
  json::ObjectBuilder message;
  message.Add(u"Action", u"GetActiveElementScreenRect").AddInteger(u"MessageID", MessageID);
  WriteMessage(message);
}

void TNativeMsgHost::SetActiveElementSelectedText(TMessageID MessageID,
                                                  const WideString& SelectedText) {
  json::ObjectBuilder message;
  message.Add(u"Action", u"SetActiveElementSelectedText")
      .AddInteger(u"MessageID", MessageID)
      .Add(u"SelectedText", SelectedText.View());
  WriteMessage(message);
}

void TNativeMsgHost::SetPasswordManagerUnlocked(bool AIsPasswordManagerUnlocked) {
  if (!IsProtocolVersionSupported()) return;
  json::ObjectBuilder message;
  message.Add(u"Action", u"UpdatePasswordManagerUnlocked")
      .AddBoolean(u"IsPasswordManagerUnlocked", AIsPasswordManagerUnlocked);
  WriteMessage(message);
}

}  // namespace nx

#include "host/uNativeMsgHost.h"

#include <algorithm>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/Utf8.h"
#include "host/Json.h"
#include "host/uHostLog.h"
#include "host/uStdIO.h"
#include "platform/Diagnostics.h"
#include "trace/hTraceSystem.h"

namespace nx {
namespace {

using json::ReadBoolean;
using json::ReadInteger;
using json::ReadString;
using Value = json::MessageValue;

// A member's JSON name: its group's prefix and its own name. The declared
// names are short; a longer one is a mistake in the declarations.
template <typename Char>
class MemberKey {
 public:
  MemberKey(std::string_view prefix, std::string_view name) {
    if (prefix.size() + name.size() > kMaxLength) throw std::logic_error("member name too long");
    std::copy(prefix.begin(), prefix.end(), FText.begin());
    std::copy(name.begin(), name.end(), FText.begin() + prefix.size());
    FLength = prefix.size() + name.size();
  }
  std::basic_string_view<Char> View() const noexcept { return {FText.data(), FLength}; }

 private:
  static constexpr std::size_t kMaxLength = 64;
  std::array<Char, kMaxLength> FText{};
  std::size_t FLength = 0;
};

// Reads the members of a browser message by the lenient reading rules (Json.h):
// a missing member reads as its empty value. Integers travel with 64 bits and
// are used in 32: only the low bits count.
class MemberReader {
 public:
  MemberReader(const Value& message, std::string_view prefix)
      : FMessage(message), FPrefix(prefix) {}

  void operator()(std::string_view name, WideString& value, TPresence) const {
    value = ReadString(FMessage, Key(name).View());
  }
  void operator()(std::string_view name, Utf8Text& value, TPresence) const {
    value = json::ReadUtf8Text(FMessage, Key(name).View());
  }
  void operator()(std::string_view name, std::int32_t& value, TPresence) const {
    value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(ReadInteger(FMessage, Key(name).View())));
  }
  void operator()(std::string_view name, std::uint32_t& value, TPresence) const {
    value = static_cast<std::uint32_t>(ReadInteger(FMessage, Key(name).View()));
  }
  void operator()(std::string_view name, bool& value, TPresence) const {
    value = ReadBoolean(FMessage, Key(name).View());
  }
  template <typename Group>
  void operator()(std::string_view name, Group& group, TPresence) const {
    const MemberKey<char> prefix = Key(name);
    VisitMembers(group, MemberReader(FMessage, prefix.View()));
  }

 private:
  MemberKey<char> Key(std::string_view name) const { return MemberKey<char>(FPrefix, name); }

  const Value& FMessage;
  std::string_view FPrefix;
};

// A browser message's value: its members as read, the browser window its
// window description names and its page rectangle on the screen (the
// handler's Resolve).
template <typename Message>
Message Decode(const Value& json, TCustomActionHandler& handler) {
  Message message;
  VisitMembers(message, MemberReader(json, {}));
  handler.Resolve(message);
  return message;
}

// Writes the members of a host message in their declared order.
class MemberWriter {
 public:
  MemberWriter(json::ObjectBuilder& builder, std::string_view prefix)
      : FBuilder(builder), FPrefix(prefix) {}

  void operator()(std::string_view name, std::u16string_view text, TPresence presence) const {
    if (presence == TPresence::Optional && text.empty()) return;
    FBuilder.Add(Key(name).View(), text);
  }
  void operator()(std::string_view name, const WideString& text, TPresence presence) const {
    (*this)(name, text.View(), presence);
  }
  void operator()(std::string_view name, std::int32_t number, TPresence) const {
    FBuilder.AddInteger(Key(name).View(), number);
  }
  void operator()(std::string_view name, std::uint32_t number, TPresence) const {
    FBuilder.AddInteger(Key(name).View(), number);
  }
  void operator()(std::string_view name, bool value, TPresence) const {
    FBuilder.AddBoolean(Key(name).View(), value);
  }
  void operator()(std::string_view name, std::span<const std::int32_t> numbers, TPresence) const {
    FBuilder.AddIntegerArray(Key(name).View(), numbers.data(), numbers.size());
  }
  template <typename Group>
  void operator()(std::string_view name, const Group& group, TPresence) const {
    const MemberKey<char> prefix(FPrefix, name);
    VisitMembers(group, MemberWriter(FBuilder, prefix.View()));
  }

 private:
  MemberKey<char16_t> Key(std::string_view name) const {
    return MemberKey<char16_t>(FPrefix, name);
  }

  json::ObjectBuilder& FBuilder;
  std::string_view FPrefix;
};

template <typename Message>
void WriteMessage(const Message& message) {
  json::ObjectBuilder builder;
  builder.Add(u"Action", Message::kAction);
  VisitMembers(message, MemberWriter(builder, {}));
  WriteStdOutMessage(builder.Compact().View());
}

// Characters with codes below 33 are removed from both ends (in UTF-8 they
// are the bytes below 33).
template <typename Char>
std::basic_string_view<Char> TrimControls(std::basic_string_view<Char> text) {
  const auto control = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) < 33; };
  while (!text.empty() && control(text.front())) text.remove_prefix(1);
  while (!text.empty() && control(text.back())) text.remove_suffix(1);
  return text;
}

// A UTF-8 action name against a declared one, ignoring the case of ASCII
// letters: the same result as the UTF-16 text's SameTextAscii, since a byte
// of 128 or more decodes to no ASCII unit.
bool SameActionName(std::string_view text, std::u16string_view name) noexcept {
  if (text.size() != name.size()) return false;
  const auto fold = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (fold(static_cast<unsigned char>(text[i])) != fold(name[i])) return false;
  }
  return true;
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

// The origin of a URL: "scheme://host[:port]" for a scheme with an
// authority; only "scheme:" for one without (data:, about:, blob:,
// javascript:, file:), whose remaining text may be the page's content itself;
// nothing when the text does not start with a scheme.
constexpr std::size_t kMaxTracedSchemeLength = 32;

WideString OriginOfUrl(std::u16string_view url) {
  const auto isLetter = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  };
  const auto isSchemeChar = [&](char16_t c) {
    return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
  };
  std::size_t length = 0;
  while (length < url.size() && length <= kMaxTracedSchemeLength && isSchemeChar(url[length]))
    ++length;
  if (length == 0 || length > kMaxTracedSchemeLength || !isLetter(url[0]) || length >= url.size() ||
      url[length] != u':') {
    return {};
  }
  WideString origin;
  for (const char16_t c : url.substr(0, length))
    origin.push_back(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
  origin.push_back(u':');
  std::u16string_view rest = url.substr(length + 1);
  if (origin.View() == u"file:" || rest.substr(0, 2) != u"//") return origin;
  std::u16string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find_first_of(u"/?#\\"));
  const std::size_t credentials = authority.rfind(u'@');
  if (credentials != std::u16string_view::npos) authority.remove_prefix(credentials + 1);
  origin.append(u"//");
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
  GetTraceSource(kHostTraceSourceName)
      .Trace(TtsEventType::etInfo, kDiagnosticsTraceEventID, text.View());
}

// The load identity the answer carries back: the request's, unless it is
// longer than any the extension makes (then none, and the extension fills
// nothing with the answer).
WideString EchoedLoadId(const WideString& loadId) {
  if (loadId.size() <= kMaxLoadIdLength) return loadId;
  WideString what(u"a load identity of ");
  what.append(AsciiToWide(std::to_string(loadId.size())).View());
  what.append(u" characters (at most ");
  what.append(AsciiToWide(std::to_string(kMaxLoadIdLength)).View());
  what.append(u") is not written back: the page's answer names no load");
  platform::RecordError(u"the browser's \"DocumentComplete\"", what.View());
  return {};
}

WideString WithoutLineBreaks(const WideString& text) {
  WideString result(text);
  result.erase(std::remove_if(result.begin(), result.end(),
                              [](char16_t c) { return c == u'\n' || c == u'\r'; }),
               result.end());
  return result;
}

}  // namespace

// Each browser message, decoded, goes to the handler's operation for it; an
// answer, when it gives one, is written back.
struct TNativeMsgHost::Actions {
  // What the host itself takes from a message before the handler does: from
  // "Initialize", the protocol version and the link to the browser.
  static void Receive(TNativeMsgHost&, const auto&) {}
  static void Receive(TNativeMsgHost& host, const TBrowserInitialize& m) {
    host.FCurrentProtocolVersion = m.CurrentProtocolVersion;
    host.FHandler.AttachBrowser(host);
  }

  // The answers the host writes back, one per message that declares one.
  static void Answer(TNativeMsgHost& host, const TBrowserDocumentComplete& page,
                     TAutofillDocumentData autofill) {
    const WideString loadId = EchoedLoadId(page.LoadId);
    host.SendAutofillDocument(page.tabId, loadId.View(), true, false, std::move(autofill));
  }

  template <typename Message>
  static void DecodeAndHandle(TNativeMsgHost& host, const Value& json) {
    const Message message = Decode<Message>(json, host.FHandler);
    Receive(host, message);
    if constexpr (std::is_void_v<TAnswerOf<Message>>) {
      host.FHandler.Handle(message);
    } else if (TAnswerOf<Message> answer = host.FHandler.Handle(message)) {
      Answer(host, message, std::move(*answer));
    }
  }

  struct Row {
    std::u16string_view action;
    void (*handle)(TNativeMsgHost&, const Value&);
  };
  template <typename... Messages>
  static constexpr std::array<Row, sizeof...(Messages)> RowsOf(TMessageList<Messages...>) {
    return {Row{Messages::kAction, &DecodeAndHandle<Messages>}...};
  }
  // In the declared order; the first name equal without regard to case decides.
  static const auto& Table() {
    static constexpr auto table = RowsOf(TBrowserMessages{});
    return table;
  }
};

TNativeMsgHost::TNativeMsgHost(TCustomActionHandler& handler) : FHandler(handler) {}

TNativeMsgHost::~TNativeMsgHost() { FHandler.DetachBrowser(); }

bool TNativeMsgHost::IsProtocolVersionSupported() const noexcept {
  const std::int32_t version = FCurrentProtocolVersion;
  return version != 0 &&
         std::find(SupportedProtocolVersions.begin(), SupportedProtocolVersions.end(), version) !=
             SupportedProtocolVersions.end();
}

void WriteHostError(std::u16string_view reason, std::u16string_view hostPath) {
  // Longer than Windows' longest path is no path the extension can name.
  constexpr std::size_t kMaxHostPathLength = 32767;
  WideString line;
  bool cut = false;
  for (const char16_t c : reason) {
    if (line.size() == kMaxHostErrorReasonLength - 1) {
      cut = true;
      break;
    }
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      if (!line.empty() && line.back() != u' ') line.push_back(u' ');
    } else if (c >= u' ' && c != u'\u007f') {
      line.push_back(c);
    }
  }
  if (cut) {
    // On a character, not inside a surrogate pair; and said.
    if (line.back() >= 0xD800 && line.back() <= 0xDBFF) line.pop_back();
    line.push_back(u'\u2026');
  }
  while (!line.empty() && line.back() == u' ') line.pop_back();
  if (hostPath.size() > kMaxHostPathLength) hostPath = {};
  WriteMessage(THostError{line.View(), hostPath});
}

void TNativeMsgHost::Initialize() { WriteMessage(THostInitialize{SupportedProtocolVersions}); }

void TNativeMsgHost::ProcessReadJSON(SecureBytes json) {
  if (json.empty()) return;
  json::MessageTree tree(json.size());
  json::MessageDocument& message = tree.document;
  // Text that is not a JSON object is ignored like an unknown action.
  if (!json::ParseInPlace(json, message) || !message.IsObject()) {
    platform::RecordError(
        u"the browser's message",
        u"not a JSON object within the limits (depth, values, encoding): ignored");
    return;
  }
  // Matched in its UTF-8 form: a declared name is ASCII letters, and only
  // the same ASCII bytes decode to them.
  const Utf8Text action = json::ReadUtf8Text(message, "Action");
  const std::string_view actionName = TrimControls(action.Bytes());
  for (const Actions::Row& row : Actions::Table()) {
    if (SameActionName(actionName, row.action)) {
      // Nobody listens (the usual case): the line is not even composed.
      if (GetTraceSystem().HasListeners())
        TraceBrowserMessage(row.action, ReadString(message, "Url").View());
      row.handle(*this, message);
      return;
    }
  }
  const WideString wideAction = ReadString(message, "Action");
  WideString what(u"unknown action \"");
  what.append(PrintableAscii(TrimControls(wideAction.View()), kMaxTracedActionLength).View());
  what.append(u"\" ignored");
  platform::RecordError(u"the browser's message", what.View());
}

void TNativeMsgHost::SendAutofillDocument(std::int32_t tabId, std::u16string_view loadId,
                                          bool isOnLoad, bool identityAutofilling,
                                          TAutofillDocumentData autofill) {
  autofill.AdditionalFieldsXml = WithoutLineBreaks(autofill.AdditionalFieldsXml);
  WriteMessage(
      THostAutofillDocument{tabId, loadId, isOnLoad, identityAutofilling, std::move(autofill)});
}

void TNativeMsgHost::ManualAutofillDocument(bool identityAutofilling,
                                            const TAutofillDocumentData& autofill) {
  SendAutofillDocument(-1, {}, false, identityAutofilling, autofill);
}

void TNativeMsgHost::GetDOMXml(TMessageID messageID) { WriteMessage(THostGetDOMXml{messageID}); }

void TNativeMsgHost::ExecuteUrl(TMessageID messageID, const WideString& url, bool inActiveTab) {
  WriteMessage(THostExecuteUrl{messageID, url.View(), inActiveTab});
}

void TNativeMsgHost::IsActiveDocumentComplete(TMessageID messageID) {
  WriteMessage(THostIsActiveDocumentComplete{messageID});
}

void TNativeMsgHost::GetActiveElementScreenRect(TMessageID messageID) {
  WriteMessage(THostGetActiveElementScreenRect{messageID});
}

void TNativeMsgHost::SetActiveElementSelectedText(TMessageID messageID,
                                                  const WideString& selectedText) {
  WriteMessage(THostSetActiveElementSelectedText{messageID, selectedText.View()});
}

void TNativeMsgHost::SetPasswordManagerUnlocked(bool isPasswordManagerUnlocked) {
  if (!IsProtocolVersionSupported()) return;
  WriteMessage(THostUpdatePasswordManagerUnlocked{isPasswordManagerUnlocked});
}

}  // namespace nx

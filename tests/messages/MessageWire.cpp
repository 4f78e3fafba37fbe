/*
 * Builds and reads the byte form of whole messages for wire tests. MessageBytes writes the class
 * name in UTF-8 ahead of the message's own save, and DecodeMessage reverses it by looking that
 * name up among the registered message classes. ResultBytes writes only the save, which is the
 * form an answer takes. ComputeMessageWire fills one sample of each message the host or the
 * password manager sends, and for requests also records the answer built by AnswerTo.
 * ParseMessageWire reads the same name-and-bytes pairs from text, so computed cases can be set
 * against stored ones; ToHex and FromHex convert between bytes and lowercase hex.
 */
#include "MessageWire.h"

#include <sstream>

#include "ByteBuilder.h"
#include "base/Exception.h"
#include "messages/uTransportMessages.h"

namespace nx::testing {

WireBytes MessageBytes(TtsCustomMessage& message) {
  TMemoryStream stream;
  ThStream writer(stream);
  // The class name must come first, because the receiver reads it to choose which class to create
  // before it loads the body.
  writer.WriteWideStringInUTF8(message.ClassName());
  message.SaveToStream(stream);
  return ContentOf(stream);
}

// An answer goes back without a class name, since the side that sent the request already knows
// which message it is.
WireBytes ResultBytes(TtsCustomMessage& message) {
  TMemoryStream stream;
  message.SaveToStream(stream);
  return ContentOf(stream);
}

std::unique_ptr<TtsCustomMessage> DecodeMessage(const WireBytes& bytes) {
  TMemoryStream stream;
  Fill(stream, bytes);
  ThStream reader(stream);
  const WideString className = reader.ReadWideStringInUTF8();
  const TtsCustomMessageClass* messageClass = nullptr;
  // An unknown name throws, and the name is included in the text; nothing is created in that case.
  if (!MessageClasses()->GetClassByName(className, messageClass))
    throw Exception(FormatMessage("Unknown message class \"%s\" when receiving.", className));
  std::unique_ptr<TtsCustomMessage> message = messageClass->Create();
  // The stream is positioned just past the name, so the message loads only its own body.
  message->LoadFromStream(stream);
  return message;
}

std::string ToHex(const WireBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // High nibble first, then low, each as a lowercase digit; 0xA0 becomes "a0".
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

WireBytes FromHex(const std::string& hex) {
  // The input is read as the lowercase digits that ToHex writes.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  WireBytes bytes;
  // Pairs are read only while two characters remain, so an odd trailing character is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return bytes;
}

namespace {

// One handle reused for every browser-window field, so the cases agree with each other.
constexpr platform::WindowHandle kBrowserWnd = 0x000500A0;

// Every child away from its initial value, so that all twelve travel.
void FillAutofillInfo(TnxpWebBrowserAutofillInfo& info) {
  // Only changed children are saved, so every child is moved off its initial value to make all
  // twelve appear in the bytes.
  info.AutofillReason.Set(TnxAutofillReason::arAutofillAndHighlight);
  info.IdentityAutofilling.Set(true);
  info.IdentityFormIndex.Set(2);
  info.AccountID.Set(u"{6F1D2C3B-0000-4000-8000-00000000A001}");
  info.LoginID.Set(u"{6F1D2C3B-0000-4000-8000-00000000B002}");
  info.RealLogin.Set(u"j\u00FCrgen@example.com");
  info.Password.Set(u"pa$$w\u00F6rd\U0001F600");
  info.UrlIsAccountLink.Set(true);
  info.AllowSetFocus.Set(true);
  info.AutoSubmit.Set(true);
  info.AdditionalFieldsXml.Set(u"<fields><field name=\"pin\"/></fields>");
  info.AllowSearchElements.Set(true);
}

// The password manager's side of a request: it arrives, is loaded, and the
// properties the answer sets are what travels back.
template <typename Message, typename Answer>
WireBytes AnswerTo(const WireBytes& request, Answer answer) {
  // Skips the class name that MessageBytes put first, loads the request into a fresh Message, and
  // lets answer set fields. Because loading leaves properties unmodified, the result holds just
  // what the answer sets; an answer that sets nothing records the message's save with no change.
  TMemoryStream stream;
  Fill(stream, request);
  ThStream reader(stream);
  reader.SkipWideStringInUTF8();
  Message received;
  received.LoadFromStream(stream);
  answer(received);
  return ResultBytes(received);
}

}  // namespace

std::vector<std::pair<std::string, WireBytes>> ComputeMessageWire() {
  // Each case is named after its message class, with a suffix such as ".no-tab", ".reply" or
  // ".answer" for a variant of the same class.
  std::vector<std::pair<std::string, WireBytes>> cases;
  const auto add = [&cases](std::string name, WireBytes bytes) {
    cases.emplace_back(std::move(name), std::move(bytes));
  };

  // --- What the host sends --------------------------------------------------------
  {
    TnxmManualCheckUpdates message;
    // No field is set, so the body saves as an empty property list.
    add("TnxmManualCheckUpdates", MessageBytes(message));
  }
  {
    TnxmWindowActivated message;
    message.Window.Set(kBrowserWnd);
    message.TabID.Set(0xDEADBEEFu);
    add("TnxmWindowActivated", MessageBytes(message));
    TnxmWindowActivated noTab;
    noTab.Window.Set(kBrowserWnd);
    // 0 is TabID's initial value, so this case checks that the tab field is left off the wire.
    noTab.TabID.Set(0);
    add("TnxmWindowActivated.no-tab", MessageBytes(noTab));
  }
  {
    TnxmHideCaptionButtonBalloon message;
    message.SenderWnd.Set(0x00010002);
    add("TnxmHideCaptionButtonBalloon", MessageBytes(message));
  }
  {
    TnxmShowCaptionButtonMenu message;
    message.SenderWnd.Set(0x00010002);
    // The point packs to 0x0002FFFF, with x in the low half.
    message.Position.Set(TPoint{-1, 2});
    add("TnxmShowCaptionButtonMenu", MessageBytes(message));
  }
  {
    TnxmWebBrowserDocumentComplete message;
    message.BrowserWnd.Set(kBrowserWnd);
    message.Url.Set(u"https://example.com/login?next=%2F");
    message.LocationName.Set(u"Login \u2013 Example");
    message.DOMXml.Set(u"<html><form action=\"/session\"><input type=\"password\"/></form></html>");
    message.IsActiveTab.Set(true);
    message.PasswordControlExists.Set(true);
    message.PasswordControlRect.Set(TRect{10, 20, 210, 44});
    message.PasswordControlFormAction.Set(u"/session");
    message.PasswordControlFormMethod.Set(1);
    // The request bytes are kept so the reply can be computed from exactly what was sent.
    const WireBytes sent = MessageBytes(message);
    add("TnxmWebBrowserDocumentComplete", sent);
    add("TnxmWebBrowserDocumentComplete.reply",
        AnswerTo<TnxmWebBrowserDocumentComplete>(sent,
                                                 [](TnxmWebBrowserDocumentComplete& received) {
                                                   // The reply carries the filled autofill group back
                                                   // in the same message.
                                                   FillAutofillInfo(received.AutofillInfo());
                                                 }));
  }
  {
    TnxmWebBrowserBeforeSubmit message;
    message.SetAllowGetBeforeSubmitManagerXml(false);
    message.BrowserWnd.Set(kBrowserWnd);
    message.Url.Set(u"https://example.com/login");
    message.LocationName.Set(u"Login");
    message.DOMXml.Set(u"<form><input name=\"user\"/></form>");
    message.Login.Set(u"user@example.com");
    message.Password.Set(u"s3cr3t \u00E9\U0001F511");
    message.PasswordControlFormAction.Set(u"/session");
    message.PasswordControlFormMethod.Set(1);
    message.Action.Set(TnxmBeforeSubmitAction::bsaCancel);
    add("TnxmWebBrowserBeforeSubmit", MessageBytes(message));
  }
  {
    TnxmWebBrowserAutofillCallback message;
    message.Window.Set(kBrowserWnd);
    message.LoginAutofilled.Set(true);
    message.PasswordAutofilled.Set(true);
    message.IdentityAutofilling.Set(true);
    message.AccountID.Set(u"{6F1D2C3B-0000-4000-8000-00000000A001}");
    message.LoginID.Set(u"{6F1D2C3B-0000-4000-8000-00000000B002}");
    add("TnxmWebBrowserAutofillCallback", MessageBytes(message));
  }
  {
    TnxmElementFocused message;
    message.SenderWnd.Set(kBrowserWnd);
    // A negative left edge checks that signed rectangle coordinates survive the trip.
    message.SetControlRect(TRect{-5, 100, 300, 124});
    message.Url.Set(u"https://example.com/");
    message.DOMXml.Set(u"<input id=\"q\"/>");
    add("TnxmElementFocused", MessageBytes(message));
  }

  // --- What the password manager sends, and the host's answers ----------------------
  {
    TnxmWebBrowserManualAutofill message;
    message.Window.Set(kBrowserWnd);
    FillAutofillInfo(message.AutofillInfo());
    add("TnxmWebBrowserManualAutofill", MessageBytes(message));
  }
  {
    TnxmGeckoGetDOMXml message;
    const WireBytes request = MessageBytes(message);
    add("TnxmGeckoGetDOMXml", request);
    add("TnxmGeckoGetDOMXml.answer",
        AnswerTo<TnxmGeckoGetDOMXml>(request, [](TnxmGeckoGetDOMXml& received) {
          received.Xml.Set(u"<html><body>\u00C0 la carte</body></html>");
        }));
  }
  {
    TnxmGeckoExecuteUrl message;
    message.Window.Set(kBrowserWnd);
    message.Url.Set(u"https://example.org/account");
    message.InActiveTab.Set(true);
    const WireBytes request = MessageBytes(message);
    add("TnxmGeckoExecuteUrl", request);
    add("TnxmGeckoExecuteUrl.answer",
        AnswerTo<TnxmGeckoExecuteUrl>(
            request, [](TnxmGeckoExecuteUrl& received) { received.Result.Set(true); }));
  }
  {
    TnxmGeckoIsActiveDocumentComplete message;
    const WireBytes request = MessageBytes(message);
    add("TnxmGeckoIsActiveDocumentComplete", request);
    add("TnxmGeckoIsActiveDocumentComplete.answer",
        AnswerTo<TnxmGeckoIsActiveDocumentComplete>(
            request,
            [](TnxmGeckoIsActiveDocumentComplete& received) { received.Result.Set(true); }));
  }
  {
    TnxmGeckoGetActiveElementScreenRect message;
    const WireBytes request = MessageBytes(message);
    add("TnxmGeckoGetActiveElementScreenRect", request);
    add("TnxmGeckoGetActiveElementScreenRect.answer",
        AnswerTo<TnxmGeckoGetActiveElementScreenRect>(
            request, [](TnxmGeckoGetActiveElementScreenRect& received) {
              // Left and right edges are both negative, so the answer carries signed coordinates.
              received.ElementRect.Set(TRect{-1200, 80, -900, 104});
            }));
  }
  {
    TnxmGeckoSetActiveElementSelectedText message;
    message.SelectedText.Set(u"r\u00E9sum\u00E9");
    const WireBytes request = MessageBytes(message);
    add("TnxmGeckoSetActiveElementSelectedText", request);
    add("TnxmGeckoSetActiveElementSelectedText.answer",
        AnswerTo<TnxmGeckoSetActiveElementSelectedText>(
            request, [](TnxmGeckoSetActiveElementSelectedText&) {}));
  }
  return cases;
}

std::vector<std::pair<std::string, WireBytes>> ParseMessageWire(const std::string& text) {
  std::vector<std::pair<std::string, WireBytes>> cases;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A trailing carriage return is stripped so files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Each line holds a name, one space, then hex. A line with no space gives the name with no
    // bytes, and empty lines and lines starting with "#" are skipped.
    const std::size_t blank = line.find(' ');
    cases.emplace_back(line.substr(0, blank),
                       FromHex(blank == std::string::npos ? "" : line.substr(blank + 1)));
  }
  return cases;
}

}  // namespace nx::testing

/*
 * Checks the transport message catalogue from several sides. Each registered class is compared, by
 * position, with a table of names, delivery, timeouts and property layouts. Registration must
 * repeat without adding anything, and its classes must be found by name. Decoding must refuse
 * unknown or base classes and wrongly typed properties. Further tests cover single-class edge
 * cases and the reuse of message objects through TtsReusedMessage. Finally, messages travel
 * through a test link to a listener in the same process, including the password-assistant waits
 * that a helper thread ends by signalling a named event.
 */
#include "messages/uTransportMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ByteBuilder.h"
#include "MessageWire.h"
#include "security/uIPSecurity.h"
#include "TestLink.h"
#include "transport/hLinkTransportSystem.h"

namespace nx {
namespace {

using namespace std::chrono_literals;
using testing::ByteBuilder;
using testing::DecodeMessage;
using testing::MessageBytes;
using testing::WireBytes;

// Every test registers the messages again, which the registration test shows adds nothing, and
// holds a security scope for the secure-string properties.
class TransportMessages : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTransportMessages(); }
  TnxSecurityScope FSecurity;
};

// --- The catalogue as one table ----------------------------------------------------------

// Property classes in short: D DWORD, S String, B Boolean, R Rect, M Stream,
// X SecureString, A AutofillInfo group, I ItemImages group.
struct CatalogueRow {
  // Compared with the class's ClassName. Rows must follow the order of TransportMessageClasses(),
  // because the catalogue test pairs them by index.
  const char16_t* name;
  const char* delivery;  // "send", "send, non-blocking" or "post"
  // Compared as is with SendTimeout(). Most rows use 13000; the TnxmJC rows use 8000.
  std::uint32_t sendTimeout;
  // Each entry is a property name and its short class code from ShortClass, separated by single
  // spaces. An empty text means a message with no properties.
  const char16_t* properties;  // "Name:Class ..." in wire order, inherited first
};

// Delivery() returns these same texts, so each table row and the function's result compare as
// equal strings.
constexpr const char* S = "send";
constexpr const char* N = "send, non-blocking";
constexpr const char* P = "post";

// clang-format off
const CatalogueRow kCatalogue[] = {
    {u"TnxmManualCheckUpdates", S, 13000, u""},
    {u"TnxmExecuteUrl", P, 13000, u"SenderWnd:D ItemID:S Url:S"},
    {u"TnxmUseItem", P, 13000, u"ItemID:S"},
    {u"TnxmAutofillIdentity", P, 13000, u"SenderWnd:D IdentityID:S CreditCardID:S BankAccountID:S"},
    {u"TnxmAutofillLogin", P, 13000, u"SenderWnd:D LoginIndex:D Initiator:D Method:D"},
    {u"TnxmAddAccount", P, 13000, u"SenderWnd:D AddAccountMethod:D AccountType:D"},
    {u"TnxmAddSecureMemo", P, 13000, u"SenderWnd:D"},
    {u"TnxmAddBookmark", P, 13000, u"SenderWnd:D BookmarkName:S BookmarkLink:S"},
    {u"TnxmAddIdentity", P, 13000, u"SenderWnd:D"},
    {u"TnxmShowPortableVersionWizard", P, 13000, u"SenderWnd:D"},
    {u"TnxmShowManageDatabase", P, 13000, u"SenderWnd:D ManageDatabasePage:D"},
    {u"TnxmShowSettings", P, 13000, u"SenderWnd:D"},
    {u"TnxmAddLogin", P, 13000, u"SenderWnd:D Linked:B"},
    {u"TnxmEditAccount", P, 13000, u"SenderWnd:D"},
    {u"TnxmShowHelp", P, 13000, u""},
    {u"TnxmShowVirtualKeyboard", P, 13000, u""},
    {u"TnxmAutofillPluginTrouble", P, 13000, u"SenderWnd:D"},
    {u"TnxmObtainVirtualKeyboardInputType", N, 13000, u"Window:D VirtualKeyboardInputType:D"},
    {u"TnxmAllowIEBhoUse", S, 13000, u"SenderWnd:D UseIEBhoResult:D"},
    {u"TnxmBeforeSubmitIEPromptWindow", N, 13000, u"SenderWnd:D PasswordAssistantShowed:B"},
    {u"TnxmIsAccountExists", S, 13000, u"SenderWnd:D AccountExists:B"},
    {u"TnxmGetAccountName", S, 13000, u"SenderWnd:D AccountName:S"},
    {u"TnxmGetDBObjectsXml", S, 13000, u"XmlType:D Xml:S ItemImages:I"},
    {u"TnxmPromptMailPassword", S, 13000, u"Url:S Login:S Password:X"},
    {u"TnxmWebBrowserAutofillCallback", P, 13000,
     u"Window:D LoginAutofilled:B PasswordAutofilled:B IdentityAutofilling:B AccountID:S LoginID:S"},
    {u"TnxmIsMultipageAuthorizationLogin", S, 13000, u"DocumentUrl:S FormUrl:S ElementID:S ElementName:S Result:B"},
    {u"TnxmStoreMultipageAuthorizationInfo", S, 13000, u"Url:S Login:S"},
    {u"TnxmWebBrowserDocumentComplete", N, 13000,
     u"BrowserWnd:D Url:S LocationName:S DOMXml:X IsActiveTab:B PasswordControlExists:B PasswordControlRect:R "
     u"PasswordControlFormAction:S PasswordControlFormMethod:D AutofillInfo:A"},
    {u"TnxmWebBrowserBeforeSubmit", N, 13000,
     u"BrowserWnd:D Url:S LocationName:S DOMXml:X Login:S Password:X PasswordControlFormAction:S "
     u"PasswordControlFormMethod:D Action:D"},
    {u"TnxmElementFocused", P, 13000,
     u"SenderWnd:D ControlRectLeft:D ControlRectTop:D ControlRectRight:D ControlRectBottom:D Url:S DOMXml:S"},
    {u"TnxmShowPasswordGenerator", P, 13000, u"BrowserWnd:D PasswordControlRect:R PasswordGeneratorAction:D"},
    {u"TnxmDisableOfferPasswordGeneratorBalloon", P, 13000, u"BalloonMode:D"},
    {u"TnxmGetBeforeSubmitManagerXml", S, 13000, u"Xml:X"},
    {u"TnxmWindowActivated", P, 13000, u"Window:D TabID:D"},
    {u"TnxmHideCaptionButtonBalloon", P, 13000, u"SenderWnd:D"},
    {u"TnxmShowCaptionButtonMenu", P, 13000, u"SenderWnd:D Position:D"},
    {u"TnxmCloseCaptionButtonMenu", P, 13000, u"SenderWnd:D"},
    {u"TnxmGetWndExplorerInfo", S, 13000, u"Window:D ModuleFilename:S"},
    {u"TnxmGetEditPassword", S, 13000, u"Window:D Password:X"},
    {u"TnxmIsWindowsXPEditPasswordWnd", S, 13000, u"Window:D DialogWindow:D Result:B"},
    {u"TnxmAddCaptionButton", P, 13000, u"Window:D LoadIEBho:B"},
    {u"TnxmDeleteCaptionButton", S, 13000, u"Window:D"},
    {u"TnxmDeleteCaptionButtonAsync", P, 13000, u"Window:D ReAddButton:B"},
    {u"TnxmRepaintCaptionButtons", P, 13000, u""},
    {u"TnxmLanguageSwitched", P, 13000, u"LanguageLocale:D"},
    {u"TnxmJCIsJVMLoaded", S, 8000, u"Window:D Result:B"},
    {u"TnxmJCGetControlsStream", S, 8000, u"Window:D Result:B ControlsStream:M"},
    {u"TnxmJCDeleteControls", P, 8000, u"Window:D"},
    {u"TnxmJCSetText", S, 8000, u"Window:D ParentControlsMask:S ControlClassName:S ControlLeft:D ControlTop:D Text:S"},
    {u"TnxmJCSetEnabled", S, 8000, u"Window:D ParentControlsMask:S ControlClassName:S ControlLeft:D ControlTop:D Action:B"},
    {u"TnxmJCSetChecked", S, 8000, u"Window:D ParentControlsMask:S ControlClassName:S ControlLeft:D ControlTop:D Action:B"},
    {u"TnxmJCSetFocus", S, 8000, u"Window:D ParentControlsMask:S ControlClassName:S ControlLeft:D ControlTop:D"},
    {u"TnxmJCClick", S, 8000, u"Window:D ParentControlsMask:S ControlClassName:S ControlLeft:D ControlTop:D"},
    {u"TnxmGetCaptionButtonRect", S, 13000, u"CaptionButtonRect:R"},
    {u"TnxmIEBhoExtractDOMXml", S, 13000, u"Window:D OnlyFocusedInputElement:B Xml:S"},
    {u"TnxmIEBhoGetLocation", S, 13000, u"Window:D LocationName:S LocationUrl:S"},
    {u"TnxmIEBhoIsActiveDocumentComplete", S, 13000, u"Window:D Result:B"},
    {u"TnxmIEBhoSetActiveElementSelectedText", S, 13000, u"Window:D Text:S"},
    {u"TnxmGeckoSetActiveElementSelectedText", N, 13000, u"SelectedText:S"},
    {u"TnxmGeckoGetActiveElementScreenRect", S, 13000, u"ElementRect:R"},
    {u"TnxmGeckoGetDOMXml", N, 13000, u"Xml:S"},
    {u"TnxmGeckoExecuteUrl", S, 13000, u"Window:D Url:S InActiveTab:B Result:B"},
    {u"TnxmGeckoIsActiveDocumentComplete", S, 13000, u"Result:B"},
    {u"TnxmWebBrowserManualAutofill", S, 13000, u"Window:D AutofillInfo:A"},
    {u"TnxmClipboardEncryptionSettings", P, 13000, u"SenderWnd:D AlwaysAllow:B"},
    {u"TnxmProtectedText", N, 13000, u"SenderWnd:D AlwaysAllow:B Text:X"},
    {u"TnxmPastProtectedTextNotify", P, 13000, u""},
    {u"TnxmQuickRun", P, 13000, u""},
    {u"TnxmOpenImportFile", P, 13000, u"Filename:S"},
    {u"TnxmShowMainWindowAfterUnlock", P, 13000, u"ShowMainWindow:B"},
    {u"TnxmLockUnlock", P, 13000, u"Window:D Lock:B"},
};
// clang-format on

std::u16string ShortClass(std::u16string_view className) {
  // Pairs each property class name with its one-letter code from the legend above the table.
  struct Short {
    std::u16string_view name;
    const char16_t* code;
  };
  static const Short kShort[] = {
      {u"TtsDWORDProperty", u"D"},           {u"TtsStringProperty", u"S"},
      {u"TtsBooleanProperty", u"B"},         {u"TtsRectProperty", u"R"},
      {u"TtsStreamProperty", u"M"},          {u"TnxpSecureStringProperty", u"X"},
      {u"TnxpWebBrowserAutofillInfo", u"A"}, {u"TnxpItemImagesProperty", u"I"},
  };
  std::u16string code;
  for (const Short& entry : kShort)
    if (entry.name == className) return code.append(entry.code);
  // An unlisted class yields "?" followed by its full name. A table mismatch then names the class,
  // for example "?TtsIntegerProperty".
  return code.append(u"?").append(className);
}

// Lists the message's properties in index order, which the table takes as wire order with
// inherited properties first. A message without properties gives "", matching rows such as
// TnxmShowHelp.
std::u16string PropertiesOf(const TtsCustomMessage& message) {
  std::u16string text;
  const TtsProperties& properties = message.Properties();
  for (int i = 0; i < properties.Count(); ++i) {
    const TtsProperty* property = properties.GetPropertyByIndex(i);
    if (!text.empty()) text.append(u" ");
    text.append(property->Name().View()).append(u":").append(ShortClass(property->ClassName()));
  }
  return text;
}

std::string Delivery(const TtsCustomMessage& message) {
  // Posting is checked first, so a posted message is reported as "post" whatever SendNonBlocking
  // says.
  if (message.DispatchMethod() == TtsDispatchMethod::tdmPost) return P;
  return message.SendNonBlocking() ? N : S;
}

// Narrows each UTF-16 unit to one char, which keeps ASCII as it is. Here it only labels the trace
// with class names.
std::string Utf8(std::u16string_view text) { return std::string(text.begin(), text.end()); }

TEST_F(TransportMessages, EveryClassHasItsNameDeliveryTimeoutAndPropertiesInRegistrationOrder) {
  const auto classes = TransportMessageClasses();
  // The count is asserted first, so indexing both the classes and kCatalogue with i stays in
  // range.
  ASSERT_EQ(classes.size(), std::size(kCatalogue));
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const CatalogueRow& row = kCatalogue[i];
    SCOPED_TRACE(Utf8(row.name));
    EXPECT_EQ(classes[i]->ClassName, row.name) << "position " << i + 1;
    const std::unique_ptr<TtsCustomMessage> message = classes[i]->Create();
    // The created object must report the very class record it came from, not an equal copy.
    EXPECT_EQ(&message->ClassType(), classes[i]);
    EXPECT_EQ(Delivery(*message), row.delivery);
    EXPECT_EQ(message->SendTimeout(), row.sendTimeout);
    EXPECT_EQ(PropertiesOf(*message), row.properties);
    EXPECT_FALSE(message->Properties().Modified()) << "a new message has nothing to send";
  }
}

TEST_F(TransportMessages, RegistrationPutsThePropertyClassesFirstThenEveryMessageClass) {
  const auto propertyClasses = TransportMessagePropertyClasses();
  // Four property classes, in a fixed order, ahead of every message class. Each must be found by
  // name in the registry as the same record.
  ASSERT_EQ(propertyClasses.size(), 4u);
  const char16_t* kPropertyOrder[] = {u"TnxpSecureStringProperty", u"TnxpWebBrowserAutofillInfo",
                                      u"TnxpItemImageProperty", u"TnxpItemImagesProperty"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(propertyClasses[i]->ClassName, kPropertyOrder[i]);
    const TtsPropertyClass* found = nullptr;
    ASSERT_TRUE(PropertyClasses()->GetClassByName(kPropertyOrder[i], found));
    EXPECT_EQ(found, propertyClasses[i]);
  }
  // Counts are taken after SetUp's registration. A second RegisterTransportMessages must leave
  // both registries the same size, so repeated registration adds no duplicates.
  const std::size_t messages = MessageClasses()->Count();
  const std::size_t properties = PropertyClasses()->Count();
  RegisterTransportMessages();
  EXPECT_EQ(MessageClasses()->Count(), messages) << "registering again adds nothing";
  EXPECT_EQ(PropertyClasses()->Count(), properties);
  for (const TtsCustomMessageClass* messageClass : TransportMessageClasses()) {
    const TtsCustomMessageClass* found = nullptr;
    ASSERT_TRUE(MessageClasses()->GetClassByName(messageClass->ClassName, found));
    EXPECT_EQ(found, messageClass);
  }
}

// --- Decoding by class -----------------------------------------------------------------------

WireBytes Named(const char* className, const WireBytes& container) {
  // Builds what a sender puts into a block: the class name as a length-prefixed text, then the
  // container bytes.
  WireBytes bytes = ByteBuilder().Text(className).Bytes();
  bytes.insert(bytes.end(), container.begin(), container.end());
  return bytes;
}

TEST_F(TransportMessages, DecodingRefusesUnknownClassesAndTheBases) {
  // These are the base classes, an unknown name and the empty name. Each gets an empty container,
  // only a zero count, so only the class lookup can refuse it.
  for (const char* name :
       {"TnxmCustomMessage", "TnxmSenderWnd", "TnxmWindow", "TnxmWebBrowserCustomAction",
        "TnxmWebBrowserGetLocation", "TnxmJCMessage", "TnxmJCControlAction",
        "TnxmJCControlBooleanAction", "TnxmNoSuchMessage", ""}) {
    try {
      DecodeMessage(Named(name, ByteBuilder().Le32(0).Bytes()));
      // ADD_FAILURE rather than FAIL keeps the loop going, so every name is checked even after one
      // wrongly decodes.
      ADD_FAILURE() << name << " decoded";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()),
                "Unknown message class \"" + std::string(name) + "\" when receiving.");
    }
  }
}

TEST_F(TransportMessages, DecodingRefusesAPropertyOfTheWrongClassKeepingTheRecordsBefore) {
  // Three records. Url is a proper string. Result is declared Boolean but arrives as a string.
  // InActiveTab would be set to 1 if loading got that far.
  const WireBytes bytes = Named("TnxmGeckoExecuteUrl", ByteBuilder()
                                                           .Le32(3)
                                                           .Text("TtsStringProperty")
                                                           .Text("Url")
                                                           .Text("u")
                                                           .Text("TtsStringProperty")
                                                           .Text("Result")
                                                           .Text("x")
                                                           .Text("TtsBooleanProperty")
                                                           .Text("InActiveTab")
                                                           .Raw({1})
                                                           .Bytes());
  TnxmGeckoExecuteUrl message;
  TMemoryStream stream;
  testing::Fill(stream, bytes);
  // LoadFromStream reads only the container, so the class name is skipped first.
  ThStream(stream).SkipWideStringInUTF8();
  try {
    message.LoadFromStream(stream);
    FAIL() << "loaded";
  } catch (const Exception& error) {
    EXPECT_STREQ(
        error.what(),
        "Invalid property class \"TtsStringProperty\" with name \"Result\" when load from stream.");
  }
  // Records are applied as they are read. Url from the first record stays, and the third record,
  // after the refused one, is never read.
  EXPECT_EQ(message.Url(), u"u");
  EXPECT_FALSE(message.InActiveTab());

  // A group of the catalogue is refused under a plain container's name too.
  EXPECT_THROW(
      DecodeMessage(
          Named("TnxmWebBrowserManualAutofill",
                ByteBuilder().Le32(1).Text("TtsProperties").Text("AutofillInfo").Le32(0).Bytes())),
      Exception);
}

TEST_F(TransportMessages, DecodingTakesUndeclaredNamesOfKnownClassesAndRefusesUnknownOnes) {
  // Both the class name and the property class name arrive in lower case. "xml" still lands in
  // Xml, and the undeclared "Extra" is added as a secure-string property, taking the count from 1
  // to 2.
  auto message = DecodeMessage(Named("tnxmgeckogetdomxml", ByteBuilder()
                                                               .Le32(2)
                                                               .Text("TtsStringProperty")
                                                               .Text("xml")
                                                               .Text("<a/>")
                                                               .Text("tnxpsecurestringproperty")
                                                               .Text("Extra")
                                                               .Le32(0)
                                                               .Bytes()));
  ASSERT_EQ(&message->ClassType(), &TnxmGeckoGetDOMXml::Class())
      << "the class name matches ignoring case";
  auto& dom = static_cast<TnxmGeckoGetDOMXml&>(*message);
  EXPECT_EQ(dom.Xml(), u"<a/>");
  EXPECT_EQ(dom.Properties().Count(), 2);
  ASSERT_NE(dom.Properties().GetProperty(u"Extra"), nullptr);
  EXPECT_EQ(dom.Properties().GetProperty(u"Extra")->ClassName(), u"TnxpSecureStringProperty");

  try {
    // A property whose class is not registered is refused, and the error names both the class and
    // the property.
    DecodeMessage(Named("TnxmGeckoGetDOMXml",
                        ByteBuilder().Le32(1).Text("TnxpNoSuchProperty").Text("Xml2").Bytes()));
    FAIL() << "decoded";
  } catch (const Exception& error) {
    EXPECT_STREQ(
        error.what(),
        "Unknown property class \"TnxpNoSuchProperty\" with name \"Xml2\" when load from stream.");
  }
}

// --- Edge cases of single classes ---------------------------------------------------------------

TEST_F(TransportMessages, ElementFocusedSpreadsItsRectangleOverFourNumbers) {
  TnxmElementFocused message;
  // Left and Right are zero and do not appear in the result. Only Top and Bottom travel, each as
  // its own DWORD record.
  message.SetControlRect(TRect{0, 10, 0, 20});
  EXPECT_EQ(testing::ResultBytes(message), ByteBuilder()
                                               .Le32(2)
                                               .Text("TtsDWORDProperty")
                                               .Text("ControlRectTop")
                                               .Le32(10)
                                               .Text("TtsDWORDProperty")
                                               .Text("ControlRectBottom")
                                               .Le32(20)
                                               .Bytes());
  // Negative sides are stored as 32-bit values: -5 becomes 0xFFFFFFFB, that is 2^32 - 5.
  // ControlRect converts them back to the signed rectangle.
  message.SetControlRect(TRect{-5, -6, 7, 8});
  EXPECT_EQ(message.ControlRectLeft(), 0xFFFFFFFBu);
  EXPECT_EQ(message.ControlRect(), (TRect{-5, -6, 7, 8}));
}

TEST_F(TransportMessages, BeforeSubmitKeepsItsManagerXmlEncipheredOffTheWire) {
  // A new message allows fetching the manager XML and holds an empty one. A set value reads back
  // but puts no record into the result.
  TnxmWebBrowserBeforeSubmit message;
  EXPECT_TRUE(message.AllowGetBeforeSubmitManagerXml());
  EXPECT_EQ(message.BeforeSubmitManagerXml(), u"");
  message.SetBeforeSubmitManagerXml(u"<manager/>");
  EXPECT_EQ(message.BeforeSubmitManagerXml(), u"<manager/>");
  EXPECT_EQ(testing::ResultBytes(message), ByteBuilder().Le32(0).Bytes())
      << "the fields do not travel";
}

TEST_F(TransportMessages, ProtectedTextReadsAndWritesThePlainText) {
  TnxmProtectedText message;
  message.Text.Set(u"clip");
  EXPECT_EQ(message.Text(), u"clip");
  // The property holds only the enciphered form, which must equal IPEncodeString of the plain
  // text. Text() deciphers it again.
  EXPECT_EQ(message.Text.GetProperty().EncipheredValue(), IPEncodeString(u"clip"));
}

// --- One message object used again -------------------------------------------------------

// Each use of a reused message gives exactly the bytes a message just made
// and filled the same way gives: nothing of an earlier use (a longer text, a
// value set then and not now, a password, a nested group's value) reaches a
// later one, and a value equal to the earlier use's still travels.
TEST_F(TransportMessages, AReusedMessageCarriesOnlyWhatItsLatestUseSet) {
  using Message = TnxmWebBrowserDocumentComplete;
  const std::string page = "<html><form><input type=\"password\"/></form></html>";
  // Fills nine values, two of them inside the nested AutofillInfo group, with texts longer than
  // those in shorter.
  const auto everything = [&](Message& m) {
    m.BrowserWnd.Set(0x10203);
    m.Url.Set(u"https://a-rather-long-address.example/login?next=/account/settings");
    m.LocationName.Set(u"Sign in to your account");
    m.DOMXml.Set(Utf8Text::Copy(page, EncodedSurrogates::kKeep));
    m.IsActiveTab.Set(true);
    m.PasswordControlRect.Set(TRect{1, 2, 300, 40});
    m.PasswordControlFormMethod.Set(2);
    m.AutofillInfo().Password.Set(u"correct horse battery staple");
    m.AutofillInfo().LoginID.Set(u"login-7");
  };
  // Sets three of the same properties to shorter texts, so any tail of an earlier longer value
  // would show in the bytes.
  const auto shorter = [](Message& m) {
    m.Url.Set(u"https://b.example/");
    m.DOMXml.Set(u"<p/>");
    m.AutofillInfo().LoginID.Set(u"l");
  };
  const auto nothing = [](Message&) {};
  struct Case {
    const char* what;
    std::function<void(Message&)> first, second;
  };
  const Case cases[] = {
      {"shorter texts after longer ones", everything, shorter},
      {"nothing set after everything", everything, nothing},
      {"the same values again", everything, everything},
      {"more after less", shorter, everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own TtsReusedMessage, so nothing carries over from the previous case.
    TtsReusedMessage<Message> reused;
    const Message* object = nullptr;
    {
      // The first use lives in an inner scope. Serialising it sends it as a real use would, and
      // the Use's end hands the object back for the next Take.
      const TtsReusedMessage<Message>::Use use = reused.Take();
      object = &*use;
      c.first(*use);
      testing::ResultBytes(*use);
    }
    const TtsReusedMessage<Message>::Use use = reused.Take();
    EXPECT_EQ(&*use, object) << "the same object serves the next use";
    c.second(*use);
    // A fresh message filled by the same function is the reference. "The same values again" shows
    // that a value equal to the earlier one still counts as set and travels.
    Message fresh;
    c.second(fresh);
    EXPECT_EQ(testing::ResultBytes(*use), testing::ResultBytes(fresh));
  }
}

// A use taken while another is open gets a message of its own, and the end of
// a use leaves no value behind.
TEST_F(TransportMessages, AReusedMessageInUseIsNotHandedOutTwice) {
  TtsReusedMessage<TnxmElementFocused> reused;
  const TnxmElementFocused* first = nullptr;
  {
    const TtsReusedMessage<TnxmElementFocused>::Use outer = reused.Take();
    first = &*outer;
    outer->Url.Set(u"https://outer.example/");
    {
      // Taken while outer is still open, so it must be a second object. Its Url must not reach
      // outer's.
      const TtsReusedMessage<TnxmElementFocused>::Use inner = reused.Take();
      EXPECT_NE(&*inner, &*outer);
      inner->Url.Set(u"https://inner.example/");
    }
    EXPECT_EQ(outer->Url(), u"https://outer.example/");
  }
  // Both uses have ended, and the first object serves again. It is emptied: no Url and a result of
  // only a zero count.
  const TtsReusedMessage<TnxmElementFocused>::Use next = reused.Take();
  EXPECT_EQ(&*next, first);
  EXPECT_EQ(next->Url(), u"");
  EXPECT_EQ(testing::ResultBytes(*next), ByteBuilder().Le32(0).Bytes());
}

// --- Through the window transport, in one process ------------------------------------------

// Signals the password-assistant event over and over, starting after a delay,
// until it goes.
class AssistantSignaller {
 public:
  // The thread starts in the member initialiser. FThread is declared after both atomics, so they
  // are built before the thread can read them.
  explicit AssistantSignaller(platform::SharedObjects& objects)
      : FThread([this, &objects] {
          // Started() only turns true after this delay. A dispatch that returns with Started()
          // true has therefore waited at least 150 ms.
          std::this_thread::sleep_for(150ms);
          FStarted = true;
          while (!FStop) {
            // Signalling again every 10 ms means a wait that begins at any time after the start
            // still sees a signal.
            EXPECT_FALSE(SignalNamedEvent(objects, kPasswordAssistantClosedEventName).IsError());
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  // Stops and joins before the object goes away. The thread reads FStop and the SharedObjects
  // reference, so it must not outlive them.
  ~AssistantSignaller() {
    FStop = true;
    FThread.join();
  }
  bool Started() const { return FStarted; }

 private:
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Adds a listener on a test link of the host transport system. Handlers are public members
// subscribed through Subscribe<&Method>, and To(address) builds a dispatcher on the same link.
class MessagesThroughTheTransport : public TransportMessages {
 protected:
  void SetUp() override {
    TransportMessages::SetUp();
    // If the link did not open, the test stops here instead of dereferencing a null link.
    ASSERT_NE(FLink.link, nullptr);
    FListener = std::make_unique<TtsLinkListener>(*FLink.link);
  }
  // The listener is released here while FLink still exists.
  void TearDown() override { FListener.reset(); }
  template <auto Method>
  void Subscribe(const TtsCustomMessageClass& messageClass) {
    FListener->Subscribe(&messageClass, TtsMsgReceivedEvent::Of<Method>(this));
  }
  platform::PeerAddress Window() { return FListener->Address(); }
  TtsLinkDispatcher To(platform::PeerAddress address) {
    return TtsLinkDispatcher(*FLink.link, address);
  }

 public:
  // Records what arrived, then sets two autofill children on the received message. These come back
  // to the sender in its reply.
  void AnswerDocumentComplete(TtsCustomMessage& message) {
    auto& received = static_cast<TnxmWebBrowserDocumentComplete&>(message);
    FReceivedUrl = received.Url();
    FReceivedDom = received.DOMXml();
    received.AutofillInfo().AccountID.Set(u"{ACC}");
    received.AutofillInfo().Password.Set(u"secret");
  }
  // Asking to wait makes the sender wait for the assistant event, then request the manager XML.
  void AskToWait(TtsCustomMessage& message) {
    static_cast<TnxmWebBrowserBeforeSubmit&>(message).Action.Set(
        TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant);
  }
  // Counts manager requests and notes whether the signaller had started by then. A request made
  // earlier would mean the pre-set signal ended the wait.
  void AnswerManagerXml(TtsCustomMessage& message) {
    ++FManagerRequests;
    FAskedAfterSignalling = FSignaller != nullptr && FSignaller->Started();
    static_cast<TnxmGetBeforeSubmitManagerXml&>(message).Xml.Set(FManagerXml);
  }

 protected:
  test::TestLink FLink{kHostTransportSystemID};
  std::unique_ptr<TtsLinkListener> FListener;
  WideString FReceivedUrl, FReceivedDom, FManagerXml{u"<manager/>"};
  int FManagerRequests = 0;
  bool FAskedAfterSignalling = false;
  // Points at a signaller only during the first dispatch of the wait test; it is null otherwise.
  AssistantSignaller* FSignaller = nullptr;
};

TEST_F(MessagesThroughTheTransport, DocumentCompleteCarriesItsDataAndGetsTheAutofillInfoBack) {
  Subscribe<&MessagesThroughTheTransport::AnswerDocumentComplete>(
      TnxmWebBrowserDocumentComplete::Class());
  TnxmWebBrowserDocumentComplete message;
  message.Url.Set(u"https://example.com/");
  message.DOMXml.Set(u"<html/>");
  // Within one process the dispatch returns only after the handler ran and its reply was loaded
  // into message, so the checks that follow see both sides.
  ASSERT_TRUE(To(Window()).Dispatch(&message));
  EXPECT_EQ(FReceivedUrl, u"https://example.com/");
  EXPECT_EQ(FReceivedDom, u"<html/>");
  EXPECT_EQ(message.AutofillInfo().AccountID(), u"{ACC}");
  EXPECT_EQ(message.AutofillInfo().Password(), u"secret");
}

// A message's body is made whole whatever its size: those of up to 4 KiB are
// saved once and copied into it, larger ones counted and saved into it. Every
// length across that edge arrives as it was sent.
TEST_F(MessagesThroughTheTransport, EveryMessageSizeAcrossTheSmallBodysEdgeArrivesWhole) {
  Subscribe<&MessagesThroughTheTransport::AnswerDocumentComplete>(
      TnxmWebBrowserDocumentComplete::Class());
  // Lengths from 3800 to 4200 added to a 20-character prefix push the body across the 4 KiB edge
  // on both sides. ASSERT stops at the first length that fails.
  for (std::size_t length = 3800; length <= 4200; ++length) {
    const WideString url = WideString(u"https://example.com/") + WideString(length, u'a');
    TnxmWebBrowserDocumentComplete message;
    message.Url.Set(url.View());
    message.DOMXml.Set(u"<html/>");
    ASSERT_TRUE(To(Window()).Dispatch(&message)) << length;
    ASSERT_EQ(FReceivedUrl, url) << length;
    ASSERT_EQ(FReceivedDom, u"<html/>") << length;
    ASSERT_EQ(message.AutofillInfo().Password(), u"secret") << length;
  }
}

// The waits share one fixed event name, so they run in one test: a test in
// another process never signals this one's waits.
TEST_F(MessagesThroughTheTransport, PasswordAssistantWaits) {
  Subscribe<&MessagesThroughTheTransport::AskToWait>(TnxmWebBrowserBeforeSubmit::Class());
  Subscribe<&MessagesThroughTheTransport::AnswerManagerXml>(TnxmGetBeforeSubmitManagerXml::Class());
  // A signal given before a wait begins must not end it.
  platform::ErrorOr<TtsNamedEvent> held =
      TtsNamedEvent::Open(FLink.link->Objects(), kPasswordAssistantClosedEventName);
  ASSERT_FALSE(held.IsError());
  platform::SetEventSignal(held.Value().Handle());

  // Asked to wait: waits for the assistant, then fetches the manager XML.
  TnxmWebBrowserBeforeSubmit message;
  {
    AssistantSignaller signaller(FLink.link->Objects());
    FSignaller = &signaller;
    // The handler sets Action to wait. The sender then waits on the event, the signaller ends the
    // wait, and the follow-up request reaches AnswerManagerXml.
    EXPECT_TRUE(To(Window()).Dispatch(&message));
    FSignaller = nullptr;
  }
  EXPECT_EQ(FManagerRequests, 1);
  EXPECT_TRUE(FAskedAfterSignalling) << "the earlier signal ended the wait";
  EXPECT_EQ(message.BeforeSubmitManagerXml(), u"<manager/>");

  // An empty answer keeps the value.
  FManagerXml = u"";
  TnxmWebBrowserBeforeSubmit emptyAnswer;
  emptyAnswer.SetBeforeSubmitManagerXml(u"old");
  {
    AssistantSignaller signaller(FLink.link->Objects());
    EXPECT_TRUE(To(Window()).Dispatch(&emptyAnswer));
  }
  EXPECT_EQ(FManagerRequests, 2);
  EXPECT_EQ(emptyAnswer.BeforeSubmitManagerXml(), u"old");

  // Not allowed to, or not asked to: neither waits nor asks.
  TnxmWebBrowserBeforeSubmit notAllowed;
  notAllowed.SetAllowGetBeforeSubmitManagerXml(false);
  EXPECT_TRUE(To(Window()).Dispatch(&notAllowed));
  // The dispatch succeeds and the handler's Action comes back. Because fetching is not allowed, no
  // request is made and the count stays at 2.
  EXPECT_EQ(notAllowed.Action(), TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant);
  TnxmWebBrowserBeforeSubmit cancelled;
  cancelled.Action.Set(TnxmBeforeSubmitAction::bsaCancel);
  // A cancel set by the sender is sent to address 0. The send fails and no request follows.
  EXPECT_FALSE(To(0).Dispatch(&cancelled));
  EXPECT_EQ(FManagerRequests, 2);

  // The auxiliary request cannot be delivered: the value stays. (The send
  // fails; the action was set by the sender itself.)
  TnxmWebBrowserBeforeSubmit undelivered;
  undelivered.Action.Set(TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant);
  undelivered.SetBeforeSubmitManagerXml(u"old");
  {
    AssistantSignaller signaller(FLink.link->Objects());
    // Even though the send to address 0 fails, the sender's own wait action still makes it wait
    // until signalling began. The follow-up request then cannot be delivered.
    EXPECT_FALSE(To(0).Dispatch(&undelivered));
    EXPECT_TRUE(signaller.Started());
  }
  EXPECT_EQ(undelivered.BeforeSubmitManagerXml(), u"old");

  // The prompt window waits only when the assistant was shown.
  TnxmBeforeSubmitIEPromptWindow prompt;
  // Without the assistant flag the failed send returns at once, so no signaller is needed here.
  EXPECT_FALSE(To(0).Dispatch(&prompt));
  prompt.PasswordAssistantShowed.Set(true);
  {
    AssistantSignaller signaller(FLink.link->Objects());
    EXPECT_FALSE(To(0).Dispatch(&prompt));
    EXPECT_TRUE(signaller.Started()) << "returned before any signal";
  }
}

TEST_F(MessagesThroughTheTransport, AClassNameInAnotherCaseIsReceivedAndTheBasesAreNot) {
  Subscribe<&MessagesThroughTheTransport::AnswerManagerXml>(TnxmGetBeforeSubmitManagerXml::Class());
  // True when the listener took the message and answered it.
  const auto receive = [this](const char* className) {
    const WireBytes stream = Named(className, ByteBuilder().Le32(0).Bytes());
    // The slot is shared with the incoming message, which fills it only if the listener answers.
    auto answer = std::make_shared<std::optional<std::vector<std::byte>>>();
    std::vector<std::byte> body(stream.size());
    std::memcpy(body.data(), stream.data(), stream.size());
    // Feeds the body straight to the listener, bypassing the transport, so only its class-name
    // handling is tested.
    FListener->Receive(std::make_unique<test::BytesIncomingMessage>(std::move(body), answer));
    return answer->has_value();
  };
  // The class matches ignoring case, and the handler runs. The base classes that follow get no
  // answer and leave the count unchanged.
  EXPECT_TRUE(receive("tnxmgetbeforesubmitmanagerxml"));
  EXPECT_EQ(FManagerRequests, 1);
  EXPECT_FALSE(receive("TnxmCustomMessage"));
  EXPECT_FALSE(receive("TnxmJCControlAction"));
  EXPECT_EQ(FManagerRequests, 1);
}

}  // namespace
}  // namespace nx

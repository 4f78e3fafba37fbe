/*
 * Tests the property classes behind custom messages: a secure string that keeps its value
 * enciphered, groups such as the autofill info and the item images, and the accessors that pack
 * points, enumerations, numbers and streams into their wire properties. Save and Load pass a
 * property through a memory stream, so each test can compare exact bytes built with ByteBuilder.
 * Children lists a container's children so that one comparison checks names, classes and order
 * together. The fixture registers the transport messages before each test and holds a security
 * scope for the test's lifetime; one test instead runs with no provider list and puts it back on
 * exit.
 */
#include "messages/uCustomMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "ByteBuilder.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "security/uCustomSecurity.h"
#include "security/uIPSecurity.h"

namespace nx {
namespace {

using testing::ByteBuilder;
using testing::ContentOf;
using testing::Fill;
using Bytes = std::vector<std::uint8_t>;

// onlyModified goes straight to SaveToStream, so by default only changed children are written; an
// untouched group saves as a bare count of zero.
Bytes Save(TtsProperty& property, bool onlyModified = true) {
  TMemoryStream memory;
  property.SaveToStream(&memory, onlyModified);
  return ContentOf(memory);
}

// The tests rely on loading leaving the property unmodified, so a Load after a Save is how they
// clear the flags.
void Load(TtsProperty& property, const Bytes& bytes) {
  TMemoryStream memory;
  Fill(memory, bytes);
  property.LoadFromStream(&memory);
}

// Names and class names of a container's children, in order.
std::vector<std::u16string> Children(const TtsProperties& group) {
  // Each entry reads "Name:ClassName", for example "ImageID:TtsDWORDProperty".
  std::vector<std::u16string> children;
  for (int i = 0; i < group.Count(); ++i) {
    const TtsProperty* child = group.GetPropertyByIndex(i);
    children.push_back(std::u16string(child->Name().View()) + u":" +
                       std::u16string(child->ClassName()));
  }
  return children;
}

// SetUp registers the transport messages before every test, and FSecurity is a TnxSecurityScope
// that lives exactly as long as the test object.
class CustomMessages : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTransportMessages(); }
  TnxSecurityScope FSecurity;
};

// --- The secure string -------------------------------------------------------------

TEST_F(CustomMessages, SecureStringIsEncipheredInMemoryAndOnTheWire) {
  TnxpSecureStringProperty secret(u"Password");
  secret.SetValue(u"pa$$w\u00F6rd");
  EXPECT_EQ(secret.Value(), u"pa$$w\u00F6rd");
  // The stored form must match IPEncodeString of the plain text and must differ from it, so the
  // text is never held in the clear.
  EXPECT_EQ(secret.EncipheredValue(), IPEncodeString(u"pa$$w\u00F6rd"));
  EXPECT_NE(secret.EncipheredValue(), u"pa$$w\u00F6rd");

  // A wide string of the enciphered units: count, then UTF-16LE.
  ByteBuilder expected;
  // The saved form is a 32-bit count of UTF-16 units followed by each unit low byte first; the
  // unit 0x00F6, for example, becomes F6 00.
  expected.Le32(static_cast<std::int64_t>(secret.EncipheredValue().size()));
  for (const char16_t unit : secret.EncipheredValue()) expected.Raw({unit & 0xFF, unit >> 8});
  EXPECT_EQ(Save(secret), expected.Bytes());

  TnxpSecureStringProperty received(u"Password");
  Load(received, expected.Bytes());
  // Loading keeps the enciphered units unchanged, deciphers them on demand, and leaves the
  // property unmodified.
  EXPECT_EQ(received.EncipheredValue(), secret.EncipheredValue()) << "kept byte for byte";
  EXPECT_EQ(received.Value(), u"pa$$w\u00F6rd");
  EXPECT_FALSE(received.Modified());
}

// A text kept as UTF-8 is enciphered slice by slice when saved: the saved
// bytes are those of the same text set whole, into a growing stream and
// into a body counted first and made at its size (the link's way), for
// ASCII, two-, three- and four-byte sequences, the three-byte form of a lone
// surrogate the JSON parser leaves for an escaped one, ill-formed bytes, and
// texts longer than a slice with a pair across a slice's end.
TEST_F(CustomMessages, SecureStringFromUtf8SavesTheBytesOfTheWholeText) {
  // long1 is longer than one slice; long2 starts its four-byte sequence at offset 16383, so it
  // straddles the 16 KiB mark, which is the case named "pair across a slice's end".
  std::string long1(40000, 'a');
  std::string long2 =
      std::string(16 * 1024 - 1, 'b') + "\xf0\x9f\x98\x80" + std::string(70000, 'c');
  std::string mixed;
  // When i is a multiple of three the loop adds seven bytes (a three-byte and a four-byte
  // sequence), and otherwise it adds three ("x" plus a two-byte sequence): 3000 × 7 + 6000 × 3 =
  // 39000 bytes.
  for (int i = 0; i < 9000; ++i) mixed += i % 3 ? "x\xc3\xa9" : "\xe4\xb8\xad\xf0\x9f\x98\x80";
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "empty"},
      {"<html>plain</html>", "ascii"},
      {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87", "two and three bytes"},
      {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "pairs"},
      {"a\xed\xb0\x80"
       "b\xed\xa0\xbd",
       "lone surrogates as the parser keeps them"},
      {"\xff\xe4\xb8"
       "x",
       "ill-formed"},
      {long1, "long ascii"},
      {long2, "pair across a slice's end"},
      {mixed, "long mixed"},
  };
  for (const auto& [bytes, what] : cases) {
    // The reference path converts the entire text to wide at once, keeping encoded surrogates, and
    // sets it whole; the sliced path sets only a UTF-8 view.
    const WideString whole = Utf8ToWide(bytes, EncodedSurrogates::kKeep);
    TnxpSecureStringProperty old(u"DOMXml");
    old.SetValue(whole.View());
    const Utf8Text text = Utf8Text::View(bytes, EncodedSurrogates::kKeep);
    TnxpSecureStringProperty sliced(u"DOMXml");
    sliced.SetValue(text);
    // Even the empty text counts as a change when it is set this way.
    EXPECT_TRUE(sliced.Modified()) << what;
    EXPECT_EQ(sliced.Value(), whole) << what;
    EXPECT_EQ(sliced.EncipheredValue(), old.EncipheredValue()) << what;
    const Bytes expected = Save(old);
    EXPECT_EQ(Save(sliced), expected) << what;

    // The counting stream measures the saved size without storing anything. That size must equal
    // the real save, because the body below is allocated at exactly that size and must be filled
    // exactly.
    TCountingStream counter;
    sliced.SaveToStream(&counter, true);
    ASSERT_EQ(static_cast<std::size_t>(counter.Size()), expected.size()) << what;
    std::vector<std::byte> body(expected.size());
    TFixedMemoryStream block(body, 0);
    sliced.SaveToStream(&block, true);
    ASSERT_EQ(static_cast<std::size_t>(block.Size()), expected.size()) << what;
    EXPECT_EQ(0, std::memcmp(body.data(), expected.data(), expected.size())) << what;
    // A second save must give the same bytes, so saving must not use up the view.
    EXPECT_EQ(Save(sliced), expected) << what << ": saved again";

    // Read back it is an enciphered value like any other.
    TnxpSecureStringProperty received(u"DOMXml");
    Load(received, expected);
    EXPECT_EQ(received.Value(), whole) << what;
  }
}

// Setting either way replaces the other: a text set whole after a view is
// saved whole, and a value read from the wire drops the view.
TEST_F(CustomMessages, SecureStringSetWholeOrReadDropsTheView) {
  const std::string bytes = "<view/>";
  TnxpSecureStringProperty secret(u"DOMXml");
  // Setting a whole text after a view must drop the view; otherwise a later save would still write
  // "<view/>".
  secret.SetValue(Utf8Text::View(bytes, EncodedSurrogates::kKeep));
  secret.SetValue(u"whole");
  EXPECT_EQ(secret.Value(), u"whole");
  secret.SetValue(Utf8Text::View(bytes, EncodedSurrogates::kKeep));
  TnxpSecureStringProperty other(u"DOMXml");
  other.SetValue(u"read");
  // Loading from the wire also replaces a view set earlier.
  Load(secret, Save(other));
  EXPECT_EQ(secret.Value(), u"read");
}

TEST_F(CustomMessages, SecureStringSetToItsOwnTextIsStillModifiedAStringIsNot) {
  TtsProperties container(u"");
  auto* secret = static_cast<TnxpSecureStringProperty*>(
      container.Add(std::make_unique<TnxpSecureStringProperty>(WideString(u"Secret"))));
  auto* plain = static_cast<TtsStringProperty*>(
      container.Add(std::make_unique<TtsStringProperty>(WideString(u"Plain"))));
  EXPECT_FALSE(secret->Modified());
  // A secure string is flagged as changed even when the new text equals the text it already holds,
  // here the empty initial one; a plain string is not.
  secret->SetValue(u"");
  EXPECT_TRUE(secret->Modified()) << "the empty text it already holds";
  plain->SetValue(u"");
  EXPECT_FALSE(plain->Modified());

  Load(container, Save(container));  // clears the flags
  secret->SetValue(secret->Value());
  plain->SetValue(plain->Value());
  // After each property is set to its own value, only the secure string is written: a count of 1,
  // its class and name, and a wide string of zero units.
  const Bytes saved = Save(container);
  EXPECT_EQ(saved,
            ByteBuilder().Le32(1).Text("TnxpSecureStringProperty").Text("Secret").Le32(0).Bytes());
}

TEST_F(CustomMessages, SecureStringAssignDeciphersTheSourceAndOthersOnlyMarkModified) {
  TnxpSecureStringProperty source(u"A"), target(u"B");
  source.SetValue(u"copied");
  // Assigning from another secure string copies the deciphered text and marks the target changed.
  target.Assign(&source);
  EXPECT_EQ(target.Value(), u"copied");
  EXPECT_TRUE(target.Modified());

  TnxpSecureStringProperty kept(u"C");
  kept.SetValue(u"kept");
  // The save-and-load clears the flag, so the Modified seen after Assign comes from Assign alone.
  Load(kept, Save(kept));
  TtsStringProperty other(u"D");
  other.SetValue(u"other");
  // Assigning from a plain string property leaves the text as it was and only sets the flag.
  kept.Assign(&other);
  EXPECT_TRUE(kept.Modified());
  EXPECT_EQ(kept.Value(), u"kept");
}

TEST(CustomMessagesWithoutSecurity, TheWireNeedsNoCipherTheAccessorsDo) {
  // No provider list at all.
  FinalizeSecurity();
  // The list class is nulled only after FinalizeSecurity. The Restore object puts the saved class
  // back on every exit from the test body, including an early return or a throw.
  const TnxSecurityProviderListClass saved = nxSecurityProviderListClass;
  nxSecurityProviderListClass = nullptr;
  struct Restore {
    TnxSecurityProviderListClass listClass;
    ~Restore() { nxSecurityProviderListClass = listClass; }
  } restore{saved};

  TnxpSecureStringProperty secret(u"S");
  // Two units, "A" and "B", each stored low byte first; load and save pass them through with no
  // cipher involved.
  Load(secret, ByteBuilder().Le32(2).Raw({0x41, 0x00, 0x42, 0x00}).Bytes());
  EXPECT_EQ(secret.EncipheredValue(), u"AB");
  // false makes the save write the property even though the load left it unmodified.
  EXPECT_EQ(Save(secret, false), ByteBuilder().Le32(2).Raw({0x41, 0x00, 0x42, 0x00}).Bytes());
  EXPECT_THROW(secret.Value(), std::exception);
  EXPECT_THROW(secret.SetValue(u"x"), std::exception);
  EXPECT_EQ(secret.EncipheredValue(), u"AB") << "a failed encipherment changes nothing";
  EXPECT_FALSE(secret.Modified());
  // Constructing this message also throws while there is no provider list.
  EXPECT_THROW(TnxmWebBrowserBeforeSubmit(), std::exception);
}

// --- Groups ----------------------------------------------------------------------------

TEST_F(CustomMessages, AutofillInfoHasItsTwelveChildrenInWireOrder) {
  TnxpWebBrowserAutofillInfo info(u"AutofillInfo");
  EXPECT_EQ(
      Children(info),
      (std::vector<std::u16string>{
          u"AutofillReason:TtsDWORDProperty", u"IdentityAutofilling:TtsBooleanProperty",
          u"IdentityFormIndex:TtsDWORDProperty", u"AccountID:TtsStringProperty",
          u"LoginID:TtsStringProperty", u"RealLogin:TtsStringProperty",
          u"Password:TnxpSecureStringProperty", u"UrlIsAccountLink:TtsBooleanProperty",
          u"AllowSetFocus:TtsBooleanProperty", u"AutoSubmit:TtsBooleanProperty",
          u"AdditionalFieldsXml:TtsStringProperty", u"AllowSearchElements:TtsBooleanProperty"}));
  // Children are written in wire order, not in the order they were set: AutoSubmit is set first,
  // yet AutofillReason comes first. arHighlight travels as the 32-bit value 2, and the boolean as
  // a single byte.
  EXPECT_EQ(Save(info), ByteBuilder().Le32(0).Bytes()) << "nothing set, nothing written";
  info.AutoSubmit.Set(true);
  info.AutofillReason.Set(TnxAutofillReason::arHighlight);
  EXPECT_EQ(Save(info), ByteBuilder()
                            .Le32(2)
                            .Text("TtsDWORDProperty")
                            .Text("AutofillReason")
                            .Le32(2)
                            .Text("TtsBooleanProperty")
                            .Text("AutoSubmit")
                            .Raw({1})
                            .Bytes());
}

TEST_F(CustomMessages, ItemImagesAddFindsOrMakesTheNamedImage) {
  TnxpItemImagesProperty images(u"ItemImages");
  TnxpItemImageProperty* first = nullptr;
  // Add returns true both when it makes an image and when it finds one. The name is "ItemImage"
  // followed by the signed id, so -5 gives "ItemImage-5".
  EXPECT_TRUE(images.Add(-5, first));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), u"ItemImage-5");
  EXPECT_EQ(first->ImageID(), -5);
  EXPECT_EQ(Children(*first), (std::vector<std::u16string>{u"ImageID:TtsDWORDProperty",
                                                           u"PngStream:TtsStreamProperty"}));

  TnxpItemImageProperty* again = nullptr;
  EXPECT_TRUE(images.Add(-5, again));
  EXPECT_EQ(again, first);
  EXPECT_EQ(images.Count(), 1);
  // Lookup by name ignores case, and an index past the end yields nullptr.
  EXPECT_EQ(images.GetItemImageProperty(u"ITEMIMAGE-5"), first);
  EXPECT_EQ(images.GetItemImagePropertyByIndex(0), first);
  EXPECT_EQ(images.GetItemImagePropertyByIndex(1), nullptr);
  // The sign belongs to the name, so "ItemImage5" does not find id -5.
  EXPECT_EQ(images.GetItemImageProperty(u"ItemImage5"), nullptr);
}

TEST_F(CustomMessages, ItemImagesTravelAndAreRecreatedByClass) {
  TnxpItemImagesProperty sent(u"ItemImages");
  TnxpItemImageProperty* image = nullptr;
  sent.Add(7, image);
  image->PngStream().WriteBuffer("\x89PNG", 4);
  sent.Add(-1, image);

  TnxpItemImagesProperty received(u"ItemImages");
  // The receiver recreates each image from the class name on the wire, together with its id and
  // its PNG stream.
  Load(received, Save(sent));
  ASSERT_EQ(received.Count(), 2);
  TnxpItemImageProperty* seven = received.GetItemImageProperty(u"ItemImage7");
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven->ImageID(), 7);
  EXPECT_EQ(seven->PngStream().Size(), 4);
  ASSERT_NE(received.GetItemImageProperty(u"ItemImage-1"), nullptr);
  EXPECT_EQ(received.GetItemImageProperty(u"ItemImage-1")->ImageID(), -1);

  // A child of the name that is no item image is left alone.
  TnxpItemImagesProperty odd(u"ItemImages");
  // The child is named like an image but is a TtsDWORDProperty.
  Load(odd, ByteBuilder().Le32(1).Text("TtsDWORDProperty").Text("ItemImage3").Le32(1).Bytes());
  // none starts out non-null, so finding nullptr afterwards shows that Add wrote it.
  TnxpItemImageProperty* none = image;
  // Add still returns true, but it hands back nullptr and leaves the child alone, so the count
  // stays at 1.
  EXPECT_TRUE(odd.Add(3, none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(odd.GetItemImageProperty(u"ItemImage3"), nullptr);
  EXPECT_EQ(odd.Count(), 1);
}

// --- Accessor conventions -----------------------------------------------------------

TEST_F(CustomMessages, PointsArePackedAndSignExtended) {
  // x goes in the low 16 bits and y in the high 16, and each half is sign-extended on read. For
  // {-1, 2} that gives 0xFFFF | 0x0002 << 16 = 0x0002FFFF; 65537 is 0x10001, which keeps only
  // 0x0001, so it reads back as 1.
  struct Case {
    TPoint point;
    std::uint32_t packed;
    TPoint readBack;
  };
  const Case cases[] = {
      {{-1, 2}, 0x0002FFFFu, {-1, 2}},
      {{0, 0}, 0u, {0, 0}},
      {{32767, -32768}, 0x80007FFFu, {32767, -32768}},
      {{-32768, -1}, 0xFFFF8000u, {-32768, -1}},
      {{65537, 3}, 0x00030001u, {1, 3}},  // only 16 bits of each travel
  };
  for (const Case& c : cases) {
    TnxmShowCaptionButtonMenu message;
    message.Position.Set(c.point);
    EXPECT_EQ(message.Position.GetProperty().Value(), c.packed);
    EXPECT_EQ(message.Position(), c.readBack);
  }
}

TEST_F(CustomMessages, EnumerationsReadTheLowEightBits) {
  TnxmWebBrowserBeforeSubmit message;
  // 258 is 0x102, whose low eight bits are 2, so the raw value reads as
  // bsaWaitForPasswordAssistant.
  message.Action.GetProperty().SetValue(258);
  EXPECT_EQ(message.Action(), TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant);
  message.Action.Set(TnxmBeforeSubmitAction::bsaCancel);
  EXPECT_EQ(message.Action.GetProperty().Value(), 1u);
  TnxmAddAccount add;
  add.AddAccountMethod.Set(TnxmAddAccountMethod::aamAddAccountToGeneralDomainName);
  EXPECT_EQ(add.AddAccountMethod.GetProperty().Value(), 8u);
}

TEST_F(CustomMessages, NumbersAndWindowsAreTheir32BitPattern) {
  TnxmJCSetText text;
  text.ControlLeft.Set(-2);
  // Signed values are stored as their 32-bit pattern: -2 becomes 0xFFFFFFFE, and 0x80000000 reads
  // back as INT32_MIN.
  EXPECT_EQ(text.ControlLeft.GetProperty().Value(), 0xFFFFFFFEu);
  text.ControlTop.GetProperty().SetValue(0x80000000u);
  EXPECT_EQ(text.ControlTop(), INT32_MIN);
  text.Window.Set(0xFFFFFFFFu);
  EXPECT_EQ(text.Window(), 0xFFFFFFFFu);

  TnxmWindowActivated activated;
  // Setting a value equal to the initial 0 does not count as a change, so such a field stays off
  // the wire.
  activated.TabID.Set(0);
  EXPECT_FALSE(activated.TabID.GetProperty().Modified()) << "the initial value is no change";
  activated.TabID.Set(5);
  EXPECT_TRUE(activated.TabID.GetProperty().Modified());
}

TEST_F(CustomMessages, StreamsAndGroupsAreHandedOutThemselves) {
  TnxmJCGetControlsStream controls;
  // The accessor returns the property's own stream, so writing through it flags the property as
  // changed.
  EXPECT_EQ(&controls.ControlsStream(), &controls.ControlsStream.GetProperty().Value());
  controls.ControlsStream().WriteBuffer("ab", 2);
  EXPECT_TRUE(controls.ControlsStream.GetProperty().Modified())
      << "writing into the stream is a change";

  TnxmWebBrowserManualAutofill manual;
  // Group accessors return the very children registered in the message's Properties, so changes
  // made through them, such as a new image, mark the message changed.
  EXPECT_EQ(static_cast<TtsProperty*>(&manual.AutofillInfo()),
            manual.Properties().GetProperty(u"AutofillInfo"));
  TnxmGetDBObjectsXml objects;
  EXPECT_EQ(static_cast<TtsProperty*>(&objects.ItemImages()),
            objects.Properties().GetProperty(u"ItemImages"));
  TnxpItemImageProperty* image = nullptr;
  objects.ItemImages().Add(1, image);
  EXPECT_TRUE(objects.Properties().Modified()) << "a new image is a change of the message";
}

}  // namespace
}  // namespace nx

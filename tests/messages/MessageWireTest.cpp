// The wire bytes of every message the host sends or receives, against the
// committed file that the generator made: the same bytes on every backend.
#include <gtest/gtest.h>

#include <map>

#include "ByteBuilder.h"
#include "MessageWire.h"
#include "MessageWireData.h"
#include "messages/uTransportMessages.h"
#include "security/uIPSecurity.h"

namespace nx {
namespace {

using testing::DecodeMessage;
using testing::MessageBytes;
using testing::ResultBytes;
using testing::ToHex;
using testing::WireBytes;

// Each test first registers the transport message classes and then loads the committed cases,
// keyed by name. FSecurity holds a security scope for the whole test, which the header says
// ComputeMessageWire needs for its secure strings.
class MessageWire : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTransportMessages();
    // A std::map keeps the cases sorted by name, so the loop below walks them in name order, not
    // file order. A name that appears twice keeps its last bytes.
    for (auto& [name, bytes] : testing::ParseMessageWire(kMessageWire)) FGolden[name] = bytes;
  }
  // For a missing name this records a non-fatal failure and returns an empty vector, so the
  // calling comparison still runs and fails.
  const WireBytes& Golden(const std::string& name) {
    static const WireBytes kNone;
    const auto found = FGolden.find(name);
    if (found == FGolden.end()) {
      ADD_FAILURE() << "no golden bytes for " << name;
      return kNone;
    }
    return found->second;
  }
  TnxSecurityScope FSecurity;
  std::map<std::string, WireBytes> FGolden;
};

TEST_F(MessageWire, EveryCaseIsTheCommittedBytes) {
  const auto computed = testing::ComputeMessageWire();
  // The loop only walks the computed cases. This count is what catches a committed case the
  // generator no longer makes.
  EXPECT_EQ(computed.size(), FGolden.size());
  // Both sides are compared as hex so that a mismatch prints readable bytes, with the case name
  // attached.
  for (const auto& [name, bytes] : computed) EXPECT_EQ(ToHex(bytes), ToHex(Golden(name))) << name;
}

// Each message the host sends or receives decodes as its class, every byte
// of it taken.
TEST_F(MessageWire, EveryMessageDecodesByItsClassToTheLastByte) {
  for (const auto& [name, bytes] : FGolden) {
    const std::size_t dot = name.find('.');
    // Only a whole message starts with its class name: the plain names and the ".no-tab" form.
    // Reply and answer cases are result blocks without one, and every other dotted case is skipped
    // too.
    if (dot != std::string::npos && name.substr(dot) != ".no-tab") continue;
    SCOPED_TRACE(name);
    TMemoryStream stream;
    testing::Fill(stream, bytes);
    const WideString className = ThStream(stream).ReadWideStringInUTF8();
    const TtsCustomMessageClass* messageClass = nullptr;
    ASSERT_TRUE(MessageClasses()->GetClassByName(className, messageClass));
    // The name is narrowed unit by unit, which only holds for ASCII class names. substr(0, npos)
    // gives the whole case name when it has no dot.
    EXPECT_EQ(std::string(className.begin(), className.end()), name.substr(0, dot));
    const auto message = messageClass->Create();
    message->LoadFromStream(stream);
    // If the loader stopped short, or the committed bytes carried trailing data, the position
    // would be less than the size.
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST_F(MessageWire, TheHostsMessagesCarryWhatWasSetAndNoMore) {
  auto activated = DecodeMessage(Golden("TnxmWindowActivated.no-tab"));
  auto& noTab = static_cast<TnxmWindowActivated&>(*activated);
  // TabID was never set, so it is not on the wire and reads back as 0. Window travels
  // little-endian: 0x000500A0 shows up as the closing "a0000500" below.
  EXPECT_EQ(noTab.Window(), 0x000500A0u);
  EXPECT_EQ(noTab.TabID(), 0u);
  // 19, "TnxmWindowActivated"; one record: 16, "TtsDWORDProperty", 6, "Window", 0x000500A0.
  EXPECT_EQ(ToHex(Golden("TnxmWindowActivated.no-tab")),
            "13000000"
            "546e786d57696e646f77416374697661746564"
            "01000000"
            "10000000"
            "54747344574f524450726f7065727479"
            "06000000"
            "57696e646f77"
            "a0000500");

  auto decoded = DecodeMessage(Golden("TnxmWebBrowserDocumentComplete"));
  auto& complete = static_cast<TnxmWebBrowserDocumentComplete&>(*decoded);
  EXPECT_EQ(complete.Properties().Count(), 10);
  EXPECT_EQ(complete.DOMXml(),
            u"<html><form action=\"/session\"><input type=\"password\"/></form></html>");
  EXPECT_EQ(complete.PasswordControlRect(), (TRect{10, 20, 210, 44}));
  EXPECT_EQ(complete.LocationName(), u"Login \u2013 Example");
  EXPECT_EQ(complete.AutofillInfo().Count(), 12);
  // Names travel as length-prefixed UTF-8, so a written group's name would appear in the hex as
  // its ASCII bytes.
  const std::string groupName = "AutofillInfo";
  const std::string groupNameHex = ToHex(WireBytes(groupName.begin(), groupName.end()));
  EXPECT_EQ(ToHex(Golden("TnxmWebBrowserDocumentComplete")).find(groupNameHex), std::string::npos)
      << "no child of the group was set, so the group does not travel";
}

// A reply is a bare result block with no class name, so it is loaded straight into a message that
// already holds the sender's values.
TEST_F(MessageWire, TheDocumentCompleteReplyLoadsIntoTheSentMessage) {
  TnxmWebBrowserDocumentComplete sent;
  sent.Url.Set(u"https://example.com/login?next=%2F");
  sent.IsActiveTab.Set(true);
  TMemoryStream reply;
  testing::Fill(reply, Golden("TnxmWebBrowserDocumentComplete.reply"));
  sent.LoadFromStream(reply);
  const TnxpWebBrowserAutofillInfo& info = sent.AutofillInfo();
  EXPECT_EQ(info.AutofillReason(), TnxAutofillReason::arAutofillAndHighlight);
  EXPECT_TRUE(info.IdentityAutofilling());
  EXPECT_EQ(info.IdentityFormIndex(), 2u);
  EXPECT_EQ(info.AccountID(), u"{6F1D2C3B-0000-4000-8000-00000000A001}");
  EXPECT_EQ(info.LoginID(), u"{6F1D2C3B-0000-4000-8000-00000000B002}");
  EXPECT_EQ(info.RealLogin(), u"j\u00FCrgen@example.com");
  EXPECT_EQ(info.Password(), u"pa$$w\u00F6rd\U0001F600");
  EXPECT_TRUE(info.UrlIsAccountLink());
  EXPECT_TRUE(info.AllowSetFocus());
  EXPECT_TRUE(info.AutoSubmit());
  EXPECT_EQ(info.AdditionalFieldsXml(), u"<fields><field name=\"pin\"/></fields>");
  EXPECT_TRUE(info.AllowSearchElements());
  EXPECT_EQ(sent.Url(), u"https://example.com/login?next=%2F") << "what the reply leaves out stays";
  EXPECT_TRUE(sent.IsActiveTab());
}

TEST_F(MessageWire, TheManualAutofillArrivesWithAllTwelveChildren) {
  auto decoded = DecodeMessage(Golden("TnxmWebBrowserManualAutofill"));
  auto& manual = static_cast<TnxmWebBrowserManualAutofill&>(*decoded);
  EXPECT_EQ(manual.Window(), 0x000500A0u);
  EXPECT_EQ(manual.AutofillInfo().Password(), u"pa$$w\u00F6rd\U0001F600");
  EXPECT_EQ(manual.AutofillInfo().Count(), 12);
}

TEST_F(MessageWire, TheHostsAnswersCarryOnlyTheAnswer) {
  auto decoded = DecodeMessage(Golden("TnxmGeckoExecuteUrl"));
  auto& execute = static_cast<TnxmGeckoExecuteUrl&>(*decoded);
  EXPECT_EQ(execute.Url(), u"https://example.org/account");
  EXPECT_TRUE(execute.InActiveTab());
  // The decoded message is answered in place. Its result bytes must equal the committed answer
  // exactly, so nothing it loaded beyond Result may appear in them.
  execute.Result.Set(true);
  EXPECT_EQ(ResultBytes(execute), Golden("TnxmGeckoExecuteUrl.answer"));
  // An answer with nothing set is only a zero record count: four zero bytes.
  EXPECT_EQ(Golden("TnxmGeckoSetActiveElementSelectedText.answer"),
            testing::ByteBuilder().Le32(0).Bytes());
}

}  // namespace
}  // namespace nx

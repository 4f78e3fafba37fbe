/*
 * Tests the property containers that carry a message's fields. Covered are the exact bytes
 * TtsProperties writes, how loading matches names and reports malformed or oversized input, how
 * modified flags and Assign behave, and how the property class registry finds classes by name.
 * Save and Load put a memory stream around SaveToStream and LoadFromStream, and ByteBuilder spells
 * out the expected bytes, so most tests compare whole byte sequences.
 */
#include "transport/hTransportSystemProperties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "ByteBuilder.h"
#include "base/TextCase.h"

namespace nx {
namespace {

using testing::ByteBuilder;
using testing::ContentOf;
using testing::Fill;
using Bytes = std::vector<std::uint8_t>;

// Hands a new property of the given class to the container and returns the pointer the container
// now owns. Add returns null for a duplicate name, so the callers here always pass fresh names.
template <typename Property>
Property* AddNew(TtsProperties& container, const char16_t* name) {
  return static_cast<Property*>(container.Add(std::make_unique<Property>(name)));
}

// onlyModified defaults to true, so by default only properties whose flag is set are written.
Bytes Save(TtsProperties& container, bool onlyModified = true) {
  TMemoryStream memory;
  container.SaveToStream(&memory, onlyModified);
  return ContentOf(memory);
}

void Load(TtsProperties& container, const Bytes& bytes) {
  TMemoryStream memory;
  Fill(memory, bytes);
  container.LoadFromStream(&memory);
}

// --- The wire format ---------------------------------------------------------

TEST(TtsProperties, OneModifiedStringPropertyIsTheDocumentedBytes) {
  TtsProperties message(u"");
  AddNew<TtsStringProperty>(message, u"Url")->SetValue(u"ab");
  // A record is the class name, the property name, then the value, each Text being a 4-byte length
  // and its bytes. That gives 4 for the count plus 4+17, 4+3 and 4+2, which is 38 bytes.
  const Bytes expected =
      ByteBuilder().Le32(1).Text("TtsStringProperty").Text("Url").Text("ab").Bytes();
  EXPECT_EQ(Save(message), expected);
  EXPECT_EQ(expected.size(), 4u + 4 + 17 + 4 + 3 + 4 + 2);
}

TEST(TtsProperties, UnmodifiedChildrenAreLeftOutUnlessAllAreAsked) {
  TtsProperties message(u"");
  AddNew<TtsDWORDProperty>(message, u"Count");
  // With nothing modified, only the zero record count is written. Asking for all writes the DWORD
  // with its default value 0.
  EXPECT_EQ(Save(message), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(Save(message, false),
            ByteBuilder().Le32(1).Text("TtsDWORDProperty").Text("Count").Le32(0).Bytes());
}

TEST(TtsProperties, EveryValueClassRoundTripsThroughANestedContainer) {
  TtsProperties sent(u"");
  // The string holds a two-byte UTF-8 character and a four-byte one, which is a surrogate pair in
  // UTF-16, so the round trip covers multibyte text.
  AddNew<TtsStringProperty>(sent, u"Text")->SetValue(u"\u00E9\U0001F600");
  AddNew<TtsDWORDProperty>(sent, u"Handle")->SetValue(0xFFFFFFFE);
  AddNew<TtsDateTimeProperty>(sent, u"When")->SetValue(45000.25);
  AddNew<TtsBooleanProperty>(sent, u"Locked")->SetValue(true);
  AddNew<TtsRectProperty>(sent, u"Rect")->SetValue(TRect{-1, 2, 30, 40});
  AddNew<TtsStreamProperty>(sent, u"Data")->Value().WriteBuffer("\0\1\2", 3);
  auto* group = AddNew<TtsProperties>(sent, u"Group");
  AddNew<TtsStringProperty>(*group, u"Inner")->SetValue(u"x");

  const Bytes bytes = Save(sent);
  // Rect: four little-endian integers, Left first.
  const Bytes rect = ByteBuilder().Le32(-1).Le32(2).Le32(30).Le32(40).Bytes();
  // The Rect layout is checked by finding its 16 bytes anywhere in the save, not at a fixed
  // offset.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), rect.begin(), rect.end()), bytes.end());

  TtsProperties received(u"");
  // The lowercase name still matches the saved "Group", because loading compares names without
  // case. Without this line the load would meet an unregistered container class.
  AddNew<TtsProperties>(received, u"group");  // nested containers are found, not created
  Load(received, bytes);
  // The lookup uses "text" for the property named Text, because GetProperty also ignores case.
  EXPECT_EQ(static_cast<TtsStringProperty*>(received.GetProperty(u"text"))->Value(),
            u"\u00E9\U0001F600");
  EXPECT_EQ(static_cast<TtsDWORDProperty*>(received.GetProperty(u"Handle"))->Value(), 0xFFFFFFFEu);
  EXPECT_EQ(static_cast<TtsDateTimeProperty*>(received.GetProperty(u"When"))->Value(), 45000.25);
  EXPECT_TRUE(static_cast<TtsBooleanProperty*>(received.GetProperty(u"Locked"))->Value());
  EXPECT_EQ(static_cast<TtsRectProperty*>(received.GetProperty(u"Rect"))->Value(),
            (TRect{-1, 2, 30, 40}));
  auto* data = static_cast<TtsStreamProperty*>(received.GetProperty(u"Data"));
  EXPECT_EQ(data->Value().DataSize(), 3u);
  auto* inner = static_cast<TtsProperties*>(received.GetProperty(u"Group"));
  EXPECT_EQ(static_cast<TtsStringProperty*>(inner->GetProperty(u"Inner"))->Value(), u"x");
  EXPECT_FALSE(received.Modified()) << "loading clears every flag";
  // Since every flag is clear after the load, a save writes only the zero record count.
  EXPECT_EQ(Save(received), (Bytes{0, 0, 0, 0}));
}

// The container writes over the first bytes of 40 bytes of existing data. The position must end at
// the stream's end (40), not after its own record, and the record count at the start reads back as
// 1.
TEST(TtsProperties, SavingInFrontOfExistingDataEndsAtTheStreamsEnd) {
  TtsProperties message(u"");
  AddNew<TtsBooleanProperty>(message, u"B")->SetValue(true);
  TMemoryStream memory;
  memory.WriteBuffer("0123456789012345678901234567890123456789", 40);
  memory.SetPosition(0);
  message.SaveToStream(&memory, true);
  EXPECT_EQ(memory.Position(), 40);
  memory.SetPosition(0);
  ThStream reader(memory);
  EXPECT_EQ(reader.ReadInteger(), 1);
}

// Written over older, longer data, a nested container must not send its
// next sibling past that data.
TEST(TtsProperties, NestedContainersWrittenOverOldDataStayContiguous) {
  TtsProperties message(u"");
  AddNew<TtsBooleanProperty>(*AddNew<TtsProperties>(message, u"Group"), u"B")->SetValue(true);
  AddNew<TtsDWORDProperty>(message, u"After")->SetValue(77);
  TMemoryStream memory;
  const std::vector<char> old(500, 'x');
  memory.WriteBuffer(old.data(), old.size());
  memory.SetPosition(0);
  message.SaveToStream(&memory, true);
  // The position ends at the old data's end (500), although the records themselves take far fewer
  // bytes.
  EXPECT_EQ(memory.Position(), 500);

  TtsProperties received(u"");
  AddNew<TtsProperties>(received, u"Group");
  memory.SetPosition(0);
  // The load starts from the beginning, and leftover 'x' bytes follow the records. After must be
  // read from right behind Group's records.
  received.LoadFromStream(&memory);
  auto* after = static_cast<TtsDWORDProperty*>(received.GetProperty(u"After"));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->Value(), 77u);
}

// --- Loading -----------------------------------------------------------------

TEST(TtsProperties, LoadingMatchesNamesIgnoringCaseAndKeepsAbsentProperties) {
  TtsProperties message(u"");
  auto* url = AddNew<TtsStringProperty>(message, u"Url");
  auto* kept = AddNew<TtsDWORDProperty>(message, u"Kept");
  kept->SetValue(5);
  // The class name and the property name differ in case from the registered class and the existing
  // property, yet both match. The loaded property's flag is then cleared.
  Load(message, ByteBuilder().Le32(1).Text("ttsstringproperty").Text("URL").Text("v").Bytes());
  EXPECT_EQ(message.Count(), 2);
  EXPECT_EQ(url->Value(), u"v");
  EXPECT_FALSE(url->Modified());
  EXPECT_EQ(kept->Value(), 5u);
  EXPECT_TRUE(kept->Modified()) << "absent properties keep their flags";
}

// Describes one malformed stream: the case's name, the bytes to load, and the exact text its
// exception must carry.
struct LoadErrorCase {
  const char* name;
  Bytes bytes;
  const char* message;
};

class TtsLoadErrorTest : public ::testing::TestWithParam<LoadErrorCase> {};

TEST_P(TtsLoadErrorTest, RaisesTheMessageAndKeepsTheRecordsBeforeIt) {
  TtsProperties message(u"");
  AddNew<TtsStringProperty>(message, u"Url");
  try {
    Load(message, GetParam().bytes);
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), GetParam().message);
  }
  // Every case starts with the valid First record, so its value 7 shows that records before the
  // failing one stay applied. First is created by the load, because DWORD is a registered class.
  auto* first = static_cast<TtsDWORDProperty*>(message.GetProperty(u"First"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Value(), 7u);
}

// A complete DWORD record named First with value 7, without a count in front; TwoRecords adds the
// count.
const Bytes kFirstRecord = ByteBuilder().Text("TtsDWORDProperty").Text("First").Le32(7).Bytes();

// The first record, then `second`, under a count of `count` records.
Bytes TwoRecords(const Bytes& second, std::int32_t count = 2) {
  // The count defaults to 2, matching the two records, and the cases with counts beyond the data
  // override it.
  Bytes bytes = ByteBuilder().Le32(count).Bytes();
  bytes.insert(bytes.end(), kFirstRecord.begin(), kFirstRecord.end());
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

// The cases are a known name sent with a different class, an unregistered class, a container class
// (containers are not in the registry), counts larger than the records present, and a DWORD cut to
// two bytes. The last two fail as reads past the data, not as class errors.
INSTANTIATE_TEST_SUITE_P(
    Transport, TtsLoadErrorTest,
    ::testing::Values(
        LoadErrorCase{
            "ClassOfAnExistingNameDiffers",
            TwoRecords(ByteBuilder().Text("TtsDWORDProperty").Text("url").Le32(1).Bytes()),
            "Invalid property class \"TtsDWORDProperty\" with name \"url\" when load "
            "from stream."},
        LoadErrorCase{"UnregisteredClass",
                      TwoRecords(ByteBuilder().Text("TtsNoSuchProperty").Text("New").Bytes()),
                      "Unknown property class \"TtsNoSuchProperty\" with name \"New\" when load "
                      "from stream."},
        LoadErrorCase{"ContainersAreNotRegistered",
                      TwoRecords(ByteBuilder().Text("TtsProperties").Text("G").Le32(0).Bytes()),
                      "Unknown property class \"TtsProperties\" with name \"G\" when load from "
                      "stream."},
        // A count beyond the data: the records that are there are applied
        // until one fails, or the data ends.
        LoadErrorCase{
            "CountBeyondTheDataReachesTheFailingRecord",
            TwoRecords(ByteBuilder().Text("TtsNoSuchProperty").Text("New").Bytes(), 0x7FFFFFFF),
            "Unknown property class \"TtsNoSuchProperty\" with name \"New\" when load "
            "from stream."},
        LoadErrorCase{
            "CountBeyondTheDataEndsInTheReadError",
            TwoRecords(ByteBuilder().Text("TtsStringProperty").Text("Url").Text("x").Bytes(), 3),
            "Stream read error"},
        LoadErrorCase{
            "TruncatedValue",
            TwoRecords(ByteBuilder().Text("TtsDWORDProperty").Text("Cut").Raw({1, 2}).Bytes()),
            "Stream read error"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TtsProperties, UntrustedCountsAndNestingAreBounded) {
  TtsProperties message(u"");
  // A count that the remaining bytes cannot hold.
  EXPECT_THROW(Load(message, ByteBuilder().Le32(0x7FFFFFFF).Bytes()), EReadError);
  EXPECT_EQ(message.Count(), 0);

  // A chain of nested containers deeper than the limit, each found by name.
  TtsProperties deep(u"");
  TtsProperties* level = &deep;
  ByteBuilder bytes;
  // There are kMaxLoadDepth + 1 levels, each already present, so loading finds them instead of
  // rejecting their class, and the innermost one holds a zero count. Only the depth can cause the
  // throw.
  for (int depth = 0; depth < TtsProperties::kMaxLoadDepth + 1; ++depth) {
    level = AddNew<TtsProperties>(*level, u"L");
    bytes.Le32(1).Text("TtsProperties").Text("L");
  }
  bytes.Le32(0);
  EXPECT_THROW(Load(deep, bytes.Bytes()), EReadError);
}

TEST(TtsProperties, NegativeCountLoadsNothing) {
  TtsProperties message(u"");
  // A negative count is treated as no records, without an error.
  Load(message, ByteBuilder().Le32(-3).Bytes());
  EXPECT_EQ(message.Count(), 0);
}

// --- Modified, Add and Assign ------------------------------------------------

TEST(TtsProperty, SettingTheSameValueKeepsModifiedAndAssignAlwaysSetsIt) {
  TtsStringProperty text(u"T");
  text.SetValue(u"");
  EXPECT_FALSE(text.Modified());
  text.SetValue(u"A");
  EXPECT_TRUE(text.Modified());
  text.SetModified(false);
  // Setting the same value again leaves the flag as it was. The comparison is case-sensitive, so
  // "a" after "A" counts as a change.
  text.SetValue(u"A");
  EXPECT_FALSE(text.Modified());
  text.SetValue(u"a");  // case-sensitive
  EXPECT_TRUE(text.Modified());

  TtsStringProperty target(u"Target");
  TtsStringProperty sameValue(u"S");
  // Assign sets the flag even though sameValue was never changed and both hold their initial
  // value.
  target.Assign(&sameValue);
  EXPECT_TRUE(target.Modified());

  TtsDWORDProperty number(u"N");
  number.SetValue(9);
  TtsStringProperty other(u"O");
  other.SetValue(u"keep");
  other.SetModified(false);
  other.Assign(&number);  // another class: flag only
  EXPECT_TRUE(other.Modified());
  EXPECT_EQ(other.Value(), u"keep");
  other.SetModified(false);
  // Assigning null changes neither the value nor the flag.
  other.Assign(nullptr);
  EXPECT_FALSE(other.Modified());
}

TEST(TtsProperty, StreamValueMarksModifiedOnWriteAndAssignCopiesTheBytes) {
  TtsStreamProperty source(u"S");
  source.Value().WriteBuffer("abc", 3);
  EXPECT_TRUE(source.Modified());
  source.SetModified(false);
  source.Value().SetPosition(0);
  char out[3];
  source.Value().ReadBuffer(out, 3);
  source.Value().SetSize(1);
  EXPECT_FALSE(source.Modified()) << "reading and resizing are no change";
  source.Value().WriteBuffer("bc", 2);

  TtsStreamProperty target(u"T");
  target.Value().WriteBuffer("longer old data", 15);
  // After SetSize(1), the position moves back to 1, so writing "bc" gives "abc" again. Assign then
  // replaces the target's 15 bytes with those 3, shrinking the target.
  target.Assign(&source);
  EXPECT_EQ(target.Value().DataSize(), 3u);
  EXPECT_EQ(std::memcmp(target.Value().Memory(), "abc", 3), 0);
}

TEST(TtsMemoryStream, WriteAndLoadsReportAChangeOtherOperationsDoNot) {
  TtsMemoryStream stream;
  int changes = 0;
  // The handler counts its calls. Of the operations below, only WriteBuffer and LoadFromStream
  // raise it.
  stream.FOnChange.Assign([&changes](TtsMemoryStream&) { ++changes; });
  stream.WriteBuffer("ab", 2);
  EXPECT_EQ(changes, 1);
  stream.SetPosition(0);
  char out[2];
  stream.ReadBuffer(out, 2);
  stream.SetSize(1);
  TMemoryStream sink;
  stream.SaveToStream(sink);
  stream.Clear();
  EXPECT_EQ(changes, 1);
  TMemoryStream source;
  source.WriteBuffer("xyz", 3);
  stream.LoadFromStream(source);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(stream.DataSize(), 3u);
}

TEST(TtsProperties, AddRefusesNullAndDuplicateNamesLeavingThemWithTheCaller) {
  TtsProperties container(u"");
  EXPECT_EQ(container.Add(nullptr), nullptr);
  AddNew<TtsBooleanProperty>(container, u"Name");
  std::unique_ptr<TtsProperty> duplicate = std::make_unique<TtsDWORDProperty>(u"NAME");
  EXPECT_EQ(container.Add(std::move(duplicate)), nullptr);
  // The refused property is not moved from, so the caller still owns it. "NAME" clashes with
  // "Name" because names compare without case.
  EXPECT_NE(duplicate, nullptr);
  EXPECT_EQ(container.Count(), 1);
}

TEST(TtsProperties, AssignCopiesSameNamedPropertiesThroughNestedContainers) {
  TtsProperties source(u"");
  AddNew<TtsStringProperty>(source, u"A")->SetValue(u"a");
  AddNew<TtsStringProperty>(source, u"Missing")->SetValue(u"m");
  AddNew<TtsBooleanProperty>(*AddNew<TtsProperties>(source, u"G"), u"B")->SetValue(true);

  TtsProperties target(u"");
  auto* a = AddNew<TtsStringProperty>(target, u"a");
  auto* b = AddNew<TtsBooleanProperty>(*AddNew<TtsProperties>(target, u"G"), u"B");
  // Assign copies values by name without case ("a" takes "A") and recurses into same-named
  // containers. "Missing" is not added to the target.
  target.Assign(&source);
  EXPECT_EQ(a->Value(), u"a");
  EXPECT_TRUE(b->Value());
  EXPECT_EQ(target.Count(), 2) << "names the target lacks are skipped";
}

// --- Registry ----------------------------------------------------------------

TEST(PropertyClasses, HoldsTheSixValueClassesAndFindsThemIgnoringCase) {
  const TtsPropertyClass* found = nullptr;
  for (const char16_t* name : {u"TtsStringProperty", u"TtsDWORDProperty", u"TtsDateTimeProperty",
                               u"TtsBooleanProperty", u"TtsRectProperty", u"TTSSTREAMPROPERTY"}) {
    // The last name is in capitals to show that lookup ignores case. On failure, the name's length
    // identifies which entry failed.
    ASSERT_TRUE(PropertyClasses()->GetClassByName(name, found)) << std::u16string_view(name).size();
    EXPECT_TRUE(SameText(found->ClassName, name));
    const std::unique_ptr<TtsProperty> made = found->Create(u"N");
    EXPECT_EQ(&made->ClassType(), found);
    EXPECT_EQ(made->Name(), u"N");
  }
  // Containers are not in the registry, and a failed lookup also sets found to null.
  EXPECT_FALSE(PropertyClasses()->GetClassByName(u"TtsProperties", found));
  EXPECT_EQ(found, nullptr);
}

TEST(PropertyClasses, RegisteredClassesLoadAndRegisterOnce) {
  // A new class name whose constructor builds a TtsBooleanProperty. Registering it twice raises
  // nothing, and the lookup returns the same object.
  static const TtsPropertyClass custom{u"TnxpTestProperty", &ConstructProperty<TtsBooleanProperty>};
  RegisterPropertyClass(custom);
  RegisterPropertyClass(custom);
  const TtsPropertyClass* found = nullptr;
  ASSERT_TRUE(PropertyClasses()->GetClassByName(u"tnxptestproperty", found));
  EXPECT_EQ(found, &custom);
}

}  // namespace
}  // namespace nx

/*
 * Tests the property tree: typed properties held in named containers, with case-insensitive
 * lookup, modified flags, comparison, text forms, hex streams, and saving to and loading from a
 * storage. MemoryStorage implements the storage interface over a tree of Node objects, each
 * holding typed attributes by name and children in write order. A child storage shares its Node
 * with the parent's tree, so whatever a child writes can be inspected from the top storage
 * afterwards. BuildSample fills a container with one property of each class, which the comparison
 * and round-trip tests reuse. CountingStorage bounds reads by position so that a loader that never
 * stops fails.
 */
#include "trace/hProperties.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <variant>

#include "platform/Locale.h"

namespace nx {
namespace {

// --- An in-memory storage: attributes and children per node ------------------

using Attribute =
    std::variant<std::int32_t, std::int64_t, TExtended, TCurrency, TDateTime, bool, char16_t,
                 WideString, char, AnsiString, std::uint8_t, std::uint16_t, std::vector<std::byte>>;

// Attributes keep one value per name; children are a vector of pairs, so write order and repeated
// names are both kept, and shared ownership lets several storage objects work on one node.
struct Node {
  std::map<std::u16string, Attribute> attributes;
  std::vector<std::pair<std::u16string, std::shared_ptr<Node>>> children;
};

// Every Read throws when the attribute is missing or holds another type, and every Write replaces
// any earlier value under the name.
class MemoryStorage : public TnxCustomStorage {
 public:
  explicit MemoryStorage(std::shared_ptr<Node> node = std::make_shared<Node>())
      : FNode(std::move(node)) {}
  // Tests use this to inspect the layout a save produced, or to build a layout by hand before a
  // load.
  Node& node() { return *FNode; }

  std::int32_t ReadInteger(std::u16string_view a) override { return Get<std::int32_t>(a); }
  std::int64_t ReadInt64(std::u16string_view a) override { return Get<std::int64_t>(a); }
  TExtended ReadExtended(std::u16string_view a) override { return Get<TExtended>(a); }
  TCurrency ReadCurrency(std::u16string_view a) override { return Get<TCurrency>(a); }
  TDateTime ReadDateTime(std::u16string_view a) override { return Get<TDateTime>(a); }
  bool ReadBoolean(std::u16string_view a) override { return Get<bool>(a); }
  char16_t ReadChar(std::u16string_view a) override { return Get<char16_t>(a); }
  WideString ReadString(std::u16string_view a) override { return Get<WideString>(a); }
  char ReadAnsiChar(std::u16string_view a) override { return Get<char>(a); }
  AnsiString ReadAnsiString(std::u16string_view a) override { return Get<AnsiString>(a); }
  std::uint8_t ReadByte(std::u16string_view a) override { return Get<std::uint8_t>(a); }
  std::uint16_t ReadWord(std::u16string_view a) override { return Get<std::uint16_t>(a); }
  // The stored bytes are written into the given stream through its WriteBuffer.
  void ReadStream(std::u16string_view a, TStream& stream) override {
    const auto& bytes = Get<std::vector<std::byte>>(a);
    stream.WriteBuffer(bytes.data(), bytes.size());
  }

  void WriteInteger(std::u16string_view a, std::int32_t v) override { Set(a, v); }
  void WriteInt64(std::u16string_view a, std::int64_t v) override { Set(a, v); }
  void WriteExtended(std::u16string_view a, TExtended v) override { Set(a, v); }
  void WriteCurrency(std::u16string_view a, TCurrency v) override { Set(a, v); }
  void WriteDateTime(std::u16string_view a, TDateTime v) override { Set(a, v); }
  void WriteBoolean(std::u16string_view a, bool v) override { Set(a, v); }
  void WriteChar(std::u16string_view a, char16_t v) override { Set(a, v); }
  // The view is copied into a WideString, so the stored value does not depend on the caller's
  // buffer.
  void WriteString(std::u16string_view a, std::u16string_view v) override { Set(a, WideString(v)); }
  void WriteAnsiChar(std::u16string_view a, char v) override { Set(a, v); }
  void WriteAnsiString(std::u16string_view a, std::string_view v) override {
    Set(a, AnsiString(v));
  }
  void WriteByte(std::u16string_view a, std::uint8_t v) override { Set(a, v); }
  void WriteWord(std::u16string_view a, std::uint16_t v) override { Set(a, v); }
  void WriteStream(std::u16string_view a, TStream& stream) override {
    // The size is taken first and the stream is rewound, so the whole stream is stored whatever
    // its position was.
    std::vector<std::byte> bytes(static_cast<std::size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), bytes.size());
    Set(a, std::move(bytes));
  }

  using TnxCustomStorage::GetStorage;
  // The first child with the name is returned; when none has it, a new empty child is appended, so
  // asking for a missing name also adds it to the tree.
  std::unique_ptr<TnxCustomStorage> GetStorage(std::u16string_view name) override {
    for (auto& [childName, child] : FNode->children)
      if (childName == name) return std::make_unique<MemoryStorage>(child);
    FNode->children.emplace_back(std::u16string(name), std::make_shared<Node>());
    return std::make_unique<MemoryStorage>(FNode->children.back().second);
  }
  // Children in the order they were written.
  std::unique_ptr<TnxCustomStorage> GetStorage(int index) override {
    // An index out of range gets an empty node that is not in the tree: reads from it throw and
    // writes to it are lost.
    if (index >= 0 && static_cast<std::size_t>(index) < FNode->children.size())
      return std::make_unique<MemoryStorage>(
          FNode->children[static_cast<std::size_t>(index)].second);
    return std::make_unique<MemoryStorage>();
  }

 private:
  // The alternative must match exactly: an int32 attribute read as int64 throws like a missing
  // one.
  template <typename T>
  const T& Get(std::u16string_view name) {
    const auto found = FNode->attributes.find(std::u16string(name));
    if (found == FNode->attributes.end() || !std::holds_alternative<T>(found->second))
      throw std::runtime_error("no such attribute");
    return std::get<T>(found->second);
  }
  // insert_or_assign lets a second write under the same name replace both the value and its type.
  void Set(std::u16string_view name, Attribute value) {
    FNode->attributes.insert_or_assign(std::u16string(name), std::move(value));
  }

  std::shared_ptr<Node> FNode;
};

// Add's result is cast back to the class just created, so tests can call that class's setters
// directly.
template <typename Property>
Property* AddNew(TnxProperties& container, const char16_t* name) {
  return static_cast<Property*>(container.Add(std::make_unique<Property>(name)));
}

// The exception text is widened unit by unit, and "(no error)" comes back when the action returns,
// so tests compare exact messages.
std::u16string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    const std::string text = error.what();
    return std::u16string(text.begin(), text.end());
  }
  return u"(no error)";
}

// A tree with one property of every class.
void BuildSample(TnxProperties& root) {
  // The values include non-ASCII text, a Byte and Word above their signed ranges, and a negative
  // Int64 of -2^40.
  AddNew<TnxStringProperty>(root, u"String")->SetValue(u"\u00E9t\u00E9");
  AddNew<TnxAnsiStringProperty>(root, u"Ansi")->SetValue("ansi");
  AddNew<TnxBooleanProperty>(root, u"Boolean")->SetValue(true);
  AddNew<TnxIntegerProperty>(root, u"Integer")->SetValue(-7);
  AddNew<TnxByteProperty>(root, u"Byte")->SetValue(200);
  AddNew<TnxWordProperty>(root, u"Word")->SetValue(60000);
  AddNew<TnxInt64Property>(root, u"Int64")->SetValue(-(std::int64_t{1} << 40));
  AddNew<TnxExtendedProperty>(root, u"Extended")->SetValue(2.5L);
  AddNew<TnxCurrencyProperty>(root, u"Currency")->SetValue(TCurrency{123456});
  AddNew<TnxAnsiCharProperty>(root, u"AnsiChar")->SetValue('A');
  AddNew<TnxCharProperty>(root, u"Char")->SetValue(u'\u20AC');
  // The stream has no setter; its two bytes are written straight into it and read back as "0AFF".
  AddNew<TnxStreamProperty>(root, u"Stream")->Value().WriteBuffer("\x0A\xFF", 2);
  // A nested container and a string-only container make the tree two levels deep, so saving,
  // loading and Compare all recurse.
  auto* nested = AddNew<TnxProperties>(root, u"Nested");
  AddNew<TnxIntegerProperty>(*nested, u"Inner")->SetValue(1);
  auto* strings = AddNew<TnxStringProperties>(root, u"Strings");
  AddNew<TnxStringProperty>(*strings, u"One")->SetValue(u"1");
}

// --- Registry ----------------------------------------------------------------

TEST(NxPropertyClasses, HoldsTheFourteenClassesButNotDateTime) {
  const TnxPropertyClass* found = nullptr;
  // The lowercase last name shows that class lookup ignores case.
  for (const char16_t* name :
       {u"TnxProperties", u"TnxStringProperty", u"TnxStringProperties", u"TnxAnsiStringProperty",
        u"TnxBooleanProperty", u"TnxIntegerProperty", u"TnxByteProperty", u"TnxWordProperty",
        u"TnxExtendedProperty", u"TnxCurrencyProperty", u"TnxInt64Property", u"TnxAnsiCharProperty",
        u"TnxCharProperty", u"tnxstreamproperty"}) {
    ASSERT_TRUE(NxPropertyClasses()->GetClassByName(name, found));
    // The class found must be the one its own product reports.
    EXPECT_EQ(&found->Create(u"x")->ClassType(), found);
  }
  // found was set by the loop, so null here shows that a failed lookup resets it.
  EXPECT_FALSE(NxPropertyClasses()->GetClassByName(u"TnxDateTimeProperty", found));
  EXPECT_EQ(found, nullptr);
}

// --- Containers --------------------------------------------------------------

TEST(TnxProperties, DuplicateNamesAreRefusedAndLookupIgnoresCase) {
  TnxProperties root(u"Root");
  auto* first = AddNew<TnxIntegerProperty>(root, u"Value");
  EXPECT_EQ(first->Parent(), &root);
  // This name differs from "Value" only in case, yet Add refuses it.
  std::unique_ptr<TnxCustomProperty> duplicate = std::make_unique<TnxStringProperty>(u"VALUE");
  EXPECT_EQ(MessageOf([&] { root.Add(std::move(duplicate)); }),
            u"Property with name [VALUE] already exists in Properties");
  // Add takes the pointer by rvalue reference and leaves it untouched when it refuses.
  EXPECT_NE(duplicate, nullptr) << "the refused property stays with the caller";
  EXPECT_EQ(root.Count(), 1);
  EXPECT_EQ(root.GetItems(u"value"), first);
  // Index 1 is past the single property and gives null, as Add(nullptr) does on the next line.
  EXPECT_EQ(root.GetPropertyByIndex(1), nullptr);
  EXPECT_EQ(root.Add(nullptr), nullptr);

  auto* second = AddNew<TnxIntegerProperty>(root, u"Other");
  // Renaming to a sibling's name is refused the same way, and the old name stays.
  EXPECT_THROW(second->SetName(u"VALUE"), Exception);
  EXPECT_EQ(second->Name(), u"Other");
}

TEST(TnxProperties, RemoveAndClear) {
  TnxProperties root(u"Root");
  auto* item = AddNew<TnxIntegerProperty>(root, u"Item");
  TnxIntegerProperty stranger(u"item");
  // Remove goes by identity, not name, so a property merely matching by name is ignored and no
  // flag changes.
  root.Remove(&stranger);  // same name, not ours
  EXPECT_EQ(root.Count(), 1);
  EXPECT_FALSE(root.Modified());
  root.Remove(item);
  EXPECT_EQ(root.Count(), 0);
  EXPECT_TRUE(root.Modified());

  // Clear leaves the container unmodified even after this changed child is dropped.
  AddNew<TnxIntegerProperty>(root, u"A")->SetValue(1);
  root.Clear();
  EXPECT_EQ(root.Count(), 0);
  EXPECT_FALSE(root.Modified());
}

TEST(TnxStringProperties, AcceptOnlyStringProperties) {
  TnxStringProperties strings(u"S");
  // A container of strings rejects any other class with EInvalidCast.
  EXPECT_THROW(strings.Add(std::make_unique<TnxIntegerProperty>(u"I")), EInvalidCast);
  auto* text = AddNew<TnxStringProperty>(strings, u"T");
  EXPECT_EQ(strings.GetItems(u"t"), text);
}

// --- Modified flags ----------------------------------------------------------

TEST(TnxModified, ValueChangesNamesStreamsAndContainers) {
  TnxIntegerProperty number(u"N");
  // Setting the value the property already holds, 0, leaves the flag clear; renaming to the same
  // name also counts as no change.
  number.SetValue(0);
  EXPECT_FALSE(number.Modified());
  number.SetValue(3);
  EXPECT_TRUE(number.Modified());
  number.SetModified(false);
  number.SetName(u"N");
  EXPECT_FALSE(number.Modified());
  number.SetName(u"M");
  EXPECT_TRUE(number.Modified());

  TnxStreamProperty stream(u"S");
  // Loading hex and resizing leave the flag clear; clearing the stream sets it.
  EXPECT_TRUE(stream.LoadFromHex(u"0aff"));
  stream.Value().SetSize(1);
  EXPECT_FALSE(stream.Modified()) << "hex loading and resizing are no change";
  stream.Value().Clear();
  EXPECT_TRUE(stream.Modified());

  TnxProperties root(u"Root");
  auto* child = AddNew<TnxBooleanProperty>(*AddNew<TnxProperties>(root, u"G"), u"B");
  // The root's flag reflects a change anywhere below it, two levels down here.
  EXPECT_FALSE(root.Modified()) << "Add changes no flag";
  child->SetValue(true);
  EXPECT_TRUE(root.Modified());
  // Clearing the root's flag also clears every descendant's.
  root.SetModified(true);
  root.SetModified(false);
  EXPECT_FALSE(child->Modified());
}

TEST(TnxModified, SaveToStorageClearsAWholeTree) {
  TnxProperties root(u"Root");
  BuildSample(root);
  ASSERT_TRUE(root.Modified());
  MemoryStorage storage;
  // Saving clears the flag on every node of the tree.
  root.SaveToStorage(&storage);
  EXPECT_FALSE(root.Modified());
  // A null storage is accepted by both save and load; an exception here would fail the test.
  root.SaveToStorage(nullptr);
  root.LoadFromStorage(nullptr);
}

// --- Equality ----------------------------------------------------------------

TEST(TnxCompare, NamesClassesAndValues) {
  TnxIntegerProperty a5(u"A");
  a5.SetValue(5);
  TnxInt64Property a5Int64(u"A");
  a5Int64.SetValue(5);
  TnxIntegerProperty lowerA5(u"a");
  lowerA5.SetValue(5);
  TnxIntegerProperty a6(u"A");
  a6.SetValue(6);
  // Compare needs the same class, a name equal up to case, and the same value: Integer 5 and Int64
  // 5 differ.
  EXPECT_FALSE(a5.Compare(&a5Int64));
  EXPECT_TRUE(a5.Compare(&lowerA5));
  EXPECT_FALSE(a5.Compare(&a6));
  EXPECT_FALSE(a5.Compare(nullptr));

  TnxExtendedProperty tenth(u"E"), almostTenth(u"E"), fifth(u"E");
  tenth.SetValue(0.1L);
  // Extended values are compared with some tolerance: 1e-17 apart counts as equal, 0.1 apart does
  // not.
  almostTenth.SetValue(0.1L + 1e-17L);
  fifth.SetValue(0.2L);
  EXPECT_NE(tenth.Value(), almostTenth.Value());
  EXPECT_TRUE(tenth.Compare(&almostTenth));
  EXPECT_FALSE(tenth.Compare(&fifth));

  TnxStreamProperty s1(u"S"), s2(u"S");
  s1.LoadFromHex(u"0aff");
  // Streams compare by bytes, so the case of the hex text does not matter.
  s2.LoadFromHex(u"0AFF");
  EXPECT_TRUE(s1.Compare(&s2));
  s2.LoadFromHex(u"0AFE");
  EXPECT_FALSE(s1.Compare(&s2));
}

TEST(TnxCompare, ContainersCompareTheirPropertiesByName) {
  // The container names differ only in case, and the comparison goes by property name down into
  // the nested containers.
  TnxProperties left(u"R"), right(u"r");
  BuildSample(left);
  BuildSample(right);
  EXPECT_TRUE(left.Compare(&right));
  static_cast<TnxIntegerProperty*>(
      static_cast<TnxProperties*>(right.GetItems(u"Nested"))->GetItems(u"Inner"))
      ->SetValue(2);
  EXPECT_FALSE(left.Compare(&right));
  TnxProperties fewer(u"R");
  EXPECT_FALSE(left.Compare(&fewer));
}

// --- Text forms --------------------------------------------------------------

TEST(TnxAsString, EveryClassHasItsTextForm) {
  // The decimal separator comes from the locale, so expected texts have their '.' replaced by it.
  const char16_t point = platform::DecimalSeparator();
  const auto withPoint = [point](std::u16string text) {
    for (char16_t& unit : text)
      if (unit == u'.') unit = point;
    return text;
  };
  const auto extended = [](TExtended value) {
    TnxExtendedProperty p(u"E");
    p.SetValue(value);
    return std::u16string(p.AsString().View());
  };
  const auto currency = [](std::int64_t scaled) {
    TnxCurrencyProperty p(u"C");
    p.SetValue(TCurrency{scaled});
    return std::u16string(p.AsString().View());
  };
  EXPECT_EQ(extended(0), u"0");
  EXPECT_EQ(extended(0.1L), withPoint(u"0.1"));
  EXPECT_EQ(extended(-2.5L), withPoint(u"-2.5"));
  // At most 15 significant digits: 123456789012345678 rounds to 1.23456789012346E17, while the
  // 15-digit 123456789012345 stays fixed, as does 0.00001, but 0.0000015 goes to 1.5E-6.
  EXPECT_EQ(extended(1e20L), u"1E20");
  EXPECT_EQ(extended(123456789012345678.0L), withPoint(u"1.23456789012346E17"));
  EXPECT_EQ(extended(123456789012345.0L), u"123456789012345");
  EXPECT_EQ(extended(0.00001L), withPoint(u"0.00001"));
  EXPECT_EQ(extended(0.0000015L), withPoint(u"1.5E-6"));
  EXPECT_EQ(extended(1.0L / 3.0L), withPoint(u"0.333333333333333"));
  // Currency is scaled by 10000: 15000 reads 1.5 and -5 reads -0.0005.
  EXPECT_EQ(currency(15000), withPoint(u"1.5"));
  EXPECT_EQ(currency(10000), u"1");
  EXPECT_EQ(currency(-5), withPoint(u"-0.0005"));
  // The most negative int64 prints in full, -922337203685477.5808, with no overflow from negating
  // it.
  EXPECT_EQ(currency(std::numeric_limits<std::int64_t>::min()),
            withPoint(u"-922337203685477.5808"));

  TnxProperties root(u"R");
  AddNew<TnxIntegerProperty>(root, u"I")->SetValue(7);
  AddNew<TnxStringProperty>(root, u"S")->SetValue(u"x");
  AddNew<TnxBooleanProperty>(root, u"B")->SetValue(true);
  // A container joins its children's texts with ", " in insertion order; an empty one gives "".
  EXPECT_EQ(root.AsString(), u"7, x, True");
  EXPECT_EQ(TnxProperties(u"Empty").AsString(), u"");

  TnxAnsiCharProperty ansiChar(u"A");
  ansiChar.SetValue('\xE9');
  // Byte 0xE9 becomes unit U+00E9 directly.
  EXPECT_EQ(ansiChar.AsString(), u"\u00E9") << "the byte value, no code page";
  TnxByteProperty byte(u"B");
  byte.SetValue(255);
  EXPECT_EQ(byte.AsString(), u"255");
  // A new Boolean property holds false.
  EXPECT_EQ(TnxBooleanProperty(u"F").AsString(), u"False");
  TnxAnsiStringProperty ansi(u"S");
  ansi.SetValue("abc");
  EXPECT_EQ(ansi.AsString(), u"abc");
}

TEST(TnxAsString, DateTimeUsesItsPatternOrTheDefault) {
  const char16_t colon = platform::TimeSeparator();
  TnxDateTimeProperty when(u"When");
  // The default value 0 shows as 30.12.1899 at midnight, with the locale's time separator.
  std::u16string expected = u"30.12.1899 00:00:00";
  for (char16_t& unit : expected)
    if (unit == u':') unit = colon;
  EXPECT_EQ(when.AsString().View(), expected);
  // 45000.5 is day 45000 after 30.12.1899 plus half a day, and the pattern prints 2023-03-15.
  when.SetValue(45000.5);
  when.SetFormatString(u"yyyy-mm-dd");
  EXPECT_EQ(when.AsString(), u"2023-03-15");
  // A pattern with an unclosed quote falls back to the default form, whose first ten characters
  // are the date.
  when.SetFormatString(u"'unclosed");
  EXPECT_EQ(when.AsString().substr(0, 10), u"15.03.2023");
}

TEST(TnxStreamProperty, HexTextBothWays) {
  TnxStreamProperty stream(u"S");
  EXPECT_EQ(stream.AsString(), u"");
  stream.Value().WriteBuffer("\x0A\xFF", 2);
  EXPECT_EQ(stream.AsString(), u"0AFF");
  // An odd-length text is refused before the stream is touched, so the earlier bytes remain.
  EXPECT_FALSE(stream.LoadFromHex(u"abc"));
  EXPECT_EQ(stream.AsString(), u"0AFF") << "odd length leaves the data";
  EXPECT_TRUE(stream.LoadFromHex(u"0aff"));
  EXPECT_EQ(stream.AsString(), u"0AFF");
  // Letters beyond f and other characters are refused.
  EXPECT_FALSE(stream.LoadFromHex(u"zz"));
  EXPECT_FALSE(stream.LoadFromHex(u"0g"));
}

TEST(TnxStreamProperty, OnlyHexadecimalDigitsAreDigits) {
  // Units that become digits or letters when bit 0x20 is set, and near misses.
  const std::u16string notDigits[] = {u"\x0010\x0019",
                                      u"\x0011"
                                      u"A",
                                      u"\x0016\x0046",
                                      u"0G",
                                      u"@0",
                                      u"`0",
                                      u"0/",
                                      u"0:",
                                      u"\x0130\x0131"};
  // Every text here is two units long, so only its digits can make it fail.
  for (const std::u16string& text : notDigits) {
    TnxStreamProperty stream(u"S");
    stream.Value().WriteBuffer("\x01", 1);
    EXPECT_FALSE(stream.LoadFromHex(text)) << "unit " << static_cast<int>(text[0]);
    // Unlike the odd-length case, a refused even-length text leaves the stream empty.
    EXPECT_EQ(stream.Value().Size(), 0);
  }
  TnxStreamProperty stream(u"S");
  // Digits in either case are accepted; the text form is always uppercase.
  EXPECT_TRUE(stream.LoadFromHex(u"09afAF"));
  EXPECT_EQ(stream.AsString(), u"09AFAF");
}

// --- Storage -----------------------------------------------------------------

TEST(TnxStorage, ATreeRoundTripsIntoAnEmptyContainer) {
  TnxProperties saved(u"Record");
  BuildSample(saved);
  MemoryStorage storage;
  // The save writes a node named after the container, holding PropCount and one child node per
  // property with Name, Type and Value.
  saved.SaveToStorage(&storage);

  // Layout: the record's node holds the count and one child node per property.
  Node& record = *storage.node().children.at(0).second;
  EXPECT_EQ(storage.node().children.at(0).first, u"Record");
  EXPECT_EQ(std::get<std::int32_t>(record.attributes.at(u"PropCount")), saved.Count());
  Node& first = *record.children.at(0).second;
  EXPECT_EQ(std::get<WideString>(first.attributes.at(u"Name")), u"String");
  EXPECT_EQ(std::get<WideString>(first.attributes.at(u"Type")), u"TnxStringProperty");
  EXPECT_EQ(std::get<WideString>(first.attributes.at(u"Value")), u"\u00E9t\u00E9");

  TnxProperties loaded(u"Record");
  // The empty container gets every property back, nested ones included, as both Compare and
  // AsString confirm.
  loaded.LoadFromStorage(&storage);
  EXPECT_EQ(loaded.Count(), saved.Count());
  EXPECT_TRUE(loaded.Compare(&saved));
  EXPECT_EQ(loaded.AsString(), saved.AsString());
}

TEST(TnxStorage, MissingAttributesFallBackToTheContainersOwnProperties) {
  TnxProperties root(u"R");
  auto* number = AddNew<TnxIntegerProperty>(root, u"N");
  MemoryStorage storage;
  // No "PropCount", "Name" or "Type": only the value under the child node.
  auto recordNode = std::make_shared<Node>();
  auto childNode = std::make_shared<Node>();
  // Only a Value is stored, so the loader falls back on the container's own first property, and N
  // reads 42.
  childNode->attributes[u"Value"] = std::int32_t{42};
  recordNode->children.emplace_back(u"", childNode);
  // The record node is found by the container's name, "R".
  storage.node().children.emplace_back(u"R", recordNode);
  root.LoadFromStorage(&storage);
  EXPECT_EQ(number->Value(), 42);
}

// name becomes the test's suffix; type and propertyName go into the second stored entry, and
// message is the expected error.
struct StorageErrorCase {
  const char* name;
  std::u16string type;
  std::u16string propertyName;
  std::u16string message;
};

class TnxStorageErrorTest : public ::testing::TestWithParam<StorageErrorCase> {};

TEST_P(TnxStorageErrorTest, RaisesTheMessageAfterApplyingEarlierEntries) {
  const StorageErrorCase& c = GetParam();
  TnxProperties root(u"R");
  // The first stored entry sets this property to 9 before the second entry fails, and the load
  // does not undo it.
  auto* existing = AddNew<TnxIntegerProperty>(root, u"Existing");

  auto recordNode = std::make_shared<Node>();
  recordNode->attributes[u"PropCount"] = std::int32_t{2};
  auto good = std::make_shared<Node>();
  good->attributes[u"Name"] = WideString(u"Existing");
  good->attributes[u"Type"] = WideString(u"TnxIntegerProperty");
  good->attributes[u"Value"] = std::int32_t{9};
  auto bad = std::make_shared<Node>();
  bad->attributes[u"Name"] = WideString(c.propertyName);
  bad->attributes[u"Type"] = WideString(c.type);
  // "EXISTING" matches the existing property up to case, so a different stored class gives the
  // "Invalid" message rather than the "Unknown" one.
  recordNode->children = {{u"Existing", good}, {c.propertyName, bad}};
  MemoryStorage storage;
  storage.node().children.emplace_back(u"R", recordNode);

  EXPECT_EQ(MessageOf([&] { root.LoadFromStorage(&storage); }), c.message);
  EXPECT_EQ(existing->Value(), 9);
}

INSTANTIATE_TEST_SUITE_P(
    Trace, TnxStorageErrorTest,
    ::testing::Values(
        StorageErrorCase{
            "Unregistered", u"TnxNoSuchProperty", u"X",
            u"Unknown property class \"TnxNoSuchProperty\" with name \"X\" when load."},
        StorageErrorCase{
            "DateTimeIsNotRegistered", u"TnxDateTimeProperty", u"When",
            u"Unknown property class \"TnxDateTimeProperty\" with name \"When\" when load."},
        StorageErrorCase{
            "ClassDiffers", u"TnxStringProperty", u"EXISTING",
            u"Invalid property class \"TnxStringProperty\" with name \"EXISTING\" when "
            u"load from stream."}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A storage that counts the entries read by position and gives up after a
// bound, so that a loader reading without end fails instead of hanging.
class CountingStorage : public MemoryStorage {
 public:
  // The node is kept here too since the base's copy is private; the count is held by reference, so
  // every storage handed out shares it across the whole load.
  CountingStorage(std::shared_ptr<Node> node, int& reads)
      : MemoryStorage(node), FNode(node), FReads(reads) {}
  using MemoryStorage::GetStorage;
  // Unlike the base, a missing name returns an empty node without adding it to the tree.
  std::unique_ptr<TnxCustomStorage> GetStorage(std::u16string_view name) override {
    for (auto& [childName, child] : FNode->children)
      if (childName == name) return std::make_unique<CountingStorage>(child, FReads);
    return std::make_unique<CountingStorage>(std::make_shared<Node>(), FReads);
  }
  std::unique_ptr<TnxCustomStorage> GetStorage(int index) override {
    // More than 10000 reads by position means the load would not stop, so it is ended with an
    // exception.
    if (++FReads > 10000) throw std::runtime_error("the loader reads without end");
    if (index >= 0 && static_cast<std::size_t>(index) < FNode->children.size())
      return std::make_unique<CountingStorage>(
          FNode->children[static_cast<std::size_t>(index)].second, FReads);
    return std::make_unique<CountingStorage>(std::make_shared<Node>(), FReads);
  }

 private:
  std::shared_ptr<Node> FNode;
  int& FReads;
};

// Found by fuzzing: a count of a billion with one stored entry, a container
// named "", made every absent entry after it fall to that container (the
// default name of an absent entry is ""), which loaded nothing each time: a
// billion rounds of nothing. An absent entry past the container's own
// properties is now an unknown one.
TEST(TnxStorage, AnEntryPastTheOwnPropertiesMustNameItsProperty) {
  auto recordNode = std::make_shared<Node>();
  recordNode->attributes[u"PropCount"] = std::int32_t{1'000'000'000};
  auto unnamed = std::make_shared<Node>();
  unnamed->attributes[u"Name"] = WideString(u"");
  unnamed->attributes[u"Type"] = WideString(u"TnxStringProperties");
  unnamed->attributes[u"PropCount"] = std::int32_t{0};
  recordNode->children.emplace_back(u"", unnamed);
  auto top = std::make_shared<Node>();
  top->children.emplace_back(u"R", recordNode);
  int reads = 0;
  CountingStorage storage(top, reads);

  // root has no properties of its own, so the second entry is past them.
  TnxProperties root(u"R");
  EXPECT_EQ(MessageOf([&] { root.LoadFromStorage(&storage); }),
            u"Unknown property class \"\" with name \"\" when load.");
  // Two reads: the stored entry, then the absent second entry, which now raises the error at once.
  EXPECT_EQ(reads, 2);
  // The stored entry itself loaded, name and all.
  ASSERT_EQ(root.Count(), 1);
  // The stored entry was created with its stored class.
  EXPECT_EQ(root.GetPropertyByIndex(0)->ClassName(), u"TnxStringProperties");
}

TEST(TnxCustomStorage, PropertyAttributesUseTheirDefaultsOnAnyError) {
  MemoryStorage storage;
  // Each property attribute read returns its default when the attribute is missing, since the
  // plain reads here throw.
  EXPECT_EQ(storage.ReadPropertyCount(3), 3);
  EXPECT_EQ(storage.ReadPropertyName(u"n"), u"n");
  EXPECT_EQ(storage.ReadPropertyType(u"t"), u"t");
  storage.WritePropertyCount(5);
  storage.WritePropertyName(u"Name");
  storage.WritePropertyType(u"Type");
  // After the writes, the stored values win over the defaults.
  EXPECT_EQ(storage.ReadPropertyCount(3), 5);
  EXPECT_EQ(storage.ReadPropertyName(u""), u"Name");
  EXPECT_EQ(storage.ReadPropertyType(u""), u"Type");
  EXPECT_EQ(storage.GetCurrentPosition(), 0);
}

}  // namespace
}  // namespace nx

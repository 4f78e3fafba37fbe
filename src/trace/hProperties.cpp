/*
 * Implements the property tree that trace records carry: typed value properties, containers that
 * own their properties under unique names, and the class registry that lets a container create
 * properties by class name while loading. Saving writes a count and then, for each property, a
 * child node named after it that holds its name, its class name and its value. Loading reads that
 * count and fetches each entry by index. It reuses an existing property of the stored name, whose
 * class must match, or creates one through the registry. Modified flags are gathered upward by
 * GetModified and cleared downward by SetModified(false).
 */
#include "trace/hProperties.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "base/Exception.h"
#include "base/TextCase.h"
#include "base/Utf8.h"

namespace nx {

namespace {

template <typename Number>
WideString Decimal(Number value) {
  // std::to_string gives the plain decimal digits, and being ASCII they widen one unit each.
  return AsciiToWide(std::to_string(value));
}

// The general format with 15 significant digits: fixed notation while the
// value is at least 0.00001 and has at most 15 integer digits, otherwise
// d.dddE[-]x; trailing zeros are dropped.
WideString FormatGeneral(TExtended value, char16_t decimalSeparator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  // Zero of either sign returns "0" here, so negative zero never comes out as "-0".
  if (value == 0) return u"0";
  char text[64];
  // %.14Le gives one digit before the point and 14 after, 15 significant digits rounded: 1234.5
  // becomes 1.23450000000000e+03.
  std::snprintf(text, sizeof text, "%.14Le", value);
  // text is [-]d.ddddddddddddddde[+-]x
  std::string_view scientific(text);
  const bool negative = scientific.front() == '-';
  if (negative) scientific.remove_prefix(1);
  const std::size_t exponentAt = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, exponentAt))
    if (c != '.') digits.push_back(c);
  // For 1234.5 the digits are "123450000000000" and the exponent is 3; trailing zeros are trimmed
  // next, leaving "12345".
  const int exponent = std::stoi(std::string(scientific.substr(exponentAt + 1)));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  WideString out;
  if (negative) out.push_back(u'-');
  // Scientific form when the exponent is 15 or more or below -5: 1e15 gives "1E15" and 1.5e-6
  // gives "1.5E-6".
  if (exponent >= 15 || exponent < -5) {
    out.push_back(static_cast<char16_t>(digits[0]));
    if (digits.size() > 1) {
      out.push_back(decimalSeparator);
      out.append(AsciiToWide(std::string_view(digits).substr(1)));
    }
    out.push_back(u'E');
    out.append(Decimal(exponent));
  } else if (exponent >= 0) {
    // Digits "12345" with exponent 3 give "1234" and then ".5"; 1e3 has digits "1", which are
    // padded with zeros to "1000".
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    while (digits.size() < integerDigits) digits.push_back('0');
    out.append(AsciiToWide(std::string_view(digits).substr(0, integerDigits)));
    if (digits.size() > integerDigits) {
      out.push_back(decimalSeparator);
      out.append(AsciiToWide(std::string_view(digits).substr(integerDigits)));
    }
  } else {
    // Below 1 the point is followed by -exponent-1 zeros: 0.00012 has exponent -4, which gives
    // "0." then three zeros then "12".
    out.push_back(u'0');
    out.push_back(decimalSeparator);
    out.append(static_cast<std::size_t>(-exponent - 1), u'0');
    out.append(AsciiToWide(digits));
  }
  return out;
}

// Fixed point without trailing zeros: 1.5, 1, -0.0005.
WideString FormatCurrency(TCurrency value, char16_t decimalSeparator) {
  const bool negative = value.Scaled < 0;
  // The magnitude is negated in unsigned arithmetic, so the most negative int64 also yields its
  // magnitude.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value.Scaled)
                                           : static_cast<std::uint64_t>(value.Scaled);
  WideString out;
  if (negative) out.push_back(u'-');
  out.append(Decimal(magnitude / 10000));
  std::uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // Adding 10000 and dropping the leading 1 pads the fraction to four digits: Scaled 15000 gives
    // fraction 5000, then "5000", then "5", so the text is "1.5"; Scaled -5 gives "-0.0005".
    std::string digits = std::to_string(fraction + 10000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    out.push_back(decimalSeparator);
    out.append(AsciiToWide(digits));
  }
  return out;
}

// Only the sixteen hexadecimal digits, in either case, are digits.
int HexDigit(char16_t unit) noexcept {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

}  // namespace

// --- TnxCustomProperty -------------------------------------------------------

bool TnxCustomProperty::IsEqual(const TnxCustomProperty& other) const {
  // Classes are compared by the address of their static TnxPropertyClass record, so a
  // TnxStringProperties never equals a TnxProperties of the same name.
  return SameTextAscii(FName, other.FName) && &ClassType() == &other.ClassType();
}

void TnxCustomProperty::LoadFromStorage(TnxCustomStorage* storage) {
  if (storage == nullptr) return;
  // The child node is owned here and released as soon as the read returns.
  const std::unique_ptr<TnxCustomStorage> node = storage->GetStorage(FName.View());
  ReadFromStorage(*node);
}

void TnxCustomProperty::SaveToStorage(TnxCustomStorage* storage) {
  if (storage == nullptr) return;
  {
    // The inner scope releases the child node before the flag is cleared; for a container,
    // SetModified(false) then clears the whole subtree.
    const std::unique_ptr<TnxCustomStorage> node = storage->GetStorage(FName.View());
    WriteToStorage(*node);
  }
  SetModified(false);
}

void TnxCustomProperty::SetName(std::u16string_view name) {
  // An identical name changes nothing and leaves Modified alone, while a rename that differs only
  // in case finds this property itself in the parent and is allowed.
  if (FName.View() == name) return;
  if (FParent != nullptr) {
    const TnxCustomProperty* holder = FParent->GetItems(name);
    if (holder != nullptr && holder != this)
      throw Exception(FormatMessage("Property with name [%s] already exists in Properties", name));
  }
  FModified = true;
  FName = name;
}

// --- Typed properties --------------------------------------------------------

#define NX_PROPERTY_CLASS(Name)                                                \
  const TnxPropertyClass& Name::Class() noexcept {                             \
    static const TnxPropertyClass info{u## #Name, &ConstructNxProperty<Name>}; \
    return info;                                                               \
  }

// Each use defines Class() to return a function-local static that holds the class identifier as a
// UTF-16 name and its constructor, giving each class one record whose address identifies it.
NX_PROPERTY_CLASS(TnxStringProperty)
NX_PROPERTY_CLASS(TnxAnsiStringProperty)
NX_PROPERTY_CLASS(TnxBooleanProperty)
NX_PROPERTY_CLASS(TnxIntegerProperty)
NX_PROPERTY_CLASS(TnxByteProperty)
NX_PROPERTY_CLASS(TnxWordProperty)
NX_PROPERTY_CLASS(TnxInt64Property)
NX_PROPERTY_CLASS(TnxExtendedProperty)
NX_PROPERTY_CLASS(TnxCurrencyProperty)
NX_PROPERTY_CLASS(TnxAnsiCharProperty)
NX_PROPERTY_CLASS(TnxCharProperty)
NX_PROPERTY_CLASS(TnxDateTimeProperty)
NX_PROPERTY_CLASS(TnxStreamProperty)
NX_PROPERTY_CLASS(TnxProperties)
NX_PROPERTY_CLASS(TnxStringProperties)
#undef NX_PROPERTY_CLASS

WideString TnxAnsiStringProperty::AsString() const {
  // The text is converted through the system code page, whereas TnxAnsiCharProperty widens its
  // byte unchanged.
  return platform::AnsiToWide({FValue.data(), FValue.size()});
}

WideString TnxBooleanProperty::AsString() const { return FValue ? u"True" : u"False"; }

WideString TnxIntegerProperty::AsString() const { return Decimal(FValue); }

// The byte is widened to unsigned so it prints as a number: 65 gives "65".
WideString TnxByteProperty::AsString() const { return Decimal(unsigned{FValue}); }

WideString TnxWordProperty::AsString() const { return Decimal(unsigned{FValue}); }

WideString TnxInt64Property::AsString() const { return Decimal(FValue); }

WideString TnxExtendedProperty::AsString() const {
  // The separator is read from the platform at each call, so the same value can render differently
  // under another locale.
  return FormatGeneral(FValue, platform::DecimalSeparator());
}
bool TnxExtendedProperty::IsEqual(const TnxCustomProperty& other) const {
  // The values are compared through their 15-digit text, so values that differ only beyond 15
  // significant digits are equal, and NAN equals NAN.
  return TnxCustomProperty::IsEqual(other) && SameTextAscii(AsString(), other.AsString());
}

WideString TnxCurrencyProperty::AsString() const {
  return FormatCurrency(FValue, platform::DecimalSeparator());
}

WideString TnxAnsiCharProperty::AsString() const {
  // Going through unsigned char maps bytes 0x80 to 0xFF onto U+0080 to U+00FF and keeps them from
  // sign-extending.
  return WideString(1, static_cast<char16_t>(static_cast<unsigned char>(FValue)));
}

WideString TnxDateTimeProperty::AsString() const {
  const char16_t separator = platform::TimeSeparator();
  // A custom format that FormatDateTime rejects falls back to the default pattern; if that fails
  // as well, the result is empty.
  if (!FFormatString.empty())
    if (auto text = FormatDateTime(FFormatString, FValue, separator)) return std::move(*text);
  return FormatDateTime(kDefaultFormat, FValue, separator).value_or(WideString());
}

TnxStreamProperty::TnxStreamProperty(const WideString& name) : TnxCustomProperty(name) {
  // A write, a Clear or a load on the stream raises FOnChange and so sets FModified; a resize does
  // not.
  FValue.FOnChange.Assign([this](TnxMemoryStream&) { FModified = true; });
}

void TnxStreamProperty::ReadFromStorage(TnxCustomStorage& storage) {
  // Clearing first keeps old bytes from outliving a shorter stored stream, and it also reports a
  // change.
  FValue.Clear();
  storage.ReadStream(kValueAttribute, FValue);
}

void TnxStreamProperty::WriteToStorage(TnxCustomStorage& storage) {
  storage.WriteStream(kValueAttribute, FValue);
}

WideString TnxStreamProperty::AsString() const {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  WideString text;
  text.reserve(FValue.DataSize() * 2);
  for (std::size_t i = 0; i < FValue.DataSize(); ++i) {
    const auto byte = static_cast<unsigned>(FValue.Memory()[i]);
    // High nibble first: the bytes 0x0A 0xFF give "0AFF".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

bool TnxStreamProperty::IsEqual(const TnxCustomProperty& other) const {
  if (!TnxCustomProperty::IsEqual(other)) return false;
  // The base check has already required the exact same class, so other is a TnxStreamProperty at
  // this point.
  const TnxMemoryStream& theirs = static_cast<const TnxStreamProperty&>(other).FValue;
  return FValue.DataSize() == theirs.DataSize() &&
         (FValue.DataSize() == 0 ||
          std::memcmp(FValue.Memory(), theirs.Memory(), FValue.DataSize()) == 0);
}

bool TnxStreamProperty::LoadFromHex(std::u16string_view hexText) {
  // An odd length returns before anything is touched, so the old data stays.
  if (hexText.size() % 2 != 0) return false;
  // Resizing reports no change, so the property stays unmodified.
  FValue.SetSize(static_cast<std::int64_t>(hexText.size() / 2));
  FValue.SetPosition(0);
  std::byte* memory = FValue.Memory();
  for (std::size_t i = 0; i < hexText.size(); i += 2) {
    const int high = HexDigit(hexText[i]);
    const int low = HexDigit(hexText[i + 1]);
    if (high < 0 || low < 0) {
      // Half-converted data is no value at all.
      FValue.SetSize(0);
      return false;
    }
    // For example, the pair "1f" gives 1*16+15 = 31.
    memory[i / 2] = static_cast<std::byte>(high * 16 + low);
  }
  return true;
}

// --- TnxPropertyList and containers ------------------------------------------

int TnxPropertyList::IndexOf(std::u16string_view name) const noexcept {
  // A linear search that returns the first match ignoring case; Add and SetName refuse duplicate
  // names.
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TnxCustomProperty* TnxPropertyList::GetProperty(int index) const noexcept {
  // An out-of-range index, including the -1 from IndexOf, gives null, which lets GetItems chain
  // the two calls.
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(index)].get();
}

TnxCustomProperty* TnxProperties::GetItems(std::u16string_view name) const {
  return FList.GetProperty(FList.IndexOf(name));
}

TnxCustomProperty* TnxProperties::Add(std::unique_ptr<TnxCustomProperty>&& property) {
  if (property == nullptr) return nullptr;
  if (FList.IndexOf(property->Name()) >= 0)
    throw Exception(
        FormatMessage("Property with name [%s] already exists in Properties", property->Name()));
  // FParent is set only after the duplicate check passes, so a refused property stays untouched.
  TnxCustomProperty* added = property.get();
  added->FParent = this;
  FList.Append(std::move(property));
  return added;
}

void TnxProperties::Remove(TnxCustomProperty* property) {
  if (property == nullptr) return;
  const int index = FList.IndexOf(property->Name());
  // Only this container's own object goes; a stranger of the same name does
  // not take one of ours with it.
  if (index < 0 || FList.GetProperty(index) != property) return;
  // Delete destroys the object through its owning unique_ptr, so the caller's pointer dangles
  // afterwards.
  property->FParent = nullptr;
  FList.Delete(index);
  // The container itself is marked, so GetModified reports the removal even when every remaining
  // child is clean.
  FModified = true;
}

void TnxProperties::Clear() {
  FList.Clear();
  // Unlike Remove, Clear leaves the container unmodified.
  SetModified(false);
}

bool TnxProperties::GetModified() const {
  // The check recurses through nested containers: any modified descendant makes this container
  // modified.
  if (FModified) return true;
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.GetProperty(i)->GetModified()) return true;
  return false;
}

void TnxProperties::SetModified(bool modified) {
  FModified = modified;
  // Setting true marks only the container itself, and the children keep their own flags.
  if (modified) return;
  for (int i = 0; i < FList.Count(); ++i) FList.GetProperty(i)->SetModified(false);
}

void TnxProperties::WriteToStorage(TnxCustomStorage& storage) {
  // For example, a string property "A" becomes a child node "A" holding Name "A", Type
  // "TnxStringProperty" and Value.
  storage.WritePropertyCount(FList.Count());
  for (int i = 0; i < FList.Count(); ++i) {
    TnxCustomProperty* property = FList.GetProperty(i);
    const std::unique_ptr<TnxCustomStorage> child = storage.GetStorage(property->Name().View());
    child->WritePropertyName(property->Name());
    child->WritePropertyType(property->ClassName());
    property->WriteToStorage(*child);
  }
}

void TnxProperties::ReadFromStorage(TnxCustomStorage& storage) {
  // When the count cannot be read, the current number of properties is used, so the existing ones
  // are read back.
  const std::int32_t count = storage.ReadPropertyCount(FList.Count());
  for (std::int32_t i = 0; i < count; ++i) ReadEntry(storage, i);
}

void TnxProperties::ReadEntry(TnxCustomStorage& storage, int index) {
  const std::unique_ptr<TnxCustomStorage> child = storage.GetStorage(index);
  // The property already at this index supplies the default name, so entries stored without names
  // reload the container's own properties in order.
  const TnxCustomProperty* current = FList.GetProperty(index);
  const WideString name =
      child->ReadPropertyName(current != nullptr ? current->Name() : WideString());
  // Past the container's own properties an entry must name its property: an
  // entry the storage does not hold (no name, no class) would otherwise fall
  // to a property named "" and load nothing, and a stored count far above the
  // stored entries would repeat that up to 2^31 times.
  TnxCustomProperty* target = current != nullptr || !name.empty() ? GetItems(name) : nullptr;
  // The type defaults to the target's own class, so a missing Type attribute still passes the
  // check below.
  const WideString type =
      child->ReadPropertyType(target != nullptr ? WideString(target->ClassName()) : WideString());
  // The class names are compared ignoring case; an integer entry whose name matches an existing
  // string property raises.
  if (target != nullptr && !SameText(target->ClassName(), type))
    throw Exception(FormatMessage(
        "Invalid property class \"%s\" with name \"%s\" when load from stream.", type, name));
  if (target == nullptr) {
    // A name with no existing property gets a new property of the stored class, created through
    // the registry and added to this container.
    const TnxPropertyClass* propertyClass = nullptr;
    TnxPropertyClasses* registry = NxPropertyClasses();
    if (registry == nullptr || !registry->GetClassByName(type, propertyClass))
      throw Exception(
          FormatMessage("Unknown property class \"%s\" with name \"%s\" when load.", type, name));
    target = Add(propertyClass->Create(name));
  }
  // Found or new, the property reads its value from the same child node that held its name and
  // type.
  target->ReadFromStorage(*child);
}

WideString TnxProperties::AsString() const {
  WideString text;
  for (int i = 0; i < FList.Count(); ++i) {
    if (i > 0) text.append(u", ");
    text.append(FList.GetProperty(i)->AsString());
  }
  return text;
}

bool TnxProperties::IsEqual(const TnxCustomProperty& other) const {
  if (!TnxCustomProperty::IsEqual(other)) return false;
  const auto& theirs = static_cast<const TnxProperties&>(other);
  // Each property is looked up by name in the other container, so order does not matter; Compare
  // gives false when that lookup finds nothing.
  if (Count() != theirs.Count()) return false;
  for (int i = 0; i < FList.Count(); ++i) {
    const TnxCustomProperty* own = FList.GetProperty(i);
    if (!own->Compare(theirs.GetItems(own->Name()))) return false;
  }
  return true;
}

TnxStringProperty* TnxStringProperties::GetItems(std::u16string_view name) const {
  TnxCustomProperty* found = TnxProperties::GetItems(name);
  if (found == nullptr) return nullptr;
  // The class test checks exact identity by address, so only TnxStringProperty itself passes.
  if (&found->ClassType() != &TnxStringProperty::Class()) throw EInvalidCast();
  return static_cast<TnxStringProperty*>(found);
}

TnxCustomProperty* TnxStringProperties::Add(std::unique_ptr<TnxCustomProperty>&& property) {
  // Null passes this test and reaches the base Add, which ignores it.
  if (property != nullptr && &property->ClassType() != &TnxStringProperty::Class())
    throw EInvalidCast();
  return TnxProperties::Add(std::move(property));
}

// --- Registry ----------------------------------------------------------------

TnxPropertyClasses* NxPropertyClasses() {
  // The function-local statics build the registry once and run the registering lambda on the first
  // call, even when several first calls come at once.
  static TnxPropertyClasses registry;
  static const bool registered = [] {
    // Fourteen classes are listed; TnxDateTimeProperty is not among them.
    for (const TnxPropertyClass* propertyClass :
         {&TnxProperties::Class(), &TnxStringProperty::Class(), &TnxStringProperties::Class(),
          &TnxAnsiStringProperty::Class(), &TnxBooleanProperty::Class(),
          &TnxIntegerProperty::Class(), &TnxByteProperty::Class(), &TnxWordProperty::Class(),
          &TnxExtendedProperty::Class(), &TnxCurrencyProperty::Class(), &TnxInt64Property::Class(),
          &TnxAnsiCharProperty::Class(), &TnxCharProperty::Class(), &TnxStreamProperty::Class()})
      registry.RegisterClass(*propertyClass);
    return true;
  }();
  (void)registered;
  return &registry;
}

void RegisterNxPropertyClass(const TnxPropertyClass& propertyClass) {
  // Going through NxPropertyClasses registers the built-in classes before any class added here.
  if (TnxPropertyClasses* registry = NxPropertyClasses()) registry->RegisterClass(propertyClass);
}

}  // namespace nx

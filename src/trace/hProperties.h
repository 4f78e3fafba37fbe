#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "security/hClearStrings.h"
#include "base/ClassRegistry.h"
#include "base/Event.h"
#include "trace/hCustomStorage.h"

namespace nx {

// A byte stream whose bytes live in a secured stream. Write, Clear and the
// two loads report a change; reading, seeking and resizing do not.
class TnxMemoryStream : public TReportingSecuredStream<TnxMemoryStream, true> {
 public:
  using TnxMemoryStreamOnChangeEvent = Event<TnxMemoryStream&>;
};

class TnxCustomProperty;
class TnxProperties;

// A class reference: the class name and the virtual constructor.
struct TnxPropertyClass {
  std::u16string_view ClassName;
  std::unique_ptr<TnxCustomProperty> (*Create)(const WideString& name);
};

template <typename Property>
std::unique_ptr<TnxCustomProperty> ConstructNxProperty(const WideString& name) {
  return std::make_unique<Property>(name);
}

// The attribute under which every typed property stores its value.
inline constexpr std::u16string_view kValueAttribute = u"Value";

// A named value of a trace record.
class TnxCustomProperty {
 public:
  explicit TnxCustomProperty(const WideString& name) : FName(name) {}
  TnxCustomProperty(const TnxCustomProperty&) = delete;
  TnxCustomProperty& operator=(const TnxCustomProperty&) = delete;
  virtual ~TnxCustomProperty() = default;

  virtual const TnxPropertyClass& ClassType() const noexcept = 0;
  std::u16string_view ClassName() const noexcept { return ClassType().ClassName; }

  virtual bool GetModified() const { return FModified; }
  virtual void SetModified(bool modified) { FModified = modified; }
  bool Modified() const { return GetModified(); }

  virtual void ReadFromStorage(TnxCustomStorage& storage) = 0;
  virtual void WriteToStorage(TnxCustomStorage& storage) = 0;
  virtual WideString AsString() const = 0;
  // Names equal ignoring ASCII case and exactly the same class.
  virtual bool IsEqual(const TnxCustomProperty& other) const;

  // Both work on the child node named after this property; null does nothing.
  void LoadFromStorage(TnxCustomStorage* storage);
  // Clears Modified afterwards, through a whole tree.
  void SaveToStorage(TnxCustomStorage* storage);
  bool Compare(const TnxCustomProperty* other) const { return other != nullptr && IsEqual(*other); }

  const WideString& Name() const noexcept { return FName; }
  // A name taken by another property of the same container is refused.
  void SetName(std::u16string_view name);
  TnxProperties* Parent() const noexcept { return FParent; }

 protected:
  WideString FName;
  bool FModified = false;

 private:
  friend class TnxProperties;
  TnxProperties* FParent = nullptr;
};

// A property with one value that is stored, and marks the property
// modified, only when it differs from the current one.
template <typename Derived, typename ValueType>
class TnxValueProperty : public TnxCustomProperty {
 public:
  using TnxCustomProperty::TnxCustomProperty;
  const TnxPropertyClass& ClassType() const noexcept override { return Derived::Class(); }

  const ValueType& Value() const noexcept { return FValue; }
  void SetValue(const ValueType& value) {
    if (FValue == value) return;
    FValue = value;
    FModified = true;
  }
  bool IsEqual(const TnxCustomProperty& other) const override {
    return TnxCustomProperty::IsEqual(other) && static_cast<const Derived&>(other).FValue == FValue;
  }

 protected:
  ValueType FValue{};
};

// A value property kept under the "Value" attribute with the storage's read
// and write operations for its type.
template <typename Derived, typename ValueType, auto Read, auto Write>
class TnxStoredProperty : public TnxValueProperty<Derived, ValueType> {
 public:
  using TnxValueProperty<Derived, ValueType>::TnxValueProperty;
  void ReadFromStorage(TnxCustomStorage& storage) override {
    TnxValueProperty<Derived, ValueType>::SetValue((storage.*Read)(kValueAttribute));
  }
  void WriteToStorage(TnxCustomStorage& storage) override {
    (storage.*Write)(kValueAttribute, this->FValue);
  }
};

class TnxStringProperty
    : public TnxStoredProperty<TnxStringProperty, WideString, &TnxCustomStorage::ReadString,
                               &TnxCustomStorage::WriteString> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  void SetValue(std::u16string_view value) { TnxStoredProperty::SetValue(WideString(value)); }
  WideString AsString() const override { return FValue; }
};

// 8-bit text in the system code page.
class TnxAnsiStringProperty
    : public TnxStoredProperty<TnxAnsiStringProperty, AnsiString, &TnxCustomStorage::ReadAnsiString,
                               &TnxCustomStorage::WriteAnsiString> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  void SetValue(std::string_view value) { TnxStoredProperty::SetValue(AnsiString(value)); }
  WideString AsString() const override;
};

class TnxBooleanProperty
    : public TnxStoredProperty<TnxBooleanProperty, bool, &TnxCustomStorage::ReadBoolean,
                               &TnxCustomStorage::WriteBoolean> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxIntegerProperty
    : public TnxStoredProperty<TnxIntegerProperty, std::int32_t, &TnxCustomStorage::ReadInteger,
                               &TnxCustomStorage::WriteInteger> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxByteProperty
    : public TnxStoredProperty<TnxByteProperty, std::uint8_t, &TnxCustomStorage::ReadByte,
                               &TnxCustomStorage::WriteByte> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxWordProperty
    : public TnxStoredProperty<TnxWordProperty, std::uint16_t, &TnxCustomStorage::ReadWord,
                               &TnxCustomStorage::WriteWord> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxInt64Property
    : public TnxStoredProperty<TnxInt64Property, std::int64_t, &TnxCustomStorage::ReadInt64,
                               &TnxCustomStorage::WriteInt64> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxExtendedProperty
    : public TnxStoredProperty<TnxExtendedProperty, TExtended, &TnxCustomStorage::ReadExtended,
                               &TnxCustomStorage::WriteExtended> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
  // Equal when the two texts are, ignoring case.
  bool IsEqual(const TnxCustomProperty& other) const override;
};

class TnxCurrencyProperty
    : public TnxStoredProperty<TnxCurrencyProperty, TCurrency, &TnxCustomStorage::ReadCurrency,
                               &TnxCustomStorage::WriteCurrency> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override;
};

class TnxAnsiCharProperty
    : public TnxStoredProperty<TnxAnsiCharProperty, char, &TnxCustomStorage::ReadAnsiChar,
                               &TnxCustomStorage::WriteAnsiChar> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  // The byte as one code unit of the same value, without code-page conversion.
  WideString AsString() const override;
};

class TnxCharProperty
    : public TnxStoredProperty<TnxCharProperty, char16_t, &TnxCustomStorage::ReadChar,
                               &TnxCustomStorage::WriteChar> {
 public:
  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  WideString AsString() const override { return WideString(1, FValue); }
};

class TnxDateTimeProperty
    : public TnxStoredProperty<TnxDateTimeProperty, TDateTime, &TnxCustomStorage::ReadDateTime,
                               &TnxCustomStorage::WriteDateTime> {
 public:
  static constexpr std::u16string_view kDefaultFormat = u"dd.mm.yyyy hh:nn:ss";

  using TnxStoredProperty::TnxStoredProperty;
  static const TnxPropertyClass& Class() noexcept;
  // Formatted with FormatString, or the default pattern when it is empty or
  // fails; empty when the value is no date at all.
  WideString AsString() const override;

  const WideString& FormatString() const noexcept { return FFormatString; }
  void SetFormatString(std::u16string_view format) { FFormatString = format; }

 private:
  WideString FFormatString;
};

class TnxStreamProperty : public TnxCustomProperty {
 public:
  explicit TnxStreamProperty(const WideString& name);
  static const TnxPropertyClass& Class() noexcept;
  const TnxPropertyClass& ClassType() const noexcept override { return Class(); }

  // Changing the data marks the property modified.
  TnxMemoryStream& Value() noexcept { return FValue; }
  const TnxMemoryStream& Value() const noexcept { return FValue; }

  void ReadFromStorage(TnxCustomStorage& storage) override;
  void WriteToStorage(TnxCustomStorage& storage) override;
  // Upper-case hexadecimal, two digits per byte.
  WideString AsString() const override;
  bool IsEqual(const TnxCustomProperty& other) const override;
  // Replaces the data with the bytes of a hexadecimal text (either case).
  // False for an odd length (data unchanged) or a pair that is not two hex
  // digits (data emptied). Does not mark the property modified.
  bool LoadFromHex(std::u16string_view hexText);

 private:
  TnxMemoryStream FValue;
};

// Owns the properties of one container.
class TnxPropertyList {
 public:
  // The first property whose name equals `name` ignoring case, or -1.
  int IndexOf(std::u16string_view name) const noexcept;
  TnxCustomProperty* GetProperty(int index) const noexcept;
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  void Append(std::unique_ptr<TnxCustomProperty> property) {
    FItems.push_back(std::move(property));
  }
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  void Clear() noexcept { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TnxCustomProperty>> FItems;
};

// A named container of properties with unique names (ignoring case).
class TnxProperties : public TnxCustomProperty {
 public:
  using TnxCustomProperty::TnxCustomProperty;
  ~TnxProperties() override = default;
  static const TnxPropertyClass& Class() noexcept;
  const TnxPropertyClass& ClassType() const noexcept override { return Class(); }

  // The property of that name ignoring case, or null.
  virtual TnxCustomProperty* GetItems(std::u16string_view name) const;
  virtual bool OwnsProperties() const noexcept { return true; }
  // Takes the property and returns it; null is ignored. A present name
  // raises an error and leaves the property with the caller.
  virtual TnxCustomProperty* Add(std::unique_ptr<TnxCustomProperty>&& property);
  // Destroys the given property if it is one of this container's.
  void Remove(TnxCustomProperty* property);
  // Destroys every property and clears the modified flag.
  void Clear();
  TnxCustomProperty* GetPropertyByIndex(int index) const noexcept {
    return FList.GetProperty(index);
  }
  int Count() const noexcept { return FList.Count(); }

  bool GetModified() const override;
  // False also clears every property's flag, through the whole tree.
  void SetModified(bool modified) override;
  void ReadFromStorage(TnxCustomStorage& storage) override;
  void WriteToStorage(TnxCustomStorage& storage) override;
  // The properties' texts in order, joined with ", ".
  WideString AsString() const override;
  bool IsEqual(const TnxCustomProperty& other) const override;

 private:
  void ReadEntry(TnxCustomStorage& storage, int index);

  TnxPropertyList FList;
};

// A container of string properties only.
class TnxStringProperties : public TnxProperties {
 public:
  using TnxProperties::TnxProperties;
  static const TnxPropertyClass& Class() noexcept;
  const TnxPropertyClass& ClassType() const noexcept override { return Class(); }

  // A found property of another class raises EInvalidCast.
  TnxStringProperty* GetItems(std::u16string_view name) const override;
  // A property of another class raises EInvalidCast.
  TnxCustomProperty* Add(std::unique_ptr<TnxCustomProperty>&& property) override;
};

// The registry of property classes, looked up by class name ignoring case.
using TnxPropertyClasses = TClassRegistry<TnxPropertyClass>;

// The process's registry, holding the fourteen classes from the start.
TnxPropertyClasses* NxPropertyClasses();
void RegisterNxPropertyClass(const TnxPropertyClass& propertyClass);

}  // namespace nx

#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "security/hClearStrings.h"
#include "base/ClassRegistry.h"
#include "base/Event.h"
#include "base/Types.h"
#include "transport/hStream.h"

namespace nx {

// A byte stream for property values: the bytes live in a secured stream that
// is wiped when released. Write and the two loads report a change.
class TtsMemoryStream : public TReportingSecuredStream<TtsMemoryStream, false> {
 public:
  using TtsMemoryStreamOnChangeEvent = Event<TtsMemoryStream&>;
};

class TtsProperty;

// A class reference: the run-time class name and the virtual constructor.
struct TtsPropertyClass {
  std::u16string_view ClassName;
  std::unique_ptr<TtsProperty> (*Create)(const WideString& name);
};

template <typename Property>
std::unique_ptr<TtsProperty> ConstructProperty(const WideString& name) {
  return std::make_unique<Property>(name);
}

// A named value of the transport.
class TtsProperty {
 public:
  explicit TtsProperty(const WideString& name) : FName(name) {}
  TtsProperty(const TtsProperty&) = delete;
  TtsProperty& operator=(const TtsProperty&) = delete;
  virtual ~TtsProperty() = default;

  virtual const TtsPropertyClass& ClassType() const noexcept = 0;
  std::u16string_view ClassName() const noexcept { return ClassType().ClassName; }
  const WideString& Name() const noexcept { return FName; }

  virtual bool GetModified() const { return FModified; }
  bool Modified() const { return GetModified(); }
  void SetModified(bool modified) noexcept { FModified = modified; }

  virtual void ReadValue(ThStream& stream) = 0;
  virtual void WriteValue(ThStream& stream) = 0;
  // Marks this property modified; a value class then copies the value of a
  // source of its own class.
  virtual void Assign(const TtsProperty* source);
  // Back to the state of a property just made: the value empty (a text's
  // storage zeroed, and kept for the next value), not modified.
  virtual void Reset() noexcept { FModified = false; }

  // Reads the value, then clears Modified. A null stream does nothing.
  void LoadFromStream(TStream* stream);
  // Writes the value. A null stream does nothing.
  void SaveToStream(TStream* stream, bool saveOnlyModified);

 protected:
  WideString FName;
  bool FModified = false;
  bool FSaveOnlyModified = true;
};

class TtsStringProperty : public TtsProperty {
 public:
  using TtsProperty::TtsProperty;
  ~TtsStringProperty() override;
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  const WideString& Value() const noexcept { return FValue; }
  void SetValue(std::u16string_view value);
  void SetValue(WideString&& value);
  void SetValue(const char16_t* value) { SetValue(std::u16string_view(value)); }
  void ReadValue(ThStream& stream) override;
  void WriteValue(ThStream& stream) override;
  void Assign(const TtsProperty* source) override;
  void Reset() noexcept override {
    FValue.Blank();
    FModified = false;
  }

 private:
  WideString FValue;
};

// A property with one value, marked modified only when the value changes;
// Assign copies from a source of the same class. Floating-point values are
// compared bit for bit, so that a NaN read from the peer is stored once.
template <typename Derived, typename ValueType>
class TtsValueProperty : public TtsProperty {
 public:
  using TtsProperty::TtsProperty;
  const TtsPropertyClass& ClassType() const noexcept override { return Derived::Class(); }

  const ValueType& Value() const noexcept { return FValue; }
  void SetValue(const ValueType& value) noexcept {
    if (Same(FValue, value)) return;
    FValue = value;
    FModified = true;
  }
  void Assign(const TtsProperty* source) override {
    TtsProperty::Assign(source);
    if (source != nullptr && &source->ClassType() == &Derived::Class())
      SetValue(static_cast<const TtsValueProperty*>(source)->FValue);
  }
  void Reset() noexcept override {
    FValue = ValueType{};
    FModified = false;
  }

 protected:
  ValueType FValue{};

 private:
  static bool Same(const ValueType& left, const ValueType& right) noexcept {
    if constexpr (std::is_floating_point_v<ValueType>) {
      return std::memcmp(&left, &right, sizeof(ValueType)) == 0;
    } else {
      return left == right;
    }
  }
};

class TtsDWORDProperty : public TtsValueProperty<TtsDWORDProperty, std::uint32_t> {
 public:
  using TtsValueProperty::TtsValueProperty;
  static const TtsPropertyClass& Class() noexcept;
  void ReadValue(ThStream& stream) override { SetValue(stream.ReadDWORD()); }
  void WriteValue(ThStream& stream) override { stream.WriteDWORD(FValue); }
};

class TtsDateTimeProperty : public TtsValueProperty<TtsDateTimeProperty, TDateTime> {
 public:
  using TtsValueProperty::TtsValueProperty;
  static const TtsPropertyClass& Class() noexcept;
  void ReadValue(ThStream& stream) override { SetValue(stream.ReadDateTime()); }
  void WriteValue(ThStream& stream) override { stream.WriteDateTime(FValue); }
};

class TtsBooleanProperty : public TtsValueProperty<TtsBooleanProperty, bool> {
 public:
  using TtsValueProperty::TtsValueProperty;
  static const TtsPropertyClass& Class() noexcept;
  void ReadValue(ThStream& stream) override { SetValue(stream.ReadBoolean()); }
  void WriteValue(ThStream& stream) override { stream.WriteBoolean(FValue); }
};

class TtsRectProperty : public TtsValueProperty<TtsRectProperty, TRect> {
 public:
  using TtsValueProperty::TtsValueProperty;
  static const TtsPropertyClass& Class() noexcept;
  void ReadValue(ThStream& stream) override;
  void WriteValue(ThStream& stream) override;
};

class TtsStreamProperty : public TtsProperty {
 public:
  explicit TtsStreamProperty(const WideString& name);
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  // Writing or loading data into the value marks the property modified.
  TtsMemoryStream& Value() noexcept { return FValue; }
  const TtsMemoryStream& Value() const noexcept { return FValue; }
  void ReadValue(ThStream& stream) override { stream.ReadStream(&FValue); }
  void WriteValue(ThStream& stream) override { stream.WriteStream(&FValue); }
  void Assign(const TtsProperty* source) override;
  void Reset() noexcept override {
    FValue.Clear();
    FModified = false;
  }

 private:
  TtsMemoryStream FValue;
};

// Owns its properties, in order of insertion.
class TtsPropertyList {
 public:
  // The first property whose name equals `name` ignoring case, or -1.
  int IndexOf(std::u16string_view name) const noexcept;
  TtsProperty* GetProperty(int index) const noexcept;
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  void Append(std::unique_ptr<TtsProperty> property) { FItems.push_back(std::move(property)); }

 private:
  std::vector<std::unique_ptr<TtsProperty>> FItems;
};

// A container of properties with unique names (ignoring case); itself a
// property, so containers nest.
class TtsProperties : public TtsProperty {
 public:
  // Deeper nesting in loaded data is refused with EReadError.
  static constexpr int kMaxLoadDepth = 32;

  using TtsProperty::TtsProperty;
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  int Count() const noexcept { return FList.Count(); }
  TtsProperty* GetProperty(std::u16string_view name) const noexcept;
  TtsProperty* GetPropertyByIndex(int index) const noexcept { return FList.GetProperty(index); }
  // Takes the property unless it is null or its name is present; returns it
  // then, or null with `property` left to the caller.
  TtsProperty* Add(std::unique_ptr<TtsProperty>&& property);

  bool GetModified() const override;
  void ReadValue(ThStream& stream) override;
  void WriteValue(ThStream& stream) override;
  // Marks this container modified and assigns each same-named property from
  // the source container's, nested containers included; other names are skipped.
  void Assign(const TtsProperty* source) override;
  // Resets every property it holds; it keeps them all.
  void Reset() noexcept override;

 private:
  void ReadRecord(ThStream& stream);

  TtsPropertyList FList;
};

// The registry of property classes, looked up by class name ignoring case.
using TtsPropertyClasses = TClassRegistry<TtsPropertyClass>;

// The process's registry, holding the six value classes from the start.
TtsPropertyClasses* PropertyClasses();
void RegisterPropertyClass(const TtsPropertyClass& propertyClass);

}  // namespace nx

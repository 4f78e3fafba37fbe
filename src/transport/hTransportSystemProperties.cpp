#include "transport/hTransportSystemProperties.h"

#include "base/Exception.h"
#include "base/TextCase.h"

namespace nx {

// --- TtsProperty -------------------------------------------------------------

void TtsProperty::Assign(const TtsProperty* source) {
  if (source != nullptr) FModified = true;
}

void TtsProperty::LoadFromStream(TStream* stream) {
  if (stream == nullptr) return;
  ThStream reader(*stream);
  ReadValue(reader);
  FModified = false;
}

void TtsProperty::SaveToStream(TStream* stream, bool saveOnlyModified) {
  if (stream == nullptr) return;
  FSaveOnlyModified = saveOnlyModified;
  ThStream writer(*stream);
  WriteValue(writer);
}

namespace {

// The value classes copy only from a source of their own class.
template <typename Property>
const Property* SameClass(const TtsProperty* source) {
  return source != nullptr && &source->ClassType() == &Property::Class()
             ? static_cast<const Property*>(source)
             : nullptr;
}

}  // namespace

// --- Value classes -----------------------------------------------------------

const TtsPropertyClass& TtsStringProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsStringProperty", &ConstructProperty<TtsStringProperty>};
  return info;
}

TtsStringProperty::~TtsStringProperty() { WipeWideString(FValue); }

void TtsStringProperty::SetValue(std::u16string_view value) {
  if (FValue.View() == value) return;
  FValue = value;
  FModified = true;
}

void TtsStringProperty::SetValue(WideString&& value) {
  if (FValue == value) return;
  // The old text is zeroed by the move assignment.
  FValue = std::move(value);
  FModified = true;
}

void TtsStringProperty::ReadValue(ThStream& stream) { SetValue(stream.ReadWideStringInUTF8()); }

void TtsStringProperty::WriteValue(ThStream& stream) { stream.WriteWideStringInUTF8(FValue); }

void TtsStringProperty::Assign(const TtsProperty* source) {
  TtsProperty::Assign(source);
  if (const auto* same = SameClass<TtsStringProperty>(source)) SetValue(same->FValue);
}

const TtsPropertyClass& TtsDWORDProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsDWORDProperty", &ConstructProperty<TtsDWORDProperty>};
  return info;
}

const TtsPropertyClass& TtsDateTimeProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsDateTimeProperty",
                                     &ConstructProperty<TtsDateTimeProperty>};
  return info;
}

const TtsPropertyClass& TtsBooleanProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsBooleanProperty", &ConstructProperty<TtsBooleanProperty>};
  return info;
}

const TtsPropertyClass& TtsRectProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsRectProperty", &ConstructProperty<TtsRectProperty>};
  return info;
}

void TtsRectProperty::ReadValue(ThStream& stream) {
  TRect value;
  value.Left = stream.ReadInteger();
  value.Top = stream.ReadInteger();
  value.Right = stream.ReadInteger();
  value.Bottom = stream.ReadInteger();
  SetValue(value);
}

void TtsRectProperty::WriteValue(ThStream& stream) {
  stream.WriteInteger(FValue.Left);
  stream.WriteInteger(FValue.Top);
  stream.WriteInteger(FValue.Right);
  stream.WriteInteger(FValue.Bottom);
}

const TtsPropertyClass& TtsStreamProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TtsStreamProperty", &ConstructProperty<TtsStreamProperty>};
  return info;
}

TtsStreamProperty::TtsStreamProperty(const WideString& name) : TtsProperty(name) {
  FValue.FOnChange.Assign([this](TtsMemoryStream&) { FModified = true; });
}

void TtsStreamProperty::Assign(const TtsProperty* source) {
  TtsProperty::Assign(source);
  const auto* same = SameClass<TtsStreamProperty>(source);
  if (same == nullptr || same == this) return;
  FValue.SetSize(0);
  FValue.SetPosition(0);
  FValue.WriteBuffer(same->FValue.Memory(), same->FValue.DataSize());
  FValue.SetPosition(0);
}

// --- TtsPropertyList and TtsProperties ---------------------------------------

int TtsPropertyList::IndexOf(std::u16string_view name) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (SameText(FItems[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TtsProperty* TtsPropertyList::GetProperty(int index) const noexcept {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<std::size_t>(index)].get();
}

const TtsPropertyClass& TtsProperties::Class() noexcept {
  static const TtsPropertyClass info{u"TtsProperties", &ConstructProperty<TtsProperties>};
  return info;
}

TtsProperty* TtsProperties::GetProperty(std::u16string_view name) const noexcept {
  return FList.GetProperty(FList.IndexOf(name));
}

TtsProperty* TtsProperties::Add(std::unique_ptr<TtsProperty>&& property) {
  if (property == nullptr || FList.IndexOf(property->Name()) >= 0) return nullptr;
  TtsProperty* added = property.get();
  FList.Append(std::move(property));
  return added;
}

bool TtsProperties::GetModified() const {
  if (FModified) return true;
  for (int i = 0; i < FList.Count(); ++i)
    if (FList.GetProperty(i)->GetModified()) return true;
  return false;
}

namespace {

// The nesting depth of the container saves running on this thread.
thread_local int saveDepth = 0;

class SaveDepthGuard {
 public:
  SaveDepthGuard() noexcept { ++saveDepth; }
  ~SaveDepthGuard() { --saveDepth; }
  SaveDepthGuard(const SaveDepthGuard&) = delete;
  SaveDepthGuard& operator=(const SaveDepthGuard&) = delete;
  bool Outermost() const noexcept { return saveDepth == 1; }
};

}  // namespace

void TtsProperties::WriteValue(ThStream& stream) {
  const SaveDepthGuard depth;
  const std::int64_t countPosition = stream.Position();
  stream.WriteInteger(0);
  std::int32_t written = 0;
  for (int i = 0; i < FList.Count(); ++i) {
    TtsProperty* child = FList.GetProperty(i);
    if (FSaveOnlyModified && !child->GetModified()) continue;
    stream.WriteWideStringInUTF8(child->ClassName());
    stream.WriteWideStringInUTF8(child->Name());
    child->SaveToStream(&stream.Stream(), FSaveOnlyModified);
    ++written;
  }
  const std::int64_t recordsEnd = stream.Position();
  stream.SetPosition(countPosition);
  stream.WriteInteger(written);
  // The whole save ends at the stream's end. A nested container returns to
  // the end of its own records instead: were there data after them, its
  // next sibling would otherwise be written past that data.
  if (depth.Outermost()) {
    stream.Seek(0, TSeekOrigin::soEnd);
  } else {
    stream.SetPosition(recordsEnd);
  }
}

namespace {

// The nesting depth of the container loads running on this thread.
thread_local int loadDepth = 0;

class LoadDepthGuard {
 public:
  LoadDepthGuard() {
    if (loadDepth >= TtsProperties::kMaxLoadDepth)
      throw EReadError("Properties nested too deeply when load from stream.");
    ++loadDepth;
  }
  ~LoadDepthGuard() { --loadDepth; }
  LoadDepthGuard(const LoadDepthGuard&) = delete;
  LoadDepthGuard& operator=(const LoadDepthGuard&) = delete;
};

}  // namespace

void TtsProperties::ReadValue(ThStream& stream) {
  LoadDepthGuard depth;
  // The count allocates nothing, so it is taken as it stands: the records are
  // applied one by one, and loading stops at the first that fails, with that
  // record's own error (a count beyond the data ends in the read error).
  const std::int32_t count = stream.ReadInteger();
  for (std::int32_t i = 0; i < count; ++i) ReadRecord(stream);
}

void TtsProperties::ReadRecord(ThStream& stream) {
  const WideString className = stream.ReadWideStringInUTF8();
  const WideString name = stream.ReadWideStringInUTF8();
  TtsProperty* target = GetProperty(name);
  if (target != nullptr) {
    if (!SameText(target->ClassName(), className))
      throw Exception(
          FormatMessage("Invalid property class \"%s\" with name \"%s\" when load from stream.",
                        className, name));
  } else {
    const TtsPropertyClass* propertyClass = nullptr;
    TtsPropertyClasses* registry = PropertyClasses();
    if (registry == nullptr || !registry->GetClassByName(className, propertyClass))
      throw Exception(
          FormatMessage("Unknown property class \"%s\" with name \"%s\" when load from stream.",
                        className, name));
    target = Add(propertyClass->Create(name));
    if (target == nullptr) throw EReadError();
  }
  target->LoadFromStream(&stream.Stream());
}

void TtsProperties::Reset() noexcept {
  for (int i = 0; i < FList.Count(); ++i) FList.GetProperty(i)->Reset();
  FModified = false;
}

void TtsProperties::Assign(const TtsProperty* source) {
  TtsProperty::Assign(source);
  const auto* container = SameClass<TtsProperties>(source);
  if (container == nullptr || container == this) return;
  for (int i = 0; i < container->Count(); ++i) {
    const TtsProperty* item = container->GetPropertyByIndex(i);
    if (TtsProperty* own = GetProperty(item->Name())) own->Assign(item);
  }
}

// --- Registry ----------------------------------------------------------------

TtsPropertyClasses* PropertyClasses() {
  static TtsPropertyClasses registry;
  static const bool registered = [] {
    for (const TtsPropertyClass* propertyClass :
         {&TtsStringProperty::Class(), &TtsDWORDProperty::Class(), &TtsDateTimeProperty::Class(),
          &TtsBooleanProperty::Class(), &TtsRectProperty::Class(), &TtsStreamProperty::Class()})
      registry.RegisterClass(*propertyClass);
    return true;
  }();
  (void)registered;
  return &registry;
}

void RegisterPropertyClass(const TtsPropertyClass& propertyClass) {
  if (TtsPropertyClasses* registry = PropertyClasses()) registry->RegisterClass(propertyClass);
}

}  // namespace nx

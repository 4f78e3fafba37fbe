#include "messages/uCustomMessages.h"

#include <string>

#include "base/Utf8.h"
#include "security/uIPSecurity.h"

namespace nx {

// --- TnxpSecureStringProperty ----------------------------------------------------

const TtsPropertyClass& TnxpSecureStringProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TnxpSecureStringProperty",
                                     &ConstructProperty<TnxpSecureStringProperty>};
  return info;
}

WideString TnxpSecureStringProperty::Value() const { return IPDecodeString(FValue); }

void TnxpSecureStringProperty::SetValue(std::u16string_view value) {
  // Enciphered before anything changes: a missing cipher leaves the old value.
  WideString enciphered = IPEncodeString(value);
  FValue = std::move(enciphered);
  FModified = true;
}

void TnxpSecureStringProperty::ReadValue(ThStream& stream) { FValue = stream.ReadWideString(); }

void TnxpSecureStringProperty::WriteValue(ThStream& stream) { stream.WriteWideString(FValue); }

void TnxpSecureStringProperty::Assign(const TtsProperty* source) {
  TtsProperty::Assign(source);
  if (source == nullptr || &source->ClassType() != &Class() || source == this) return;
  SetValue(static_cast<const TnxpSecureStringProperty*>(source)->Value());
}

// --- Groups ------------------------------------------------------------------------

const TtsPropertyClass& TnxpWebBrowserAutofillInfo::Class() noexcept {
  static const TtsPropertyClass info{u"TnxpWebBrowserAutofillInfo",
                                     &ConstructProperty<TnxpWebBrowserAutofillInfo>};
  return info;
}

const TtsPropertyClass& TnxpItemImageProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TnxpItemImageProperty",
                                     &ConstructProperty<TnxpItemImageProperty>};
  return info;
}

const TtsPropertyClass& TnxpItemImagesProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TnxpItemImagesProperty",
                                     &ConstructProperty<TnxpItemImagesProperty>};
  return info;
}

WideString TnxpItemImagesProperty::ItemImageName(std::int32_t imageID) {
  WideString name(u"ItemImage");
  name.append(AsciiToWide(std::to_string(imageID)).View());
  return name;
}

bool TnxpItemImagesProperty::Add(std::int32_t imageID, TnxpItemImageProperty*& property) {
  const WideString name = ItemImageName(imageID);
  if (GetProperty(name) != nullptr) {
    property = GetItemImageProperty(name);
    return true;
  }
  auto image = std::make_unique<TnxpItemImageProperty>(name);
  image->ImageID.Set(imageID);
  property = static_cast<TnxpItemImageProperty*>(TtsProperties::Add(std::move(image)));
  return true;
}

namespace {

TnxpItemImageProperty* AsItemImage(TtsProperty* property) noexcept {
  return property != nullptr && &property->ClassType() == &TnxpItemImageProperty::Class()
             ? static_cast<TnxpItemImageProperty*>(property)
             : nullptr;
}

}  // namespace

TnxpItemImageProperty* TnxpItemImagesProperty::GetItemImageProperty(
    std::u16string_view name) const noexcept {
  return AsItemImage(GetProperty(name));
}

TnxpItemImageProperty* TnxpItemImagesProperty::GetItemImagePropertyByIndex(
    int index) const noexcept {
  return AsItemImage(GetPropertyByIndex(index));
}

}  // namespace nx

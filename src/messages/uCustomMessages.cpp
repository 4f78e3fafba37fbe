/*
 * Implements the secure string's two storage modes and the item-image groups. A secure string
 * holds either an enciphered FValue or, after SetValue with UTF-8 text, an FPlain view that is
 * enciphered only when it is written or asked for. Each setter drops the other form, and ReadValue
 * always leaves the enciphered one. The item-image group names each child after its identifier and
 * hands a child out only when its class is exactly the item-image class. Each Class() builds its
 * descriptor once, on the first call, as a function-local static.
 */
#include "messages/uCustomMessages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>

#include "base/SecureZero.h"
#include "base/Utf8.h"
#include "security/uIPSecurity.h"

namespace nx {

// --- TnxpSecureStringProperty ----------------------------------------------------

const TtsPropertyClass& TnxpSecureStringProperty::Class() noexcept {
  static const TtsPropertyClass info{u"TnxpSecureStringProperty",
                                     &ConstructProperty<TnxpSecureStringProperty>};
  return info;
}

WideString TnxpSecureStringProperty::Value() const {
  // A plain UTF-8 value is converted straight to wide text; otherwise the stored form is
  // deciphered into a new string on every call.
  return FPlain ? FPlain->Wide() : IPDecodeString(FValue);
}

const WideString& TnxpSecureStringProperty::EncipheredValue() const {
  // Enciphered text has as many units as the plain text, so once FValue is filled the sizes match
  // and later calls return it without enciphering again.
  if (FPlain && FValue.size() != FPlain->size()) FValue = IPEncodeString(FPlain->Wide().View());
  return FValue;
}

void TnxpSecureStringProperty::SetValue(std::u16string_view value) {
  // Enciphered before anything changes: a missing cipher leaves the old value.
  WideString enciphered = IPEncodeString(value);
  FValue = std::move(enciphered);
  FPlain.reset();
  FModified = true;
}

void TnxpSecureStringProperty::SetValue(const Utf8Text& value) {
  // The cipher is made once here only to fail before anything changes.
  { TnxTransportEncoder check; }
  FPlain = value;
  // The old enciphered form is wiped so that only the plain view remains; EncipheredValue refills
  // it when asked.
  FValue.Wipe();
  FModified = true;
}

void TnxpSecureStringProperty::ReadValue(ThStream& stream) {
  // The wire carries the enciphered form, so it is stored exactly as read; FModified is left as it
  // was.
  FValue = stream.ReadWideString();
  FPlain.reset();
}

void TnxpSecureStringProperty::WriteValue(ThStream& stream) {
  if (FPlain) {
    WritePlain(stream);
  } else {
    stream.WriteWideString(FValue);
  }
}

// The wire form of WriteWideString(IPEncodeString(text)): the length in code
// units, then the enciphered units, made a slice at a time.
void TnxpSecureStringProperty::WritePlain(ThStream& stream) const {
  const std::size_t units = FPlain->size();
  // Keeps both the int32 count and its byte size, units * 2, within the int32 range.
  if (units > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 2)
    throw EWriteError();
  stream.WriteInteger(static_cast<std::int32_t>(units));
  if (units == 0) return;
  if (stream.Stream().CountsOnly()) {
    // Only the size is wanted: nothing is decoded or enciphered.
    stream.Stream().Write(nullptr, units * sizeof(char16_t));
    return;
  }
  TnxTransportEncoder encoder;
  std::array<char16_t, 16 * 1024> slice;
  Utf8SliceDecoder decoder = FPlain->Slices();
  std::size_t used = 0;
  std::size_t written = 0;
  {
    const WipedOnExit<char16_t> wiped(slice.data(), used);
    while (!decoder.Done()) {
      const std::size_t count = decoder.Next(slice.data(), slice.size());
      // Raises the number of slice units to wipe to what this pass may have touched: count plus a
      // margin of 16, never beyond the array.
      used = std::max(used, std::min(slice.size(), count + 16));
      // The enciphered units are then written from the slice itself; the last argument marks the
      // final slice.
      encoder.Encode(slice.data(), count * sizeof(char16_t), decoder.Done());
      // Units go out in little-endian order: on a big-endian machine each enciphered unit has its
      // bytes swapped, so 0x1234 is written as 0x3412.
      if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i)
          slice[i] = static_cast<char16_t>((slice[i] << 8) | (slice[i] >> 8));
      }
      stream.Write(slice.data(), count * sizeof(char16_t));
      written += count;
    }
  }
  // The length written first was counted by the same decoding.
  if (written != units) throw EWriteError();
}

void TnxpSecureStringProperty::Assign(const TtsProperty* source) {
  TtsProperty::Assign(source);
  // The base Assign has already run; a null source, one of another property class, or this
  // property itself stops here.
  if (source == nullptr || &source->ClassType() != &Class() || source == this) return;
  // The source is deciphered and enciphered again, so a source holding UTF-8 text ends up stored
  // enciphered here.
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
  // std::to_string gives the decimal form, with a minus sign for negatives: 42 gives "ItemImage42"
  // and -5 gives "ItemImage-5".
  name.append(AsciiToWide(std::to_string(imageID)).View());
  return name;
}

bool TnxpItemImagesProperty::Add(std::int32_t imageID, TnxpItemImageProperty*& property) {
  const WideString name = ItemImageName(imageID);
  // An existing child of that name is reused; when it is no item image, property becomes null and
  // true is still returned.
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
  // Class descriptors are compared by address, so only TnxpItemImageProperty itself matches, and a
  // class derived from it does not.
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

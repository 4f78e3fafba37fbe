// Hands arbitrary text to TnxStreamProperty::LoadFromHex. The first byte
// picks how the rest becomes UTF-16: one unit per byte (so that hexadecimal
// digits are common) or two bytes per unit (any unit at all). The outcome
// must be what the function promises: an odd length leaves the data as it
// was; two hexadecimal digits per byte give exactly those bytes (AsString
// gives the text back upper-cased); anything else empties the data. Loading
// never marks the property modified.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "trace/hProperties.h"

namespace {

char16_t UpperAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? unit - 32 : unit; }

bool IsHexDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
         (unit >= u'A' && unit <= u'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  std::u16string text;
  if (data[0] % 2 == 0) {
    for (std::size_t i = 1; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
  } else {
    for (std::size_t i = 1; i + 1 < size; i += 2)
      text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }

  nx::TnxStreamProperty property(u"Data");
  static const unsigned char kBefore[] = {0xDE, 0xAD, 0xBE};
  property.Value().WriteBuffer(kBefore, sizeof kBefore);
  property.SetModified(false);

  const bool loaded = property.LoadFromHex(text);
  if (property.Modified()) __builtin_trap();
  const nx::TnxMemoryStream& value = property.Value();
  if (text.size() % 2 != 0) {
    if (loaded || value.DataSize() != sizeof kBefore ||
        std::memcmp(value.Memory(), kBefore, sizeof kBefore) != 0)
      __builtin_trap();
    return 0;
  }
  bool allHex = true;
  for (const char16_t unit : text) allHex = allHex && IsHexDigit(unit);
  if (loaded != allHex) __builtin_trap();
  if (!loaded) {
    if (value.DataSize() != 0) __builtin_trap();
    return 0;
  }
  if (value.DataSize() != text.size() / 2) __builtin_trap();
  std::u16string upper;
  for (const char16_t unit : text) upper.push_back(UpperAscii(unit));
  if (property.AsString().View() != upper) __builtin_trap();
  return 0;
}

#pragma once
#include <string>
#include <string_view>

#include "base/Lifetime.h"
#include "base/WipingAllocator.h"

namespace nx {

using WideStringBase =
    std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>>;

// The host's one text type: UTF-16 code units. Heap storage is zeroed whenever
// it is released or reallocated (by the allocator); the in-object small-string
// buffer is zeroed when the string is destroyed, cleared by Wipe, or moved from.
class WideString : public WideStringBase {
 public:
  using WideStringBase::WideStringBase;

  WideString() noexcept = default;
  WideString(const WideStringBase& other) : WideStringBase(other) {}
  WideString(WideStringBase&& other) noexcept : WideStringBase(std::move(other)) {
    WipeStorage(other);
  }
  WideString(std::u16string_view text) : WideStringBase(text.data(), text.size()) {}
  WideString(const char16_t* text) : WideStringBase(text) {}

  WideString(const WideString& other) : WideStringBase(other) {}
  WideString(WideString&& other) noexcept : WideStringBase(std::move(other)) { other.Wipe(); }
  WideString& operator=(const WideString& other) {
    WideStringBase::operator=(other);
    return *this;
  }
  WideString& operator=(WideString&& other) noexcept {
    if (this != &other) {
      Wipe();
      WideStringBase::operator=(std::move(other));
      other.Wipe();
    }
    return *this;
  }
  WideString& operator=(std::u16string_view text) {
    assign(text.data(), text.size());
    return *this;
  }
  WideString& operator=(const char16_t* text) {
    assign(text);
    return *this;
  }

  ~WideString() { Wipe(); }

  // Zeroes the whole storage and leaves the string empty with no heap block.
  void Wipe() noexcept { WipeStorage(*this); }
  // Zeroes the whole storage and leaves the string empty, keeping its block
  // for the next text (a string filled again and again, such as a reused
  // message's value).
  void Blank() noexcept;
  // The same for any string of the base type (a moved-from one keeps its
  // short text in its in-object buffer).
  static void WipeStorage(WideStringBase& text) noexcept;

  std::u16string_view View() const noexcept NX_LIFETIMEBOUND { return {data(), size()}; }
};

}  // namespace nx

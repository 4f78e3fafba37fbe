#include "security/hClearStrings.h"

#include <algorithm>

namespace nx {

namespace {

template <typename Text>
void OverwriteAndEmpty(Text& text) noexcept {
  std::fill(text.begin(), text.end(), typename Text::value_type('?'));
  // Keeps the compiler from treating the overwrite as dead before clear().
  __asm__ __volatile__("" : : "r"(text.data()) : "memory");
  text.clear();
}

}  // namespace

void WipeAnsiString(AnsiString& text) noexcept { OverwriteAndEmpty(text); }

void WipeWideString(WideString& text) noexcept { OverwriteAndEmpty(text); }

}  // namespace nx

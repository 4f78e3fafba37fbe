#include "platform/Text.h"

#include <locale.h>
#include <wctype.h>

namespace nx::platform {
namespace {

// The UTF-8 "C" locale exists on every glibc system; without it only ASCII
// letters are lowered.
locale_t CaseLocale() noexcept {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

bool IsSurrogate(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::u16string LowerCase(std::u16string_view text) {
  std::u16string lower(text);
  const locale_t locale = CaseLocale();
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c + (u'a' - u'A'));
    } else if (c >= 0x80 && !IsSurrogate(c) && locale != locale_t{}) {
      const wint_t lowered = ::towlower_l(static_cast<wint_t>(c), locale);
      // Keep the text's length: a letter whose lower case lies outside the
      // basic plane stays as it is.
      if (lowered <= 0xFFFF) c = static_cast<char16_t>(lowered);
    }
  }
  return lower;
}

}  // namespace nx::platform

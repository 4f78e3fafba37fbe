/*
 * Splits, joins and trims command-line text by one rule: every character below 33 separates, and a
 * quotation mark only toggles quoting.
 */
#include "base/CmdLineText.h"

namespace nx {
namespace {

constexpr bool IsSeparator(char16_t c) noexcept { return c < 33; }
constexpr char16_t kQuote = u'"';

}  // namespace

std::vector<WideString> SplitCommandLine(std::u16string_view text) {
  std::vector<WideString> tokens;
  std::size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && IsSeparator(text[position])) ++position;
    if (position == text.size()) break;
    WideString token;
    bool insideQuotes = false;
    // Separators inside quotes are kept and the marks themselves dropped, so x "a b" y gives x, a
    // b and y, while a"b c"d gives the single token ab cd.
    while (position < text.size() && (insideQuotes || !IsSeparator(text[position]))) {
      if (text[position] == kQuote) {
        insideQuotes = !insideQuotes;
      } else {
        token.push_back(text[position]);
      }
      ++position;
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

WideString JoinCommandLine(const std::vector<std::u16string_view>& arguments) {
  WideString line;
  for (const std::u16string_view argument : arguments) {
    if (!line.empty()) line.push_back(u' ');
    // An empty argument must be quoted or it would vanish; "" splits back into one empty token.
    bool needsQuotes = argument.empty();
    for (const char16_t c : argument) needsQuotes = needsQuotes || IsSeparator(c);
    if (needsQuotes) line.push_back(kQuote);
    for (const char16_t c : argument) {
      if (c != kQuote) line.push_back(c);
    }
    if (needsQuotes) line.push_back(kQuote);
  }
  return line;
}

std::u16string_view TrimControlAndSpace(std::u16string_view text) noexcept {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsSeparator(text[first])) ++first;
  while (last > first && IsSeparator(text[last - 1])) --last;
  // On input made only of separators, first meets last and the result is empty.
  return text.substr(first, last - first);
}

}  // namespace nx

/*
 * Builds and splits frames made of a 4-byte little-endian length followed by the body. SplitFrames
 * reads whole frames until the bytes run out or an incomplete frame remains.
 */
#include "Frames.h"

#include "base/Utf8.h"

namespace nx::test {

std::string FrameWithLength(std::uint32_t length, std::string_view body) {
  std::string frame;
  // Each char cast keeps the low byte of the shifted length, so a length of 5 gives 05 00 00 00.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>(length >> shift));
  frame.append(body);
  return frame;
}

std::string Frame(std::string_view body) {
  return FrameWithLength(static_cast<std::uint32_t>(body.size()), body);
}

std::vector<std::string> SplitFrames(std::string_view bytes, bool* complete) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  bool whole = true;
  while (at < bytes.size()) {
    // Fewer than 4 bytes cannot hold a length prefix, so the frame is incomplete.
    if (bytes.size() - at < 4) {
      whole = false;
      break;
    }
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      length |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    }
    // The comparison uses subtraction so that a huge announced length cannot overflow `at + 4 +
    // length`. A body shorter than its prefix announces stops the split and keeps the bodies read
    // so far.
    if (bytes.size() - at - 4 < length) {
      whole = false;
      break;
    }
    bodies.emplace_back(bytes.substr(at + 4, length));
    at += 4 + length;
  }
  // `complete` is optional; callers may pass nullptr.
  if (complete != nullptr) *complete = whole;
  return bodies;
}

std::string Utf8(std::u16string_view text) {
  const Utf8Bytes bytes = WideToUtf8(text);
  return std::string(bytes.data(), bytes.size());
}

}  // namespace nx::test

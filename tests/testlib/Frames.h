#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nx::test {

// One native-messaging frame: little-endian length, then the bytes.
std::string Frame(std::string_view body);
// A frame whose prefix announces `length` whatever the body holds.
std::string FrameWithLength(std::uint32_t length, std::string_view body);

// Splits a byte stream into frame bodies; stops at an incomplete frame and
// reports it through `complete`.
std::vector<std::string> SplitFrames(std::string_view bytes, bool* complete = nullptr);

// UTF-8 of a UTF-16 literal, for readable expectations.
std::string Utf8(std::u16string_view text);

}  // namespace nx::test

/*
 * Provides the platform's clock and identifier services on POSIX: local wall-clock time split into
 * calendar fields, a millisecond tick from the monotonic clock, and random identifiers in braced
 * hexadecimal text.
 */
#include "platform/Clock.h"

#include <sys/random.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <stdexcept>

namespace nx::platform {

LocalTimeParts LocalTimeNow() noexcept {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  // tm counts years from 1900 and months from 0; milliseconds are truncated, so 999999 µs gives
  // 999.
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_usec / 1000)};
}

std::uint32_t TickCount() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Truncating to 32 bits makes the count wrap about every 49.7 days.
  return static_cast<std::uint32_t>(milliseconds);
}

std::u16string NewGuidText() {
  // A random (version 4) identifier from the kernel's generator.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may fill only part of the buffer or be interrupted; the loop goes on until all 16
  // bytes are set, and any other failure throws.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      throw std::runtime_error("getrandom failed");
    }
  }
  // Version 4 goes into the high nibble of byte 6 and the variant bits 10 into byte 8: 0xAB
  // becomes 0x4B, 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string text = u"{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 38 characters with the
    // braces.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back(u'-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  text.push_back(u'}');
  return text;
}

}  // namespace nx::platform

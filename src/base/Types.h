#pragma once
#include <cstdint>

namespace nx {

// Three states: not determined yet, false, true.
enum class T3Boolean { tbUnknown, tbFalse, tbTrue };

inline T3Boolean To3Boolean(bool value) noexcept {
  return value ? T3Boolean::tbTrue : T3Boolean::tbFalse;
}

// A rectangle of four signed 32-bit coordinates.
struct TRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;

  bool IsEmpty() const noexcept { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

}  // namespace nx

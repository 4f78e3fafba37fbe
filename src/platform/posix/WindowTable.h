#pragma once
// The window table's layout in its shared file. Every process of the user maps
// it; whatever is read from it may have been written by any of them.
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {

// The table's file in the private directory; the name changes with the layout.
inline constexpr const char* kTableFileName = "windows-v4";

constexpr std::uint32_t kSlots = 1024;  // handle = generation << 10 | slot
constexpr std::uint32_t kSlotBits = 10;
constexpr std::uint32_t kMessageNames = 1024;
constexpr std::size_t kClassChars = 64;
constexpr std::size_t kTextChars = 256;
constexpr std::size_t kMessageChars = 96;
constexpr std::uint32_t kFirstMessage = 0xC000;
constexpr std::uint32_t kReady = 2;

struct Slot {
  std::atomic<std::uint32_t> handle;  // 0: free
  std::uint32_t process;
  std::uint64_t processStart;
  std::uint32_t thread;
  std::uint32_t style;
  std::uint32_t exStyle;
  std::int32_t rect[4];
  std::uint32_t parent;
  std::uint64_t sequence;
  std::atomic<std::uint64_t> heartbeat;
  std::uint16_t classLength;
  std::uint16_t textLength;
  char16_t className[kClassChars];
  char16_t text[kTextChars];
};

struct MessageName {
  std::uint16_t length;
  char16_t name[kMessageChars];
};

struct WindowRegistry::Layout {
  // Everything below is written by other processes of the user: every count,
  // length and index read from it is checked against its array's bound.
  std::atomic<std::uint32_t> state;
  pthread_mutex_t mutex;  // robust and shared between processes
  std::uint32_t generation;
  std::uint64_t sequence;
  std::atomic<std::uint32_t> foreground;
  std::uint32_t messageCount;
  MessageName messages[kMessageNames];
  Slot slots[kSlots];
};

}  // namespace nx::platform::posix

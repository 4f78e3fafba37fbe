#pragma once
// Native-messaging framing on the standard handles: a 32-bit little-endian
// byte count, then that many bytes of UTF-8.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/Io.h"
#include "base/SecureBytes.h"
#include "base/WideString.h"

namespace nx {

// Chromium refuses to send more than 64 MiB to a host; a longer announced
// frame is treated as a broken input.
inline constexpr std::uint32_t kMaxIncomingFrame = 64u * 1024 * 1024;
// Chromium closes the connection when a host writes a frame above 1 MiB.
inline constexpr std::uint32_t kMaxOutgoingFrame = 1024u * 1024;

// Frames waiting for standard output beyond this many bytes are dropped: the
// browser has stopped reading them.
inline constexpr std::size_t kMaxQueuedOutput = 16u * 1024 * 1024;
// At the end, queued frames are written as long as the browser takes them;
// once it has taken nothing for this long, they are left.
inline constexpr std::uint32_t kOutputDrainStallMilliseconds = 2000;

// Serialises frames written to standard output; held for one whole frame.
std::recursive_mutex& StdOutLock();

// Obtains the standard handles; false when the system reports one as invalid.
// From then on, frames for standard output wait in a queue that a writer
// thread of their own drains, so that a browser that stops reading blocks
// that thread alone: the host goes on reading its input (and so ends when it
// ends) and taking the password manager's messages.
bool InitStdIO();
// Writes what is queued, as long as the browser keeps taking it (see
// kOutputDrainStallMilliseconds); true when everything was written. The
// writer thread stays, blocked at worst, until the process ends.
bool FinishStdIO();

// Reads the browser's frames from one handle. It reads ahead into a small
// buffer of its own, so that a run of small frames costs one read between
// them rather than two reads each (the length, then the text); a frame longer
// than what is buffered is read straight into its own storage. What the
// buffer held of a frame is wiped as soon as the frame is taken.
class TFrameReader {
 public:
  // Bytes read ahead at most.
  static constexpr std::size_t kReadAhead = 16 * 1024;

  explicit TFrameReader(platform::FileHandle input);
  TFrameReader(const TFrameReader&) = delete;
  TFrameReader& operator=(const TFrameReader&) = delete;

  // The next frame's message text up to its first zero byte, in its UTF-8
  // wire form (the dispatcher decodes the strings it reads). False at end of
  // input, on a failed or short read, for a zero length and for a length
  // above kMaxIncomingFrame (the last two recorded).
  bool Read(SecureBytes& text);

 private:
  // Reads until at least `count` bytes are buffered; false when the input
  // ends or fails first.
  bool Buffer(std::size_t count);
  // Takes `count` buffered bytes into `target`, wiping them in the buffer.
  void Take(char* target, std::size_t count) noexcept;

  platform::FileHandle FInput;
  SecureBytes FAhead;
  std::size_t FBegin = 0;  // the first buffered byte not taken
  std::size_t FEnd = 0;    // after the last buffered byte
};

// Standard input, as InitStdIO or SetStdIOHandles set it.
platform::FileHandle StdInHandle() noexcept;

// Writes one frame to standard output under StdOutLock (after InitStdIO:
// queues it for the writer thread). Writes nothing and returns false when the
// UTF-8 text is longer than kMaxOutgoingFrame or the queue is full; a write
// to a closed output goes unnoticed.
bool WriteStdOutMessage(std::u16string_view text);

// The same framing on any handle.
bool WriteFramedMessage(platform::FileHandle output, std::u16string_view text);

// Points the standard handles elsewhere (tests and benchmarks).
void SetStdIOHandles(platform::FileHandle input, platform::FileHandle output);

}  // namespace nx

#include "host/uStdIO.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include <string>

#include "base/NoDestructor.h"
#include "base/SecureZero.h"
#include "base/Utf8.h"
#include "platform/Diagnostics.h"

namespace nx {
namespace {

std::atomic<platform::FileHandle> stdInput{platform::kInvalidFileHandle};
std::atomic<platform::FileHandle> stdOutput{platform::kInvalidFileHandle};

// The frame's bytes, prefix first; empty when the text is too long.
SecureBytes EncodeFrame(std::u16string_view text) {
  const Utf8Bytes body = WideToUtf8(text);
  if (body.size() > kMaxOutgoingFrame) return SecureBytes();
  const auto length = static_cast<std::uint32_t>(body.size());
  SecureBytes frame(body.size() + 4);
  for (int i = 0; i < 4; ++i) frame.data()[i] = static_cast<char>(length >> (8 * i));
  if (!body.empty()) std::memcpy(frame.data() + 4, body.data(), body.size());
  return frame;
}

void WriteFrame(platform::FileHandle output, const SecureBytes& frame) {
  std::lock_guard lock(StdOutLock());
  // A closed or broken output is not this writer's concern: the reader
  // notices the end of the conversation.
  platform::WriteAll(output, frame.data(), frame.size());
}

// Standard output's frames and the thread that writes them. Never destroyed:
// at exit the thread may still be blocked in a write to a browser that
// stopped reading, and the process ends around it.
class OutputQueue {
 public:
  void Start() {
    std::lock_guard lock(FMutex);
    if (FStarted) return;
    std::thread(&OutputQueue::Run, this).detach();
    FStarted = true;
  }
  bool Started() {
    std::lock_guard lock(FMutex);
    return FStarted;
  }

  bool Push(SecureBytes frame) {
    {
      std::lock_guard lock(FMutex);
      if (frame.size() > kMaxQueuedOutput - FQueuedBytes) return false;
      FQueuedBytes += frame.size();
      FFrames.push_back(std::move(frame));
    }
    // Woken after the lock is let go: the writer does not wake only to wait
    // for it.
    FWake.notify_all();
    return true;
  }

  // Waits until the queue is written, or until nothing has been written for
  // `stall`.
  bool Drain(std::chrono::milliseconds stall) {
    std::unique_lock lock(FMutex);
    for (;;) {
      if (FFrames.empty() && !FWriting) return true;
      const std::uint64_t before = FWritten;
      FWake.wait_for(lock, stall,
                     [&] { return FWritten != before || (FFrames.empty() && !FWriting); });
      if (FWritten == before && !(FFrames.empty() && !FWriting)) return false;
    }
  }

 private:
  void Run() noexcept {
    for (;;) {
      SecureBytes frame;
      {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [&] { return !FFrames.empty(); });
        frame = std::move(FFrames.front());
        FFrames.pop_front();
        FWriting = true;
      }
      try {
        WriteFrame(stdOutput, frame);
      } catch (...) {
        platform::RecordCurrentError(u"writing a frame to the browser");
      }
      const std::size_t size = frame.size();
      frame.Release();
      std::lock_guard lock(FMutex);
      FQueuedBytes -= size;
      FWriting = false;
      ++FWritten;
      FWake.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<SecureBytes> FFrames;
  std::size_t FQueuedBytes = 0;
  std::uint64_t FWritten = 0;
  bool FWriting = false;
  bool FStarted = false;
};

OutputQueue& StdOutQueue() {
  static NoDestructor<OutputQueue> queue;
  return *queue;
}

}  // namespace

std::recursive_mutex& StdOutLock() {
  static std::recursive_mutex lock;
  return lock;
}

bool InitStdIO() {
  const platform::FileHandle input = platform::StandardInputHandle();
  if (input == platform::kInvalidFileHandle) return false;
  const platform::FileHandle output = platform::StandardOutputHandle();
  if (output == platform::kInvalidFileHandle) return false;
  platform::IgnoreBrokenPipes();
  SetStdIOHandles(input, output);
  StdOutQueue().Start();
  return true;
}

bool FinishStdIO() {
  return StdOutQueue().Drain(std::chrono::milliseconds(kOutputDrainStallMilliseconds));
}

void SetStdIOHandles(platform::FileHandle input, platform::FileHandle output) {
  stdInput = input;
  stdOutput = output;
}

TFrameReader::TFrameReader(platform::FileHandle input) : FInput(input), FAhead(kReadAhead) {}

bool TFrameReader::Buffer(std::size_t count) {
  if (FEnd - FBegin >= count) return true;
  // What is left moves to the front (a prefix cut by the end of the buffer),
  // and the place it left is wiped.
  if (FBegin > 0) {
    const std::size_t left = FEnd - FBegin;
    std::memmove(FAhead.data(), FAhead.data() + FBegin, left);
    SecureZero(FAhead.data() + left, FEnd - left);
    FBegin = 0;
    FEnd = left;
  }
  while (FEnd < count) {
    std::size_t received = 0;
    if (platform::ReadSome(FInput, FAhead.data() + FEnd, FAhead.size() - FEnd, received) !=
        platform::ReadOutcome::Data) {
      return false;
    }
    FEnd += received;
  }
  return true;
}

void TFrameReader::Take(char* target, std::size_t count) noexcept {
  std::memcpy(target, FAhead.data() + FBegin, count);
  SecureZero(FAhead.data() + FBegin, count);
  FBegin += count;
  if (FBegin == FEnd) FBegin = FEnd = 0;
}

bool TFrameReader::Read(SecureBytes& text) {
  text.Release();
  unsigned char prefix[4];
  // The end of input before a frame is the browser's normal goodbye.
  if (!Buffer(sizeof(prefix))) return false;
  Take(reinterpret_cast<char*>(prefix), sizeof(prefix));
  const std::uint32_t length = std::uint32_t{prefix[0]} | std::uint32_t{prefix[1]} << 8 |
                               std::uint32_t{prefix[2]} << 16 | std::uint32_t{prefix[3]} << 24;
  if (length == 0 || length > kMaxIncomingFrame) {
    const std::string why = "a frame of " + std::to_string(length) + " bytes (1 to " +
                            std::to_string(kMaxIncomingFrame) +
                            " are taken); the conversation ends";
    platform::RecordError(u"reading the browser's frame", Utf8ToWide(why).View());
    return false;
  }
  SecureBytes body(length);
  // The text ends at its first zero byte; the rest of the frame is read and
  // dropped. Each piece is searched as it arrives, while it is in the cache.
  std::size_t textLength = length;
  const auto search = [&](std::size_t from, std::size_t count) {
    if (textLength != length) return;
    if (const void* zero = std::memchr(body.data() + from, 0, count))
      textLength = static_cast<std::size_t>(static_cast<const char*>(zero) - body.data());
  };
  // What is buffered of the frame, then the rest: into the buffer when it
  // fits there (reading ahead of the next frames too), else straight into
  // the frame.
  const std::size_t buffered = std::min<std::size_t>(length, FEnd - FBegin);
  Take(body.data(), buffered);
  search(0, buffered);
  const std::size_t rest = length - buffered;
  bool complete = true;
  if (rest > FAhead.size()) {
    for (std::size_t at = buffered; complete && at < length;) {
      std::size_t received = 0;
      complete = platform::ReadSome(FInput, body.data() + at, length - at, received) ==
                 platform::ReadOutcome::Data;
      search(at, received);
      at += received;
    }
  } else if (rest > 0) {
    complete = Buffer(rest);
    if (complete) {
      Take(body.data() + buffered, rest);
      search(buffered, rest);
    }
  }
  if (!complete) {
    const std::string why =
        "the input ended inside a frame of " + std::to_string(length) + " bytes";
    platform::RecordError(u"reading the browser's frame", Utf8ToWide(why).View());
    return false;
  }
  if (textLength != length) body.Truncate(textLength);
  text = std::move(body);
  return true;
}

bool WriteFramedMessage(platform::FileHandle output, std::u16string_view text) {
  try {
    const SecureBytes frame = EncodeFrame(text);
    if (frame.empty()) return false;
    WriteFrame(output, frame);
    return true;
  } catch (...) {
    platform::RecordCurrentError(u"writing a frame to the browser");
    return false;
  }
}

platform::FileHandle StdInHandle() noexcept { return stdInput; }

bool WriteStdOutMessage(std::u16string_view text) {
  if (!StdOutQueue().Started()) return WriteFramedMessage(stdOutput, text);
  try {
    SecureBytes frame = EncodeFrame(text);
    if (frame.empty()) return false;
    if (StdOutQueue().Push(std::move(frame))) return true;
    platform::RecordError(u"writing a frame to the browser",
                          u"the browser has not taken the frames before it: this one is dropped");
    return false;
  } catch (...) {
    platform::RecordCurrentError(u"writing a frame to the browser");
    return false;
  }
}

}  // namespace nx

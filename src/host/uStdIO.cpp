#include "host/uStdIO.h"

#include <atomic>
#include <cstring>

#include <string>

#include "base/Utf8.h"
#include "platform/Diagnostics.h"

namespace nx {
namespace {

std::atomic<platform::FileHandle> stdInput{platform::kInvalidFileHandle};
std::atomic<platform::FileHandle> stdOutput{platform::kInvalidFileHandle};

// Reads exactly `size` bytes, in as many reads as the input needs.
bool ReadExactly(platform::FileHandle input, char* buffer, std::size_t size) {
  while (size > 0) {
    std::size_t received = 0;
    if (platform::ReadSome(input, buffer, size, received) != platform::ReadOutcome::Data) {
      return false;
    }
    buffer += received;
    size -= received;
  }
  return true;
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
  return true;
}

void SetStdIOHandles(platform::FileHandle input, platform::FileHandle output) {
  stdInput = input;
  stdOutput = output;
}

bool ReadFramedMessage(platform::FileHandle input, SecureBytes& text) {
  text.Release();
  unsigned char prefix[4];
  // The end of input before a frame is the browser's normal goodbye.
  if (!ReadExactly(input, reinterpret_cast<char*>(prefix), sizeof(prefix))) return false;
  const std::uint32_t length = std::uint32_t{prefix[0]} | std::uint32_t{prefix[1]} << 8 |
                               std::uint32_t{prefix[2]} << 16 | std::uint32_t{prefix[3]} << 24;
  if (length == 0 || length > kMaxIncomingFrame) {
    const std::string why = "a frame of " + std::to_string(length) + " bytes (1 to " +
                             std::to_string(kMaxIncomingFrame) + " are taken); the conversation ends";
    platform::RecordError(u"reading the browser's frame", Utf8ToWide(why).View());
    return false;
  }
  SecureBytes body(length);
  if (!ReadExactly(input, body.data(), length)) {
    const std::string why = "the input ended inside a frame of " + std::to_string(length) + " bytes";
    platform::RecordError(u"reading the browser's frame", Utf8ToWide(why).View());
    return false;
  }
  // The text ends at its first zero byte; the rest of the frame is dropped.
  if (const void* zero = std::memchr(body.data(), 0, length)) {
    body.Truncate(static_cast<std::size_t>(static_cast<const char*>(zero) - body.data()));
  }
  text = std::move(body);
  return true;
}

bool WriteFramedMessage(platform::FileHandle output, std::u16string_view text) {
  try {
    const Utf8Bytes body = WideToUtf8(text);
    if (body.size() > kMaxOutgoingFrame) return false;
    const auto length = static_cast<std::uint32_t>(body.size());
    const unsigned char prefix[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    std::lock_guard lock(StdOutLock());
    // A closed or broken output is not this writer's concern: the reader
    // notices the end of the conversation.
    platform::WriteAll(output, prefix, sizeof(prefix));
    platform::WriteAll(output, body.data(), body.size());
    return true;
  } catch (...) {
    platform::RecordCurrentError(u"writing a frame to the browser");
    return false;
  }
}

bool ReadStdInMessage(SecureBytes& text) { return ReadFramedMessage(stdInput, text); }

bool WriteStdOutMessage(std::u16string_view text) { return WriteFramedMessage(stdOutput, text); }

}  // namespace nx

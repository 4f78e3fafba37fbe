#pragma once
// Named shared memory with Windows' rules, and named auto-reset events.
//
// A named block is created or opened by name: whoever comes first sets its
// size, the others get that block whatever size they ask for. It lives while
// any handle to it is open in any process (a duplicated handle is one), and a
// name whose block is gone makes a new, zero-filled one. On POSIX the blocks
// and events live in the user's private directory and follow its trust rule:
// anything there that is not the user's own counts as no block.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Io.h"
#include "platform/SystemError.h"

namespace nx::platform {

// A handle to a block (a mapping object); 0 for none. Its value fits 32 bits,
// as the transport's headers carry it.
using MappingHandle = std::uint32_t;

struct MappingRequest {
  // Empty for an unnamed block.
  std::u16string_view name;
  std::uint32_t size = 0;
  bool readWrite = true;
  // A file to map instead of a block of its own; kInvalidFileHandle for none.
  FileHandle file = kInvalidFileHandle;
  // Only a named block that exists already; none is made. A receiver opens
  // the block a message names with the size the message claims: making it
  // would reserve that much (up to 4 GiB) for a block it then rejects.
  bool existingOnly = false;
  // Processes of low integrity (a browser's sandboxed parts) may write to it;
  // where processes have no integrity levels there is nothing to allow.
  bool lowIntegrity = false;
};

struct Mapping {
  MappingHandle handle = 0;
  // True when a block of that name existed already (then its size holds).
  bool existed = false;
};

// Reads `size` bytes at `offset` of the named block as it is, making nothing
// (on POSIX neither the private directory nor a block): false when there is
// no such block, or it is shorter; an error when what is there cannot be
// used (another user's directory, for one), which names it.
ErrorOr<bool> ReadExistingMapping(std::u16string_view name, std::size_t offset, void* bytes,
                                  std::size_t size);

struct MappedView {
  std::byte* memory = nullptr;
  // The bytes that can be read and written through the view: the block's real
  // size, which may differ from what the caller asked for.
  std::size_t size = 0;
};

// Maps the whole block; memory nullptr on failure.
MappedView MapWholeMapping(MappingHandle mapping, bool readWrite) noexcept;
void UnmapMapping(const MappedView& view) noexcept;

// A named auto-reset event; 0 for none.
using EventHandle = std::uintptr_t;

// The process's named blocks and events: made with its link to the password
// manager and kept by it (PeerLink::Objects), so that what publishes an
// address and the listener at that address follow one trust rule. Handles it
// gives are closed through it. Always held by a shared pointer: an owner of a
// handle keeps the table too (shared_from_this), so that a handle that
// outlives the link still closes through it. Mapping, signalling and waiting
// need only the handle (the free functions of this header).
class SharedObjects : public std::enable_shared_from_this<SharedObjects> {
 public:
  virtual ~SharedObjects() = default;
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;

  // Creates or opens a block; an error names the call and the block (with
  // `existingOnly`, a block nobody holds is an error too).
  virtual ErrorOr<Mapping> OpenBlock(const MappingRequest& request) = 0;
  // A second handle to the same block, owned by the caller. `lowIntegrity`
  // as for a new block.
  virtual ErrorOr<MappingHandle> DuplicateBlock(MappingHandle mapping, bool lowIntegrity) = 0;
  virtual void CloseBlock(MappingHandle mapping) noexcept = 0;

  // Creates the event, or opens the one of that name, not signalled when new.
  virtual ErrorOr<EventHandle> OpenNamedEvent(std::u16string_view name) = 0;
  virtual void CloseEvent(EventHandle event) noexcept = 0;

 protected:
  SharedObjects() = default;
};

bool SetEventSignal(EventHandle event) noexcept;
bool ResetEventSignal(EventHandle event) noexcept;

enum class EventWait { kSignalled, kTimedOut, kFailed };
// Waits for the event (which it resets) at most `timeoutMs` (0xFFFFFFFF: no
// limit). A loop's thread that must go on serving meanwhile waits through
// EventLoop::WaitServing instead.
EventWait WaitForEventSignal(EventHandle event, unsigned timeoutMs) noexcept;

// Copies bytes out of a mapped view without faulting: false when the memory
// cannot be read (a block that another process cut short, for example).
bool ReadMappedSafely(const void* address, void* destination, std::size_t size) noexcept;

// Opens a file to map it (without sharing, on Windows). The caller closes it
// with CloseFileHandle.
ErrorOr<FileHandle> OpenFileForMapping(std::u16string_view path, bool readWrite);
void CloseFileHandle(FileHandle file) noexcept;
// The file's size in bytes; 0 when it cannot be read.
std::uint64_t FileSizeOf(FileHandle file) noexcept;

// A random 64-bit value from the system's source.
std::uint64_t SystemRandomSeed() noexcept;

}  // namespace nx::platform

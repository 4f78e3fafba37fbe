#pragma once
// Small blocks that travel with a window message, without a file.
//
// Each process keeps one arena: a sealed memfd (it can neither shrink nor
// grow, so nobody can cut a mapping of it short), handed once to every peer
// thread it connects to (SCM_RIGHTS on the peer socket). A block that the
// transport says will travel with a message, and that fits, is a run of the
// arena's units instead of a file of the private directory; the message that
// carries it names the run (a WireBlock), and the receiver enters that name in
// its own table before it queues the message, so the window procedure's open
// by name finds it without a file, a lock or a mapping call.
//
// A run is freed once nobody holds it:
// - in the sender, when its last handle closes and the run was never handed
//   over, or
// - when the receiver has let go of it: its last handle closed, or it never
//   opened the name within kReceivedLifetimeMs, or refused the message. The
//   receiver then writes the run's generation into the run's control word
//   (a word per unit at the arena's start), and the sender frees the run
//   when it next needs room;
// - or when the receiving process has ended.
// A freed run is wiped, so a new block is zero-filled and no message's bytes
// stay behind. Generations make a late or forged release of an earlier use
// of a run change nothing. Runs that are not released stay taken: an arena
// whose runs are all held makes the next blocks files again, as before.
//
// What a peer writes is untrusted: the run, size and name of a WireBlock are
// bounded before they are entered, a peer's arena is mapped only when it is
// sealed against shrinking and growing and has the arena's size, and at most
// kMaxPeerArenas peers' arenas and kMaxReceived received names are kept.
// Another process of the user can read and write the runs of an arena it was
// given, as it can open a named block on Windows; nobody else reaches one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "base/NoDestructor.h"
#include "platform/ProcessInfo.h"
#include "platform/SharedMemory.h"
#include "platform/posix/NameTable.h"

namespace nx::platform::posix {

class UniqueFd;

// A block of the sender's arena, as a message carries it to the receiver.
struct WireBlock {
  std::uint32_t unit = 0;        // the run's first unit
  std::uint32_t generation = 0;  // 0: no block travels with the message
  std::uint32_t size = 0;        // the block's size in bytes
  std::uint32_t nameLength = 0;  // bytes of `name` used (UTF-8)
  char name[112] = {};
};

class BlockArena {
 public:
  static constexpr std::uint32_t kUnitSize = 1024;
  static constexpr std::uint32_t kUnitCount = 4096;
  // Runs in flight looked at together, at the least.
  static constexpr std::size_t kReclaimEvery = 64;
  // Larger blocks (a page's XML) stay files: their cost is their bytes.
  static constexpr std::uint32_t kLargestBlock = 64 * 1024;
  static constexpr std::size_t kControlBytes = kUnitCount * sizeof(std::uint32_t);
  static constexpr std::size_t kArenaBytes = kControlBytes + std::size_t{kUnitCount} * kUnitSize;
  static constexpr std::size_t kMaxReceived = 8192;
  static constexpr std::uint64_t kReceivedLifetimeMs = 30000;
  static constexpr std::size_t kMaxPeerArenas = 256;
  // Handles of arena blocks carry this bit; a descriptor never does.
  static constexpr MappingHandle kHandleBit = 0x40000000u;

  static BlockArena& Instance();
  static bool IsArenaHandle(MappingHandle handle) noexcept { return (handle & kHandleBit) != 0; }

  // This process's arena, made on first use, for a new connection to hand
  // over; -1 when it cannot be made (then every block is a file).
  int OwnFd();

  // A zero-filled block of `size` bytes named `name` in this process's arena;
  // 0 when it does not fit (too large, a name too long, no free run).
  MappingHandle Create(std::string_view name, std::uint32_t size);
  // Whether a block this process handed over under that name is still held
  // by its receiver: the name is not free for a new block yet.
  bool Awaited(std::string_view name);
  // Another handle to the block of that name (made here or received); 0 when
  // this process knows no such block.
  MappingHandle Open(std::string_view name);
  MappingHandle Duplicate(MappingHandle handle);
  void Close(MappingHandle handle) noexcept;
  MappedView View(MappingHandle handle);
  // Whether the address lies in an arena (a view of it is not unmapped).
  bool Contains(const void* address);

  // The sender: describes the block that travels with a message to process
  // `receiver`; false when the handle is not one of this arena's blocks (the
  // message then names a file block, as before). Taken back when the message
  // could not be delivered.
  bool HandOver(MappingHandle handle, ProcessId receiver, WireBlock& block);
  void TakeBack(const WireBlock& block) noexcept;

  // Whether `handle` is a block of this process's arena.
  bool IsOwn(MappingHandle handle);
  // Whether `handle` is the block that came from `peer` as `block`.
  bool CameWith(MappingHandle handle, ProcessId peer, const WireBlock& block);

  // The receiver: maps the arena peer process `peer` handed over; false (and
  // a record of why) when it is not a sealed arena of the right size.
  bool Adopt(ProcessId peer, UniqueFd fd);
  // Enters a block that came with a message from `peer`; false (and a
  // record) when it cannot be, and then it is released at once.
  bool Enter(ProcessId peer, const WireBlock& block);
  // Lets go of a block that came with a message that was not entered (the
  // message was refused before), writing its release once.
  void Release(ProcessId peer, const WireBlock& block) noexcept;
  // Lets go of a block that was entered for a message that is then not
  // queued after all: removed from the table, released once.
  void Forget(ProcessId peer, const WireBlock& block) noexcept;

  // For tests: runs free in this process's arena, received names held.
  std::size_t FreeUnits();
  std::size_t ReceivedCount();

  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

 private:
  BlockArena() = default;
  friend class NoDestructor<BlockArena>;

  struct Region;
  struct Block;
  struct Awaiting {
    std::uint32_t unit;
    std::uint32_t units;
    std::uint32_t generation;
    ProcessId receiver;
    std::string name;
  };

  // Makes this process's arena on first use; false when there is none.
  bool EnsureOwn();
  static std::shared_ptr<Region> MapRegion(int fd, const struct stat& status,
                                           std::u16string_view doing);
  bool AllocateLocked(std::uint32_t units, std::uint32_t& unit);
  void FreeLocked(std::uint32_t unit, std::uint32_t units);
  // Frees the runs their receivers released (and, with `checkAlive`, those of
  // receivers that have ended).
  void ReclaimLocked(bool checkAlive);
  std::size_t ExpireReceivedLocked(std::uint64_t now);
  void RecordExpired() noexcept;
  // Keeps a peer's arena that was replaced or dropped known while blocks
  // received from it are still mapped.
  void RetireLocked(std::shared_ptr<Region> region);
  MappingHandle NewHandleLocked(const std::shared_ptr<Block>& block);
  static void WriteRelease(Region& region, std::uint32_t unit, std::uint32_t generation) noexcept;

  std::mutex FMutex;
  std::shared_ptr<Region> FOwn;
  int FOwnFd = -1;
  bool FOwnTried = false;
  std::vector<std::uint64_t> FFreeUnits;  // a bit per unit, set when free
  std::uint32_t FCursor = 0;
  std::uint32_t FNextGeneration = 1;
  std::uint32_t FNextHandle = 1;
  std::vector<Awaiting> FAwaiting;
  // The names of the awaited runs: still the receivers' until they let go,
  // so a new block may not take one (as on Windows, where the receiver's
  // hold keeps the object and its name).
  std::unordered_set<std::string> FAwaitedNames;
  // The awaited runs are looked at again once this many wait: a look costs
  // one read per run, so the more are in flight, the rarer the looks.
  std::size_t FReclaimAt = kReclaimEvery;
  NameTable<Block> FNames;
  std::unordered_map<MappingHandle, std::shared_ptr<Block>> FHandles;
  std::map<ProcessId, std::shared_ptr<Region>> FPeers;
  std::vector<std::weak_ptr<Region>> FRetired;
  std::size_t FExpired = 0;  // let go of since last recorded
};

}  // namespace nx::platform::posix

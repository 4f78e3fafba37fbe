#include "platform/posix/BlockArena.h"

#include "platform/Diagnostics.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/NoDestructor.h"
#include "base/Utf8.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/PrivateDirectory.h"
#include "platform/posix/WindowRegistry.h"

namespace nx::platform::posix {

// A mapped arena: this process's own, or one a peer handed over. Unmapped
// when nothing refers to it any more.
struct BlockArena::Region {
  std::byte* base = nullptr;
  ino_t inode = 0;
  dev_t device = 0;

  Region() = default;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() {
    if (base != nullptr) ::munmap(base, kArenaBytes);
  }
  std::byte* Data(std::uint32_t unit) const noexcept {
    return base + kControlBytes + std::size_t{unit} * kUnitSize;
  }
  std::uint32_t* Control(std::uint32_t unit) const noexcept {
    return reinterpret_cast<std::uint32_t*>(base) + unit;
  }
  bool Holds(const void* address) const noexcept {
    const auto* byte = static_cast<const std::byte*>(address);
    return base != nullptr && byte >= base && byte < base + kArenaBytes;
  }
};

struct BlockArena::Block {
  std::string name;
  std::shared_ptr<Region> region;
  std::uint32_t unit = 0;
  std::uint32_t units = 0;
  std::uint32_t size = 0;
  std::uint32_t generation = 0;
  bool own = false;
  int handles = 0;
  // Own blocks: the process a message carried it to (0: none yet).
  ProcessId receiver = 0;
  // Received blocks: until when an unopened one is kept.
  std::uint64_t expires = 0;
};

namespace {

std::string_view NameOf(const WireBlock& wire) {
  return {wire.name, std::min<std::size_t>(wire.nameLength, sizeof(wire.name))};
}

std::uint32_t UnitsFor(std::uint32_t size) {
  return (size + BlockArena::kUnitSize - 1) / BlockArena::kUnitSize;
}

bool ProcessEnded(ProcessId process) {
  return ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

}  // namespace

BlockArena& BlockArena::Instance() {
  // Never destroyed: blocks held by static objects are closed at exit.
  static NoDestructor<BlockArena> arena;
  return *arena;
}

bool BlockArena::EnsureOwn() {
  {
    std::lock_guard lock(FMutex);
    if (FOwn) return true;
    // One attempt per process: one that cannot make an arena uses files. A
    // thread that asks while another makes it uses a file this once.
    if (FOwnTried) return false;
    FOwnTried = true;
  }
  // Made outside the table's lock: the failures are recorded.
  UniqueFd fd(::memfd_create("nxNMHost-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    RecordError(u"making the block arena", FromNarrow(std::strerror(errno)));
    return false;
  }
  // Sealed before anybody else sees it: no holder can cut it short under
  // another's mapping, or make it grow without end.
  if (::ftruncate(fd.Get(), static_cast<off_t>(kArenaBytes)) != 0 ||
      ::fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    RecordError(u"sizing and sealing the block arena", FromNarrow(std::strerror(errno)));
    return false;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    RecordError(u"inspecting the block arena", FromNarrow(std::strerror(errno)));
    return false;
  }
  std::shared_ptr<Region> region = MapRegion(fd.Get(), status, u"mapping the block arena");
  if (!region) return false;
  std::lock_guard lock(FMutex);
  FFreeUnits.assign(kUnitCount / 64, ~std::uint64_t{0});
  FOwnFd = fd.Release();
  FOwn = std::move(region);
  return true;
}

std::shared_ptr<BlockArena::Region> BlockArena::MapRegion(int fd, const struct stat& status,
                                                          std::u16string_view doing) {
  void* memory = ::mmap(nullptr, kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    RecordError(doing, FromNarrow(std::strerror(errno)));
    return nullptr;
  }
  auto region = std::make_shared<Region>();
  region->base = static_cast<std::byte*>(memory);
  region->inode = status.st_ino;
  region->device = status.st_dev;
  return region;
}

int BlockArena::OwnFd() {
  if (!EnsureOwn()) return -1;
  std::lock_guard lock(FMutex);
  return FOwnFd;
}

bool BlockArena::AllocateLocked(std::uint32_t units, std::uint32_t& unit) {
  const auto isFree = [this](std::uint32_t at) {
    return (FFreeUnits[at / 64] >> (at % 64) & 1u) != 0;
  };
  // Next fit from where the last run was taken: the runs before it are most
  // likely still in flight.
  std::uint32_t start = FCursor;
  for (std::uint32_t scanned = 0; scanned < kUnitCount;) {
    if (start + units > kUnitCount) {
      scanned += kUnitCount - start;
      start = 0;
      continue;
    }
    std::uint32_t length = 0;
    while (length < units && isFree(start + length)) ++length;
    if (length == units) {
      for (std::uint32_t at = start; at < start + units; ++at)
        FFreeUnits[at / 64] &= ~(std::uint64_t{1} << (at % 64));
      unit = start;
      FCursor = (start + units) % kUnitCount;
      return true;
    }
    scanned += length + 1;
    start += length + 1;
    if (start >= kUnitCount) start = 0;
  }
  return false;
}

void BlockArena::FreeLocked(std::uint32_t unit, std::uint32_t units) {
  // Wiped when freed: a new block starts as zeros, and no message's bytes
  // stay in memory that other processes map.
  std::memset(FOwn->Data(unit), 0, std::size_t{units} * kUnitSize);
  for (std::uint32_t at = unit; at < unit + units; ++at)
    FFreeUnits[at / 64] |= std::uint64_t{1} << (at % 64);
}

void BlockArena::ReclaimLocked(bool checkAlive) {
  auto kept = FAwaiting.begin();
  for (auto it = FAwaiting.begin(); it != FAwaiting.end(); ++it) {
    const std::uint32_t released =
        std::atomic_ref<std::uint32_t>(*FOwn->Control(it->unit)).load(std::memory_order_acquire);
    if (released == it->generation || (checkAlive && ProcessEnded(it->receiver))) {
      FreeLocked(it->unit, it->units);
      FAwaitedNames.erase(it->name);
    } else {
      // Never moved onto itself: a string moved onto itself may be left empty.
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
  }
  FAwaiting.erase(kept, FAwaiting.end());
  // A sender far ahead of its receiver keeps a thousand runs in flight; a
  // look at all of them for every new block cost a fifth of its time.
  FReclaimAt = FAwaiting.size() +
               std::clamp<std::size_t>(FAwaiting.size() / 2, kReclaimEvery, kUnitCount / 8);
}

MappingHandle BlockArena::NewHandleLocked(const std::shared_ptr<Block>& block) {
  for (;;) {
    const MappingHandle handle = kHandleBit | FNextHandle;
    FNextHandle = FNextHandle >= kHandleBit - 1 ? 1 : FNextHandle + 1;
    if (FHandles.emplace(handle, block).second) {
      ++block->handles;
      return handle;
    }
  }
}

MappingHandle BlockArena::Create(std::string_view name, std::uint32_t size) {
  if (size == 0 || size > kLargestBlock || name.empty() || name.size() > sizeof(WireBlock::name))
    return 0;
  if (!EnsureOwn()) return 0;
  std::lock_guard lock(FMutex);
  const std::uint32_t units = UnitsFor(size);
  std::uint32_t unit = 0;
  // Runs whose receivers have let go are taken back first once many wait;
  // whether a receiver has ended costs a system call, asked only when no
  // run is free.
  if (FAwaiting.size() >= FReclaimAt) ReclaimLocked(false);
  bool allocated = AllocateLocked(units, unit);
  if (!allocated) {
    ReclaimLocked(false);
    allocated = AllocateLocked(units, unit);
  }
  if (!allocated) {
    ReclaimLocked(true);
    if (!AllocateLocked(units, unit)) return 0;
  }
  auto block = std::make_shared<Block>();
  block->name.assign(name);
  block->region = FOwn;
  block->unit = unit;
  block->units = units;
  block->size = size;
  block->generation = FNextGeneration;
  FNextGeneration = FNextGeneration == UINT32_MAX ? 1 : FNextGeneration + 1;
  block->own = true;
  std::atomic_ref<std::uint32_t>(*FOwn->Control(unit)).store(0, std::memory_order_relaxed);
  if (!FNames.AddOwn(block)) {
    FreeLocked(unit, units);
    return 0;
  }
  return NewHandleLocked(block);
}

bool BlockArena::Awaited(std::string_view name) {
  std::lock_guard lock(FMutex);
  if (FAwaitedNames.empty()) return false;
  const std::string key(name);
  if (FAwaitedNames.count(key) == 0) return false;
  // Its receiver may have let go since the runs were last looked at.
  ReclaimLocked(false);
  return FAwaitedNames.count(key) != 0;
}

MappingHandle BlockArena::Open(std::string_view name) {
  std::lock_guard lock(FMutex);
  if (FNames.Empty()) return 0;
  const std::shared_ptr<Block> found = FNames.Find(name);
  return found ? NewHandleLocked(found) : 0;
}

MappingHandle BlockArena::Duplicate(MappingHandle handle) {
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  if (found == FHandles.end()) return 0;
  return NewHandleLocked(found->second);
}

void BlockArena::WriteRelease(Region& region, std::uint32_t unit,
                              std::uint32_t generation) noexcept {
  std::atomic_ref<std::uint32_t>(*region.Control(unit))
      .store(generation, std::memory_order_release);
}

void BlockArena::Close(MappingHandle handle) noexcept {
  try {
    std::lock_guard lock(FMutex);
    const auto found = FHandles.find(handle);
    if (found == FHandles.end()) return;
    const std::shared_ptr<Block> block = found->second;
    FHandles.erase(found);
    if (--block->handles > 0) return;
    FNames.Remove(block);
    if (!block->own) {
      WriteRelease(*block->region, block->unit, block->generation);
    } else if (block->receiver == 0) {
      FreeLocked(block->unit, block->units);
    } else {
      FAwaiting.push_back(
          {block->unit, block->units, block->generation, block->receiver, block->name});
      FAwaitedNames.insert(block->name);
    }
  } catch (...) {
    RecordCurrentError(u"closing an arena block");
  }
}

MappedView BlockArena::View(MappingHandle handle) {
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  if (found == FHandles.end()) return {};
  const Block& block = *found->second;
  return {block.region->Data(block.unit), block.size};
}

bool BlockArena::Contains(const void* address) {
  std::lock_guard lock(FMutex);
  if (FOwn && FOwn->Holds(address)) return true;
  if (std::any_of(FPeers.begin(), FPeers.end(),
                  [address](const auto& peer) { return peer.second->Holds(address); }))
    return true;
  // A peer's earlier arena, still mapped for the blocks received from it:
  // a view of it must not be unmapped page by page either.
  return std::any_of(FRetired.begin(), FRetired.end(), [address](const auto& retired) {
    const std::shared_ptr<Region> region = retired.lock();
    return region && region->Holds(address);
  });
}

void BlockArena::RetireLocked(std::shared_ptr<Region> region) {
  FRetired.erase(std::remove_if(FRetired.begin(), FRetired.end(),
                                [](const auto& retired) { return retired.expired(); }),
                 FRetired.end());
  FRetired.push_back(region);
}

bool BlockArena::HandOver(MappingHandle handle, ProcessId receiver, WireBlock& wire) {
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  if (found == FHandles.end() || !found->second->own) return false;
  Block& block = *found->second;
  // A block goes to one receiver; a second message naming it names a block
  // that the first receiver may be holding already.
  if (block.receiver != 0) return false;
  block.receiver = receiver;
  wire = {};
  wire.unit = block.unit;
  wire.generation = block.generation;
  wire.size = block.size;
  wire.nameLength = static_cast<std::uint32_t>(block.name.size());
  std::memcpy(wire.name, block.name.data(), block.name.size());
  return true;
}

void BlockArena::TakeBack(const WireBlock& wire) noexcept {
  try {
    std::lock_guard lock(FMutex);
    const std::shared_ptr<Block> found = FNames.Find(NameOf(wire));
    if (found && found->own && found->generation == wire.generation) {
      found->receiver = 0;
      return;
    }
    // Closed here already, waiting for a receiver it never reached: free.
    const auto awaiting =
        std::find_if(FAwaiting.begin(), FAwaiting.end(), [&](const Awaiting& run) {
          return run.unit == wire.unit && run.generation == wire.generation;
        });
    if (awaiting != FAwaiting.end()) {
      FreeLocked(awaiting->unit, awaiting->units);
      FAwaitedNames.erase(awaiting->name);
      FAwaiting.erase(awaiting);
    }
  } catch (...) {
    RecordCurrentError(u"taking back an arena block");
  }
}

bool BlockArena::IsOwn(MappingHandle handle) {
  if (!IsArenaHandle(handle)) return false;
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  return found != FHandles.end() && found->second->own;
}

bool BlockArena::CameWith(MappingHandle handle, ProcessId peer, const WireBlock& wire) {
  std::lock_guard lock(FMutex);
  const auto found = FHandles.find(handle);
  if (found == FHandles.end() || found->second->own) return false;
  const Block& block = *found->second;
  const auto region = FPeers.find(peer);
  return region != FPeers.end() && region->second == block.region && block.unit == wire.unit &&
         block.generation == wire.generation && NameOf(wire) == block.name;
}

bool BlockArena::Adopt(ProcessId peer, UniqueFd fd) {
  struct stat status;
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) != kArenaBytes) {
    RecordError(u"taking a peer's block arena", u"not an arena: refused");
    return false;
  }
  // Only an arena nobody can shrink is mapped: a cut would fault at the next
  // read of a block in it.
  const int seals = ::fcntl(fd.Get(), F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    RecordError(u"taking a peer's block arena", u"not sealed against shrinking: refused");
    return false;
  }
  const auto sameArena = [&status](const Region& region) {
    return region.inode == status.st_ino && region.device == status.st_dev;
  };
  {
    std::lock_guard lock(FMutex);
    const auto known = FPeers.find(peer);
    // Another thread's connection brought the same arena.
    if (known != FPeers.end() && sameArena(*known->second)) return true;
  }
  // Mapped outside the table's lock; a refusal is recorded outside it too.
  std::shared_ptr<Region> region = MapRegion(fd.Get(), status, u"mapping a peer's block arena");
  if (!region) return false;
  {
    std::lock_guard lock(FMutex);
    const auto known = FPeers.find(peer);
    if (known != FPeers.end() && sameArena(*known->second)) return true;
    if (known == FPeers.end() && FPeers.size() >= kMaxPeerArenas) {
      for (auto it = FPeers.begin(); it != FPeers.end();) {
        if (ProcessEnded(it->first)) {
          RetireLocked(std::move(it->second));
          it = FPeers.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (known != FPeers.end() || FPeers.size() < kMaxPeerArenas) {
      // A process id reused by a new process brings a new arena; blocks
      // still held from the old one keep theirs mapped.
      if (known != FPeers.end()) RetireLocked(std::move(known->second));
      FPeers[peer] = std::move(region);
      return true;
    }
  }
  RecordError(u"taking a peer's block arena", u"too many peers: refused");
  return false;
}

std::size_t BlockArena::ExpireReceivedLocked(std::uint64_t now) {
  // Never opened: its message was dropped or waited too long. Only an entry
  // still in the table is let go of: one already forgotten, or opened and
  // closed, has been, once.
  return FNames.Expire(
      now, [](const Block& block) { return block.handles > 0; },
      [](const Block& block) { WriteRelease(*block.region, block.unit, block.generation); });
}

bool BlockArena::Enter(ProcessId peer, const WireBlock& wire) {
  std::shared_ptr<Region> region;
  {
    std::lock_guard lock(FMutex);
    const auto found = FPeers.find(peer);
    if (found != FPeers.end()) region = found->second;
  }
  // A block that is not entered is let go of at once (when there is an arena
  // to say it in), and the reason is recorded, outside the table's lock.
  const auto refuse = [&](std::u16string_view why) {
    if (region && wire.generation != 0 && wire.unit < kUnitCount)
      WriteRelease(*region, wire.unit, wire.generation);
    RecordError(u"taking a block that came with a message", why);
    return false;
  };
  if (!region) return refuse(u"the sender handed over no arena");
  if (wire.generation == 0 || wire.size == 0 || wire.size > kLargestBlock ||
      wire.unit >= kUnitCount || UnitsFor(wire.size) > kUnitCount - wire.unit ||
      wire.nameLength == 0 || wire.nameLength > sizeof(wire.name))
    return refuse(u"a run out of the arena's bounds");
  auto block = std::make_shared<Block>();
  block->name.assign(wire.name, wire.nameLength);
  block->region = region;
  block->unit = wire.unit;
  block->units = UnitsFor(wire.size);
  block->size = wire.size;
  block->generation = wire.generation;
  std::u16string_view refusal;
  {
    std::lock_guard lock(FMutex);
    const std::uint64_t now = MonotonicMilliseconds();
    block->expires = now + kReceivedLifetimeMs;
    FExpired += ExpireReceivedLocked(now);
    refusal = FNames.AddReceived(block, kMaxReceived);
  }
  RecordExpired();
  if (!refusal.empty()) return refuse(refusal);
  return true;
}

void BlockArena::RecordExpired() noexcept {
  std::size_t expired = 0;
  {
    std::lock_guard lock(FMutex);
    std::swap(expired, FExpired);
  }
  if (expired == 0) return;
  try {
    // As a clone is closed after 30 s on Windows: a message that waited
    // that long without being taken finds no block.
    RecordError(u"letting go of blocks that came with messages",
                AsciiToWide(std::to_string(expired) +
                            " never opened within 30 s (their messages were not taken in time)")
                    .View());
  } catch (...) {
    RecordError(u"letting go of blocks that came with messages", u"never opened within 30 s");
  }
}

void BlockArena::Forget(ProcessId peer, const WireBlock& wire) noexcept {
  try {
    std::lock_guard lock(FMutex);
    const std::shared_ptr<Block> block = FNames.Find(NameOf(wire));
    const auto region = FPeers.find(peer);
    if (!block || block->own || block->handles > 0 || block->generation != wire.generation ||
        region == FPeers.end() || block->region != region->second || !FNames.Remove(block))
      return;
    WriteRelease(*block->region, block->unit, block->generation);
  } catch (...) {
    RecordCurrentError(u"letting go of a block that came with a message");
  }
}

void BlockArena::Release(ProcessId peer, const WireBlock& wire) noexcept {
  try {
    if (wire.generation == 0 || wire.unit >= kUnitCount) return;
    std::lock_guard lock(FMutex);
    const auto found = FPeers.find(peer);
    if (found != FPeers.end()) WriteRelease(*found->second, wire.unit, wire.generation);
  } catch (...) {
    RecordCurrentError(u"releasing an arena block");
  }
}

std::size_t BlockArena::FreeUnits() {
  std::lock_guard lock(FMutex);
  std::size_t free = 0;
  for (const std::uint64_t word : FFreeUnits) free += static_cast<std::size_t>(std::popcount(word));
  return free;
}

std::size_t BlockArena::ReceivedCount() {
  std::lock_guard lock(FMutex);
  return FNames.ReceivedCount();
}

}  // namespace nx::platform::posix

// Blocks that travel with a window message live in the sender's arena, not in
// files. What must hold: such a block is found by name like any other, starts
// as zeros, and its run is taken back only once nobody can still read it (the
// sender closed it and the receiver let go, or the receiver has ended); a
// receiver takes only sealed arenas and runs within their bounds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "UniqueName.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "platform/posix/BlockArena.h"
#include "platform/posix/PeerChannel.h"
#include "platform/posix/PrivateDirectory.h"
#include "posix/RawPeer.h"

namespace nx::platform::posix {
namespace {

std::u16string UniqueName(const char* what) {
  const std::string text = test::UniqueName(std::string("nx-arena-") + what);
  return std::u16string(text.begin(), text.end());
}

std::string Narrow(const std::u16string& name) { return std::string(name.begin(), name.end()); }

bool FileIsNamed(const std::u16string& name) {
  return std::filesystem::exists(PrivateDirectory::Instance().PathOf("b-" + Narrow(name)));
}

Mapping MakeTravelling(const std::u16string& name, std::uint32_t size) {
  MappingRequest request{name, size};
  request.travelsWithMessage = true;
  return CreateOrOpenMapping(request);
}

// The process id of a process that has ended (and been reaped).
ProcessId EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<ProcessId>(child);
}

// This process's arena as a receiver sees it: its control words.
struct ArenaControl {
  std::uint32_t* words = nullptr;
  ArenaControl() {
    void* memory = ::mmap(nullptr, BlockArena::kArenaBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                          BlockArena::Instance().OwnFd(), 0);
    if (memory != MAP_FAILED) words = static_cast<std::uint32_t*>(memory);
  }
  ~ArenaControl() {
    if (words != nullptr) ::munmap(words, BlockArena::kArenaBytes);
  }
  ArenaControl(const ArenaControl&) = delete;
  ArenaControl& operator=(const ArenaControl&) = delete;
  void Release(const WireBlock& block) const {
    std::atomic_ref<std::uint32_t>(words[block.unit]).store(block.generation);
  }
};

struct WhereCase {
  const char* label;
  std::uint32_t size;
  bool travels;
  bool inArena;
};

TEST(BlockArena, OnlySmallBlocksThatTravelStayOutOfTheFileSystem) {
  const WhereCase cases[] = {
      {"small, travelling", 600, true, true},
      {"the largest that fits", BlockArena::kLargestBlock, true, true},
      {"larger than a run may be", BlockArena::kLargestBlock + 1, true, false},
      {"small, not travelling", 600, false, false},
  };
  for (const WhereCase& item : cases) {
    SCOPED_TRACE(item.label);
    const std::u16string name = UniqueName("where");
    MappingRequest request{name, item.size};
    request.travelsWithMessage = item.travels;
    const Mapping made = CreateOrOpenMapping(request);
    ASSERT_NE(made.handle, 0u);
    EXPECT_EQ(BlockArena::IsArenaHandle(made.handle), item.inArena);
    EXPECT_EQ(FileIsNamed(name), !item.inArena);
    // Found by name either way, with its own size.
    const Mapping opened = CreateOrOpenMapping({name, item.size, true, kInvalidFileHandle, true});
    ASSERT_NE(opened.handle, 0u);
    EXPECT_TRUE(opened.existed);
    const MappedView first = MapWholeMapping(made.handle, true);
    const MappedView second = MapWholeMapping(opened.handle, true);
    ASSERT_NE(first.memory, nullptr);
    ASSERT_NE(second.memory, nullptr);
    EXPECT_GE(second.size, item.size);
    std::memcpy(first.memory + item.size - 5, "bytes", 5);
    EXPECT_EQ(std::memcmp(second.memory + item.size - 5, "bytes", 5), 0);
    UnmapMapping(first);
    UnmapMapping(second);
    CloseMapping(opened.handle);
    CloseMapping(made.handle);
  }
}

TEST(BlockArena, AClosedRunIsWipedAndTakenAgain) {
  BlockArena& arena = BlockArena::Instance();
  const Mapping first = MakeTravelling(UniqueName("wipe"), 3000);
  ASSERT_TRUE(BlockArena::IsArenaHandle(first.handle));
  const std::size_t freeWhileHeld = arena.FreeUnits();
  const MappedView view = MapWholeMapping(first.handle, true);
  std::memset(view.memory, 0x5A, view.size);
  const std::byte* where = view.memory;
  UnmapMapping(view);
  // A clone keeps it: closing the first handle frees nothing.
  const MappingHandle clone = DuplicateMapping(first.handle);
  CloseMapping(first.handle);
  EXPECT_EQ(arena.FreeUnits(), freeWhileHeld);
  CloseMapping(clone);
  EXPECT_EQ(arena.FreeUnits(), freeWhileHeld + 3);

  // Every run is eventually taken again; whichever it is, it starts as zeros.
  std::vector<MappingHandle> handles;
  bool reused = false;
  for (std::size_t i = 0; i < BlockArena::kUnitCount && !reused; ++i) {
    const Mapping next = MakeTravelling(UniqueName("again"), 3000);
    ASSERT_TRUE(BlockArena::IsArenaHandle(next.handle));
    handles.push_back(next.handle);
    const MappedView again = MapWholeMapping(next.handle, true);
    for (std::size_t at = 0; at < again.size; ++at) ASSERT_EQ(again.memory[at], std::byte{0});
    reused = again.memory < where + 3000 && where < again.memory + again.size;
    UnmapMapping(again);
  }
  EXPECT_TRUE(reused);
  for (const MappingHandle handle : handles) CloseMapping(handle);
}

// A run handed over with a message stays taken after the sender closes it,
// until its receiver lets go (its release word holds the run's generation) or
// has ended. A release of another generation is no release.
struct HandOverCase {
  const char* label;
  bool liveReceiver;
  enum { kNone, kRightGeneration, kWrongGeneration } release;
  bool takenBack;
};

TEST(BlockArena, AHandedRunIsTakenBackOnlyWhenItsReceiverLetGoOrEnded) {
  const HandOverCase cases[] = {
      {"live receiver, no release", true, HandOverCase::kNone, false},
      {"live receiver, released", true, HandOverCase::kRightGeneration, true},
      {"live receiver, an earlier generation released", true, HandOverCase::kWrongGeneration,
       false},
      {"ended receiver", false, HandOverCase::kNone, true},
  };
  BlockArena& arena = BlockArena::Instance();
  const ArenaControl control;
  ASSERT_NE(control.words, nullptr);
  for (const HandOverCase& item : cases) {
    SCOPED_TRACE(item.label);
    const Mapping sent = MakeTravelling(UniqueName("handed"), BlockArena::kLargestBlock);
    ASSERT_TRUE(BlockArena::IsArenaHandle(sent.handle));
    WireBlock block;
    const ProcessId receiver =
        item.liveReceiver ? static_cast<ProcessId>(::getppid()) : EndedProcess();
    ASSERT_TRUE(arena.HandOver(sent.handle, receiver, block));
    EXPECT_EQ(block.size, BlockArena::kLargestBlock);
    CloseMapping(sent.handle);
    if (item.release == HandOverCase::kRightGeneration) control.Release(block);
    if (item.release == HandOverCase::kWrongGeneration)
      control.Release({block.unit, block.generation - 1, block.size, 0, {}});
    // Fills the arena: the last blocks find room only in runs taken back.
    std::vector<MappingHandle> filler;
    bool inHandedRun = false;
    for (;;) {
      const Mapping next = MakeTravelling(UniqueName("fill"), BlockArena::kLargestBlock);
      if (!BlockArena::IsArenaHandle(next.handle)) {
        CloseMapping(next.handle);  // no room: a file
        break;
      }
      filler.push_back(next.handle);
      WireBlock where;
      arena.HandOver(next.handle, 0, where);
      arena.TakeBack(where);
      // Any overlap with the handed run: a run taken back may be cut
      // differently.
      const std::uint32_t units = BlockArena::kLargestBlock / BlockArena::kUnitSize;
      inHandedRun =
          inHandedRun || (where.unit < block.unit + units && block.unit < where.unit + units);
    }
    EXPECT_EQ(inHandedRun, item.takenBack);
    for (const MappingHandle handle : filler) CloseMapping(handle);
    // Whatever was left taken is let go, for the next case.
    control.Release(block);
    const Mapping sweep = MakeTravelling(UniqueName("sweep"), BlockArena::kLargestBlock);
    CloseMapping(sweep.handle);
  }
}

// A name whose block went to a receiver that still holds it exists, as the
// receiver's clone keeps it on Windows: a new block may not take it (the
// receiver would refuse the second block of that name, and its message would
// be lost); once the receiver lets go, the name is free.
TEST(BlockArena, ANameStillHeldByItsReceiverIsNotFreeForANewBlock) {
  BlockArena& arena = BlockArena::Instance();
  const ArenaControl control;
  ASSERT_NE(control.words, nullptr);
  const std::u16string name = UniqueName("held");
  const Mapping sent = MakeTravelling(name, 100);
  ASSERT_TRUE(BlockArena::IsArenaHandle(sent.handle));
  WireBlock block;
  ASSERT_TRUE(arena.HandOver(sent.handle, static_cast<ProcessId>(::getppid()), block));
  CloseMapping(sent.handle);

  const Mapping again = MakeTravelling(name, 100);
  EXPECT_EQ(again.handle, 0u);
  EXPECT_TRUE(again.existed);
  EXPECT_FALSE(FileIsNamed(name));

  control.Release(block);
  const Mapping free = MakeTravelling(name, 100);
  EXPECT_TRUE(BlockArena::IsArenaHandle(free.handle));
  EXPECT_FALSE(free.existed);
  CloseMapping(free.handle);
}

TEST(BlockArena, AMessageThatDidNotGoTakesItsBlockBack) {
  BlockArena& arena = BlockArena::Instance();
  ASSERT_GE(arena.OwnFd(), 0);
  const std::size_t before = arena.FreeUnits();
  const Mapping sent = MakeTravelling(UniqueName("undelivered"), 1500);
  WireBlock block;
  ASSERT_TRUE(arena.HandOver(sent.handle, static_cast<ProcessId>(::getppid()), block));
  // One receiver per block: it cannot be handed to a second.
  WireBlock again;
  EXPECT_FALSE(arena.HandOver(sent.handle, static_cast<ProcessId>(::getppid()), again));
  arena.TakeBack(block);
  CloseMapping(sent.handle);
  EXPECT_EQ(arena.FreeUnits(), before);
}

// --- The receiving side -------------------------------------------------

// An arena as a peer would hand it over: a memfd of the arena's size.
struct PeerArena {
  int fd = -1;
  std::byte* memory = nullptr;
  std::size_t length;
  explicit PeerArena(bool sealed, std::size_t size = BlockArena::kArenaBytes) : length(size) {
    fd = ::memfd_create("peer-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) return;
    if (sealed) ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped != MAP_FAILED) memory = static_cast<std::byte*>(mapped);
  }
  ~PeerArena() {
    if (memory != nullptr) ::munmap(memory, length);
    if (fd >= 0) ::close(fd);
  }
  PeerArena(const PeerArena&) = delete;
  PeerArena& operator=(const PeerArena&) = delete;
  UniqueFd Handed() const { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }
  std::uint32_t Control(std::uint32_t unit) const {
    return std::atomic_ref<std::uint32_t>(reinterpret_cast<std::uint32_t*>(memory)[unit]).load();
  }
  std::byte* Data(std::uint32_t unit) const {
    return memory + BlockArena::kControlBytes + std::size_t{unit} * BlockArena::kUnitSize;
  }
};

WireBlock BlockNamed(const std::string& name, std::uint32_t unit, std::uint32_t size,
                     std::uint32_t generation) {
  WireBlock block;
  block.unit = unit;
  block.size = size;
  block.generation = generation;
  block.nameLength = static_cast<std::uint32_t>(name.size());
  std::memcpy(block.name, name.data(), name.size());
  return block;
}

TEST(BlockArena, OnlyASealedArenaOfTheRightSizeIsTaken) {
  BlockArena& arena = BlockArena::Instance();
  const ProcessId peer = static_cast<ProcessId>(::getppid());
  const PeerArena unsealed(false);
  EXPECT_FALSE(arena.Adopt(peer, unsealed.Handed()));
  const PeerArena small(true, BlockArena::kArenaBytes / 2);
  EXPECT_FALSE(arena.Adopt(peer, small.Handed()));
  const PeerArena sealed(true);
  EXPECT_TRUE(arena.Adopt(peer, sealed.Handed()));
}

TEST(BlockArena, AReceivedBlockIsOpenedByNameAndReleasedWithItsLastHandle) {
  BlockArena& arena = BlockArena::Instance();
  const ProcessId peer = static_cast<ProcessId>(::getppid());
  const PeerArena sender(true);
  ASSERT_TRUE(arena.Adopt(peer, sender.Handed()));
  const std::u16string name = UniqueName("received");
  std::memcpy(sender.Data(7), "from the peer", 13);
  ASSERT_TRUE(arena.Enter(peer, BlockNamed(Narrow(name), 7, 2000, 41)));
  EXPECT_FALSE(FileIsNamed(name));

  const Mapping opened = CreateOrOpenMapping({name, 2000, true, kInvalidFileHandle, true});
  ASSERT_TRUE(BlockArena::IsArenaHandle(opened.handle));
  const MappedView view = MapWholeMapping(opened.handle, true);
  ASSERT_NE(view.memory, nullptr);
  EXPECT_EQ(view.size, 2000u);
  EXPECT_EQ(std::memcmp(view.memory, "from the peer", 13), 0);
  UnmapMapping(view);
  const MappingHandle clone = DuplicateMapping(opened.handle);
  CloseMapping(opened.handle);
  EXPECT_EQ(sender.Control(7), 0u);
  CloseMapping(clone);
  EXPECT_EQ(sender.Control(7), 41u);
  // Gone from the table with its last handle.
  EXPECT_EQ(CreateOrOpenMapping({name, 2000, true, kInvalidFileHandle, true}).handle, 0u);
}

// A peer may hand over another arena (a new process with the same id, or a
// hostile one) while a block of its first is mapped: the first stays mapped,
// whole, for as long as that block is held.
TEST(BlockArena, AReplacedArenaStaysMappedWhileItsBlocksAreHeld) {
  BlockArena& arena = BlockArena::Instance();
  const ProcessId peer = static_cast<ProcessId>(::getppid());
  auto first = std::make_unique<PeerArena>(true);
  ASSERT_TRUE(arena.Adopt(peer, first->Handed()));
  // Unit 4 starts a page: unmapping a view there would take the page away.
  std::memcpy(first->Data(4), "first arena", 11);
  const std::u16string name = UniqueName("replaced");
  ASSERT_TRUE(arena.Enter(peer, BlockNamed(Narrow(name), 4, 4000, 7)));
  const Mapping opened = CreateOrOpenMapping({name, 4000, true, kInvalidFileHandle, true});
  ASSERT_NE(opened.handle, 0u);
  const MappedView view = MapWholeMapping(opened.handle, true);
  first.reset();  // the peer's own mapping and descriptor are gone too

  const PeerArena second(true);
  ASSERT_TRUE(arena.Adopt(peer, second.Handed()));
  UnmapMapping(view);
  char bytes[11] = {};
  EXPECT_TRUE(ReadMappedSafely(view.memory, bytes, sizeof(bytes)));
  EXPECT_EQ(std::string(bytes, sizeof(bytes)), "first arena");
  const MappedView again = MapWholeMapping(opened.handle, true);
  EXPECT_TRUE(ReadMappedSafely(again.memory + 4000 - 1, bytes, 1));
  UnmapMapping(again);
  CloseMapping(opened.handle);
}

TEST(BlockArena, ARunOutOfTheArenaIsRefusedAndReleased) {
  BlockArena& arena = BlockArena::Instance();
  const ProcessId peer = static_cast<ProcessId>(::getppid());
  const PeerArena sender(true);
  ASSERT_TRUE(arena.Adopt(peer, sender.Handed()));
  const std::uint32_t last = BlockArena::kUnitCount - 1;
  struct Forged {
    const char* label;
    WireBlock block;
  };
  const std::string name = Narrow(UniqueName("forged"));
  const Forged cases[] = {
      {"past the last unit", BlockNamed(name, last, BlockArena::kUnitSize + 1, 5)},
      {"a unit beyond the arena", BlockNamed(name, BlockArena::kUnitCount, 16, 5)},
      {"larger than any run", BlockNamed(name, 0, BlockArena::kLargestBlock + 1, 5)},
      {"empty", BlockNamed(name, 3, 0, 5)},
      {"no name", BlockNamed("", 3, 16, 5)},
      {"a name longer than the field",
       [&] {
         WireBlock block = BlockNamed(name, 3, 16, 5);
         block.nameLength = sizeof(block.name) + 1;
         return block;
       }()},
  };
  const std::size_t held = arena.ReceivedCount();
  for (const Forged& item : cases) {
    SCOPED_TRACE(item.label);
    EXPECT_FALSE(arena.Enter(peer, item.block));
    EXPECT_EQ(arena.ReceivedCount(), held);
    // Let go of at once, when it names a unit of the arena at all.
    if (item.block.unit < BlockArena::kUnitCount) {
      EXPECT_EQ(sender.Control(item.block.unit), 5u);
    }
    std::atomic_ref<std::uint32_t>(
        reinterpret_cast<std::uint32_t*>(sender.memory)[item.block.unit % BlockArena::kUnitCount])
        .store(0);
  }
  // From a peer that handed over no arena, nothing is entered either.
  EXPECT_FALSE(arena.Enter(EndedProcess(), BlockNamed(name, 3, 16, 5)));
  EXPECT_EQ(arena.ReceivedCount(), held);
  // A name this process holds already is not taken over by a peer's block.
  const std::u16string own = UniqueName("own");
  const Mapping mine = MakeTravelling(own, 100);
  EXPECT_FALSE(arena.Enter(peer, BlockNamed(Narrow(own), 9, 16, 6)));
  EXPECT_EQ(sender.Control(9), 6u);  // let go of at once
  CloseMapping(mine.handle);
}

// --- Through a thread's socket ------------------------------------------

// Hands an arena over as the peer channel does, on a connection of the test's
// own.
bool HandOverArena(int socket, int arena) {
  return PeerConnection(::fcntl(socket, F_DUPFD_CLOEXEC, 0)).WriteArena(arena);
}

// What a window procedure found when it opened the block a message named.
enum Found : std::intptr_t { kNoBlock = 1, kItsBytes, kOtherBytes };

struct ThroughSocketCase {
  const char* label;
  bool arenaHandedOver;
  std::uint32_t unit;
  std::uint32_t kind;
  std::uint32_t answerKind;  // for a send; 0 for a post
  std::intptr_t found;       // what the procedure found; 0: it never ran
};

// The receiving thread enters a block that came with a message before it
// queues the message, so the procedure finds it by name. A block it cannot
// enter (no arena from that peer, a run out of bounds) fails the message:
// the procedure never runs, and a send is answered as not handled.
TEST(BlockArena, AMessageFindsTheBlockItCameWithOrIsRefused) {
  // The arenas are this process's: the one without comes first.
  const ThroughSocketCase cases[] = {
      {"send from a peer that handed over no arena", false, 5, kWireSend, kWireFailed, 0},
      {"post with a block", true, 5, kWirePost, 0, kItsBytes},
      {"send with a block", true, 5, kWireSend, kWireReply, kItsBytes},
      {"send with a run out of the arena", true, BlockArena::kUnitCount, kWireSend, kWireFailed, 0},
  };
  for (const ThroughSocketCase& item : cases) {
    SCOPED_TRACE(item.label);
    const std::u16string name = UniqueName("socket");
    std::atomic<std::intptr_t> found{0};
    const PumpingWindow receiver(
        [&](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
          if (message != kWmUser + 43) return 0;
          const Mapping opened = CreateOrOpenMapping({name, 600, true, kInvalidFileHandle, true});
          std::intptr_t what = kNoBlock;
          if (opened.handle != 0) {
            const MappedView view = MapWholeMapping(opened.handle, true);
            what = view.memory != nullptr && std::memcmp(view.memory, "travelled", 9) == 0
                       ? kItsBytes
                       : kOtherBytes;
            UnmapMapping(view);
            CloseMapping(opened.handle);
          }
          found = what;
          return what;
        });
    const WindowHandle window = receiver.Window();
    const ThreadId thread = receiver.Thread();

    const PeerArena sender(true);
    std::memcpy(sender.Data(5), "travelled", 9);
    const int fd = RawConnect(thread);
    ASSERT_GE(fd, 0);
    if (item.arenaHandedOver) {
      ASSERT_TRUE(HandOverArena(fd, sender.fd));
    }
    WirePacket packet;
    packet.message.kind = item.kind;
    packet.message.window = window;
    packet.message.message = kWmUser + 43;
    packet.message.id = 12;
    packet.block = BlockNamed(Narrow(name), item.unit, 600, 3);
    ASSERT_EQ(::send(fd, &packet, sizeof(packet), 0), static_cast<ssize_t>(sizeof(packet)));
    if (item.answerKind != 0) {
      WireMessage answer;
      bool answered = false;
      for (int i = 0; i < 500 && !answered; ++i) {
        answered = ::recv(fd, &answer, sizeof(answer), MSG_DONTWAIT) ==
                   static_cast<ssize_t>(sizeof(answer));
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(answered);
      EXPECT_EQ(answer.kind, item.answerKind);
      EXPECT_EQ(answer.id, 12u);
    } else {
      for (int i = 0; i < 500 && found == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(found, item.found);
    // Let go of once the procedure closed it, or at once when refused.
    if (item.unit < BlockArena::kUnitCount) {
      EXPECT_EQ(sender.Control(item.unit), item.arenaHandedOver ? 3u : 0u);
    }
    ::close(fd);
  }
}

// A send's result goes back with the reply only when it answers the very send
// being served: a result made for anything else (a block that did not come
// with this send, a post, a message served after the send) would reach the
// wrong process, or none, and its sender would find no result.
TEST(BlockArena, AReplyCarriesTheResultOfTheSendItAnswersOnly) {
  const std::u16string name = UniqueName("request");
  const std::u16string result = UniqueName("result");
  std::atomic<int> verdicts{0};
  const PumpingWindow receiver(
      [&](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (message != kWmUser + 44 && message != kWmUser + 45) return 0;
        const Mapping request = CreateOrOpenMapping({name, 600, true, kInvalidFileHandle, true});
        const Mapping local = MakeTravelling(UniqueName("local"), 100);
        int verdict = 0;
        if (message == kWmUser + 45) {
          // A post that came with the same block: nothing to reply to.
          verdict = ReplyCanCarryBlock(request.handle) ? 0 : 4;
        } else if (!ReplyCanCarryBlock(local.handle) && ReplyCanCarryBlock(request.handle)) {
          MappingRequest made{result, 300};
          made.travelsWithMessage = true;
          const Mapping answer = CreateOrOpenMapping(made);
          const MappedView view = MapWholeMapping(answer.handle, true);
          std::memcpy(view.memory, "the result", 10);
          UnmapMapping(view);
          verdict = CarryBlockWithReply(answer.handle) ? 1 : 0;
          // One block per reply.
          if (verdict == 1 && !ReplyCanCarryBlock(request.handle)) verdict = 2;
          CloseMapping(answer.handle);
        }
        CloseMapping(local.handle);
        CloseMapping(request.handle);
        verdicts += verdict;
        return verdict;
      });
  const WindowHandle window = receiver.Window();
  const ThreadId thread = receiver.Thread();

  const PeerArena sender(true);
  const int fd = RawConnect(thread);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(HandOverArena(fd, sender.fd));
  WirePacket packet;
  packet.message.kind = kWireSend;
  packet.message.window = window;
  packet.message.message = kWmUser + 44;
  packet.message.id = 21;
  packet.block = BlockNamed(Narrow(name), 5, 600, 8);
  ASSERT_EQ(::send(fd, &packet, sizeof(packet), 0), static_cast<ssize_t>(sizeof(packet)));

  // The receiver's arena comes first, then the reply with the result in it.
  PeerConnection connection(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  UniqueFd receiverArena;
  WirePacket reply;
  int read = 0;
  for (int i = 0; i < 500; ++i) {
    UniqueFd passed;
    read = connection.Read(reply, &passed);
    if (passed) receiverArena = std::move(passed);
    if (read > 0 && reply.message.kind != kWireArena) break;
    if (read < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(read, 1);
  EXPECT_EQ(reply.message.kind, static_cast<std::uint32_t>(kWireReply));
  EXPECT_EQ(reply.message.id, 21u);
  EXPECT_EQ(reply.message.result, 2);
  ASSERT_TRUE(receiverArena);
  ASSERT_NE(reply.block.generation, 0u);
  EXPECT_EQ(std::string(reply.block.name, reply.block.nameLength), Narrow(result));
  EXPECT_EQ(reply.block.size, 300u);
  void* mapped =
      ::mmap(nullptr, BlockArena::kArenaBytes, PROT_READ, MAP_SHARED, receiverArena.Get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* data = static_cast<const char*>(mapped) + BlockArena::kControlBytes +
                     std::size_t{reply.block.unit} * BlockArena::kUnitSize;
  EXPECT_EQ(std::string(data, 10), "the result");
  ::munmap(mapped, BlockArena::kArenaBytes);

  // A post with a block: the procedure may not give its reply a block.
  packet.message.kind = kWirePost;
  packet.message.message = kWmUser + 45;
  packet.block = BlockNamed(Narrow(name), 6, 600, 9);
  ASSERT_EQ(::send(fd, &packet, sizeof(packet), 0), static_cast<ssize_t>(sizeof(packet)));
  for (int i = 0; i < 500 && verdicts < 6; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(verdicts, 6);
  ::close(fd);
}

}  // namespace
}  // namespace nx::platform::posix

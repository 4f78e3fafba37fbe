// The link on window messages and named blocks, the password manager's wire:
// a message's bytes follow a 41-byte header in a named block
// ("TtsDispatcherMappedObject" + identifier); a registered window message
// carries the block's identifier and size to the listener's window; the
// answer goes into a result block that the header names, with a 10-byte
// header; a named event tells a sender that waits that it is there; the side
// that keeps a block for the other keeps a clone of its handle until the
// other asks it to close it (the destroy-clone message), or 30 s pass.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/SharedMemory.h"
#include "platform/win32/Integrity.h"
#include "platform/win32/MessageFilter.h"
#include "platform/win32/MessageWaits.h"
#include "platform/win32/NamedObjects.h"
#include "platform/win32/WindowWire.h"
#include "platform/win32/Windows.h"

namespace nx::platform {

namespace wire {

std::u16string BlockName(std::u16string_view blockClass, std::uint32_t id) {
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08X", id);
  std::u16string name(u"TtsMappedObject_");
  name.append(blockClass);
  name.push_back(u'_');
  name.append(hex, hex + 8);
  return name;
}

std::u16string ResultEventName(std::uint32_t dispatcherBlockId) {
  const std::string number = std::to_string(static_cast<std::int32_t>(dispatcherBlockId));
  std::u16string name(u"{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-");
  name.append(number.begin(), number.end());
  name.push_back(u'}');
  return name;
}

}  // namespace wire

namespace {

using wire::DispatcherHeader;
using wire::ResultHeader;

// Block identifiers: uniform in [19094, 4294967293], from a generator seeded
// once from the system's random source (two processes started in the same
// millisecond must not draw the same ones).
std::uint32_t NewBlockId() {
  static std::mutex lock;
  static std::mt19937_64 generator(SystemRandomSeed());
  static std::uniform_int_distribution<std::uint32_t> range(19094u, 4294967293u);
  std::lock_guard guard(lock);
  return range(generator);
}

ProcessId ProcessOfWindow(WindowHandle window) noexcept {
  ProcessId process = 0;
  if (window != 0) WindowThreadProcess(window, &process);
  return process;
}

// One named block, mapped whole while the object lives.
class Block {
 public:
  Block() = default;
  ~Block() { Release(); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  // `existingOnly`: another party's block; none is made when it is missing.
  void Open(std::u16string_view blockClass, std::uint32_t id, std::uint32_t size,
            bool existingOnly) {
    Release();
    FId = id;
    FSize = size;
    const std::u16string name = wire::BlockName(blockClass, id);
    MappingRequest request;
    request.name = name;
    request.size = size;
    request.existingOnly = existingOnly;
    const Mapping mapping = CreateOrOpenMapping(request);
    FHandle = mapping.handle;
    FExisted = mapping.existed;
    if (FHandle != 0 && HasIntegrityLevels()) SetLowIntegrityLabelOn(FHandle);
    FView = MapWholeMapping(FHandle, true);
  }

  // A new block: a fresh identifier whose block did not exist (one that
  // existed is someone else's, and another is drawn), zero-filled.
  void CreateNew(std::u16string_view blockClass, std::uint32_t size) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      Open(blockClass, NewBlockId(), size, false);
      if (!FExisted) break;
    }
    // A block the system has just made is zero already; one that existed
    // after every draw is someone's old block and is wiped.
    if (FExisted) Clear();
  }

  void Release() noexcept {
    UnmapMapping(FView);
    CloseMapping(FHandle);
    FView = {};
    FHandle = 0;
    FExisted = false;
  }

  // There, mapped, and as large as it was asked to be.
  bool IsUsable(std::uint32_t headerSize) const noexcept {
    return FView.memory != nullptr && FSize >= headerSize && FSize <= FView.size;
  }
  void Clear() noexcept {
    if (FView.memory != nullptr)
      std::memset(FView.memory, 0, std::min<std::size_t>(FSize, FView.size));
  }
  // A second handle to the block, owned by the caller; 0 on failure.
  MappingHandle Clone() const noexcept {
    if (FHandle == 0) return 0;
    const MappingHandle clone = DuplicateMapping(FHandle);
    if (clone != 0 && HasIntegrityLevels()) SetLowIntegrityLabelOn(clone);
    return clone;
  }

  std::byte* Memory() const noexcept { return FView.memory; }
  std::uint32_t Size() const noexcept { return FSize; }
  std::uint32_t Id() const noexcept { return FId; }
  MappingHandle Handle() const noexcept { return FHandle; }
  bool Existed() const noexcept { return FExisted; }

 private:
  std::uint32_t FId = 0;
  std::uint32_t FSize = 0;
  MappingHandle FHandle = 0;
  MappedView FView;
  bool FExisted = false;
};

// Closes the event handle however the send ends.
struct EventCloser {
  EventHandle event;
  ~EventCloser() { CloseEvent(event); }
};

EventHandle NewResultEvent(std::uint32_t blockId) {
  const EventHandle event = CreateOrOpenNamedEvent(wire::ResultEventName(blockId));
  // An existing event of that name is opened, not created: it starts unsignalled.
  if (event != 0) ResetEventSignal(event);
  return event;
}

void SignalResultEvent(std::uint32_t blockId) noexcept {
  // The name is built without allocating: this runs where nothing may raise.
  constexpr std::u16string_view kStem = u"{CEA68AE7-EF0E-4AD5-9BAF-38DB1A30EF56-";
  char number[16];
  const int length =
      std::snprintf(number, sizeof(number), "%d", static_cast<std::int32_t>(blockId));
  char16_t name[64];
  std::size_t at = 0;
  for (const char16_t c : kStem) name[at++] = c;
  for (int i = 0; i < length; ++i) name[at++] = static_cast<char16_t>(number[i]);
  name[at++] = u'}';
  const EventHandle event = CreateOrOpenNamedEvent(std::u16string_view(name, at));
  SetEventSignal(event);
  CloseEvent(event);
}

// The clones this process keeps for the readers of its blocks.
class CloneKeeper {
 public:
  ~CloneKeeper() {
    std::lock_guard guard(FLock);
    for (const Clone& clone : FClones) CloseMapping(clone.handle);
  }
  // Closes the clones whose life has ended, then keeps `handle` (0: none).
  void Add(MappingHandle handle) {
    std::lock_guard guard(FLock);
    const std::uint32_t now = TickCount();
    // Added in the order of their time and all living as long: the ended
    // ones lead the list.
    const auto living = std::find_if(FClones.begin(), FClones.end(), [now](const Clone& clone) {
      return static_cast<std::uint32_t>(now - clone.tick) <= wire::kCloneLifeMs;
    });
    for (auto it = FClones.begin(); it != living; ++it) CloseMapping(it->handle);
    FClones.erase(FClones.begin(), living);
    if (handle != 0 && std::none_of(FClones.begin(), FClones.end(),
                                    [handle](const Clone& c) { return c.handle == handle; })) {
      FClones.push_back({handle, now});
    }
  }
  // Only a clone of this list is closed, whatever value the request names.
  void Remove(MappingHandle handle) noexcept {
    if (handle == 0) return;
    std::lock_guard guard(FLock);
    const auto found = std::find_if(FClones.begin(), FClones.end(),
                                    [handle](const Clone& c) { return c.handle == handle; });
    if (found == FClones.end()) return;
    CloseMapping(found->handle);
    FClones.erase(found);
  }
  bool Contains(MappingHandle handle) {
    std::lock_guard guard(FLock);
    return std::any_of(FClones.begin(), FClones.end(),
                       [handle](const Clone& c) { return c.handle == handle; });
  }

 private:
  struct Clone {
    MappingHandle handle;
    std::uint32_t tick;
  };
  std::mutex FLock;
  std::vector<Clone> FClones;
};

// What the link's windows, bodies and messages share; they may outlive the
// link object itself (a message answered late from another thread).
struct LinkCore {
  std::uint32_t transportId = 0;
  std::uint32_t dispatchMessage = 0;
  std::uint32_t destroyCloneMessage = 0;
  std::uint32_t shutdownMessage = 0;
  std::uint32_t sendNonBlockingMessage = 0;
  // The window that closes this process's clones when asked.
  WindowHandle cloneWindow = 0;
  CloneKeeper clones;

  // The part of a window procedure that every window of the link shares;
  // true when the message was the link's.
  bool HandleCommon(WindowHandle window, std::uint32_t message, std::uintptr_t wParam) {
    if (message == destroyCloneMessage) {
      clones.Remove(static_cast<MappingHandle>(wParam));
      return true;
    }
    if (message == shutdownMessage) {
      DestroyOwnWindow(window);
      return true;
    }
    return false;
  }
};

class WindowOutgoingBody final : public OutgoingBody {
 public:
  explicit WindowOutgoingBody(std::uint32_t size) : FBodySize(size) {}
  ~WindowOutgoingBody() override {
    // A body that went out is the receiver's to wipe (a post's block lives on
    // in its clone until the receiver has read it).
    if (!FHandedOver && FBlock.Memory() != nullptr) FBlock.Clear();
  }
  std::span<std::byte> Bytes() noexcept override {
    if (FBlock.Memory() == nullptr) return {};
    return {FBlock.Memory() + wire::kDispatcherHeaderSize, FBodySize};
  }
  ErrorOr<void> WriteAt(std::size_t offset, std::span<const std::byte> bytes) override {
    const std::span<std::byte> body = Bytes();
    if (offset > body.size() || bytes.size() > body.size() - offset)
      return SystemError{0, u"writing into a message body", u"a piece beyond its end"};
    if (!bytes.empty()) std::memcpy(body.data() + offset, bytes.data(), bytes.size());
    return {};
  }
  Block& TheBlock() noexcept { return FBlock; }
  DispatcherHeader& Header() noexcept {
    return *reinterpret_cast<DispatcherHeader*>(FBlock.Memory());
  }
  void HandOver() noexcept { FHandedOver = true; }

 private:
  std::uint32_t FBodySize;
  Block FBlock;
  bool FHandedOver = false;
};

// A result block the sender reads; wiped when it goes.
class WindowReceivedBody final : public ReceivedBody {
 public:
  explicit WindowReceivedBody(std::unique_ptr<Block> block) : FBlock(std::move(block)) {}
  ~WindowReceivedBody() override {
    // A block made by this very open is zero already: a lying size must not
    // make the sender write gigabytes of zeros.
    if (FBlock->Existed()) FBlock->Clear();
  }
  std::span<const std::byte> Bytes() const noexcept override {
    return {FBlock->Memory() + wire::kResultHeaderSize, FBlock->Size() - wire::kResultHeaderSize};
  }

 private:
  std::unique_ptr<Block> FBlock;
};

// A received message: its block stays mapped while the message lives, so
// that its answer can be written into the header whenever it comes.
struct ReceivedCall {
  std::shared_ptr<LinkCore> core;
  Block block;
  std::mutex lock;
  bool answered = false;

  DispatcherHeader& Header() noexcept {
    return *reinterpret_cast<DispatcherHeader*>(block.Memory());
  }
  std::span<std::byte> Stream() noexcept {
    return {block.Memory() + wire::kDispatcherHeaderSize,
            block.Size() - wire::kDispatcherHeaderSize};
  }

  // Runs under `lock`.
  ErrorOr<void> WriteAnswer(std::span<const std::byte> bytes) {
    DispatcherHeader& header = Header();
    struct Signaller {
      std::uint32_t id;
      ~Signaller() { SignalResultEvent(id); }
    } signaller{block.Id()};
    answered = true;
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF - 64) return {};
    const auto size = static_cast<std::uint32_t>(bytes.size()) + wire::kResultHeaderSize;
    Block result;
    result.Open(wire::kResultBlockClass, header.ResultMappingNameID, size, false);
    if (!result.IsUsable(wire::kResultHeaderSize)) {
      return SystemError{LastSystemError(), u"making the result block",
                         wire::BlockName(wire::kResultBlockClass, header.ResultMappingNameID)};
    }
    result.Clear();
    auto& resultHeader = *reinterpret_cast<ResultHeader*>(result.Memory());
    resultHeader.Signature = wire::kResultSignature;
    resultHeader.Version = 1;
    std::memcpy(result.Memory() + wire::kResultHeaderSize, bytes.data(), bytes.size());
    header.ResultMappingSize = size;
    const MappingHandle clone = result.Clone();
    header.ResultMappingHandle = clone;
    if (!header.IsSameProcessDispatch) {
      core->clones.Add(clone);
      header.ResultMappingDestroyWnd = core->cloneWindow;
    }
    return {};
  }

  // A message that goes without an answer: a sender that waits for the
  // result event hears that there is none.
  void Drop() noexcept {
    std::lock_guard guard(lock);
    if (answered) return;
    answered = true;
    if (Header().WaitForResultPreparedEvent) SignalResultEvent(block.Id());
  }
};

class WindowIncomingMessage final : public IncomingMessage {
 public:
  explicit WindowIncomingMessage(std::shared_ptr<ReceivedCall> call) : FCall(std::move(call)) {}
  ~WindowIncomingMessage() override { FCall->Drop(); }
  std::span<const std::byte> Body() const noexcept override { return FCall->Stream(); }
  // A posted message cannot be told from a sent one on this wire: every
  // message may be answered, and the transport answers those it knows to be
  // calls.
  bool IsCall() const noexcept override { return true; }
  ErrorOr<void> Answer(std::span<const std::byte> bytes) override {
    std::lock_guard guard(FCall->lock);
    if (FCall->answered) return SystemError{0, u"answering a message", u"answered already"};
    return FCall->WriteAnswer(bytes);
  }

 private:
  std::shared_ptr<ReceivedCall> FCall;
};

// A listener: a hidden window of the loop's thread.
class WindowListener final : public Listener {
 public:
  struct State {
    std::shared_ptr<LinkCore> core;
    // Held while the handler runs: a listener closed from another thread
    // waits for the message in progress, and no handler runs after it.
    std::recursive_mutex lock;
    bool closed = false;
    PeerLink::Handler handler;
  };

  WindowListener(EventLoop& loop, std::shared_ptr<State> state, WindowHandle window)
      : FLoop(loop), FState(std::move(state)), FWindow(window) {}
  ~WindowListener() override {
    {
      std::lock_guard guard(FState->lock);
      FState->closed = true;
    }
    if (FLoop.IsLoopThread()) {
      DestroyOwnWindowIfThere(FWindow);
      return;
    }
    const WindowHandle window = FWindow;
    try {
      // The window's procedure holds the state; the window goes on its own thread.
      if (FLoop.Post([window] { DestroyOwnWindowIfThere(window); }).IsError())
        RecordError(u"closing a listener", u"its loop takes no more work");
    } catch (...) {
      RecordCurrentError(u"closing a listener");
    }
  }
  PeerAddress Address() const noexcept override { return FWindow; }

  static std::intptr_t Procedure(State& state, WindowHandle window, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam) noexcept {
    try {
      if (message == state.core->dispatchMessage) {
        Receive(state, static_cast<std::uint32_t>(wParam), static_cast<std::uint32_t>(lParam));
        return 0;
      }
      if (state.core->HandleCommon(window, message, wParam)) return 0;
      return DefaultWindowProcedure(window, message, wParam, lParam);
    } catch (...) {
      // Nothing escapes a window procedure.
      RecordCurrentError(u"a listener's window procedure");
      return 0;
    }
  }

 private:
  // The "a message is waiting" notice: opens the sender's block, checks it,
  // hands it to the handler, wipes its bytes after it, and tells a waiting
  // sender whether to wait for the result event.
  static void Receive(State& state, std::uint32_t id, std::uint32_t size) {
    if (size < wire::kDispatcherHeaderSize) return;
    auto call = std::make_shared<ReceivedCall>();
    call->core = state.core;
    call->block.Open(wire::kDispatcherBlockClass, id, size, true);
    // A block that is missing, or smaller than the size claimed, is rejected:
    // nothing is read beyond the real block.
    if (!call->block.IsUsable(wire::kDispatcherHeaderSize)) return;
    DispatcherHeader& header = call->Header();
    if (header.Signature != wire::kDispatcherSignature || header.Version != 1 ||
        header.TransportSystemID != state.core->transportId) {
      return;
    }
    header.SendMessageDispatched = 1;
    if (header.PostMappingHandle != 0 && IsWindowHandle(header.PostMappingDestroyWnd)) {
      PostWindowMessage(header.PostMappingDestroyWnd, state.core->destroyCloneMessage,
                        header.PostMappingHandle, 0);
    }
    // The message's bytes do not stay in shared memory, whatever happens.
    struct AfterHandler {
      ReceivedCall& call;
      ~AfterHandler() {
        std::span<std::byte> stream = call.Stream();
        std::memset(stream.data(), 0, stream.size());
        std::lock_guard guard(call.lock);
        // Kept unanswered (queued): the sender waits for the result event.
        if (!call.answered) call.Header().WaitForResultPreparedEvent = 1;
      }
    } afterHandler{*call};
    std::lock_guard guard(state.lock);
    if (!state.closed && state.handler)
      state.handler(std::make_unique<WindowIncomingMessage>(call));
  }

  EventLoop& FLoop;
  std::shared_ptr<State> FState;
  WindowHandle FWindow;
};

SystemError NotTaken(WindowHandle to) {
  std::string window = std::to_string(to);
  return SystemError{LastSystemError(), u"sending a message to the listener window",
                     std::u16string(window.begin(), window.end())};
}

class WindowPeerLink final : public PeerLink {
 public:
  WindowPeerLink(EventLoop& loop, std::shared_ptr<LinkCore> core)
      : FLoop(loop), FCore(std::move(core)) {}
  ~WindowPeerLink() override {
    if (FSweepTimer != 0) FLoop.StopTimer(FSweepTimer);
    DestroyOwnWindowIfThere(FCore->cloneWindow);
    FCore->cloneWindow = 0;
  }

  ErrorOr<void> Start() {
    LinkCore& core = *FCore;
    core.dispatchMessage = RegisterMessageName(wire::kDispatchMessageName);
    core.destroyCloneMessage = RegisterMessageName(wire::kDestroyMappingCloneMessageName);
    core.shutdownMessage = RegisterMessageName(wire::kShutdownMessageName);
    core.sendNonBlockingMessage = RegisterMessageName(wire::kSendNonBlockingMessageName);
    for (const std::uint32_t message : {core.dispatchMessage, core.destroyCloneMessage,
                                        core.shutdownMessage, core.sendNonBlockingMessage}) {
      if (message == 0)
        return SystemError{LastSystemError(), u"RegisterWindowMessageW",
                           wire::kDispatchMessageName};
      AllowMessageFromLowerIntegrity(message);
    }
    std::weak_ptr<LinkCore> weak = FCore;
    core.cloneWindow = TRY(
        TryCreateWindowFor({},
                           [weak](WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) -> std::intptr_t {
                             try {
                               if (const auto linkCore = weak.lock()) {
                                 if (linkCore->HandleCommon(window, message, wParam)) return 0;
                               }
                               return DefaultWindowProcedure(window, message, wParam, lParam);
                             } catch (...) {
                               RecordCurrentError(u"the link's window procedure");
                               return 0;
                             }
                           }));
    // Results whose senders gave up are never asked to be closed: their
    // clones go at the end of their life.
    FSweepTimer = TRY(FLoop.StartTimer(1000, [weak] {
      if (const auto linkCore = weak.lock()) linkCore->clones.Add(0);
    }));
    return {};
  }

  ErrorOr<std::unique_ptr<OutgoingBody>> NewBody(std::size_t size) override {
    if (size > 0x7FFFFFFF - 64 - wire::kDispatcherHeaderSize)
      return SystemError{0, u"making a message block", u"a body beyond 2 GiB"};
    auto body = std::make_unique<WindowOutgoingBody>(static_cast<std::uint32_t>(size));
    body->TheBlock().CreateNew(wire::kDispatcherBlockClass,
                               static_cast<std::uint32_t>(size) + wire::kDispatcherHeaderSize);
    if (!body->TheBlock().IsUsable(wire::kDispatcherHeaderSize)) {
      return SystemError{LastSystemError(), u"making a message block",
                         wire::BlockName(wire::kDispatcherBlockClass, body->TheBlock().Id())};
    }
    return std::unique_ptr<OutgoingBody>(std::move(body));
  }

  ErrorOr<std::unique_ptr<ReceivedBody>> Call(PeerAddress to, std::unique_ptr<OutgoingBody> body,
                                              const CallOptions& options) override {
    auto* outgoing = dynamic_cast<WindowOutgoingBody*>(body.get());
    if (outgoing == nullptr) return SystemError{0, u"sending a message", u"a body of another link"};
    if (!IsWindowHandle(to)) return NotTaken(to);
    Block& block = outgoing->TheBlock();
    DispatcherHeader& header = outgoing->Header();
    WriteHeader(header, to, options.nonBlocking);
    const std::uint32_t identifier = block.Id();
    const std::uint32_t size = block.Size();
    bool sent = false;
    if (header.IsSameProcessDispatch) {
      SendWindowMessage(to, FCore->dispatchMessage, identifier, size);
      sent = header.SendMessageDispatched != 0;
    } else {
      const EventCloser event{NewResultEvent(identifier)};
      if (options.nonBlocking) {
        sent = SendNotifyWindowMessage(to, FCore->dispatchMessage, identifier, size);
      } else {
        // Bounded: a receiver that stops taking messages fails the send
        // instead of holding the sender for ever.
        std::intptr_t ignored = 0;
        SendWindowMessageTimeout(to, FCore->dispatchMessage, identifier, size, kSendAbortIfHung,
                                 options.timeoutMs, &ignored);
        sent = header.SendMessageDispatched != 0;
      }
      if (sent && header.WaitForResultPreparedEvent && event.event != 0) {
        sent = WaitForEventDispatching(event.event, options.timeoutMs, options.nonBlocking, to);
      }
    }
    if (header.SendMessageDispatched != 0) outgoing->HandOver();
    if (!sent) return NotTaken(to);
    return ReadResult(header);
  }

  ErrorOr<void> Post(PeerAddress to, std::unique_ptr<OutgoingBody> body) override {
    auto* outgoing = dynamic_cast<WindowOutgoingBody*>(body.get());
    if (outgoing == nullptr) return SystemError{0, u"posting a message", u"a body of another link"};
    Block& block = outgoing->TheBlock();
    DispatcherHeader& header = outgoing->Header();
    WriteHeader(header, to, false);
    const MappingHandle clone = block.Clone();
    bool posted = false;
    try {
      FCore->clones.Add(clone);
      header.PostMappingHandle = clone;
      header.PostMappingDestroyWnd = FCore->cloneWindow;
      posted = PostWindowMessage(to, FCore->dispatchMessage, block.Id(),
                                 static_cast<std::intptr_t>(block.Size()));
    } catch (...) {
      RecordCurrentError(u"posting a message block");
      posted = false;
    }
    if (!posted) {
      const SystemError error = NotTaken(to);
      if (FCore->clones.Contains(clone)) {
        FCore->clones.Remove(clone);
      } else {
        CloseMapping(clone);
      }
      return error;
    }
    outgoing->HandOver();
    return {};
  }

  ErrorOr<std::unique_ptr<Listener>> Listen(Handler handler) override {
    if (!FLoop.IsLoopThread())
      return SystemError{0, u"listening", u"from another thread than the loop's"};
    auto state = std::make_shared<WindowListener::State>();
    state->core = FCore;
    state->handler = std::move(handler);
    const WindowHandle listenerWindow =
        TRY(TryCreateWindowFor({}, [state](WindowHandle window, std::uint32_t message,
                                           std::uintptr_t wParam, std::intptr_t lParam) {
          return WindowListener::Procedure(*state, window, message, wParam, lParam);
        }));
    return std::unique_ptr<Listener>(
        std::make_unique<WindowListener>(FLoop, state, listenerWindow));
  }

  EventLoop& Loop() const noexcept override { return FLoop; }

  ProcessId ListenerProcess(PeerAddress address) noexcept override {
    if (address == 0 || !IsWindowHandle(address)) return 0;
    return ProcessOfWindow(address);
  }

 private:
  void WriteHeader(DispatcherHeader& header, WindowHandle to, bool nonBlocking) {
    header.Signature = wire::kDispatcherSignature;
    header.Version = 1;
    header.TransportSystemID = FCore->transportId;
    header.IsSameProcessDispatch = ProcessOfWindow(to) == CurrentProcessId();
    header.SendMessageDispatched = 0;
    header.PostMappingHandle = 0;
    header.PostMappingDestroyWnd = 0;
    header.WaitForResultPreparedEvent = nonBlocking;
    header.ResultMappingNameID = NewBlockId();
    header.ResultMappingSize = 0;
    header.ResultMappingHandle = 0;
    header.ResultMappingDestroyWnd = 0;
  }

  // The result the receiver wrote, when it wrote one; its clone is given
  // back to its keeper.
  std::unique_ptr<ReceivedBody> ReadResult(DispatcherHeader& header) {
    std::unique_ptr<ReceivedBody> answer;
    const std::uint32_t resultSize = header.ResultMappingSize;
    if (resultSize >= wire::kResultHeaderSize) {
      auto result = std::make_unique<Block>();
      result->Open(wire::kResultBlockClass, header.ResultMappingNameID, resultSize, true);
      if (result->IsUsable(wire::kResultHeaderSize)) {
        const auto& resultHeader = *reinterpret_cast<const ResultHeader*>(result->Memory());
        if (resultHeader.Signature == wire::kResultSignature && resultHeader.Version == 1) {
          answer = std::make_unique<WindowReceivedBody>(std::move(result));
        } else if (result->Existed()) {
          result->Clear();
        }
      }
    }
    const std::uint32_t resultHandle = header.ResultMappingHandle;
    if (resultHandle != 0) {
      if (header.IsSameProcessDispatch) {
        CloseMapping(resultHandle);
      } else if (IsWindowHandle(header.ResultMappingDestroyWnd)) {
        // The answer stays readable through this process's own handle.
        std::intptr_t ignored = 0;
        SendWindowMessageTimeout(header.ResultMappingDestroyWnd, FCore->destroyCloneMessage,
                                 resultHandle, 0, kSendAbortIfHung, wire::kDestroyCloneTimeoutMs,
                                 &ignored);
      }
      header.ResultMappingHandle = 0;
    }
    return answer;
  }

  SharedObjects& Objects() noexcept override { return *FObjects; }

  EventLoop& FLoop;
  std::shared_ptr<LinkCore> FCore;
  EventLoop::TimerId FSweepTimer = 0;
  // Shared with the owners of its handles, which may outlive the link.
  std::shared_ptr<SharedObjects> FObjects = MakeSessionObjects();
};

}  // namespace

ErrorOr<bool> PeerLink::IsListening(PeerAddress address) { return IsLiveWindowReadOnly(address); }

ErrorOr<std::unique_ptr<PeerLink>> PeerLink::Open(EventLoop& loop, std::uint32_t transportId) {
  auto core = std::make_shared<LinkCore>();
  core->transportId = transportId;
  auto link = std::make_unique<WindowPeerLink>(loop, std::move(core));
  TRY(link->Start());
  return std::unique_ptr<PeerLink>(std::move(link));
}

}  // namespace nx::platform

#pragma once
// The window transport: a message travels as a named block (a fixed header,
// then the serialised message) whose identifier and size a registered window
// message carries to the receiver's hidden listener window; a send's result
// comes back in a second block, and a named event tells a waiting sender that
// it is there. Everything that goes between processes here (message names,
// block names and sizes, header layouts, the event name, the transport
// identifier) is fixed: the password manager relies on it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/MethodEvent.h"
#include "base/WideString.h"
#include "platform/SharedMemory.h"
#include "platform/Windows.h"
#include "support/hClasses.h"
#include "transport/hCustomTransportSystem.h"
#include "transport/hMappedObject.h"

namespace nx {

// --- Registered window messages --------------------------------------------

inline constexpr char16_t kDispatchMessageName[] =
    u"hWinTransportSystem_DispatchMessage_366777907C9C";
inline constexpr char16_t kDestroyMappingCloneMessageName[] =
    u"hWinTransportSystem_DestroyMappingClone_D56B9F3B4478";
inline constexpr char16_t kShutdownMessageName[] =
    u"hWinTransportSystem_ShutdownMessage_664127F2F5AA";
inline constexpr char16_t kSendNonBlockingMessageName[] =
    u"hWinTransportSystem_SendNonBlockingMessage_1C9B4CD76C2D";

// Registered (and allowed from lower integrity) on first use of any of them.
std::uint32_t DispatchMessageID();
std::uint32_t DestroyMappingCloneMessageID();
std::uint32_t ShutdownMessageID();
std::uint32_t SendNonBlockingMessageID();
void RegisterTransportWindowMessages();
void AllowWindowMessage(std::uint32_t message) noexcept;

// --- The transport identifier ------------------------------------------------

inline constexpr std::uint32_t kHostTransportSystemID = 2280326657u;  // 0x87EB0601
void SetTransportSystemID(std::uint32_t value) noexcept;
std::uint32_t TransportSystemID() noexcept;

// --- Headers ---------------------------------------------------------------

inline constexpr std::int64_t kDispatcherSignature = 0x0000B72CDA640EA1;
inline constexpr std::int64_t kResultSignature = 0x0000406F533549C4;

#pragma pack(push, 1)
struct TtsWinDispatcherMessageHeader {
  std::int64_t Signature;
  std::uint16_t Version;
  std::uint32_t TransportSystemID;
  std::uint8_t IsSameProcessDispatch;
  std::uint8_t SendMessageDispatched;
  std::uint32_t PostMappingHandle;
  std::uint32_t PostMappingDestroyWnd;
  std::uint8_t WaitForResultPreparedEvent;
  std::uint32_t ResultMappingNameID;
  std::uint32_t ResultMappingSize;
  std::uint32_t ResultMappingHandle;
  std::uint32_t ResultMappingDestroyWnd;
};

struct TtsWinResultMessageHeader {
  std::int64_t Signature;
  std::uint16_t Version;
};

struct TtsGlobalProcessWindowInfo {
  std::uint32_t ListenerWnd;
};
#pragma pack(pop)

static_assert(sizeof(TtsWinDispatcherMessageHeader) == 41);
static_assert(offsetof(TtsWinDispatcherMessageHeader, Signature) == 0);
static_assert(offsetof(TtsWinDispatcherMessageHeader, Version) == 8);
static_assert(offsetof(TtsWinDispatcherMessageHeader, TransportSystemID) == 10);
static_assert(offsetof(TtsWinDispatcherMessageHeader, IsSameProcessDispatch) == 14);
static_assert(offsetof(TtsWinDispatcherMessageHeader, SendMessageDispatched) == 15);
static_assert(offsetof(TtsWinDispatcherMessageHeader, PostMappingHandle) == 16);
static_assert(offsetof(TtsWinDispatcherMessageHeader, PostMappingDestroyWnd) == 20);
static_assert(offsetof(TtsWinDispatcherMessageHeader, WaitForResultPreparedEvent) == 24);
static_assert(offsetof(TtsWinDispatcherMessageHeader, ResultMappingNameID) == 25);
static_assert(offsetof(TtsWinDispatcherMessageHeader, ResultMappingSize) == 29);
static_assert(offsetof(TtsWinDispatcherMessageHeader, ResultMappingHandle) == 33);
static_assert(offsetof(TtsWinDispatcherMessageHeader, ResultMappingDestroyWnd) == 37);
static_assert(sizeof(TtsWinResultMessageHeader) == 10);
static_assert(offsetof(TtsWinResultMessageHeader, Version) == 8);
static_assert(sizeof(TtsGlobalProcessWindowInfo) == 4);

// --- The hidden window --------------------------------------------------------

struct TMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};

// A method of an object taking (Message, Handled).
using TtsWinWindowMessageEvent = TMethodEvent<TMessage&, bool&>;

class TtsWinWindowMessageEventList {
 public:
  void Add(TtsWinWindowMessageEvent event);
  void Remove(TtsWinWindowMessageEvent event);
  // Calls every event, the one added last first, each with Handled preset to
  // false; true when any of them handled the message.
  bool Notify(TMessage& message);
  int Count() const noexcept { return static_cast<int>(FEvents.size()); }

 private:
  std::vector<TtsWinWindowMessageEvent> FEvents;
};

class TtsWinWindow : public TInvisibleLockableObject {
 public:
  TtsWinWindow() = default;
  ~TtsWinWindow() override;

  // Made on first use, on the calling thread.
  platform::WindowHandle Window();
  void SubscribeToOnMessageEvent(TtsWinWindowMessageEvent event);
  void UnsubscribeFromOnMessageEvent(TtsWinWindowMessageEvent event);

 private:
  std::intptr_t WindowProc(platform::WindowHandle window, std::uint32_t message,
                           std::uintptr_t wParam, std::intptr_t lParam) noexcept;
  void ReleaseWindow() noexcept;

  std::atomic<platform::WindowHandle> FWindow{0};
  TtsWinWindowMessageEventList FEventList;
};

// --- Blocks -------------------------------------------------------------------

class TtsMappedObject : public ThMappedObject {
 public:
  std::uint32_t MappingNameID() const noexcept { return FMappingNameID; }

 protected:
  // Made by the subclass's constructor, once the subclass can name the block.
  TtsMappedObject(std::uint32_t mappingSize, std::uint32_t mappingNameID) noexcept
      : FMappingNameID(mappingNameID), FMappingSize(mappingSize) {}
  // A new block: a fresh identifier, zero-filled. An identifier whose block
  // exists already is someone else's: another one is drawn.
  // `travelsWithMessage`: the block goes to its receiver with one window
  // message that passes its handle along (a dispatched message's block).
  void CreateNew(bool travelsWithMessage = false);
  // An existing block by identifier, untouched (made when there is none:
  // the process's own window block).
  // `travelsWithMessage`: see CreateNew (a send's result that goes back
  // with the send's reply).
  void OpenExisting(bool travelsWithMessage = false) {
    FTravelsWithMessage = travelsWithMessage;
    Create(false);
  }
  // Another party's block by identifier; when there is none, no block.
  void OpenExistingOnly() { Create(false, true); }

  void GetMappingInfo(ThMappedObjectInfo& info) override;
  virtual const char16_t* RunTimeClassName() const noexcept = 0;
  virtual WideString NameSuffix() const { return {}; }

 private:
  std::uint32_t FMappingNameID;
  std::uint32_t FMappingSize;
  bool FTravelsWithMessage = false;
};

class TtsWinMappedObject : public TtsMappedObject {
 public:
  std::byte* MemoryStreamPtr() const noexcept;
  // The message-stream area, never beyond the block's real size.
  std::uint32_t MemoryStreamSize() const noexcept;
  // The block is there, mapped, and as large as it was asked to be.
  bool IsUsable() const noexcept;

 protected:
  using TtsMappedObject::TtsMappedObject;
  virtual std::uint32_t GetHeaderSize() const noexcept = 0;
};

class TtsDispatcherMappedObject : public TtsWinMappedObject {
 public:
  static constexpr std::uint32_t kHeaderSize = 41;
  // A new block for a message stream of that length.
  explicit TtsDispatcherMappedObject(std::uint32_t memoryStreamSize);
  // The block of that identifier with its full size.
  TtsDispatcherMappedObject(std::uint32_t mappingSize, std::uint32_t mappingNameID);
  ~TtsDispatcherMappedObject() override = default;

  TtsWinDispatcherMessageHeader* MessageHeaderPtr() const noexcept {
    return reinterpret_cast<TtsWinDispatcherMessageHeader*>(Memory());
  }

 protected:
  std::uint32_t GetHeaderSize() const noexcept override { return kHeaderSize; }
  const char16_t* RunTimeClassName() const noexcept override {
    return u"TtsDispatcherMappedObject";
  }
};

class TtsResultMappedObject : public TtsWinMappedObject {
 public:
  static constexpr std::uint32_t kHeaderSize = 10;
  explicit TtsResultMappedObject(std::uint32_t memoryStreamSize);
  // `existingOnly`: the sender reading the result the receiver made; when the
  // receiver made none, no block (and none of the size it claims is made).
  // `travelsWithReply`: the receiver's result, made to go back with the
  // reply to the send it answers (platform::ReplyCanCarryBlock).
  TtsResultMappedObject(std::uint32_t mappingSize, std::uint32_t mappingNameID,
                        bool existingOnly = false, bool travelsWithReply = false);
  ~TtsResultMappedObject() override = default;

  TtsWinResultMessageHeader* MessageHeaderPtr() const noexcept {
    return reinterpret_cast<TtsWinResultMessageHeader*>(Memory());
  }

 protected:
  std::uint32_t GetHeaderSize() const noexcept override { return kHeaderSize; }
  const char16_t* RunTimeClassName() const noexcept override { return u"TtsResultMappedObject"; }
};

class TtsGlobalProcessWindowMappedObject : public TtsMappedObject {
 public:
  // The own process's block, cleared.
  TtsGlobalProcessWindowMappedObject();
  // Another process's block, as it is.
  explicit TtsGlobalProcessWindowMappedObject(platform::ProcessId pid);
  ~TtsGlobalProcessWindowMappedObject() override = default;

  TtsGlobalProcessWindowInfo* Info() const noexcept {
    return Memory() != nullptr && ViewSize() >= sizeof(TtsGlobalProcessWindowInfo)
               ? reinterpret_cast<TtsGlobalProcessWindowInfo*>(Memory())
               : nullptr;
  }

 protected:
  const char16_t* RunTimeClassName() const noexcept override {
    return u"TtsGlobalProcessWindowMappedObject";
  }
  WideString NameSuffix() const override;
};

// The name a block of that class and identifier has.
WideString TransportMappingName(std::u16string_view className, std::uint32_t id);

// --- Mapping clones -------------------------------------------------------------

class TtsMappingClone {
 public:
  static constexpr std::uint32_t kLifeTimeout = 30000;
  TtsMappingClone(platform::MappingHandle handle, std::uint32_t tickCount) noexcept
      : FHandle(handle), FTickCount(tickCount) {}
  ~TtsMappingClone() { platform::CloseMapping(FHandle); }
  TtsMappingClone(const TtsMappingClone&) = delete;
  TtsMappingClone& operator=(const TtsMappingClone&) = delete;

  platform::MappingHandle Handle() const noexcept { return FHandle; }
  bool IsLifeEnded(std::uint32_t tickCount) const noexcept {
    return static_cast<std::uint32_t>(tickCount - FTickCount) > kLifeTimeout;
  }

 private:
  platform::MappingHandle FHandle;
  std::uint32_t FTickCount;
};

class TtsMappingCloneManager : public TInvisibleLockableObject {
 public:
  using TTickCountSource = std::function<std::uint32_t()>;
  explicit TtsMappingCloneManager(TtsWinWindow* window = nullptr);
  ~TtsMappingCloneManager() override;

  // Closes the clones whose life has ended, then keeps `handle` (0: none).
  void Add(platform::MappingHandle handle);
  // Closes the clones whose life has ended: the receiver of a result that
  // nobody read (its sender gave up) never asks for the close.
  void RemoveEnded() { Add(0); }
  void Remove(platform::MappingHandle handle);
  bool Contains(platform::MappingHandle handle);
  int Count();
  platform::WindowHandle DestroyWnd();
  void WindowMessageEvent(TMessage& message, bool& handled);

  void SetTickCountSource(TTickCountSource source) { FTickCountSource = std::move(source); }

 private:
  int IndexOfHandle(platform::MappingHandle handle) const noexcept;
  TtsWinWindow* FWindow;
  TTickCountSource FTickCountSource;
  std::vector<std::unique_ptr<TtsMappingClone>> FList;
};

// --- Support routines -------------------------------------------------------------

// `travelsWithMessage`: see platform::CreateOrOpenNamedEvent.
platform::EventHandle CreateNamedEvent(std::u16string_view name,
                                       bool travelsWithMessage = false) noexcept;
void SignalNamedEvent(std::u16string_view name) noexcept;
// True only when the event itself was signalled within the time. With
// `dispatchMessages` the thread's window messages are dispatched meanwhile.
// With a `signaller` window, its end (its process killed, say) ends the wait
// at once: nobody is left to signal.
bool WaitForEvent(platform::EventHandle event, std::uint32_t timeoutMs, bool dispatchMessages,
                  platform::WindowHandle signaller = 0);
WideString ResultEventName(std::uint32_t dispatcherMappingID);
// `travelsWithSend`: the event goes to the receiver with the send it belongs
// to (passed as the send's carried event).
platform::EventHandle CreateResultEvent(std::uint32_t dispatcherMappingID,
                                        bool travelsWithSend = false) noexcept;
void SignalResultEvent(std::uint32_t dispatcherMappingID) noexcept;
platform::ProcessId GetWindowProcessID(platform::WindowHandle window) noexcept;

// --- Process-wide objects -------------------------------------------------------------

// Created at start-up in this order and freed at shutdown in reverse.
void CreateTransportWindowObjects();
void FreeTransportWindowObjects() noexcept;
TtsWinWindow& GlobalWinWindow();
TtsMappingCloneManager& MappingCloneManager();

// --- Dispatcher ---------------------------------------------------------------

class TtsWinDispatchMessageContext : public TtsCustomDispatchMessageContext {
 public:
  TtsDispatcherMappedObject* DispatcherMapping() const noexcept { return FDispatcherMapping.get(); }
  void SetDispatcherMapping(std::unique_ptr<TtsDispatcherMappedObject> mapping) noexcept {
    FDispatcherMapping = std::move(mapping);
  }

 private:
  std::unique_ptr<TtsDispatcherMappedObject> FDispatcherMapping;
};

class TtsWinDispatcher : public TtsCustomDispatcher {
 public:
  // The wait for the DestroyMappingClone request to a receiver.
  static constexpr unsigned kDestroyCloneTimeout = 6000;

  explicit TtsWinDispatcher(platform::WindowHandle destinationWnd) noexcept
      : FDestinationWnd(destinationWnd) {}
  platform::WindowHandle DestinationWnd() const noexcept { return FDestinationWnd; }
  void SetDestinationWnd(platform::WindowHandle value) noexcept { FDestinationWnd = value; }

 protected:
  std::unique_ptr<TtsCustomDispatchMessageContext> CreateMessageContext(
      TtsCustomMessage& message) override;
  bool SendData(TtsCustomMessage& message, TtsCustomDispatchMessageContext& context) override;
  bool ProcessSendResult(TtsCustomMessage& message,
                         TtsCustomDispatchMessageContext& context) override;
  bool PostData(TtsCustomDispatchMessageContext& context) override;

 private:
  platform::WindowHandle FDestinationWnd;
};

// --- Listeners ---------------------------------------------------------------

class TtsWinMessageQueueItem : public TtsCustomMessageQueueItem {
 public:
  TtsWinMessageQueueItem(std::unique_ptr<TtsCustomMessage> message, std::uint32_t tickCount,
                         std::unique_ptr<TtsDispatcherMappedObject> dispatcherMapping) noexcept
      : TtsCustomMessageQueueItem(std::move(message), tickCount),
        FDispatcherMapping(std::move(dispatcherMapping)) {}
  TtsDispatcherMappedObject* DispatcherMapping() const noexcept { return FDispatcherMapping.get(); }

 private:
  std::unique_ptr<TtsDispatcherMappedObject> FDispatcherMapping;
};

class TtsWinCustomListener : public TtsCustomListener {
 public:
  // The "a message is waiting" notice: opens the sender's block, checks it,
  // rebuilds the message and hands it on. False when the block is rejected.
  bool HandleDispatchMessage(std::uint32_t identifier, std::uint32_t size);

 protected:
  void MessageQueued(TtsCustomMessageQueueItem& item) override;
  void ReturnMessageResult(TtsCustomMessageQueueItem& item) override;

 private:
  bool ReceiveMessage(std::uint32_t identifier, std::uint32_t size,
                      std::unique_ptr<TtsCustomMessage>& message,
                      std::unique_ptr<TtsDispatcherMappedObject>& mapping);
};

class TtsWinWindowListener : public TtsWinCustomListener {
 public:
  // Listens on `winWindow`, or on a window object of its own when nullptr.
  explicit TtsWinWindowListener(TtsWinWindow* winWindow = nullptr);
  ~TtsWinWindowListener() override;
  TtsWinWindow& Window() const noexcept { return *FWinWindow; }

 private:
  void WindowMessageEvent(TMessage& message, bool& handled);
  bool HandleWindowMessage(TMessage& message) noexcept;

  std::unique_ptr<TtsWinWindow> FOwnWindow;
  TtsWinWindow* FWinWindow;
};

class TtsGlobalProcessWindowListener : public TtsWinWindowListener {
 public:
  TtsGlobalProcessWindowListener();
  ~TtsGlobalProcessWindowListener() override;

 private:
  std::unique_ptr<TtsGlobalProcessWindowMappedObject> FMapping;
};

// The process's listener, made on first use (under GlobalLockableObject).
TtsGlobalProcessWindowListener& GlobalProcessWindowListener();
void FreeGlobalProcessWindowListener() noexcept;

// The listener window of another process, from its process window block; 0
// when it has none.
platform::WindowHandle ProcessListenerWindow(platform::ProcessId pid);

}  // namespace nx

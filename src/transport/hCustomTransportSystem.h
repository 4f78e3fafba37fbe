#pragma once
// The transport's abstract layer: messages whose data is a property
// container, dispatchers that deliver them, and listeners that hand received
// messages to subscribed handlers or keep them in a queue until the
// application returns their results. How bytes move between processes is
// left to the concrete dispatcher and listener.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/ClassRegistry.h"
#include "base/Event.h"
#include "base/MethodEvent.h"
#include "platform/SharedMemory.h"
#include "support/hClasses.h"
#include "transport/hTransportSystemProperties.h"

namespace nx {

enum class TtsDispatchMethod : std::int32_t {
  tdmSend = 0,  // the sender waits; the receiver's changes come back as the result
  tdmPost = 1,  // delivered without waiting and without a result
};

class TtsCustomMessage;
class TtsCustomDispatcher;

// A class reference: the run-time class name, which is the message's identity
// on the wire, and the virtual constructor.
struct TtsCustomMessageClass {
  std::u16string_view ClassName;
  std::unique_ptr<TtsCustomMessage> (*Create)();
};

template <typename Message>
std::unique_ptr<TtsCustomMessage> ConstructMessage() {
  return std::make_unique<Message>();
}

// The class reference of `Message`, made once. A message class returns it
// from its static Class() and from ClassType().
template <typename Message>
const TtsCustomMessageClass& MessageClassOf(std::u16string_view className) noexcept {
  static const TtsCustomMessageClass messageClass{className, &ConstructMessage<Message>};
  return messageClass;
}

class TtsCustomMessage {
 public:
  TtsCustomMessage() : FProperties(WideString()) {}
  virtual ~TtsCustomMessage() = default;
  TtsCustomMessage(const TtsCustomMessage&) = delete;
  TtsCustomMessage& operator=(const TtsCustomMessage&) = delete;

  virtual const TtsCustomMessageClass& ClassType() const noexcept = 0;
  std::u16string_view ClassName() const noexcept { return ClassType().ClassName; }

  virtual void BeforeDispatch(TtsCustomDispatcher& /*dispatcher*/) {}
  virtual void AfterDispatch(TtsCustomDispatcher& /*dispatcher*/) {}
  virtual TtsDispatchMethod DispatchMethod() const = 0;
  virtual bool SendNonBlocking() const { return false; }
  // How long a sender waits for the result, in milliseconds.
  virtual std::uint32_t SendTimeout() const = 0;

  TtsProperties& Properties() noexcept { return FProperties; }
  const TtsProperties& Properties() const noexcept { return FProperties; }

  // Writes the modified properties only.
  void SaveToStream(TStream& stream) { FProperties.SaveToStream(&stream, true); }
  // Merges the loaded properties into the existing ones; others stay as they are.
  void LoadFromStream(TStream& stream) { FProperties.LoadFromStream(&stream); }
  // Back to the state of a message just made, its properties kept (TtsProperty::Reset).
  void Reset() noexcept { FProperties.Reset(); }

 protected:
  TtsProperties FProperties;
};

// One message object of a class, filled and dispatched again and again by one
// thread instead of being made and freed for each dispatch: its properties are
// made once. Each use starts from the state of a message just made, and what
// the use put in is wiped when it ends. A use taken while another is open (a
// dispatch that comes back to its sender) gets a message of its own.
template <typename Message>
class TtsReusedMessage {
 public:
  class Use {
   public:
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
      if (FOwner != nullptr) {
        FMessage->Reset();
        FOwner->FInUse.store(false, std::memory_order_release);
      }
    }
    Message& operator*() const noexcept { return *FMessage; }
    Message* operator->() const noexcept { return FMessage; }

   private:
    friend class TtsReusedMessage;
    explicit Use(TtsReusedMessage& owner) : FOwner(&owner), FMessage(owner.FMessage.get()) {}
    explicit Use(std::unique_ptr<Message> own) : FOwn(std::move(own)), FMessage(FOwn.get()) {}

    TtsReusedMessage* FOwner = nullptr;
    std::unique_ptr<Message> FOwn;
    Message* FMessage;
  };

  Use Take() {
    // Taken as one step, so that a second user (a nested dispatch, or another
    // thread) gets a message of its own and never shares this one.
    if (FInUse.exchange(true, std::memory_order_acquire)) return Use(std::make_unique<Message>());
    return Use(*this);
  }

 private:
  const std::unique_ptr<Message> FMessage = std::make_unique<Message>();
  std::atomic<bool> FInUse{false};
};

// Message classes by name, ignoring case, in registration order.
using TtsMessageClasses = TClassRegistry<TtsCustomMessageClass>;

// The process's registry of the message classes that may arrive.
TtsMessageClasses* MessageClasses();
void RegisterMessageClass(const TtsCustomMessageClass& messageClass);

// What one dispatch carries from step to step.
class TtsCustomDispatchMessageContext {
 public:
  virtual ~TtsCustomDispatchMessageContext() = default;
};

class TtsCustomDispatcher {
 public:
  static constexpr std::int32_t kSendTraceEventID = 10010;

  virtual ~TtsCustomDispatcher() = default;

  // True when the message was delivered and, for a send, its result was
  // processed. Runs on the calling thread and holds no lock.
  bool Dispatch(TtsCustomMessage* message);

  // Opens the named event (only a signal given from now on counts) and waits
  // for it at most `timeoutMs` (0xFFFFFFFF: no limit) while the dispatching
  // thread goes on serving what the dispatcher's answers come through; true
  // when it was signalled. For a message whose dispatch ends only when the
  // receiver says so. A dispatcher without a link to the password manager
  // has no named events: false.
  virtual bool WaitServingNamedEvent(std::u16string_view name, unsigned timeoutMs);

 protected:
  // A descendant may refresh its destination here.
  virtual void BeforeDispatch(TtsCustomMessage& /*message*/) {}
  // Null when the message cannot be dispatched.
  virtual std::unique_ptr<TtsCustomDispatchMessageContext> CreateMessageContext(
      TtsCustomMessage& message) = 0;
  virtual bool SendData(TtsCustomMessage& message, TtsCustomDispatchMessageContext& context) = 0;
  virtual bool ProcessSendResult(TtsCustomMessage& message,
                                 TtsCustomDispatchMessageContext& context) = 0;
  virtual bool PostData(TtsCustomDispatchMessageContext& context) = 0;

 private:
  bool Send(TtsCustomMessage& message);
  bool Post(TtsCustomMessage& message);
};

// A bound handler for received messages.
using TtsMsgReceivedEvent = TMethodEvent<TtsCustomMessage&>;

class TtsMsgReceivedEventHandler {
 public:
  TtsMsgReceivedEventHandler(const TtsCustomMessageClass* messageClass,
                             TtsMsgReceivedEvent event) noexcept
      : FMessageClass(messageClass), FMethodPtr(event) {}

  bool Compare(const TtsCustomMessageClass* messageClass,
               TtsMsgReceivedEvent event) const noexcept {
    return FMessageClass == messageClass && FMethodPtr == event;
  }
  // Calls the event when the message is exactly of the subscribed class (a
  // descendant does not match).
  bool TryToNotify(TtsCustomMessage& message) const;

  const TtsCustomMessageClass* MessageClass() const noexcept { return FMessageClass; }
  TtsMsgReceivedEvent Event() const noexcept { return FMethodPtr; }

 private:
  const TtsCustomMessageClass* FMessageClass;
  TtsMsgReceivedEvent FMethodPtr;
};

class TtsMsgReceivedEventHandlerList {
 public:
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  // The first matching handler, or -1.
  int IndexOf(const TtsCustomMessageClass* messageClass, TtsMsgReceivedEvent event) const noexcept;
  TtsMsgReceivedEventHandler* GetEventHandler(int index) const noexcept {
    return FItems[static_cast<std::size_t>(index)].get();
  }
  void Add(const TtsCustomMessageClass* messageClass, TtsMsgReceivedEvent event);
  void Delete(int index) { FItems.erase(FItems.begin() + index); }
  // Hands all handlers over to the caller, leaving the list empty.
  std::vector<std::unique_ptr<TtsMsgReceivedEventHandler>> TakeAll() noexcept {
    return std::move(FItems);
  }

 private:
  std::vector<std::unique_ptr<TtsMsgReceivedEventHandler>> FItems;
};

// A received message waiting in a listener's queue.
class TtsCustomMessageQueueItem {
 public:
  TtsCustomMessageQueueItem(std::unique_ptr<TtsCustomMessage> message,
                            std::uint32_t receivedTickCount) noexcept
      : FMessage(std::move(message)), FReceivedTickCount(receivedTickCount) {}
  virtual ~TtsCustomMessageQueueItem() = default;
  TtsCustomMessageQueueItem(const TtsCustomMessageQueueItem&) = delete;
  TtsCustomMessageQueueItem& operator=(const TtsCustomMessageQueueItem&) = delete;

  TtsCustomMessage* Message() const noexcept { return FMessage.get(); }
  std::uint32_t ReceivedTickCount() const noexcept { return FReceivedTickCount; }
  // The item's ticket while it is queued: never 0, and no other queued item
  // of the same listener holds it.
  std::uint32_t Ticket() const noexcept { return FTicket; }
  bool AllowGetFromQueue() const noexcept { return FAllowGetFromQueue; }
  // Setting True starts the item's life anew at `tickCount`.
  void SetAllowGetFromQueue(bool value, std::uint32_t tickCount) noexcept;
  // More than `lifeTimeout` ms have passed since the life started, counted
  // modulo 2^32 so that the tick counter's wrap-around does not matter.
  bool IsLifeEnded(std::uint32_t tickCount, std::uint32_t lifeTimeout) const noexcept {
    return static_cast<std::uint32_t>(tickCount - FReceivedTickCount) > lifeTimeout;
  }

 private:
  friend class TtsCustomListener;
  bool FAllowGetFromQueue = false;
  std::uint32_t FTicket = 0;
  std::unique_ptr<TtsCustomMessage> FMessage;
  std::uint32_t FReceivedTickCount;
};

// The queue, oldest first. Deleting an item reports it to OnQueueItemDestroy
// before it is freed; extracting it hands it to the caller without a report.
class TtsCustomMessageQueueList {
 public:
  using TtsCustomMessageQueueItemDestroyEvent = std::function<void(TtsCustomMessageQueueItem&)>;

  TtsCustomMessageQueueList() = default;
  TtsCustomMessageQueueList(const TtsCustomMessageQueueList&) = delete;
  TtsCustomMessageQueueList& operator=(const TtsCustomMessageQueueList&) = delete;

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  TtsCustomMessageQueueItem& QueueItems(int index) const noexcept {
    return *FItems[static_cast<std::size_t>(index)];
  }
  void Add(std::unique_ptr<TtsCustomMessageQueueItem> item) { FItems.push_back(std::move(item)); }
  // The item is out of the list and freed even when the event raises.
  void Delete(int index);

  // The item holding this very message object, or null.
  TtsCustomMessageQueueItem* GetQueueItemForMessage(const TtsCustomMessage* message) const noexcept;
  std::unique_ptr<TtsCustomMessageQueueItem> ExtractQueueItemForMessage(
      const TtsCustomMessage* message) noexcept;
  bool IsQueueItemForMessageExists(const TtsCustomMessageClass* messageClass) const noexcept;
  bool IsQueueItemForMessageExists(const TtsCustomMessage* message) const noexcept;
  // The index of the item holding this message object, or -1.
  int IndexOf(const TtsCustomMessage* message) const noexcept;
  // The index of the item holding this ticket, or -1.
  int IndexOfTicket(std::uint32_t ticket) const noexcept;

  TtsCustomMessageQueueItemDestroyEvent FOnQueueItemDestroy;

 private:
  std::vector<std::unique_ptr<TtsCustomMessageQueueItem>> FItems;
};

// Receives messages, hands each to the handlers subscribed for exactly its
// class, and queues the messages no handler took. Every public operation
// runs under the listener's recursive lock, so handlers run one at a time
// and may call the listener again on the same thread.
//
// Every queued message of a send has its result returned exactly once: when
// the application returns it, when its life ends, when the queue is switched
// off, or when the listener goes. A concrete listener calls FreeQueue() from
// its own destructor, since returning a result needs the concrete class.
class TtsCustomListener : public TInvisibleLockableObject {
 public:
  using TTickCountSource = std::function<std::uint32_t()>;
  using TtsCustomMessageQueueItemDeleteEvent = Event<TtsCustomMessage&, bool&>;

  static constexpr std::uint32_t kDefaultQueueItemLifeTimeout = 60000;
  // A real peer has a handful of requests in flight; a flood beyond this is
  // answered at once with unchanged results instead of growing the queue.
  static constexpr int kMaxQueuedItems = 512;

  TtsCustomListener();
  ~TtsCustomListener() override;

  // An unassigned event, a null class or a pair already subscribed is ignored.
  void Subscribe(const TtsCustomMessageClass* messageClass, TtsMsgReceivedEvent event);
  // Removes the first matching handler; during a notification pass the
  // removal waits until the outermost pass has ended.
  void Unsubscribe(const TtsCustomMessageClass* messageClass, TtsMsgReceivedEvent event);
  // Removes every handler at once; a pass in progress still calls the
  // handlers it started with.
  void UnsubscribeAll();

  // A message of exactly this class is queued, handed out or not.
  bool IsMessageQueued(const TtsCustomMessageClass* messageClass);
  bool IsMessageQueued(const TtsCustomMessage* message);
  // Hands out the oldest available message of exactly this class; the queue
  // keeps owning it. False and null when there is none or the queue is off.
  bool GetQueuedMessage(const TtsCustomMessageClass* messageClass, TtsCustomMessage*& message);
  // Makes a handed-out message available again; its age does not change.
  void PlaceMessageBackToQueue(const TtsCustomMessage* message);
  // Returns the result to the sender, then frees the message. A message that
  // is no longer queued is ignored.
  void ReturnQueuedMessageResult(const TtsCustomMessage* message);

  // The same two steps under one hold of the lock, for a thread other than
  // the one receiving: between a separate check and use, a sweep on the
  // receiving thread could free the message. When the message is still
  // queued, `setReply` writes the answer into it and the result is returned
  // whether or not it raised (its exception follows afterwards). False when
  // the message is no longer queued.
  using TQueuedMessageAction = std::function<void(TtsCustomMessage&)>;
  bool ReturnQueuedMessageResult(const TtsCustomMessage* message,
                                 const TQueuedMessageAction& setReply);
  // Hands out the oldest available message of exactly this class, like
  // GetQueuedMessage, and lets `use` read it while the lock is held.
  bool UseQueuedMessage(const TtsCustomMessageClass* messageClass, const TQueuedMessageAction& use);

  // Requests answered by another party name their message by its item's
  // ticket, never by its address: a message freed (answered, expired) and a
  // later one made at the same address have different tickets, so a late
  // answer finds nothing instead of the later request.
  //
  // Deletes the expired items (returning their results), then hands out the
  // oldest available message of exactly this class, lets `use` read it under
  // the lock, and returns its ticket; 0 when there is none.
  std::uint32_t HandOutQueuedMessage(const TtsCustomMessageClass* messageClass,
                                     const TQueuedMessageAction& use);
  // Like ReturnQueuedMessageResult with `setReply`, for the message that
  // holds `ticket`, only while it is handed out (and nobody placed it back)
  // and, unless `expected` is null, only when it is of exactly that class. A
  // refused answer leaves the message as it was.
  bool ReturnHandedOutMessageResult(std::uint32_t ticket, const TtsCustomMessageClass* expected,
                                    const TQueuedMessageAction& setReply);
  // The message holding `ticket` is queued and handed out.
  bool IsHandedOut(std::uint32_t ticket);

  bool QueueEnabled() const noexcept { return FQueueEnabled.load(); }
  // Switching off deletes every item that OnMessageQueueItemDelete allows
  // (all of them without the event), returning their results.
  void SetQueueEnabled(bool value);
  std::uint32_t QueueItemLifeTimeout() const noexcept { return FQueueItemLifeTimeout.load(); }
  void SetQueueItemLifeTimeout(std::uint32_t value) noexcept { FQueueItemLifeTimeout.store(value); }
  int QueuedCount();

  TtsCustomMessageQueueItemDeleteEvent OnMessageQueueItemDelete;

  // Takes over a received, decoded message. A handler's exception frees the
  // item and reaches the caller.
  void ProcessReceivedMessage(std::unique_ptr<TtsCustomMessageQueueItem> item);
  static bool GetMessageClassByName(std::u16string_view className,
                                    const TtsCustomMessageClass*& messageClass);

  // The clock of item lifetimes; the system tick count unless replaced.
  // Replace it before the listener is shared between threads.
  void SetTickCountSource(TTickCountSource source) { FTickCountSource = std::move(source); }
  std::uint32_t TickCount() const;

 protected:
  virtual void MessageQueued(TtsCustomMessageQueueItem& /*item*/) {}
  // Sends the item's message back to its sender as the result.
  virtual void ReturnMessageResult(TtsCustomMessageQueueItem& item) = 0;
  // Deletes every queued item, returning its result.
  void FreeQueue() noexcept;

 private:
  bool ReturnItemResult(std::unique_ptr<TtsCustomMessageQueueItem> item,
                        const TQueuedMessageAction& setReply);
  std::uint32_t NextFreeTicket() noexcept;
  bool NotifyHandlers(TtsCustomMessage& message);
  void EndNotificationPass();
  void QueueItem(std::unique_ptr<TtsCustomMessageQueueItem> item);
  void DeleteExpiredItems() noexcept;
  // Deletes each of these messages' items that is still queued, from the
  // first to the last given, returning its result.
  void DeleteItemsOf(const std::vector<TtsCustomMessage*>& messages) noexcept;
  void ReturnResultOf(TtsCustomMessageQueueItem& item) noexcept;

  std::atomic<bool> FQueueEnabled{false};
  std::atomic<std::uint32_t> FQueueItemLifeTimeout{kDefaultQueueItemLifeTimeout};
  TtsCustomMessageQueueList FMessagesQueue;
  TtsMsgReceivedEventHandlerList FMessageHandlers;
  TtsMsgReceivedEventHandlerList FUnsubscribeQueue;
  // Handlers removed by UnsubscribeAll during a pass, kept until it ends.
  std::vector<std::unique_ptr<TtsMsgReceivedEventHandler>> FRetiredHandlers;
  std::int32_t FNotificationLoopCounter = 0;
  std::uint32_t FLastTicket = 0;
  TTickCountSource FTickCountSource;
};

}  // namespace nx

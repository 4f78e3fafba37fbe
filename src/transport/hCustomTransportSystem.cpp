#include "transport/hCustomTransportSystem.h"

#include <exception>
#include <utility>

#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "base/TextCase.h"
#include "trace/hTraceSystem.h"

namespace nx {

// ---------------------------------------------------------------------------
// Message classes

TtsMessageClasses* MessageClasses() {
  static TtsMessageClasses registry;
  return &registry;
}

void RegisterMessageClass(const TtsCustomMessageClass& messageClass) {
  if (TtsMessageClasses* registry = MessageClasses()) registry->RegisterClass(messageClass);
}

// ---------------------------------------------------------------------------
// Dispatcher

namespace {

void TraceSendStep(TtsTraceSource& source, std::u16string_view text) {
  source.Trace(TtsEventType::etInfo, TtsCustomDispatcher::kSendTraceEventID, text);
}

}  // namespace

bool TtsCustomDispatcher::WaitServingNamedEvent(std::u16string_view /*name*/,
                                                unsigned /*timeoutMs*/) {
  return false;
}

bool TtsCustomDispatcher::Dispatch(TtsCustomMessage* message) {
  if (message == nullptr) return false;
  BeforeDispatch(*message);
  message->BeforeDispatch(*this);
  struct AfterDispatchGuard {
    TtsCustomMessage& message;
    TtsCustomDispatcher& dispatcher;
    const int uncaughtBefore = std::uncaught_exceptions();
    ~AfterDispatchGuard() noexcept(false) {
      // While an exception of this dispatch is on its way, a second one would
      // end the process; the first one is the one worth reporting.
      if (std::uncaught_exceptions() > uncaughtBefore) {
        try {
          message.AfterDispatch(dispatcher);
        } catch (...) {
          platform::RecordCurrentError(u"finishing a message after its dispatch failed");
        }
      } else {
        message.AfterDispatch(dispatcher);
      }
    }
  } afterDispatch{*message, *this};
  switch (message->DispatchMethod()) {
    case TtsDispatchMethod::tdmSend:
      return Send(*message);
    case TtsDispatchMethod::tdmPost:
      return Post(*message);
  }
  return false;
}

bool TtsCustomDispatcher::Send(TtsCustomMessage& message) {
  std::unique_ptr<TtsCustomDispatchMessageContext> context = CreateMessageContext(message);
  if (!context) return false;
  TtsTraceSource& trace = GetTraceSource(kHostTraceSourceName);
  struct ClosingTrace {
    TtsTraceSource& trace;
    ~ClosingTrace() {
      try {
        TraceSendStep(trace, u"TtsCustomDispatcher.Send <<");
      } catch (...) {
        // A failing trace listener must not replace the dispatch's own outcome.
      }
    }
  };
  TraceSendStep(trace, u"TtsCustomDispatcher.Send >>");
  // Declared after the context, so the closing trace comes before the
  // context is freed, also when a step raises.
  const ClosingTrace closing{trace};
  trace.Trace(TtsEventType::etInfo, kSendTraceEventID, u"AMessage.ClassName: %1",
              TTraceArguments{WideString(message.ClassName())});
  if (!SendData(message, *context)) return false;
  TraceSendStep(trace, u"----------- SendData");
  if (!ProcessSendResult(message, *context)) return false;
  TraceSendStep(trace, u"----------- ProcessSendResult");
  return true;
}

bool TtsCustomDispatcher::Post(TtsCustomMessage& message) {
  std::unique_ptr<TtsCustomDispatchMessageContext> context = CreateMessageContext(message);
  if (!context) return false;
  return PostData(*context);
}

// ---------------------------------------------------------------------------
// Handlers

bool TtsMsgReceivedEventHandler::TryToNotify(TtsCustomMessage& message) const {
  if (&message.ClassType() != FMessageClass) return false;
  FMethodPtr(message);
  return true;
}

int TtsMsgReceivedEventHandlerList::IndexOf(const TtsCustomMessageClass* messageClass,
                                            TtsMsgReceivedEvent event) const noexcept {
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Compare(messageClass, event)) return static_cast<int>(i);
  return -1;
}

void TtsMsgReceivedEventHandlerList::Add(const TtsCustomMessageClass* messageClass,
                                         TtsMsgReceivedEvent event) {
  FItems.push_back(std::make_unique<TtsMsgReceivedEventHandler>(messageClass, event));
}

// ---------------------------------------------------------------------------
// Queue

void TtsCustomMessageQueueItem::SetAllowGetFromQueue(bool value, std::uint32_t tickCount) noexcept {
  FAllowGetFromQueue = value;
  if (value) FReceivedTickCount = tickCount;
}

void TtsCustomMessageQueueList::Delete(int index) {
  const auto position = FItems.begin() + index;
  std::unique_ptr<TtsCustomMessageQueueItem> item = std::move(*position);
  FItems.erase(position);
  if (FOnQueueItemDestroy) FOnQueueItemDestroy(*item);
}

int TtsCustomMessageQueueList::IndexOf(const TtsCustomMessage* message) const noexcept {
  if (message == nullptr) return -1;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Message() == message) return static_cast<int>(i);
  return -1;
}

int TtsCustomMessageQueueList::IndexOfTicket(std::uint32_t ticket) const noexcept {
  if (ticket == 0) return -1;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Ticket() == ticket) return static_cast<int>(i);
  return -1;
}

TtsCustomMessageQueueItem* TtsCustomMessageQueueList::GetQueueItemForMessage(
    const TtsCustomMessage* message) const noexcept {
  const int index = IndexOf(message);
  return index < 0 ? nullptr : FItems[static_cast<std::size_t>(index)].get();
}

std::unique_ptr<TtsCustomMessageQueueItem> TtsCustomMessageQueueList::ExtractQueueItemForMessage(
    const TtsCustomMessage* message) noexcept {
  const int index = IndexOf(message);
  if (index < 0) return nullptr;
  const auto position = FItems.begin() + index;
  std::unique_ptr<TtsCustomMessageQueueItem> item = std::move(*position);
  FItems.erase(position);
  return item;
}

bool TtsCustomMessageQueueList::IsQueueItemForMessageExists(
    const TtsCustomMessageClass* messageClass) const noexcept {
  if (messageClass == nullptr) return false;
  for (const auto& item : FItems)
    if (&item->Message()->ClassType() == messageClass) return true;
  return false;
}

bool TtsCustomMessageQueueList::IsQueueItemForMessageExists(
    const TtsCustomMessage* message) const noexcept {
  return IndexOf(message) >= 0;
}

// ---------------------------------------------------------------------------
// Listener

TtsCustomListener::TtsCustomListener() {
  FMessagesQueue.FOnQueueItemDestroy = [this](TtsCustomMessageQueueItem& item) {
    ReturnResultOf(item);
  };
}

TtsCustomListener::~TtsCustomListener() {
  // The concrete listener is gone by now and cannot return results: items it
  // left behind are freed without one.
  FMessagesQueue.FOnQueueItemDestroy = nullptr;
}

std::uint32_t TtsCustomListener::TickCount() const {
  return FTickCountSource ? FTickCountSource() : platform::TickCount();
}

void TtsCustomListener::Subscribe(const TtsCustomMessageClass* messageClass,
                                  TtsMsgReceivedEvent event) {
  if (messageClass == nullptr || !event.Assigned()) return;
  ScopedLock lock(*this);
  if (FMessageHandlers.IndexOf(messageClass, event) < 0) FMessageHandlers.Add(messageClass, event);
}

void TtsCustomListener::Unsubscribe(const TtsCustomMessageClass* messageClass,
                                    TtsMsgReceivedEvent event) {
  if (messageClass == nullptr || !event.Assigned()) return;
  ScopedLock lock(*this);
  if (FNotificationLoopCounter > 0) {
    FUnsubscribeQueue.Add(messageClass, event);
    return;
  }
  const int index = FMessageHandlers.IndexOf(messageClass, event);
  if (index >= 0) FMessageHandlers.Delete(index);
}

void TtsCustomListener::UnsubscribeAll() {
  ScopedLock lock(*this);
  // Deferred requests are met by removing everything; replayed later, they
  // would remove what is subscribed after this call.
  FUnsubscribeQueue.TakeAll();
  if (FNotificationLoopCounter == 0) {
    FMessageHandlers.TakeAll();
    return;
  }
  // Reserved first, so that no handler of the running pass is freed midway.
  FRetiredHandlers.reserve(FRetiredHandlers.size() +
                           static_cast<std::size_t>(FMessageHandlers.Count()));
  for (auto& handler : FMessageHandlers.TakeAll()) FRetiredHandlers.push_back(std::move(handler));
}

bool TtsCustomListener::NotifyHandlers(TtsCustomMessage& message) {
  ++FNotificationLoopCounter;
  bool notified = false;
  try {
    // The handlers of this moment, in subscription order: handlers subscribed
    // during the pass wait for the next message, and those removed by
    // UnsubscribeAll stay alive in FRetiredHandlers until the pass ends.
    std::vector<const TtsMsgReceivedEventHandler*> handlers;
    handlers.reserve(static_cast<std::size_t>(FMessageHandlers.Count()));
    for (int i = 0; i < FMessageHandlers.Count(); ++i)
      handlers.push_back(FMessageHandlers.GetEventHandler(i));
    for (const TtsMsgReceivedEventHandler* handler : handlers)
      if (handler->TryToNotify(message)) notified = true;
  } catch (...) {
    EndNotificationPass();
    throw;
  }
  EndNotificationPass();
  return notified;
}

void TtsCustomListener::EndNotificationPass() {
  --FNotificationLoopCounter;
  if (FNotificationLoopCounter == 0) FRetiredHandlers.clear();
  // Replayed from the last request to the first; while an outer pass still
  // runs, each request is deferred again.
  auto requests = FUnsubscribeQueue.TakeAll();
  for (auto request = requests.rbegin(); request != requests.rend(); ++request)
    Unsubscribe((*request)->MessageClass(), (*request)->Event());
}

void TtsCustomListener::ProcessReceivedMessage(std::unique_ptr<TtsCustomMessageQueueItem> item) {
  if (!item || item->Message() == nullptr) return;
  ScopedLock lock(*this);
  TtsCustomMessage& message = *item->Message();
  if (NotifyHandlers(message)) {
    if (message.DispatchMethod() == TtsDispatchMethod::tdmSend) ReturnMessageResult(*item);
    return;
  }
  QueueItem(std::move(item));
}

void TtsCustomListener::QueueItem(std::unique_ptr<TtsCustomMessageQueueItem> item) {
  DeleteExpiredItems();
  if (!QueueEnabled()) return;  // dropped
  if (FMessagesQueue.Count() >= kMaxQueuedItems) {
    ReturnResultOf(*item);
    return;
  }
  item->SetAllowGetFromQueue(true, TickCount());
  item->FTicket = NextFreeTicket();
  TtsCustomMessageQueueItem& queued = *item;
  FMessagesQueue.Add(std::move(item));
  MessageQueued(queued);
}

std::uint32_t TtsCustomListener::NextFreeTicket() noexcept {
  // The queue holds at most kMaxQueuedItems, so a free ticket comes within
  // that many steps.
  do {
    ++FLastTicket;
  } while (FLastTicket == 0 || FMessagesQueue.IndexOfTicket(FLastTicket) >= 0);
  return FLastTicket;
}

void TtsCustomListener::ReturnResultOf(TtsCustomMessageQueueItem& item) noexcept {
  try {
    ReturnMessageResult(item);
  } catch (...) {
    // The item goes all the same; a failed answer must not keep the other
    // items of the same sweep from theirs.
    platform::RecordCurrentError(u"returning a queued message's result");
  }
}

void TtsCustomListener::DeleteExpiredItems() noexcept {
  try {
    const std::uint32_t now = TickCount();
    const std::uint32_t lifeTimeout = QueueItemLifeTimeout();
    std::vector<TtsCustomMessage*> expired;
    for (int i = FMessagesQueue.Count() - 1; i >= 0; --i) {
      TtsCustomMessageQueueItem& item = FMessagesQueue.QueueItems(i);
      if (item.IsLifeEnded(now, lifeTimeout)) expired.push_back(item.Message());
    }
    DeleteItemsOf(expired);
  } catch (...) {
    // Out of memory for the list: the items expire at the next sweep.
    platform::RecordCurrentError(u"retiring expired queue items");
  }
}

void TtsCustomListener::DeleteItemsOf(const std::vector<TtsCustomMessage*>& messages) noexcept {
  // By message, not by position: returning a result may call the listener
  // again and change the queue.
  for (TtsCustomMessage* message : messages) {
    const int index = FMessagesQueue.IndexOf(message);
    if (index >= 0) FMessagesQueue.Delete(index);
  }
}

bool TtsCustomListener::IsMessageQueued(const TtsCustomMessageClass* messageClass) {
  ScopedLock lock(*this);
  return FMessagesQueue.IsQueueItemForMessageExists(messageClass);
}

bool TtsCustomListener::IsMessageQueued(const TtsCustomMessage* message) {
  ScopedLock lock(*this);
  return FMessagesQueue.IsQueueItemForMessageExists(message);
}

bool TtsCustomListener::GetQueuedMessage(const TtsCustomMessageClass* messageClass,
                                         TtsCustomMessage*& message) {
  message = nullptr;
  if (messageClass == nullptr) return false;
  ScopedLock lock(*this);
  if (!QueueEnabled()) return false;
  for (int i = 0; i < FMessagesQueue.Count(); ++i) {
    TtsCustomMessageQueueItem& item = FMessagesQueue.QueueItems(i);
    if (item.FAllowGetFromQueue && &item.Message()->ClassType() == messageClass) {
      item.FAllowGetFromQueue = false;
      message = item.Message();
      return true;
    }
  }
  return false;
}

void TtsCustomListener::PlaceMessageBackToQueue(const TtsCustomMessage* message) {
  ScopedLock lock(*this);
  if (TtsCustomMessageQueueItem* item = FMessagesQueue.GetQueueItemForMessage(message))
    item->FAllowGetFromQueue = true;
}

void TtsCustomListener::ReturnQueuedMessageResult(const TtsCustomMessage* message) {
  ReturnQueuedMessageResult(message, nullptr);
}

bool TtsCustomListener::ReturnQueuedMessageResult(const TtsCustomMessage* message,
                                                  const TQueuedMessageAction& setReply) {
  ScopedLock lock(*this);
  return ReturnItemResult(FMessagesQueue.ExtractQueueItemForMessage(message), setReply);
}

bool TtsCustomListener::ReturnHandedOutMessageResult(std::uint32_t ticket,
                                                     const TtsCustomMessageClass* expected,
                                                     const TQueuedMessageAction& setReply) {
  ScopedLock lock(*this);
  const int index = FMessagesQueue.IndexOfTicket(ticket);
  if (index < 0) return false;
  const TtsCustomMessageQueueItem& queued = FMessagesQueue.QueueItems(index);
  if (queued.AllowGetFromQueue()) return false;
  // An answer meant for another kind of request is not written into this
  // one; it stays, so that its own answer can still come.
  if (expected != nullptr && &queued.Message()->ClassType() != expected) return false;
  return ReturnItemResult(FMessagesQueue.ExtractQueueItemForMessage(queued.Message()), setReply);
}

bool TtsCustomListener::IsHandedOut(std::uint32_t ticket) {
  ScopedLock lock(*this);
  const int index = FMessagesQueue.IndexOfTicket(ticket);
  return index >= 0 && !FMessagesQueue.QueueItems(index).AllowGetFromQueue();
}

// Runs under the lock.
bool TtsCustomListener::ReturnItemResult(std::unique_ptr<TtsCustomMessageQueueItem> item,
                                         const TQueuedMessageAction& setReply) {
  if (!item) return false;
  struct Sweep {
    TtsCustomListener& listener;
    std::unique_ptr<TtsCustomMessageQueueItem>& item;
    ~Sweep() {
      item.reset();
      listener.DeleteExpiredItems();
    }
  } sweep{*this, item};
  std::exception_ptr replyError;
  if (setReply) {
    try {
      setReply(*item->Message());
    } catch (...) {
      replyError = std::current_exception();
    }
  }
  ReturnMessageResult(*item);
  if (replyError) std::rethrow_exception(replyError);
  return true;
}

bool TtsCustomListener::UseQueuedMessage(const TtsCustomMessageClass* messageClass,
                                         const TQueuedMessageAction& use) {
  ScopedLock lock(*this);
  TtsCustomMessage* message = nullptr;
  if (!GetQueuedMessage(messageClass, message)) return false;
  if (use) use(*message);
  return true;
}

std::uint32_t TtsCustomListener::HandOutQueuedMessage(const TtsCustomMessageClass* messageClass,
                                                      const TQueuedMessageAction& use) {
  ScopedLock lock(*this);
  // The party that answers asks again and again, also when nothing else
  // arrives: requests it never answered go at the end of their life, not at
  // the next arrival, however long that takes.
  DeleteExpiredItems();
  TtsCustomMessage* message = nullptr;
  if (!GetQueuedMessage(messageClass, message)) return 0;
  TtsCustomMessageQueueItem* item = FMessagesQueue.GetQueueItemForMessage(message);
  if (use) {
    try {
      use(*message);
    } catch (...) {
      // Not handed out after all: nobody would ever answer it.
      item->FAllowGetFromQueue = true;
      throw;
    }
  }
  return item->Ticket();
}

void TtsCustomListener::SetQueueEnabled(bool value) {
  // Under the lock: the browser-channel thread may be using the queue.
  ScopedLock lock(*this);
  if (FQueueEnabled.exchange(value) == value || value) return;
  if (OnMessageQueueItemDelete.Assigned()) {
    // Each item once, last to first, as the queue stood when switched off;
    // the event may answer or remove items itself meanwhile.
    std::vector<TtsCustomMessage*> offered;
    for (int i = FMessagesQueue.Count() - 1; i >= 0; --i)
      offered.push_back(FMessagesQueue.QueueItems(i).Message());
    for (TtsCustomMessage* message : offered) {
      if (FMessagesQueue.IndexOf(message) < 0) continue;
      bool allowed = true;
      OnMessageQueueItemDelete(*message, allowed);
      if (allowed) DeleteItemsOf({message});
    }
  } else {
    FreeQueue();
  }
}

int TtsCustomListener::QueuedCount() {
  ScopedLock lock(*this);
  return FMessagesQueue.Count();
}

void TtsCustomListener::FreeQueue() noexcept {
  ScopedLock lock(*this);
  while (FMessagesQueue.Count() > 0) FMessagesQueue.Delete(FMessagesQueue.Count() - 1);
}

bool TtsCustomListener::GetMessageClassByName(std::u16string_view className,
                                              const TtsCustomMessageClass*& messageClass) {
  TtsMessageClasses* registry = MessageClasses();
  if (registry == nullptr) {
    messageClass = nullptr;
    return false;
  }
  return registry->GetClassByName(className, messageClass);
}

}  // namespace nx

#pragma once
// A dispatcher and listener pair that moves messages through memory the way
// a concrete transport moves them between processes: the sender serialises
// the class name and the modified properties, the receiver recreates the
// message from the registry, and a result travels back as bytes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ByteBuilder.h"
#include "transport/hCustomTransportSystem.h"

namespace nx::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Serialize(TtsCustomMessage& message) {
  TMemoryStream stream;
  message.SaveToStream(stream);
  return ContentOf(stream);
}

inline void Deserialize(TtsCustomMessage& message, const Bytes& bytes) {
  TMemoryStream stream;
  Fill(stream, bytes);
  message.LoadFromStream(stream);
}

// Where one sent message's result arrives; counts every result returned.
class ResultSlot {
 public:
  void Put(Bytes bytes) {
    {
      std::lock_guard lock(FMutex);
      ++FReturns;
      FBytes = std::move(bytes);
    }
    FChanged.notify_all();
  }
  bool WaitFor(std::uint32_t milliseconds) {
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return FReturns > 0; });
  }
  int Returns() {
    std::lock_guard lock(FMutex);
    return FReturns;
  }
  Bytes Result() {
    std::lock_guard lock(FMutex);
    return FBytes;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FReturns = 0;
  Bytes FBytes;
};

class InMemoryQueueItem : public TtsCustomMessageQueueItem {
 public:
  InMemoryQueueItem(std::unique_ptr<TtsCustomMessage> message, std::uint32_t tickCount,
                    std::shared_ptr<ResultSlot> slot)
      : TtsCustomMessageQueueItem(std::move(message), tickCount), Slot(std::move(slot)) {}
  std::shared_ptr<ResultSlot> Slot;
};

class InMemoryListener : public TtsCustomListener {
 public:
  ~InMemoryListener() override { FreeQueue(); }

  // Decodes the message as a receiving process would and takes it over.
  // False when the class is not registered.
  bool Receive(std::u16string_view className, const Bytes& data, std::shared_ptr<ResultSlot> slot) {
    const TtsCustomMessageClass* messageClass = nullptr;
    if (!GetMessageClassByName(className, messageClass)) return false;
    std::unique_ptr<TtsCustomMessage> message = messageClass->Create();
    Deserialize(*message, data);
    ProcessReceivedMessage(
        std::make_unique<InMemoryQueueItem>(std::move(message), TickCount(), std::move(slot)));
    return true;
  }
  // Receives a fresh copy of `message`; the slot shows what came back.
  std::shared_ptr<ResultSlot> Receive(TtsCustomMessage& message) {
    auto slot = std::make_shared<ResultSlot>();
    Receive(message.ClassName(), Serialize(message), slot);
    return slot;
  }

  std::atomic<int> ReturnCalls{0};
  std::atomic<int> QueuedNotices{0};

 protected:
  void MessageQueued(TtsCustomMessageQueueItem& /*item*/) override { ++QueuedNotices; }
  void ReturnMessageResult(TtsCustomMessageQueueItem& item) override {
    ++ReturnCalls;
    if (item.Message()->DispatchMethod() != TtsDispatchMethod::tdmSend) return;
    auto& inMemory = static_cast<InMemoryQueueItem&>(item);
    if (inMemory.Slot) inMemory.Slot->Put(Serialize(*item.Message()));
  }
};

// Delivers on the calling thread and, for a send, waits for the result as
// long as the message allows.
class InMemoryDispatcher : public TtsCustomDispatcher {
 public:
  explicit InMemoryDispatcher(InMemoryListener& target) : FTarget(target) {}

 protected:
  struct Context : TtsCustomDispatchMessageContext {
    std::u16string ClassName;
    Bytes Data;
    std::shared_ptr<ResultSlot> Slot = std::make_shared<ResultSlot>();
  };

  std::unique_ptr<TtsCustomDispatchMessageContext> CreateMessageContext(
      TtsCustomMessage& message) override {
    auto context = std::make_unique<Context>();
    context->ClassName = message.ClassName();
    context->Data = Serialize(message);
    return context;
  }
  bool SendData(TtsCustomMessage& message, TtsCustomDispatchMessageContext& context) override {
    auto& own = static_cast<Context&>(context);
    return FTarget.Receive(own.ClassName, own.Data, own.Slot) &&
           own.Slot->WaitFor(message.SendTimeout());
  }
  bool ProcessSendResult(TtsCustomMessage& message,
                         TtsCustomDispatchMessageContext& context) override {
    Deserialize(message, static_cast<Context&>(context).Slot->Result());
    return true;
  }
  bool PostData(TtsCustomDispatchMessageContext& context) override {
    auto& own = static_cast<Context&>(context);
    return FTarget.Receive(own.ClassName, own.Data, nullptr);
  }

 private:
  InMemoryListener& FTarget;
};

}  // namespace nx::testing

#include "transport/hLinkTransportSystem.h"

#include <array>
#include <cstring>

#include "base/Exception.h"
#include "base/SecureZero.h"
#include "platform/Diagnostics.h"
#include "platform/EventLoop.h"
#include "security/hClearStrings.h"
#include "support/OsError.h"
#include "transport/hMappedObject.h"
#include "transport/hStream.h"

namespace nx {

// --- Dispatcher ---------------------------------------------------------------

namespace {

class TtsLinkDispatchMessageContext : public TtsCustomDispatchMessageContext {
 public:
  std::unique_ptr<platform::OutgoingBody> Body;
  std::unique_ptr<platform::ReceivedBody> Answer;
};

TtsLinkDispatchMessageContext& LinkContext(TtsCustomDispatchMessageContext& context) {
  return static_cast<TtsLinkDispatchMessageContext&>(context);
}

// A message of at most this many bytes is saved once, then copied into its body.
constexpr std::size_t kSmallMessageBytes = 4096;

// A stream that reads the bytes in place.
ThCustomMappedStream ReadingStream(std::span<const std::byte> bytes) {
  return ThCustomMappedStream(const_cast<std::byte*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()));
}

// Saves a message into its body through the body's own writes, which the
// system does its cheapest way. Like a stream over a fixed region, it never
// grows: a write past the end is cut short (and raises the write error).
class TBodyStream final : public TStream {
 public:
  explicit TBodyStream(platform::OutgoingBody& body) noexcept
      : FBody(body), FCapacity(body.Bytes().size()) {}

  std::size_t Read(void*, std::size_t) override { return 0; }
  std::size_t Write(const void* buffer, std::size_t count) override {
    if (FPosition >= FCapacity || count == 0) return 0;
    const std::size_t part = std::min(count, FCapacity - FPosition);
    platform::ErrorOr<void> written =
        FBody.WriteAt(FPosition, {static_cast<const std::byte*>(buffer), part});
    if (written.IsError()) {
      platform::RecordError(u"saving a message into its body",
                            platform::DescribeSystemError(written.Error()));
      throw EWriteError();
    }
    FPosition += part;
    FSize = std::max(FSize, FPosition);
    return part;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPosition = SeekedPosition(offset, origin, FPosition, FSize);
    return static_cast<std::int64_t>(FPosition);
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }
  void SetSize(std::int64_t) override { throw EWriteError(); }

 private:
  platform::OutgoingBody& FBody;
  std::size_t FCapacity;
  std::size_t FPosition = 0;
  std::size_t FSize = 0;
};

}  // namespace

std::unique_ptr<TtsCustomDispatchMessageContext> TtsLinkDispatcher::CreateMessageContext(
    TtsCustomMessage& message) {
  // Saved twice, first only to count its bytes: the body is made at its
  // final size and the message written straight into it, never copied.
  const auto save = [&message](TStream& stream) {
    ThStream(stream).WriteWideStringInUTF8(message.ClassName());
    message.SaveToStream(stream);
  };
  auto context = std::make_unique<TtsLinkDispatchMessageContext>();
  // A small message (an event's) is saved once, into a buffer on the stack,
  // and copied into a body of its size: cheaper than a save that only counts.
  // One that does not fit is counted and then saved straight into its body.
  std::array<std::byte, kSmallMessageBytes> small;
  std::size_t smallUsed = 0;
  const WipedOnExit<std::byte> wiped(small.data(), smallUsed);
  bool fits = true;
  {
    TFixedMemoryStream stream(small, 0);
    try {
      save(stream);
    } catch (const EWriteError&) {
      // Full (or a text too long for the wire, which the count finds again).
      fits = false;
    }
    smallUsed = fits ? static_cast<std::size_t>(stream.Size()) : small.size();
  }
  if (fits) {
    platform::ErrorOr<std::unique_ptr<platform::OutgoingBody>> body = FLink.NewBody(smallUsed);
    if (body.IsError()) return context;
    context->Body = body.ReleaseValue();
    if (smallUsed != 0) std::memcpy(context->Body->Bytes().data(), small.data(), smallUsed);
    return context;
  }
  TCountingStream counter;
  save(counter);
  if (counter.Size() > 0x7FFFFFFF - 64) throw EWriteError();
  // A body that cannot be made is a failed dispatch, found at its sending.
  platform::ErrorOr<std::unique_ptr<platform::OutgoingBody>> body =
      FLink.NewBody(static_cast<std::size_t>(counter.Size()));
  if (body.IsError()) return context;
  context->Body = body.ReleaseValue();
  TBodyStream block(*context->Body);
  save(block);
  if (block.Size() != counter.Size()) throw EWriteError();
  return context;
}

bool TtsLinkDispatcher::WaitServingNamedEvent(std::u16string_view name, unsigned timeoutMs) {
  platform::ErrorOr<TtsNamedEvent> event = TtsNamedEvent::Open(FLink.Objects(), name);
  if (event.IsError()) {
    platform::RecordError(u"opening a named event to wait for",
                          platform::DescribeSystemError(event.Error()));
    return false;
  }
  return FLink.Loop().WaitServing(event.Value().Handle(), timeoutMs);
}

bool TtsLinkDispatcher::SendData(TtsCustomMessage& message,
                                 TtsCustomDispatchMessageContext& context) {
  TtsLinkDispatchMessageContext& link = LinkContext(context);
  if (!link.Body) return false;
  platform::ErrorOr<std::unique_ptr<platform::ReceivedBody>> answer = FLink.Call(
      FDestination, std::move(link.Body), {message.SendTimeout(), message.SendNonBlocking()});
  if (answer.IsError()) return false;
  link.Answer = answer.ReleaseValue();
  return true;
}

bool TtsLinkDispatcher::ProcessSendResult(TtsCustomMessage& message,
                                          TtsCustomDispatchMessageContext& context) {
  TtsLinkDispatchMessageContext& link = LinkContext(context);
  if (link.Answer) {
    ThCustomMappedStream stream = ReadingStream(link.Answer->Bytes());
    message.LoadFromStream(stream);
    // Wiped and given back now, not when the dispatch ends.
    link.Answer.reset();
  }
  return true;
}

bool TtsLinkDispatcher::PostData(TtsCustomDispatchMessageContext& context) {
  TtsLinkDispatchMessageContext& link = LinkContext(context);
  if (!link.Body) return false;
  return !FLink.Post(FDestination, std::move(link.Body)).IsError();
}

// --- Listeners ---------------------------------------------------------------

namespace {

class TtsLinkMessageQueueItem : public TtsCustomMessageQueueItem {
 public:
  TtsLinkMessageQueueItem(std::unique_ptr<TtsCustomMessage> message, std::uint32_t tickCount,
                          std::unique_ptr<platform::IncomingMessage> incoming) noexcept
      : TtsCustomMessageQueueItem(std::move(message), tickCount), FIncoming(std::move(incoming)) {}
  platform::IncomingMessage& Incoming() const noexcept { return *FIncoming; }

 private:
  std::unique_ptr<platform::IncomingMessage> FIncoming;
};

}  // namespace

TtsLinkListener::TtsLinkListener(platform::PeerLink& link) {
  platform::ErrorOr<std::unique_ptr<platform::Listener>> listener =
      link.Listen([this](std::unique_ptr<platform::IncomingMessage> incoming) {
        Receive(std::move(incoming));
      });
  if (listener.IsError()) RaiseOSError(listener.Error(), u"listening for the password manager");
  FListener = listener.ReleaseValue();
}

TtsLinkListener::~TtsLinkListener() {
  // No message arrives any more; the queue's results go back while this
  // object can still write them.
  FListener.reset();
  FreeQueue();
}

platform::PeerAddress TtsLinkListener::Address() const noexcept {
  return FListener ? FListener->Address() : 0;
}

void TtsLinkListener::Receive(std::unique_ptr<platform::IncomingMessage> incoming) noexcept {
  try {
    ThCustomMappedStream stream = ReadingStream(incoming->Body());
    ThStream reader(stream);
    const WideString className = reader.ReadWideStringInUTF8();
    const TtsCustomMessageClass* messageClass = nullptr;
    if (!GetMessageClassByName(className.View(), messageClass)) {
      throw Exception(
          FormatMessage("Unknown message class \"%s\" when receiving.", className.View()));
    }
    std::unique_ptr<TtsCustomMessage> message = messageClass->Create();
    message->LoadFromStream(stream);
    ProcessReceivedMessage(std::make_unique<TtsLinkMessageQueueItem>(
        std::move(message), TickCount(), std::move(incoming)));
  } catch (...) {
    // The sender sees a message taken without an answer.
    platform::RecordCurrentError(u"receiving a message block");
  }
}

void TtsLinkListener::ReturnMessageResult(TtsCustomMessageQueueItem& item) {
  auto* linkItem = dynamic_cast<TtsLinkMessageQueueItem*>(&item);
  if (linkItem == nullptr || item.Message() == nullptr) return;
  if (item.Message()->DispatchMethod() != TtsDispatchMethod::tdmSend) return;
  ThSecuredMemoryStream stream;
  item.Message()->SaveToStream(stream);
  const platform::ErrorOr<void> answered = linkItem->Incoming().Answer(std::span<const std::byte>(
      static_cast<const std::byte*>(stream.Memory()), static_cast<std::size_t>(stream.Size())));
  if (answered.IsError()) {
    platform::RecordError(u"returning a message's result",
                          platform::DescribeSystemError(answered.Error()));
  }
}

TtsProcessListener::TtsProcessListener(platform::PeerLink& link, std::uint32_t transportId)
    : TtsLinkListener(link),
      FBlock(std::make_unique<TtsGlobalProcessWindowMappedObject>(link.Objects(), transportId)) {
  if (TtsGlobalProcessWindowInfo* info = FBlock->Info()) info->ListenerWnd = Address();
}

TtsProcessListener::~TtsProcessListener() { FBlock->Clear(); }

}  // namespace nx

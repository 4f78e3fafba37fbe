#pragma once
// The transport on the link to the password manager (platform/PeerLink.h).
// A message's body is its class name (ThStream UTF-8) followed by its
// properties, counted first and written once in place; a call's answer is the
// properties the receiver changed, merged into the sent message.
#include <cstdint>
#include <memory>

#include "platform/PeerLink.h"
#include "transport/hCustomTransportSystem.h"
#include "transport/hWinTransportSystem.h"

namespace nx {

class TtsLinkDispatcher : public TtsCustomDispatcher {
 public:
  explicit TtsLinkDispatcher(platform::PeerLink& link,
                             platform::PeerAddress destination = 0) noexcept
      : FLink(link), FDestination(destination) {}
  platform::PeerAddress Destination() const noexcept { return FDestination; }
  void SetDestination(platform::PeerAddress value) noexcept { FDestination = value; }
  // The event is one of the link's shared objects; the link's loop is served
  // while it waits.
  bool WaitServingNamedEvent(std::u16string_view name, unsigned timeoutMs) override;

 protected:
  std::unique_ptr<TtsCustomDispatchMessageContext> CreateMessageContext(
      TtsCustomMessage& message) override;
  bool SendData(TtsCustomMessage& message, TtsCustomDispatchMessageContext& context) override;
  bool ProcessSendResult(TtsCustomMessage& message,
                         TtsCustomDispatchMessageContext& context) override;
  bool PostData(TtsCustomDispatchMessageContext& context) override;

 private:
  platform::PeerLink& FLink;
  platform::PeerAddress FDestination;
};

// Listens at an address of its own; every message that arrives there is
// decoded, handed to the handlers subscribed for its class or queued, and a
// call's result goes back through the link, from whichever thread returns it.
class TtsLinkListener : public TtsCustomListener {
 public:
  // Made on the thread of the link's loop. Raises EOSError when the link
  // cannot listen.
  explicit TtsLinkListener(platform::PeerLink& link);
  ~TtsLinkListener() override;
  platform::PeerAddress Address() const noexcept;

  // Decodes the message and hands it on; nothing escapes (an unknown class,
  // a damaged body or a handler's error is recorded, and the message goes
  // unanswered).
  void Receive(std::unique_ptr<platform::IncomingMessage> incoming) noexcept;

 protected:
  void ReturnMessageResult(TtsCustomMessageQueueItem& item) override;

 private:
  std::unique_ptr<platform::Listener> FListener;
};

// The process's listener: its address is published in the process's
// listener block while it lives, where the password manager finds it by the
// process id.
class TtsProcessListener : public TtsLinkListener {
 public:
  TtsProcessListener(platform::PeerLink& link, std::uint32_t transportId);
  ~TtsProcessListener() override;

 private:
  std::unique_ptr<TtsGlobalProcessWindowMappedObject> FBlock;
};

}  // namespace nx

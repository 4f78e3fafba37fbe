// Hands crafted dispatcher blocks to the receiving side of the window
// transport, as another process could write them: the first four bytes of the
// input are the size the window message announces, the rest is the block
// (header and message stream). Nothing may crash, read past the block or
// allocate without bound; a refused block is the expected outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Messages.h"
#include "transport/hTransportSystemProperties.h"
#include "transport/hWinTransportSystem.h"

namespace {

using namespace nx;

class FuzzRequest : public TtsCustomMessage {
 public:
  FuzzRequest() {
    FProperties.Add(std::make_unique<TtsStringProperty>(WideString(u"Text")));
    FProperties.Add(std::make_unique<TtsDWORDProperty>(WideString(u"Answer")));
  }
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<FuzzRequest>(u"TFuzzRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
  std::uint32_t SendTimeout() const override { return 1000; }
};

class FuzzNotice : public FuzzRequest {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<FuzzNotice>(u"TFuzzNotice");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmPost; }
};

struct Receiver {
  Receiver() {
    SetTransportSystemID(kHostTransportSystemID);
    RegisterMessageClass(FuzzRequest::Class());
    RegisterMessageClass(FuzzNotice::Class());
    CreateTransportWindowObjects();
    listener = std::make_unique<TtsWinWindowListener>();
    listener->Subscribe(&FuzzRequest::Class(), TtsMsgReceivedEvent::Of<&Receiver::OnRequest>(this));
    listener->SetQueueEnabled(false);
  }
  void OnRequest(TtsCustomMessage& message) {
    static_cast<TtsDWORDProperty*>(message.Properties().GetProperty(u"Answer"))->SetValue(1);
  }
  std::unique_ptr<TtsWinWindowListener> listener;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Receiver receiver;
  if (size < 4 || size > 65536) return 0;
  std::uint32_t announced = 0;
  std::memcpy(&announced, data, 4);
  const std::uint8_t* content = data + 4;
  const std::size_t contentSize = size - 4;
  // The announced size lands near the real one, above and below it.
  announced = static_cast<std::uint32_t>(contentSize) + (announced % 256) - 128;
  if (contentSize < TtsDispatcherMappedObject::kHeaderSize) {
    receiver.listener->HandleDispatchMessage(ThMappedObject::GenerateMappingNameID(), announced);
    return 0;
  }
  TtsDispatcherMappedObject block(
      static_cast<std::uint32_t>(contentSize - TtsDispatcherMappedObject::kHeaderSize));
  if (!block.IsUsable()) return 0;
  std::memcpy(block.Memory(), content, contentSize);
  const std::uint32_t handleBefore = block.MessageHeaderPtr()->ResultMappingHandle;
  receiver.listener->HandleDispatchMessage(block.MappingNameID(), announced);
  // A result the receiver made leaves a clone: closed here as its sender would.
  const std::uint32_t handleAfter = block.MessageHeaderPtr()->ResultMappingHandle;
  if (handleAfter != handleBefore && handleAfter != 0) {
    if (MappingCloneManager().Contains(handleAfter)) {
      MappingCloneManager().Remove(handleAfter);
    } else {
      platform::CloseMapping(handleAfter);
    }
  }
  platform::ProcessPendingMessages();
  return 0;
}

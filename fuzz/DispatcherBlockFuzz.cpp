// Hands crafted dispatcher blocks to a listener of the window link, as
// another process could write them: the first four bytes of the
// input are the size the window message announces, the rest is the block
// (header and message stream). Nothing may crash, read past the block or
// allocate without bound; a refused block is the expected outcome.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "TestLink.h"
#include "platform/WindowWire.h"
#include "platform/Windows.h"
#include "transport/hLinkTransportSystem.h"
#include "transport/hMappedObject.h"
#include "transport/hTransportSystemProperties.h"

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

// A dispatcher block by its wire name, as a peer makes it.
class CraftedBlock : public ThMappedObject {
 public:
  CraftedBlock(std::uint32_t id, std::uint32_t size) : FId(id), FSize(size) { Create(false); }

 protected:
  void GetMappingInfo(ThMappedObjectInfo& info) override {
    info.MappingName =
        WideString(platform::wire::BlockName(platform::wire::kDispatcherBlockClass, FId));
    info.MappingSize = FSize;
  }

 private:
  std::uint32_t FId;
  std::uint32_t FSize;
};

struct Receiver {
  Receiver() {
    RegisterMessageClass(FuzzRequest::Class());
    RegisterMessageClass(FuzzNotice::Class());
    listener = std::make_unique<TtsLinkListener>(*link.link);
    listener->Subscribe(&FuzzRequest::Class(), TtsMsgReceivedEvent::Of<&Receiver::OnRequest>(this));
    listener->SetQueueEnabled(false);
    dispatch = platform::RegisterMessageName(platform::wire::kDispatchMessageName);
    destroyClone = platform::RegisterMessageName(platform::wire::kDestroyMappingCloneMessageName);
  }
  void OnRequest(TtsCustomMessage& message) {
    static_cast<TtsDWORDProperty*>(message.Properties().GetProperty(u"Answer"))->SetValue(1);
  }
  test::TestLink link{kHostTransportSystemID};
  std::unique_ptr<TtsLinkListener> listener;
  std::uint32_t dispatch = 0;
  std::uint32_t destroyClone = 0;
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
  const platform::PeerAddress to = receiver.listener->Address();
  if (contentSize < platform::wire::kDispatcherHeaderSize) {
    platform::SendWindowMessage(to, receiver.dispatch, ThMappedObject::GenerateMappingNameID(),
                                static_cast<std::intptr_t>(announced));
    return 0;
  }
  const std::uint32_t id = ThMappedObject::GenerateMappingNameID();
  CraftedBlock block(id, static_cast<std::uint32_t>(contentSize));
  if (block.Memory() == nullptr || block.ViewSize() < contentSize) return 0;
  std::memcpy(block.Memory(), content, contentSize);
  auto& header = *reinterpret_cast<platform::wire::DispatcherHeader*>(block.Memory());
  const std::uint32_t handleBefore = header.ResultMappingHandle;
  platform::SendWindowMessage(to, receiver.dispatch, id, static_cast<std::intptr_t>(announced));
  // A result the receiver made leaves a clone: given back as its sender would.
  const std::uint32_t handleAfter = header.ResultMappingHandle;
  if (handleAfter != handleBefore && handleAfter != 0) {
    if (header.ResultMappingDestroyWnd != 0) {
      platform::SendWindowMessage(header.ResultMappingDestroyWnd, receiver.destroyClone,
                                  handleAfter, 0);
    } else {
      platform::CloseMapping(handleAfter);
    }
  }
  receiver.link.loop->RunOnce(0);
  return 0;
}

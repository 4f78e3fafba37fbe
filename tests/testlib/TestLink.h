#pragma once
// The calling thread's loop and a link over it, for tests that send and
// listen in this process; and a received message made of bytes, for tests
// that hand a listener what a peer might send.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Utf8.h"
#include "platform/EventLoop.h"
#include "platform/PeerLink.h"

namespace nx::test {

struct TestLink {
  std::unique_ptr<platform::EventLoop> loop;
  std::unique_ptr<platform::PeerLink> link;
  // Why there is no link, when there is none.
  std::string error;

  explicit TestLink(std::uint32_t transportId) {
    auto madeLoop = platform::EventLoop::Create();
    if (madeLoop.IsError()) {
      error = WideToUtf8String(platform::DescribeSystemError(madeLoop.Error()));
      return;
    }
    loop = madeLoop.ReleaseValue();
    auto madeLink = platform::PeerLink::Open(*loop, transportId);
    if (madeLink.IsError()) {
      error = WideToUtf8String(platform::DescribeSystemError(madeLink.Error()));
      return;
    }
    link = madeLink.ReleaseValue();
  }
};

// A call that arrived with these bytes; what it was answered with, if at all.
class BytesIncomingMessage : public platform::IncomingMessage {
 public:
  BytesIncomingMessage(std::vector<std::byte> body,
                       std::shared_ptr<std::optional<std::vector<std::byte>>> answer)
      : FBody(std::move(body)), FAnswer(std::move(answer)) {}
  std::span<const std::byte> Body() const noexcept override { return FBody; }
  bool IsCall() const noexcept override { return true; }
  platform::ErrorOr<void> Answer(std::span<const std::byte> bytes) override {
    *FAnswer = std::vector<std::byte>(bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::vector<std::byte> FBody;
  std::shared_ptr<std::optional<std::vector<std::byte>>> FAnswer;
};

}  // namespace nx::test

// The transport on the process's link between two processes, beside what it
// is made of: a small blocking send with its result beside the system's plain
// round trip (a local socket's where the system has one as a baseline, the
// window-message send's otherwise); a 16 MiB string property through a blocking send with its
// result beside saving and loading the same message in one process; the rate
// of posted small messages. A plain timing tool, so that it runs on both
// backends (under Wine too).
//
//   nx_bench_transport            measures, with a copy of itself as the peer
//   nx_bench_transport --peer     is that peer
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "SocketPingPong.h"
#include "TransportPeerMessages.h"
#include "platform/Io.h"
#include "platform/Messages.h"
#include "security/hClearStrings.h"
#include "TestLink.h"
#include "transport/hLinkTransportSystem.h"

namespace {

using namespace nx;
using namespace nx::testing;
using Clock = std::chrono::steady_clock;

std::atomic<std::intptr_t> notices{0};

struct PeerHandlers {
  // "count" asks for the notices counted; anything else is answered 42.
  void OnRequest(TtsCustomMessage& message) {
    auto& request = static_cast<PeerMessage&>(message);
    request.SetAnswer(request.Text() == u"count" ? static_cast<std::uint32_t>(notices.load()) : 42);
  }
  void OnNotice(TtsCustomMessage&) { ++notices; }
};

int RunPeer() {
  RegisterPeerMessages();
  test::TestLink link(kHostTransportSystemID);
  if (link.link == nullptr) return 1;
  TtsProcessListener listener(*link.link, kHostTransportSystemID);
  PeerHandlers handlers;
  listener.Subscribe(&PeerRequest::Class(),
                     TtsMsgReceivedEvent::Of<&PeerHandlers::OnRequest>(&handlers));
  listener.Subscribe(&PeerNotice::Class(),
                     TtsMsgReceivedEvent::Of<&PeerHandlers::OnNotice>(&handlers));
  const platform::WindowHandle echo = bench::MakeEchoWindow();
  std::string line("listener ");
  line += std::to_string(listener.Address());
  line += " echo ";
  line += std::to_string(echo);
  line += "\n";
  platform::WriteAll(platform::StandardOutputHandle(), line.data(), line.size());
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    char buffer[16];
    std::size_t received = 0;
    while (platform::ReadSome(platform::StandardInputHandle(), buffer, sizeof(buffer), received) ==
           platform::ReadOutcome::Data) {
    }
    ended = true;
  });
  while (!ended) link.loop->RunOnce(50);
  reader.join();
  bench::DestroyEchoWindow(echo);
  return 0;
}

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int RunMeasurements() {
  RegisterPeerMessages();
  test::TestLink link(kHostTransportSystemID);
  if (link.link == nullptr) return 1;
  TtsProcessListener own(*link.link, kHostTransportSystemID);
  test::ChildProcess peer("nx_bench_transport", {"--peer"});
  if (!peer.WaitForOutput("\n", std::chrono::seconds(30))) return 1;
  std::istringstream line(peer.Output());
  std::string word;
  platform::WindowHandle listener = 0, echo = 0;
  line >> word >> listener >> word >> echo;
  TtsLinkDispatcher dispatcher(*link.link, listener);

  // Small: a few properties, blocking, with the result.
  const auto smallSend = [&] {
    PeerRequest request;
    request.SetText(u"https://login.example/");
    request.SetUntouched(u"alice");
    return dispatcher.Dispatch(&request) && request.Answer() == 42;
  };
  // The notices the peer counted, asked with a call.
  const auto noticesCounted = [&]() -> std::int64_t {
    PeerRequest request;
    request.SetText(u"count");
    return dispatcher.Dispatch(&request) ? request.Answer() : -1;
  };
  const bool socketBaseline = bench::SocketRoundTripMicroseconds(100).has_value();
  for (int i = 0; i < 200; ++i) {
    smallSend();
    if (!socketBaseline) bench::EchoRoundTripMicroseconds(echo, 1);
  }
  std::vector<double> plainRuns, smallRuns;
  for (int run = 0; run < 5; ++run) {
    constexpr int kSends = 2000;
    if (socketBaseline) {
      plainRuns.push_back(bench::SocketRoundTripMicroseconds(kSends).value_or(0));
    } else {
      const std::optional<double> echoed = bench::EchoRoundTripMicroseconds(echo, kSends);
      if (!echoed) return 2;
      plainRuns.push_back(*echoed);
    }
    constexpr int kMessages = 500;
    const auto started = Clock::now();
    for (int i = 0; i < kMessages; ++i) {
      if (!smallSend()) return 3;
      link.loop->RunOnce(0);  // the peer's clone reports, where there are any
    }
    smallRuns.push_back(Microseconds(Clock::now() - started) / kMessages);
  }
  const double plain = Median(plainRuns), small = Median(smallRuns);
  const char* plainName = socketBaseline ? "local socket" : "window-message send";
  std::printf("%s round trip: %.1f us\n", plainName, plain);
  std::printf("small message, blocking send with result: %.1f us (%.2f x the %s)\n", small,
              small / plain, plainName);

  // Large: a 16 MiB string property.
  constexpr std::size_t kUnits = 8u << 20;  // 16 MiB of UTF-16
  WideString page(kUnits, u'x');
  std::vector<double> largeRuns, floorRuns;
  for (int run = 0; run < 5; ++run) {
    PeerRequest request;
    request.SetText(page.View());
    auto started = Clock::now();
    if (!dispatcher.Dispatch(&request) || request.Answer() != 42) return 4;
    largeRuns.push_back(Microseconds(Clock::now() - started) / 1000);
    link.loop->RunOnce(0);

    PeerRequest original;
    original.SetText(page.View());
    started = Clock::now();
    {
      ThSecuredMemoryStream stream;
      original.SaveToStream(stream);
      stream.SetPosition(0);
      PeerRequest loaded;
      loaded.LoadFromStream(stream);
    }
    floorRuns.push_back(Microseconds(Clock::now() - started) / 1000);
  }
  const double large = Median(largeRuns), floor = Median(floorRuns);
  std::printf(
      "16 MiB string, blocking send with result: %.1f ms; save and load in one process: %.1f ms "
      "(%.2f x)\n",
      large, floor, large / floor);

  // Posted small messages: batches, the peer's count asked between them.
  // About a second's worth (at most kPosts): a tenth of one measured mostly
  // the start (the receiver's first touches of the sender's arena, its queue
  // growing); under Wine, which posts a thousand a second, a second is enough.
  constexpr int kPosts = 200000;
  const std::int64_t before = noticesCounted();
  auto started = Clock::now();
  int posted = 0;
  // Posts the transport reported as failed: each is a lost event.
  int failed = 0;
  while (posted < kPosts && Clock::now() - started < std::chrono::seconds(1)) {
    for (int i = 0; i < 200 && posted < kPosts; ++i) {
      PeerNotice notice;
      notice.SetText(u"tab");
      if (dispatcher.Dispatch(&notice)) {
        ++posted;
      } else {
        ++failed;
      }
    }
    while (noticesCounted() - before < posted - 1000) link.loop->RunOnce(0);
    link.loop->RunOnce(0);
  }
  while (noticesCounted() - before < posted) link.loop->RunOnce(0);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("posted small messages: %.0f per second (%d posted, %d failed)\n", posted / seconds,
              posted, failed);

  peer.CloseInput();
  peer.Wait(std::chrono::seconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--peer") return RunPeer();
  return RunMeasurements();
}

#include "WindowsAcrossProcesses.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "SocketPingPong.h"
#include "platform/Messages.h"
#include "platform/win32/Windows.h"

namespace nx::bench {
namespace {

using namespace nx::platform;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCount = kWmUser + 1;  // counts posted messages
constexpr std::uint32_t kTotal = kWmUser + 2;  // returns the count so far
constexpr std::uint32_t kEcho = kWmUser + 3;   // returns wParam
constexpr std::uint32_t kQuit = kWmUser + 4;

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

}  // namespace

int RunWindowPeer() {
  static std::intptr_t counted = 0;
  static bool quit = false;
  const WindowHandle window = CreateWindowFor(
      {}, [](WindowHandle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
        switch (message) {
          case kCount:
            ++counted;
            return std::intptr_t{0};
          case kTotal:
            return counted;
          case kEcho:
            return static_cast<std::intptr_t>(wParam);
          case kQuit:
            quit = true;
            return std::intptr_t{0};
          default:
            return std::intptr_t{0};
        }
      });
  std::printf("window %u\n", window);
  std::fflush(stdout);
  while (!quit) {
    WaitForThreadInput(100);
    ProcessPendingMessages();
  }
  return 0;
}

bool MeasureAcrossProcesses() {
  nx::test::ChildProcess peer("nx_bench_windows", {"--peer"});
  if (!peer.WaitForOutput("\n", std::chrono::seconds(30))) return false;
  std::istringstream line(peer.Output());
  std::string word;
  WindowHandle window = 0;
  line >> word >> window;

  // Warm up the connection.
  for (int i = 0; i < 1000; ++i) SendWindowMessage(window, kEcho, 1, 0);

  constexpr int kSends = 20000;
  auto started = Clock::now();
  for (int i = 0; i < kSends; ++i) {
    if (SendWindowMessage(window, kEcho, static_cast<std::uintptr_t>(i), 0) != i) return false;
  }
  const double sendMicros = Microseconds(Clock::now() - started) / kSends;

  // Windows keeps at most 10,000 posted messages in a queue: post in
  // batches and let the peer catch up between them.
  constexpr int kPosts = 200000;
  constexpr int kBatch = 500;  // Wine blocks on fuller queues
  started = Clock::now();
  for (int posted = 0; posted < kPosts;) {
    for (int i = 0; i < kBatch; ++i) {
      if (PostWindowMessage(window, kCount, 0, 0)) ++posted;
    }
    // Asked now and then, not in a tight loop: a stream of sent messages
    // can keep a receiver from reaching its posted ones.
    while (SendWindowMessage(window, kTotal, 0, 0) < posted) SleepMilliseconds(1);
  }
  const double postSeconds = Microseconds(Clock::now() - started) / 1e6;

  const auto socketMicros = SocketRoundTripMicroseconds(kSends);
  PostWindowMessage(window, kQuit, 0, 0);
  peer.Wait(std::chrono::seconds(30));

  std::printf("send round trip        %8.2f us\n", sendMicros);
  std::printf("posted messages        %8.0f per second (%d, until all were handled)\n",
              kPosts / postSeconds, kPosts);
  if (socketMicros) std::printf("send / socket          %8.2f\n", sendMicros / *socketMicros);
  return true;
}

}  // namespace nx::bench

// Window messages between two processes: the rate of posted messages and the
// round trip of a synchronous send, beside a plain socket ping-pong.
//
//   nx_bench_windows            measures, with a copy of itself as the peer
//   nx_bench_windows --peer     is that peer
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "SocketPingPong.h"
#include "platform/Messages.h"
#include "platform/Windows.h"

namespace {

using namespace nx::platform;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kCount = kWmUser + 1;  // counts posted messages
constexpr std::uint32_t kTotal = kWmUser + 2;  // returns the count so far
constexpr std::uint32_t kEcho = kWmUser + 3;   // returns wParam
constexpr std::uint32_t kQuit = kWmUser + 4;

int RunPeer() {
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

double Microseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

// The mean period of a 50 ms timer on a thread that other work keeps busy
// (20 ms of it posted every 37 ms, so that ticks fall due in the middle of it
// and are taken late): a timer that keeps its own schedule still ticks every
// 50 ms; one that counts its period from the moment a tick was taken falls
// behind by each delay.
double BusyTimerPeriodMilliseconds() {
  constexpr std::uint32_t kBusy = kWmUser + 5;
  constexpr int kTicks = 40;
  static int ticks = 0;
  static Clock::time_point first;
  static Clock::time_point last;
  const WindowHandle window =
      CreateWindowFor({}, [](WindowHandle, std::uint32_t message, std::uintptr_t, std::intptr_t) {
        const auto now = Clock::now();
        if (message == kBusy) {
          while (Clock::now() - now < std::chrono::milliseconds(20)) {
          }
        } else if (message == kWmTimer) {
          if (ticks++ == 0) first = now;
          last = now;
        }
        return std::intptr_t{0};
      });
  std::atomic<bool> done{false};
  std::thread busy([&] {
    while (!done.load()) {
      PostWindowMessage(window, kBusy, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(37));
    }
  });
  SetWindowTimer(window, 1, 50);
  while (ticks < kTicks) {
    WaitForThreadInput(100);
    ProcessPendingMessages();
  }
  done = true;
  busy.join();
  KillWindowTimer(window, 1);
  DestroyOwnWindow(window);
  return Microseconds(last - first) / 1000 / (kTicks - 1);
}

int RunMeasurements() {
  nx::test::ChildProcess peer("nx_bench_windows", {"--peer"});
  if (!peer.WaitForOutput("\n", std::chrono::seconds(30))) return 1;
  std::istringstream line(peer.Output());
  std::string word;
  WindowHandle window = 0;
  line >> word >> window;

  // Warm up the connection.
  for (int i = 0; i < 1000; ++i) SendWindowMessage(window, kEcho, 1, 0);

  constexpr int kSends = 20000;
  auto started = Clock::now();
  for (int i = 0; i < kSends; ++i) {
    if (SendWindowMessage(window, kEcho, static_cast<std::uintptr_t>(i), 0) != i) return 2;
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

  const auto socketMicros = nx::bench::SocketRoundTripMicroseconds(kSends);
  const double timerPeriod = BusyTimerPeriodMilliseconds();
  PostWindowMessage(window, kQuit, 0, 0);
  peer.Wait(std::chrono::seconds(30));

  std::printf("send round trip        %8.2f us\n", sendMicros);
  std::printf("posted messages        %8.0f per second (%d, until all were handled)\n",
              kPosts / postSeconds, kPosts);
  std::printf("50 ms timer, thread busy 20 ms in 37: a tick every %.1f ms\n", timerPeriod);
  if (socketMicros) {
    std::printf("socket ping-pong       %8.2f us\n", *socketMicros);
    std::printf("send / socket          %8.2f\n", sendMicros / *socketMicros);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
  return RunMeasurements();
}

// Window messages (Windows): between two processes, the rate of posted
// messages and the round trip of a synchronous send; and a window timer on a
// busy thread.
//
//   nx_bench_windows            measures, with a copy of itself as the peer
//   nx_bench_windows --peer     is that peer
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "WindowsAcrossProcesses.h"
#include "platform/Messages.h"
#include "platform/win32/Windows.h"

namespace {

using namespace nx::platform;
using Clock = std::chrono::steady_clock;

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
  if (!nx::bench::MeasureAcrossProcesses()) return 2;
  const double timerPeriod = BusyTimerPeriodMilliseconds();
  std::printf("50 ms timer, thread busy 20 ms in 37: a tick every %.1f ms\n", timerPeriod);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) return nx::bench::RunWindowPeer();
  return RunMeasurements();
}

#pragma once
// A connection of the test's own to a thread's socket, made without the peer
// channel: what a hostile local process can write there.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/Windows.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::platform::posix {

inline int RawConnect(ThreadId thread) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path =
      PrivateDirectory::Instance().PathOf("t" + std::to_string(thread) + ".sock");
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A window of a thread of its own, which pumps its messages until the object
// goes: the receiving end a raw connection talks to.
class PumpingWindow {
 public:
  explicit PumpingWindow(WindowProcedure procedure)
      : FOwner([this, procedure = std::move(procedure)]() mutable {
          FThread = CurrentThreadId();
          FWindow = CreateWindowFor({}, std::move(procedure));
          while (!FStop) {
            WaitForThreadInput(20);
            ProcessPendingMessages();
          }
          DestroyOwnWindow(FWindow);
        }) {
    while (FWindow == 0) std::this_thread::yield();
  }
  ~PumpingWindow() {
    FStop = true;
    FOwner.join();
  }
  PumpingWindow(const PumpingWindow&) = delete;
  PumpingWindow& operator=(const PumpingWindow&) = delete;

  WindowHandle Window() const noexcept { return FWindow; }
  ThreadId Thread() const noexcept { return FThread; }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<WindowHandle> FWindow{0};
  std::atomic<ThreadId> FThread{0};
  std::thread FOwner;
};

}  // namespace nx::platform::posix

// A process of the user for the resource tests. Given `--tmpfs DIR SIZE`
// first, it runs in a mount namespace of its own with a tmpfs of SIZE on DIR
// as its runtime directory (nobody else sees that file system). Then it
// carries out its commands in order and says on standard output what each
// gave:
//   fill                 fills the file system with a file of real bytes
//   block NAME SIZE      makes a named block through the link's shared
//                        objects, maps it and writes every byte
//   link                 makes the thread's loop and the link to the password
//                        manager over it (its sockets need the private
//                        directory), as the host's main routine does, saying
//                        "link made" or "link failed: <the error's text>"
//                        with its line ends as " | "; the link is kept for
//                        the blocks
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/PeerLink.h"
#include "platform/SharedMemory.h"
#include "support/OsError.h"

using namespace nx::platform;

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool MountPrivateTmpfs(const std::string& directory, const std::string& size) {
  const std::string options = "size=" + size;
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0 &&
         ::setenv("XDG_RUNTIME_DIR", directory.c_str(), 1) == 0;
}

void Fill() {
  const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/filler";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<char> chunk(4096, 'x');
  while (fd >= 0 && ::write(fd, chunk.data(), chunk.size()) > 0) {
  }
  Say(errno == ENOSPC ? "filled" : std::string("not filled: ") + std::strerror(errno));
}

struct KeptLink {
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<PeerLink> link;
};

void Block(KeptLink& kept, const std::string& name, std::uint32_t size) {
  if (!kept.link) {
    Say("block refused: no link");
    return;
  }
  const std::u16string wide(name.begin(), name.end());
  const ErrorOr<Mapping> mapping =
      kept.link->Objects().OpenBlock({wide, size, true, kInvalidFileHandle});
  if (mapping.IsError()) {
    Say(std::string("block refused: ") + std::strerror(static_cast<int>(mapping.Error().code)));
    return;
  }
  const MappedView view = MapWholeMapping(mapping.Value().handle, true);
  if (view.memory == nullptr) {
    Say("block not mapped");
    return;
  }
  // Every page, as a writer of the block would touch them; kept open.
  std::memset(view.memory, 0x5A, view.size);
  Say("block written " + std::to_string(view.size));
}

// Says whether `make` made its object, and the error it raised if not.
void Made(const std::string& what, const std::function<void()>& make) {
  try {
    make();
    Say(what + " made");
  } catch (const nx::EOSError& error) {
    std::string text = error.what();
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, " | ");
    Say(what + " failed: " + text);
  }
}

template <typename T>
T Raised(ErrorOr<T> made, std::u16string_view doing) {
  if (made.IsError()) nx::RaiseOSError(made.Error(), doing);
  return made.ReleaseValue();
}

void Link(KeptLink& kept) {
  Made("link", [&kept] {
    auto loop = Raised(EventLoop::Create(), u"making the main loop");
    auto link = Raised(PeerLink::Open(*loop, 1), u"opening the link to the password manager");
    kept = {std::move(loop), std::move(link)};
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::size_t next = 0;
  // Its blocks stay open until the process ends.
  KeptLink kept;
  if (arguments.size() >= 3 && arguments[0] == "--tmpfs") {
    if (!MountPrivateTmpfs(arguments[1], arguments[2])) {
      Say(std::string("no tmpfs: ") + std::strerror(errno));
      return 3;
    }
    next = 3;
  }
  for (; next < arguments.size(); ++next) {
    const std::string& command = arguments[next];
    if (command == "fill") {
      Fill();
    } else if (command == "block" && next + 2 < arguments.size()) {
      Block(kept, arguments[next + 1], static_cast<std::uint32_t>(std::stoul(arguments[next + 2])));
      next += 2;
    } else if (command == "link") {
      Link(kept);
    }
  }
  Say("survived");
  return 0;
}

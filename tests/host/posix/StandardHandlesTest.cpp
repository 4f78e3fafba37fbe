// A host started with a standard descriptor closed must not take the next
// descriptor it opens for the browser's channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Frames.h"
#include "platform/Process.h"

extern char** environ;

namespace nx::test {
namespace {

using namespace std::chrono_literals;

std::string HostPath() {
  const std::u16string self = platform::ExecutablePath();
  std::string path(self.begin(), self.end());
  return path.erase(path.find_last_of('/') + 1) + "nxNMHostTestHost";
}

struct Outcome {
  bool ended = false;
  int exitCode = -1;
  std::string output;
  std::string closedSlotNames;  // what the closed descriptor's number names in the running host
};

std::string DescriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[256];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Runs the host with `closed` (0 or 1) closed and the other one on a pipe
// (input: closed at once; output: collected), for at most 20 s.
Outcome RunWithClosed(int closed) {
  int pipeFds[2];
  EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, closed);
  if (closed == STDIN_FILENO) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  }
  const std::string path = HostPath();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::setenv("NXNMHOST_NO_ERROR_BOX", "1", 1);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (closed == STDIN_FILENO) {
    ::close(pipeFds[1]);
    char buffer[4096];
    const auto until = std::chrono::steady_clock::now() + 20s;
    pollfd fd{pipeFds[0], POLLIN, 0};
    while (std::chrono::steady_clock::now() < until && ::poll(&fd, 1, 100) >= 0) {
      if (fd.revents == 0) continue;
      const ssize_t count = ::read(pipeFds[0], buffer, sizeof(buffer));
      if (count <= 0) break;
      outcome.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
  } else {
    ::close(pipeFds[0]);
    // While the host runs, its output slot holds the null device, not a
    // descriptor of its own.
    for (int i = 0; i < 200 && outcome.closedSlotNames.empty(); ++i) {
      ::usleep(10000);
      outcome.closedSlotNames = DescriptorTarget(pid, STDOUT_FILENO);
    }
    ::close(pipeFds[1]);  // end of input
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      outcome.ended = true;
      outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return outcome;
    }
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return outcome;
}

TEST(HostStandardHandles, ClosedInputReadsAsEndOfInput) {
  const Outcome outcome = RunWithClosed(STDIN_FILENO);
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(SplitFrames(outcome.output),
            std::vector<std::string>{R"({"Action":"Initialize","HostProtocolVersions":[1]})"});
}

TEST(HostStandardHandles, ClosedOutputTakesNoOtherDescriptor) {
  const Outcome outcome = RunWithClosed(STDOUT_FILENO);
  EXPECT_EQ(outcome.closedSlotNames, "/dev/null");
  ASSERT_TRUE(outcome.ended);
  EXPECT_EQ(outcome.exitCode, 0);
}

}  // namespace
}  // namespace nx::test

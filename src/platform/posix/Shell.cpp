#include "platform/Shell.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "platform/posix/Narrow.h"
#include "base/CmdLineText.h"

extern char** environ;

namespace nx::platform {

std::u16string UserProfileFolder() {
  std::u16string home = EnvironmentVariable(u"HOME");
  if (!home.empty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  return FromNarrow(found->pw_dir);
}

ErrorOr<void> StartShellRequest(const ShellExecuteRequest& request) {
  const std::string program = ToNarrow(request.fileName);
  std::vector<std::string> arguments{program};
  for (const WideString& parameter : SplitCommandLine(request.parameters)) {
    arguments.push_back(ToNarrow(parameter.View()));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // A working directory needs posix_spawn_file_actions_addchdir, which not
  // every C library has; the host never passes one.
  if (!request.directory.empty())
    return SystemError{ENOTSUP, u"starting a program in", std::u16string(request.directory)};
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0)
    return SystemError{ENOMEM, u"starting", std::u16string(request.fileName)};
  // Standard input and output are the browser's channel: a started program
  // must neither take the browser's bytes nor write into its frames.
  if (::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return SystemError{ENOMEM, u"starting", std::u16string(request.fileName)};
  }
  pid_t child = -1;
  // spawnp: like the Windows shell, a bare program name is looked up on PATH.
  const int failed =
      ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (failed != 0)
    return SystemError{static_cast<std::uint32_t>(failed), u"starting",
                       std::u16string(request.fileName)};
  // Nobody else waits for the child: reap it when it ends, so no zombie stays.
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace nx::platform

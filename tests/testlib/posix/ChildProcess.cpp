/*
 * Starts a sibling executable with its standard streams on pipes, in a process group of its own.
 * Two reader threads gather its output and errors into strings under one mutex, and each chunk
 * read wakes WaitForOutputWhere's condition variable. Wait reaps the child by polling and then
 * joins the readers, which end when all write ends of the pipes are closed.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Pipe.h"
#include "platform/Io.h"
#include "platform/Process.h"

extern char** environ;

namespace nx::test {
namespace {

// An absolute name is used as it is; any other is resolved in the running executable's directory,
// so "nxHost" beside /tmp/bin/tests gives /tmp/bin/nxHost.
std::string SiblingPath(std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  const std::u16string self = platform::ExecutablePath();
  std::string path(self.begin(), self.end());
  path.erase(path.find_last_of('/') + 1);
  return path + std::string(name);
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  int exitCode = -1;
  bool ended = false;
  Pipe input, output, errors;
  std::mutex mutex;
  std::condition_variable grown;  // more output or errors arrived
  std::string out, err;
  std::thread outReader, errReader;

  // Set by PauseOutput. While it is true the output reader stops reading, so once the pipe is full
  // the child's writes to standard output block.
  std::atomic<bool> outputPaused{false};

  void Collect(int fd, std::string& target) {
    char buffer[65536];
    for (;;) {
      while (&target == &out && outputPaused)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const ssize_t count = ::read(fd, buffer, sizeof(buffer));
      // Zero means every write end is closed; a failed read ends the reader too.
      if (count <= 0) return;
      {
        std::lock_guard lock(mutex);
        target.append(buffer, static_cast<std::size_t>(count));
      }
      grown.notify_all();
    }
  }
};

ChildProcess::ChildProcess(std::string_view executableName, std::vector<std::string> arguments)
    : FState(std::make_unique<State>()) {
  ::setenv("NXNMHOST_NO_ERROR_BOX", "1", 1);
  platform::IgnoreBrokenPipes();  // a child that ended must not end the test
  const std::string path = SiblingPath(executableName);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard input, output and error become the pipes' ends. dup2 clears close-on-exec
  // on these copies.
  posix_spawn_file_actions_adddup2(&actions, static_cast<int>(FState->input.ReadEnd()), 0);
  posix_spawn_file_actions_adddup2(&actions, static_cast<int>(FState->output.WriteEnd()), 1);
  posix_spawn_file_actions_adddup2(&actions, static_cast<int>(FState->errors.WriteEnd()), 2);
  // A group of its own, so that whatever the child starts in turn (a host
  // started by a test's "browser") ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group id 0 makes the child's pid its group id, which kill(-pid) later targets.
  posix_spawnattr_setpgroup(&attributes, 0);
  const int failed =
      ::posix_spawn(&FState->pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // On failure, FState's destructor releases the State and its pipes as the exception leaves the
  // constructor.
  if (failed != 0) throw std::runtime_error("cannot start " + path);

  // Our copies of the child's ends are closed so that the readers see end of data once the child's
  // own copies go.
  FState->input.CloseReadEnd();
  FState->output.CloseWriteEnd();
  FState->errors.CloseWriteEnd();
  State& state = *FState;
  state.outReader =
      std::thread([&state] { state.Collect(static_cast<int>(state.output.ReadEnd()), state.out); });
  state.errReader =
      std::thread([&state] { state.Collect(static_cast<int>(state.errors.ReadEnd()), state.err); });
}

ChildProcess::~ChildProcess() {
  // Unpaused first, so the output reader can drain its pipe and be joined.
  FState->outputPaused = false;
  if (!FState->ended) ::kill(FState->pid, SIGKILL);
  ::kill(-FState->pid, SIGKILL);  // its descendants, which may hold the pipes
  if (!FState->ended) Wait(std::chrono::seconds(10));
  FState->input.CloseWriteEnd();
  if (FState->outReader.joinable()) FState->outReader.join();
  if (FState->errReader.joinable()) FState->errReader.join();
}

bool ChildProcess::Write(std::string_view bytes) {
  return platform::WriteAll(FState->input.WriteEnd(), bytes.data(), bytes.size());
}

void ChildProcess::CloseInput() { FState->input.CloseWriteEnd(); }

void ChildProcess::PauseOutput(bool paused) { FState->outputPaused = paused; }

void ChildProcess::Kill() {
  if (!FState->ended) ::kill(FState->pid, SIGKILL);
  ::kill(-FState->pid, SIGKILL);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!FState->ended) {
    int status = 0;
    const pid_t done = ::waitpid(FState->pid, &status, WNOHANG);
    if (done == FState->pid) {
      FState->ended = true;
      // A death by signal is reported as 128 plus the signal, so SIGKILL (9) gives 137.
      FState->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // Polls every 2 ms until the deadline. A timeout returns false and leaves the child counted as
    // running.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The pipes reach their end once the child and its descendants are gone.
  FState->outputPaused = false;
  if (FState->outReader.joinable()) FState->outReader.join();
  if (FState->errReader.joinable()) FState->errReader.join();
  return true;
}

int ChildProcess::ExitCode() const { return FState->exitCode; }

std::string ChildProcess::Output() {
  std::lock_guard lock(FState->mutex);
  return FState->out;
}

bool ChildProcess::WaitForOutputWhere(const std::function<bool(const std::string&)>& holds,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(FState->mutex);
  // The predicate is checked under the lock before any wait and after each wakeup. False means it
  // still failed when the timeout ran out.
  return FState->grown.wait_for(lock, timeout, [&] { return holds(FState->out); });
}

std::string ChildProcess::Errors() {
  std::lock_guard lock(FState->mutex);
  return FState->err;
}

}  // namespace nx::test

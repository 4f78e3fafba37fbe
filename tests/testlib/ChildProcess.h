#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nx::test {

// One run of an executable that lies beside the test binary (or at an
// absolute path; on Windows without its ".exe"), with its
// standard input, output and error connected to pipes. Output and errors are
// collected in the background. A child still running at destruction is killed.
// Arguments reach the child as they are (on Windows quoted the way the C
// runtime reads them back).
class ChildProcess {
 public:
  explicit ChildProcess(std::string_view executableName, std::vector<std::string> arguments = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Write(std::string_view bytes);
  void CloseInput();
  // Stops reading the child's standard output (its writes block once the
  // pipe is full, as with a reader that stopped reading) or reads on.
  // Waiting for the child's end reads on.
  void PauseOutput(bool paused);
  // Kills the child (and on POSIX its group) without waiting for its end.
  void Kill();

  // Waits for the child to end; false when it still runs after `timeout`.
  bool Wait(std::chrono::milliseconds timeout);
  int ExitCode() const;
  // What the child wrote; complete once Wait returned true.
  std::string Output();
  std::string Errors();
  // Waits until the child's output holds `text`; false after `timeout`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (Output().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  struct State;

 private:
  std::unique_ptr<State> FState;
};

}  // namespace nx::test

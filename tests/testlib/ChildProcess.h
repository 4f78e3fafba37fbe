#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
  // Waits until `holds` is true of the child's output so far. It is asked
  // again each time more output arrives, not on a clock: a poll with a short
  // sleep spins on Windows, where sleeps under a millisecond return at once,
  // and takes a processor from the very processes being timed. `holds` runs
  // under the output's lock and must not call Output(). False after `timeout`.
  bool WaitForOutputWhere(const std::function<bool(const std::string& output)>& holds,
                          std::chrono::milliseconds timeout);
  // Waits until the child's output holds `text`; false after `timeout`.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    return WaitForOutputWhere(
        [text](const std::string& output) { return output.find(text) != std::string::npos; },
        timeout);
  }

  struct State;

 private:
  std::unique_ptr<State> FState;
};

}  // namespace nx::test

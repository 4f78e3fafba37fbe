#include "ChildProcess.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <atomic>
#include <thread>

#include "platform/Io.h"
#include "platform/Process.h"

namespace nx::test {
namespace {

std::wstring SiblingPath(std::string_view name) {
  std::wstring path;
  if (name.find(':') == std::string_view::npos && !name.starts_with("\\\\")) {
    const std::u16string self = platform::ExecutablePath();
    path.assign(self.begin(), self.end());
    path.erase(path.find_last_of(L"\\/") + 1);
  }
  path.append(name.begin(), name.end());
  return path + L".exe";
}

// Both ends of a pipe; the child's end is inheritable, ours is not.
void MakePipe(HANDLE& childEnd, HANDLE& ownEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("CreatePipe");
  childEnd = childReads ? readEnd : writeEnd;
  ownEnd = childReads ? writeEnd : readEnd;
  ::SetHandleInformation(ownEnd, HANDLE_FLAG_INHERIT, 0);
}

// Quotes an argument the way the C runtime and CommandLineToArgvW read it
// back; arguments without blanks or quotation marks are passed as they are.
std::wstring QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    return std::wstring(argument.begin(), argument.end());
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quotation mark are doubled, and the mark escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(static_cast<unsigned char>(c));
  }
  // Backslashes before the closing mark are doubled.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

void Close(HANDLE& handle) {
  if (handle != nullptr) ::CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

namespace {

// Reader threads are plain system threads, so that a read they are blocked in
// can be cancelled (below).
struct ReaderStart {
  ChildProcess::State* state;
  void (ChildProcess::State::*collect)();
};

}  // namespace

struct ChildProcess::State {
  PROCESS_INFORMATION process{};
  HANDLE input = nullptr, output = nullptr, errors = nullptr;
  DWORD exitCode = 0;
  bool ended = false;
  std::mutex mutex;
  std::condition_variable grown;  // more output or errors arrived
  std::string out, err;
  HANDLE outReader = nullptr, errReader = nullptr;

  void CollectOutput() { Collect(output, out); }
  void CollectErrors() { Collect(errors, err); }
  std::atomic<bool> outputPaused{false};

  void Collect(HANDLE handle, std::string& target) {
    char buffer[65536];
    for (;;) {
      while (&target == &out && outputPaused) ::Sleep(5);
      DWORD count = 0;
      if (!::ReadFile(handle, buffer, sizeof(buffer), &count, nullptr) || count == 0) return;
      {
        std::lock_guard lock(mutex);
        target.append(buffer, count);
      }
      grown.notify_all();
    }
  }
};

namespace {

DWORD WINAPI RunReader(void* parameter) {
  const std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(parameter));
  ((*start->state).*(start->collect))();
  return 0;
}

HANDLE StartReader(ChildProcess::State* state, void (ChildProcess::State::*collect)()) {
  auto start = std::make_unique<ReaderStart>(ReaderStart{state, collect});
  const HANDLE thread = ::CreateThread(nullptr, 0, &RunReader, start.get(), 0, nullptr);
  if (thread != nullptr) start.release();
  return thread;
}

// Waits for the readers to see the end of the child's output. A process the
// child started may hold on to its pipes (Wine's desktop process does, for
// the program that made the session's first window): the reads are then
// cancelled rather than waited for.
void FinishReaders(ChildProcess::State& state) {
  state.outputPaused = false;
  for (HANDLE* reader : {&state.outReader, &state.errReader}) {
    if (*reader == nullptr) continue;
    if (::WaitForSingleObject(*reader, 2000) != WAIT_OBJECT_0) {
      ::CancelSynchronousIo(*reader);
      ::WaitForSingleObject(*reader, INFINITE);
    }
    ::CloseHandle(*reader);
    *reader = nullptr;
  }
}

}  // namespace

ChildProcess::ChildProcess(std::string_view executableName, std::vector<std::string> arguments)
    : FState(std::make_unique<State>()) {
  ::SetEnvironmentVariableW(L"NXNMHOST_NO_ERROR_BOX", L"1");
  const std::wstring path = SiblingPath(executableName);
  std::wstring commandLine = L"\"" + path + L"\"";
  for (const auto& argument : arguments) {
    commandLine += L" ";
    commandLine += QuoteArgument(argument);
  }
  HANDLE childInput, childOutput, childErrors;
  MakePipe(childInput, FState->input, true);
  MakePipe(childOutput, FState->output, false);
  MakePipe(childErrors, FState->errors, false);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childErrors;
  // Wine now and then fails to start a program at all (its loader ends at
  // once); a test's child is then started again, at most twice more.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &FState->process);
    if (!started) error = ::GetLastError();
  }
  Close(childInput);
  Close(childOutput);
  Close(childErrors);
  if (!started) {
    throw std::runtime_error("cannot start the child process " + std::string(executableName) +
                             " (error " + std::to_string(error) + ")");
  }

  State& state = *FState;
  state.outReader = StartReader(&state, &State::CollectOutput);
  state.errReader = StartReader(&state, &State::CollectErrors);
}

ChildProcess::~ChildProcess() {
  if (!FState->ended) {
    ::TerminateProcess(FState->process.hProcess, 9);
    Wait(std::chrono::seconds(10));
  }
  Close(FState->input);
  FinishReaders(*FState);
  Close(FState->output);
  Close(FState->errors);
  Close(FState->process.hThread);
  Close(FState->process.hProcess);
}

bool ChildProcess::Write(std::string_view bytes) {
  return platform::WriteAll(reinterpret_cast<platform::FileHandle>(FState->input), bytes.data(),
                            bytes.size());
}

void ChildProcess::CloseInput() { Close(FState->input); }

void ChildProcess::PauseOutput(bool paused) { FState->outputPaused = paused; }

void ChildProcess::Kill() {
  if (!FState->ended) ::TerminateProcess(FState->process.hProcess, 9);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (!FState->ended) {
    if (::WaitForSingleObject(FState->process.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
      return false;
    }
    ::GetExitCodeProcess(FState->process.hProcess, &FState->exitCode);
    FState->ended = true;
  }
  FinishReaders(*FState);
  return true;
}

int ChildProcess::ExitCode() const { return static_cast<int>(FState->exitCode); }

std::string ChildProcess::Output() {
  std::lock_guard lock(FState->mutex);
  return FState->out;
}

bool ChildProcess::WaitForOutputWhere(const std::function<bool(const std::string&)>& holds,
                                      std::chrono::milliseconds timeout) {
  std::unique_lock lock(FState->mutex);
  return FState->grown.wait_for(lock, timeout, [&] { return holds(FState->out); });
}

std::string ChildProcess::Errors() {
  std::lock_guard lock(FState->mutex);
  return FState->err;
}

}  // namespace nx::test

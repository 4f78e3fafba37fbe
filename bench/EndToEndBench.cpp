// The whole host end to end: the real nxNMHost between a browser played by
// this tool and nxpass-sim on the real transport. A plain timing tool, since
// three processes take part.
//
//   nx_bench_endtoend [--runs N] [--only pages|events|ready|smallpages] [--pages N]
//                     [--directory DIR] [--window N]
//                                   measures (pages: figures 1 and 4,
//                                   events: 2 and 3, ready: 5); the private
//                                   directories lie in /dev/shm (a tmpfs,
//                                   as a desktop's runtime directory is)
//                                   unless --directory DIR says otherwise;
//                                   --window N: small events on their way
//                                   at most (200)
//   nx_bench_endtoend --soak SECONDS [--directory DIR]
//                                   the soak: SECONDS of mixed events, pages and
//                                   requests against one host and nxpass-sim,
//                                   with the host's resident memory, open
//                                   descriptors and the private directory's
//                                   files sampled each minute and compared
//                                   between the start (after a warm-up) and
//                                   the end (after the load stops and the
//                                   requests left unanswered, and their
//                                   unread results, expire)
//   chromium PROGRAM [ARGS...]      a copy of this tool under a browser's name:
//                                   starts PROGRAM with its own standard
//                                   handles and waits for it, as a browser
//                                   starts its host (the host serves only a
//                                   parent named like a browser); reports
//                                   the host's peak memory on standard
//                                   error when it ends: its resident set,
//                                   or, when larger, the resident set with
//                                   the memory files (memfds) it holds open
//                                   in place of its shared part, sampled
//                                   every ms (a body written through its
//                                   file is in no resident set).
//
// Figures, each the median of the runs:
//  1. a "DocumentComplete" with a 16 MiB page, from the frame's write to the
//     "AutofillDocument" read back, through nxpass-sim; beside the floor
//     measured in this process after each run with the same library code:
//     reading and dispatching the frame, enciphering the page into the
//     message, one save and load of the message;
//  2. small browser events (TabSelected, ElementFocused) per second, counted
//     as nxpass-sim logs them, with the processor time each process spent;
//  3. a request of nxpass-sim to its answer (getdomxml, the host's frame, the
//     browser's answer, the sim's answer line): p50 and p99;
//  4. the host's peak memory with the 16 MiB pages, with what the
//     peak was made of and the heap the same path takes in this process;
//  5. a new host's "Initialize" (the extension's answer to the host's
//     greeting) to its first "UpdatePasswordManagerUnlocked": how soon the
//     browser knows the password manager's state, over new sessions;
//  6. small pages (a login form of about 1 KiB), one at a time, from the
//     frame's write to the "AutofillDocument" read back: per second, p50,
//     and the host's processor time per page (--pages N of them, 2,000
//     unless said; `strace -ff` over two counts gives the host's system
//     calls per page).
// Every wait is bounded: a step that times out is reported and ends the run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HeapAccounting.h"
#include "posix/FrameFile.h"
#include "PageRoad.h"
#include "Environment.h"
#include "Frames.h"
#include "NullActionHandler.h"
#include "TestBrowser.h"
#include "host/uNativeMsgHost.h"
#include "host/uStdIO.h"
#include "messages/uTransportMessages.h"
#include "security/hClearStrings.h"
#include "security/uIPSecurity.h"
#include "transport/hWinTransportSystem.h"

extern char** environ;

namespace {

using namespace nx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = bench::Clock;
using bench::Failure;
using bench::FloorActionHandler;
using bench::FrameFile;
using bench::Median;
using bench::Milliseconds;
using bench::PageXml;
using bench::Percentile;
using test::BinaryDirectory;
using test::Frame;

constexpr const char* kPeakTag = "nx-bench-host-peak-kib ";

// --- The launcher --------------------------------------------------------------------

// The resident set of a process by kind (KiB), from /proc/<pid>/status.
struct Resident {
  long total = 0, anonymous = 0, file = 0, shared = 0;
};

bool ReadResident(pid_t pid, Resident& resident) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  bool any = false;
  while (status >> key) {
    if (key == "VmRSS:" || key == "RssAnon:" || key == "RssFile:" || key == "RssShmem:") {
      status >> value;
      any = true;
      (key == "VmRSS:"     ? resident.total
       : key == "RssAnon:" ? resident.anonymous
       : key == "RssFile:" ? resident.file
                           : resident.shared) = value;
    }
    status.ignore(1 << 10, '\n');
  }
  return any;
}

// What a process holds in memory files (memfds) that it has open, KiB: a
// message body written through its file is not in the resident set.
long MemoryFileKiB(pid_t pid) {
  const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  long total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(descriptors, error)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (linkError || target.rfind("/memfd:", 0) != 0) continue;
    struct stat file {};
    if (::stat(entry.path().c_str(), &file) == 0) total += static_cast<long>(file.st_blocks) / 2;
  }
  return total;
}

int RunLauncher(char** argv) {
  if (argv[1] == nullptr) return 2;
  pid_t child = 0;
  if (::posix_spawn(&child, argv[1], nullptr, nullptr, argv + 1, environ) != 0) return 3;
  // The kernel keeps only the peak's size; sampling tells what it was made of.
  std::atomic<bool> ended{false};
  Resident peak;
  // The resident set with the memory files in place of its shared part
  // (their mapped pages are in both; the larger of the two counts).
  long peakWithFiles = 0, peakFiles = 0;
  std::thread sampler([&] {
    while (!ended) {
      Resident now;
      if (ReadResident(child, now)) {
        if (now.total > peak.total) peak = now;
        const long files = MemoryFileKiB(child);
        peakFiles = std::max(peakFiles, files);
        peakWithFiles =
            std::max(peakWithFiles, now.total - now.shared + std::max(now.shared, files));
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  int status = 0;
  rusage usage{};
  const pid_t waited = ::wait4(child, &status, 0, &usage);
  ended = true;
  sampler.join();
  if (waited != child) return 4;
  // ru_maxrss is in KiB on Linux.
  const long figure = std::max(usage.ru_maxrss, peakWithFiles);
  const std::string line =
      kPeakTag + std::to_string(figure) + " resident " + std::to_string(usage.ru_maxrss) +
      " with memory files " + std::to_string(peakWithFiles) + " (files alone " +
      std::to_string(peakFiles) + ") sampled " + std::to_string(peak.total) + " anonymous " +
      std::to_string(peak.anonymous) + " file " + std::to_string(peak.file) + " shared " +
      std::to_string(peak.shared) + "\n";
  if (::write(2, line.data(), line.size()) < 0) return 6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 5;
}

// --- Helpers ---------------------------------------------------------------------------

// A child process on pipes. What it writes is collected in the background
// and handed over in pieces (the tests' helper copies all of it on every
// look, which would cost more than the host at 20,000 events a second).
class Child {
 public:
  Child(const std::string& path, std::vector<std::string> arguments) {
    int input[2], output[2], errors[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
      throw Failure("no pipes");
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    // A group of its own, so that the host a "browser" started ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed =
        ::posix_spawn(&FPid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    FInput = input[1];
    ::fcntl(FInput, F_SETFL, ::fcntl(FInput, F_GETFL) | O_NONBLOCK);
    if (failed != 0) {
      ::close(output[0]);
      ::close(errors[0]);
      throw Failure("cannot start " + path);
    }
    FOutReader = std::thread([this, fd = output[0]] { Collect(fd, FOut); });
    FErrReader = std::thread([this, fd = errors[0]] { Collect(fd, FErr); });
  }
  ~Child() {
    if (!FEnded) ::kill(FPid, SIGKILL);
    ::kill(-FPid, SIGKILL);
    if (!FEnded) Wait(10s);
    CloseInput();
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Gives up when the child takes nothing for 30 s.
  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(FInput, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno != EAGAIN) return false;
      pollfd room{FInput, POLLOUT, 0};
      if (::poll(&room, 1, 30000) <= 0) return false;
    }
    return true;
  }
  void CloseInput() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
  }
  // Appends what the child wrote since the previous call to `target`.
  void TakeOutput(std::string& target) {
    std::lock_guard lock(FMutex);
    target.append(FOut);
    FOut.clear();
  }
  std::string Errors() {
    std::lock_guard lock(FMutex);
    return FErr;
  }
  pid_t Pid() const { return FPid; }
  bool Wait(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!FEnded) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FEnded = true;
        break;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    // The pipes end once the child and what it started are gone.
    if (FOutReader.joinable()) FOutReader.join();
    if (FErrReader.joinable()) FErrReader.join();
    return true;
  }

 private:
  void Collect(int fd, std::string& target) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t count = ::read(fd, buffer.data(), buffer.size());
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      std::lock_guard lock(FMutex);
      target.append(buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
  }

  pid_t FPid = -1;
  int FInput = -1;
  bool FEnded = false;
  std::mutex FMutex;
  std::string FOut, FErr;
  std::thread FOutReader, FErrReader;
};

// Frames the host wrote, read from where the previous call stopped.
class FrameCursor {
 public:
  explicit FrameCursor(Child& process) : FProcess(process) {}
  // The next frame holding `text`; frames before it are passed over.
  std::optional<std::string> Next(const std::string& text) {
    FProcess.TakeOutput(FPending);
    while (FPending.size() - FAt >= 4) {
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i)
        length |= std::uint32_t{static_cast<unsigned char>(FPending[FAt + i])} << (8 * i);
      if (FPending.size() - FAt - 4 < length) break;
      const std::string_view body = std::string_view(FPending).substr(FAt + 4, length);
      FAt += 4 + length;
      if (body.find(text) != std::string_view::npos) {
        std::string found(body);
        Compact();
        return found;
      }
    }
    Compact();
    return std::nullopt;
  }
  std::string WaitFor(const std::string& text, Clock::duration timeout,
                      Clock::duration poll = 200us) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto frame = Next(text)) return *frame;
      if (Clock::now() >= deadline) throw Failure("no frame with " + text + " from the host");
      std::this_thread::sleep_for(poll);
    }
  }

 private:
  void Compact() {
    FPending.erase(0, FAt);
    FAt = 0;
  }

  Child& FProcess;
  std::string FPending;
  std::size_t FAt = 0;
};

// Lines nxpass-sim wrote, counted from where the previous call stopped.
class LineCursor {
 public:
  explicit LineCursor(Child& process) : FProcess(process) {}
  // Complete new lines holding `text` (or `other`, when given).
  std::size_t Count(std::string_view text, std::string_view other = {}) {
    FProcess.TakeOutput(FPending);
    std::size_t found = 0, at = 0;
    for (;;) {
      const std::size_t end = FPending.find('\n', at);
      if (end == std::string::npos) break;
      const std::string_view line = std::string_view(FPending).substr(at, end - at);
      if (line.find(text) != std::string_view::npos ||
          (!other.empty() && line.find(other) != std::string_view::npos)) {
        ++found;
      }
      at = end + 1;
    }
    FPending.erase(0, at);
    return found;
  }
  void WaitFor(const std::string& text, Clock::duration timeout, Clock::duration poll = 200us) {
    const auto deadline = Clock::now() + timeout;
    while (Count(text) == 0) {
      if (Clock::now() >= deadline) throw Failure("no line with " + text + " from nxpass-sim");
      std::this_thread::sleep_for(poll);
    }
  }

 private:
  Child& FProcess;
  std::string FPending;
};

const std::string kWindow =
    R"("WindowTabTitle":"Login - Example","WindowLeft":10,"WindowTop":20,"WindowWidth":800,"WindowHeight":600)";

std::string DocumentCompleteFrame(const std::string& xml) {
  return bench::DocumentCompleteFrame(xml, kWindow);
}

std::string TabSelectedFrame(int tab) {
  return Frame(R"({"Action":"TabSelected","Url":"https://t.example/)" + std::to_string(tab) +
               R"(",)" + kWindow + "}");
}

std::string ElementFocusedFrame(int element) {
  return Frame(R"({"Action":"ElementFocused","Left":1,"Top":2,"Right":30,"Bottom":12,)"
               R"("Url":"https://f.example/)" +
               std::to_string(element) + R"(","DOMXml":"<input type=\"password\"/>",)" + kWindow +
               "}");
}

// The time all of a process's threads have run so far, in milliseconds
// (the scheduler's count in nanoseconds, finer than the clock ticks).
double RunMilliseconds(pid_t pid) {
  double total = 0;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const fs::directory_entry& task : fs::directory_iterator(tasks)) {
    std::ifstream file(task.path() / "schedstat");
    double ns = 0;
    if (file >> ns) total += ns;
  }
  return total / 1e6;
}

// User and system time a process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t name = stat.rfind(')');
  if (name == std::string::npos) throw Failure("no processor time for " + std::to_string(pid));
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  double user = 0, system = 0;
  // State is field 3; user time is field 14, system time 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) user = std::stod(field);
    if (index == 15) system = std::stod(field);
  }
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// --- One host with its password manager, in a private directory of its own -----------

// A directory of the run's own under `parent`, removed with everything in it
// at the end, holding this tool's copy named "chromium": the host takes the
// copy that starts it for its browser.
class ScratchDirectory {
 public:
  ScratchDirectory(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw Failure("no temporary directory in " + parent);
    FPath = pattern;
    fs::copy_file(BinaryDirectory() / "nx_bench_endtoend", FPath / "chromium");
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const fs::path& Path() const noexcept { return FPath; }

 private:
  fs::path FPath;
};

class Session {
 public:
  Session(const fs::path& base, const std::string& name) : FDirectory(base / name) {
    fs::create_directories(FDirectory / "runtime");
    fs::permissions(FDirectory / "runtime", fs::perms::owner_all);
    FRuntime = std::make_unique<test::ScopedEnvironment>("XDG_RUNTIME_DIR",
                                                         (FDirectory / "runtime").string());
    std::ofstream(FDirectory / "credentials.json")
        << R"({"credentials":[{"url":"https://login.example/","login":"alice","password":"s3cr\u00e9t"}]})";
    FSim = std::make_unique<Child>(
        (BinaryDirectory() / "nxpass-sim").string(),
        std::vector<std::string>{"--credentials", (FDirectory / "credentials.json").string()});
    FSimLines = std::make_unique<LineCursor>(*FSim);
    FSimLines->WaitFor("\"ready\"", 20s, 5ms);
    FHost = std::make_unique<Child>(
        (base / "chromium").string(),
        std::vector<std::string>{(BinaryDirectory() / "nxNMHost").string()});
    FHostFrames = std::make_unique<FrameCursor>(*FHost);
    FHostFrames->WaitFor("HostProtocolVersions", 20s, 5ms);
    const auto initialized = Clock::now();
    FHost->Write(Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" + kWindow + "}"));
    FHostFrames->WaitFor("UpdatePasswordManagerUnlocked", 20s);
    FReady = Clock::now() - initialized;
  }
  // From the browser's "Initialize" to the host's first word of the password
  // manager's state.
  Clock::duration Ready() const noexcept { return FReady; }
  ~Session() {
    if (FHost) FHost->CloseInput();
    if (FHost) FHost->Wait(10s);
    if (FSim) FSim->Write("quit\n");
    if (FSim) FSim->Wait(10s);
    FHost.reset();
    FSim.reset();
    FRuntime.reset();
  }

  Child& Host() { return *FHost; }
  // The host is the launcher's one child.
  pid_t HostPid() {
    const pid_t launcher = FHost->Pid();
    std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" +
                           std::to_string(launcher) + "/children");
    pid_t host = 0;
    if (!(children >> host)) throw Failure("the host's process is not known");
    return host;
  }
  Child& Sim() { return *FSim; }
  FrameCursor& HostFrames() { return *FHostFrames; }
  LineCursor& SimLines() { return *FSimLines; }

  // Ends the host through its input; its peak memory in KiB, and
  // the launcher's sampled breakdown in `detail`.
  double EndHost(std::string* detail = nullptr) {
    FHost->CloseInput();
    if (!FHost->Wait(20s)) throw Failure("the host did not end with its input");
    const std::string errors = FHost->Errors();
    const std::size_t at = errors.rfind(kPeakTag);
    if (at == std::string::npos) throw Failure("no peak memory from the launcher: " + errors);
    const std::size_t end = errors.find('\n', at);
    if (detail != nullptr)
      *detail = errors.substr(at + std::strlen(kPeakTag), end - at - std::strlen(kPeakTag));
    return std::strtod(errors.c_str() + at + std::strlen(kPeakTag), nullptr);
  }

 private:
  fs::path FDirectory;
  std::unique_ptr<test::ScopedEnvironment> FRuntime;
  std::unique_ptr<Child> FSim, FHost;
  std::unique_ptr<FrameCursor> FHostFrames;
  std::unique_ptr<LineCursor> FSimLines;
  Clock::duration FReady{};
};

// --- The floor: the same library code in this process ----------------------------------

struct FloorRun {
  double total, readAndDispatch, encipher, saveAndLoad, decipher;
};

FloorRun MeasureFloor(const FrameFile& file, FloorActionHandler& handler) {
  TNativeMsgHost host(handler);
  handler.heapBefore = bench::LiveHeapBytes();
  const auto started = Clock::now();
  SecureBytes text;
  TFrameReader input(file.Rewound());
  if (!input.Read(text)) throw Failure("floor: frame not read");
  host.ProcessReadJSON(std::move(text));
  const double decipher = Milliseconds(handler.decipher);
  const double total = Milliseconds(Clock::now() - started) - decipher;
  if (handler.loadedLength == 0) throw Failure("floor: the page never reached the handler");
  handler.loadedLength = 0;
  const double encipher = Milliseconds(handler.encipher),
               saveAndLoad = Milliseconds(handler.saveAndLoad);
  return {total, total - encipher - saveAndLoad, encipher, saveAndLoad, decipher};
}

// --- Figures ---------------------------------------------------------------------------

void Report(const char* figure, const std::string& value, const std::string& target, bool met) {
  std::printf("%-44s %-40s target: %-30s %s\n", figure, value.c_str(), target.c_str(),
              met ? "met" : "NOT met");
  std::fflush(stdout);
}

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), format, a, b, c, d);
  return buffer;
}

int RunMeasurements(int runs, bool pages, bool events, bool ready, bool smallPages,
                    int smallPageCount, const std::string& parent, std::size_t window) {
  ::setenv("NXNMHOST_NO_ERROR_BOX", "1", 1);
  ::signal(SIGPIPE, SIG_IGN);  // a child that ended must not end the measurements
  InitializeSecurity();
  RegisterTransportMessages();

  const ScratchDirectory scratch(parent, "nxEndToEndBench");
  const fs::path& base = scratch.Path();
  std::printf("private directories in %s\n", parent.c_str());

  // 1 and 4: pages of 16 MiB.
  constexpr std::size_t kPageBytes = 16u << 20;
  const std::string frame = DocumentCompleteFrame(PageXml(kPageBytes));
  const double frameMiB = static_cast<double>(frame.size()) / (1 << 20);
  std::vector<double> endToEnd, written, toSim, floors, readAndDispatch, encipher, saveAndLoad,
      decipher, ratios, hostRun;
  std::size_t streamBytes = 0, heapAtHandler = 0, heapPeakEncipher = 0, heapPeakSave = 0;
  double peakKiB = 0;
  std::string peakDetail;
  if (pages) {
    const FrameFile file(frame);
    FloorActionHandler handler;
    Session session(base, "pages");
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms up
      const double hostRunBefore = RunMilliseconds(session.HostPid());
      const auto started = Clock::now();
      if (!session.Host().Write(frame)) throw Failure("the host took no page");
      const auto wrote = Clock::now();
      std::optional<Clock::time_point> seen;
      const auto deadline = started + 60s;
      for (;;) {
        if (!seen && session.SimLines().Count("\"DOMXmlLength\"") > 0) seen = Clock::now();
        if (session.HostFrames().Next("AutofillDocument")) break;
        if (Clock::now() >= deadline) throw Failure("no AutofillDocument for the 16 MiB page");
        std::this_thread::sleep_for(200us);
      }
      const auto answered = Clock::now();
      if (!seen) session.SimLines().WaitFor("\"DOMXmlLength\"", 10s);
      const FloorRun floor = MeasureFloor(file, handler);
      if (run == 0) continue;
      hostRun.push_back(RunMilliseconds(session.HostPid()) - hostRunBefore);
      endToEnd.push_back(Milliseconds(answered - started));
      written.push_back(Milliseconds(wrote - started));
      decipher.push_back(floor.decipher);
      streamBytes = handler.streamBytes;
      heapAtHandler = handler.heapAtHandler - handler.heapBefore;
      heapPeakEncipher = handler.heapPeakEncipher - handler.heapBefore;
      heapPeakSave = handler.heapPeakSave - handler.heapBefore;
      toSim.push_back(seen ? Milliseconds(*seen - started) : 0);
      floors.push_back(floor.total);
      readAndDispatch.push_back(floor.readAndDispatch);
      encipher.push_back(floor.encipher);
      saveAndLoad.push_back(floor.saveAndLoad);
      ratios.push_back(endToEnd.back() / floor.total);
    }
    peakKiB = session.EndHost(&peakDetail);
  }
  if (pages) {
    std::printf("16 MiB page (frame %.1f MiB), medians of %d runs:\n", frameMiB, runs);
    std::printf(
        "  end to end %.1f ms: frame taken by the host after %.1f ms, logged by nxpass-sim after "
        "%.1f ms\n",
        Median(endToEnd), Median(written), Median(toSim));
    std::printf(
        "  floor %.1f ms = read and dispatch %.1f + encipher %.1f + save and load %.1f (message "
        "%.1f MiB)\n",
        Median(floors), Median(readAndDispatch), Median(encipher), Median(saveAndLoad),
        static_cast<double>(streamBytes) / (1 << 20));
    // nxpass-sim logs the page's length from its enciphered form; a password
    // manager that reads the page pays this on its side.
    std::printf("  deciphering the page, in neither the floor nor nxpass-sim: %.1f ms\n",
                Median(decipher));
    std::printf("  host processor time per page: %.1f ms\n", Median(hostRun));
    const double ratio = Median(ratios);
    Report("1. 16 MiB DocumentComplete vs floor",
           Format("%.2f x (%.1f ms vs %.1f ms)", ratio, Median(endToEnd), Median(floors)),
           "within 1.5 x", ratio <= 1.5);
  }

  // 5: how soon a new host tells the browser the password manager's state.
  if (ready) {
    std::vector<double> readyMs;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms up
      const Session session(base, "ready" + std::to_string(run));
      if (run > 0) readyMs.push_back(Milliseconds(session.Ready()));
    }
    const double median = Median(readyMs);
    Report(
        "5. Initialize to the unlocked state",
        Format("%.2f ms (max %.2f ms)", median, *std::max_element(readyMs.begin(), readyMs.end())),
        "within 10 ms", median <= 10);
  }

  // 6: small pages, each answered before the next is written.
  if (smallPages) {
    std::string form = "<html><body><form action=\\\"/login\\\">";
    while (form.size() < 1024) form += "<input type=\\\"text\\\" name=\\\"user\\\"/>";
    form += "<input type=\\\"password\\\"/></form></body></html>";
    const std::string smallFrame = DocumentCompleteFrame(form);
    Session session(base, "smallpages");
    std::vector<double> roundTrips;
    double hostCpu = 0, elapsed = 0;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms up
      if (run == 1) hostCpu = CpuSeconds(session.HostPid());
      const auto started = Clock::now();
      for (int page = 0; page < smallPageCount; ++page) {
        const auto sentAt = Clock::now();
        if (!session.Host().Write(smallFrame)) throw Failure("the host took no small page");
        for (const auto deadline = sentAt + 10s; !session.HostFrames().Next("AutofillDocument");) {
          if (Clock::now() >= deadline) throw Failure("no AutofillDocument for a small page");
        }
        if (run > 0) roundTrips.push_back(Milliseconds(Clock::now() - sentAt));
      }
      if (run > 0) elapsed += std::chrono::duration<double>(Clock::now() - started).count();
    }
    const double pagesDone = static_cast<double>(roundTrips.size());
    const double hostCpuPerPage = (CpuSeconds(session.HostPid()) - hostCpu) / pagesDone * 1e6;
    std::printf("  small page (frame %zu bytes): host processor time per page %.1f us\n",
                smallFrame.size(), hostCpuPerPage);
    Report("6. small pages, one at a time",
           Format("%.0f per second, p50 %.1f us, p99 %.1f us", pagesDone / elapsed,
                  Percentile(roundTrips, 0.5) * 1000, Percentile(roundTrips, 0.99) * 1000),
           "", true);
  }

  // 2 and 3: small events and requests.
  std::vector<double> rates, latencies, toFrame, toLine;
  double hostCpuPerEvent = 0, simCpuPerEvent = 0;
  double idlePeakKiB = 0;
  std::size_t lost = 0, failedRequests = 0;
  if (events) {
    Session session(base, "events");
    constexpr int kEvents = 20000;
    constexpr int kBatch = 50;
    // Events in flight at most: a tab selection makes two posts, and a
    // receiver's socket holds a few hundred waiting messages (its peer's send
    // buffer); a post beyond fails and its event is lost.
    const std::size_t kInFlight = window;
    // A tab selection also hides the caption button's balloon: that message is not counted.
    constexpr std::string_view kActivated = R"("class":"TnxmWindowActivated")";
    constexpr std::string_view kFocused = R"("class":"TnxmElementFocused")";
    double hostCpu = 0, simCpu = 0;
    std::size_t counted = 0;
    for (int run = 0; run < runs + 1; ++run) {
      if (run == 1) {
        hostCpu = CpuSeconds(session.HostPid());
        simCpu = CpuSeconds(session.Sim().Pid());
      }
      std::size_t delivered = 0, givenUp = 0;
      const auto started = Clock::now();
      const auto deadline = started + 120s;
      auto last = started;
      const auto collect = [&] {
        const std::size_t more = session.SimLines().Count(kActivated, kFocused);
        if (more > 0) {
          delivered += more;
          last = Clock::now();
        }
      };
      std::string batch;
      for (std::size_t sent = 0; sent < kEvents;) {
        batch.clear();
        for (int i = 0; i < kBatch; ++i, ++sent) {
          batch += sent % 2 ? ElementFocusedFrame(static_cast<int>(sent))
                            : TabSelectedFrame(static_cast<int>(sent));
        }
        if (!session.Host().Write(batch)) throw Failure("the host took no events");
        while (delivered + givenUp + kInFlight < sent) {
          collect();
          // Nothing for a second: what is in flight is lost.
          if (Clock::now() - last > 1s) givenUp = sent - delivered;
          if (Clock::now() >= deadline) throw Failure("small events: no end after 120 s");
          std::this_thread::sleep_for(200us);
        }
      }
      while (delivered + givenUp < kEvents && Clock::now() - last < 1s) {
        collect();
        std::this_thread::sleep_for(200us);
      }
      if (run == 0) continue;
      counted += delivered;
      lost += kEvents - std::min<std::size_t>(delivered, kEvents);
      rates.push_back(static_cast<double>(delivered) /
                      std::chrono::duration<double>(last - started).count());
    }

    hostCpuPerEvent =
        (CpuSeconds(session.HostPid()) - hostCpu) / static_cast<double>(counted) * 1e6;
    simCpuPerEvent =
        (CpuSeconds(session.Sim().Pid()) - simCpu) / static_cast<double>(counted) * 1e6;

    // A request issued right after the previous answer would always meet the
    // queue timer at the same point of its period; a random pause before each
    // one spreads them over the period, as a user's requests are.
    constexpr int kRequests = 200;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause(0, 60000);
    for (int request = 0; request < kRequests + 5; ++request) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
      const auto started = Clock::now();
      if (!session.Sim().Write("getdomxml\n")) throw Failure("nxpass-sim took no command");
      // The host's frame, unless the password manager's send failed and it
      // answered itself at once.
      constexpr std::string_view kAnswer = R"("request":"GetDOMXml")";
      std::optional<std::string> asked;
      bool failed = false;
      for (const auto deadline = started + 10s; !asked && !failed;) {
        asked = session.HostFrames().Next("\"GetDOMXml\"");
        failed = !asked && session.SimLines().Count(kAnswer) > 0;
        if (Clock::now() >= deadline)
          throw Failure("a request got neither a frame nor an answer in 10 s");
        if (!asked && !failed) std::this_thread::sleep_for(100us);
      }
      if (failed) {
        if (request >= 5) ++failedRequests;
        continue;
      }
      const auto offered = Clock::now();
      const std::size_t id = asked->find("\"MessageID\":");
      if (id == std::string::npos) throw Failure("GetDOMXml without MessageID: " + *asked);
      const std::string number =
          std::to_string(std::strtoul(asked->c_str() + id + 12, nullptr, 10));
      session.Host().Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + number +
                                 R"(,"DOMXml":"<html>page</html>"})"));
      const auto answering = Clock::now();
      session.SimLines().WaitFor(std::string(kAnswer), 10s, 100us);
      const auto done = Clock::now();
      if (request < 5) continue;
      latencies.push_back(Milliseconds(done - started));
      toFrame.push_back(Milliseconds(offered - started));
      toLine.push_back(Milliseconds(done - answering));
    }
    idlePeakKiB = session.EndHost();
  }
  if (events) {
    const double rate = Median(rates);
    std::printf("  processor time per event: host %.2f us, nxpass-sim %.2f us\n", hostCpuPerEvent,
                simCpuPerEvent);
    Report("2. small events through to nxpass-sim",
           Format("%.0f per second (%.0f lost)", rate, static_cast<double>(lost)),
           "20,000 per second", rate >= 20000);
    const double p50 = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
    std::printf(
        "  request to the host's frame: p50 %.1f ms, p99 %.1f ms; browser's answer to the sim's "
        "line: p50 %.1f ms, "
        "p99 %.1f ms\n",
        Percentile(toFrame, 0.5), Percentile(toFrame, 0.99), Percentile(toLine, 0.5),
        Percentile(toLine, 0.99));
    Report("3. nxpass-sim request to its answer",
           Format("p50 %.1f ms, p99 %.1f ms (max %.1f), %.0f failed", p50, p99,
                  Percentile(latencies, 1.0), static_cast<double>(failedRequests)),
           "p99 within 55 ms", p99 <= 55 && failedRequests == 0);
  }
  if (pages) {
    const double peakMiB = peakKiB / 1024, limitMiB = 8 * frameMiB + 10;
    const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    std::printf(
        "  the same path in this process, heap above the frame's start: %.1f MiB when the handler "
        "starts, "
        "peaks %.1f MiB while enciphering, %.1f MiB while saving\n",
        mib(heapAtHandler), mib(heapPeakEncipher), mib(heapPeakSave));
    std::printf(
        "  host's peak memory, KiB: %s (sampled every ms; shared: the transport's blocks)\n",
        peakDetail.c_str());
    if (events) std::printf("  a host that got no page: peak %.1f MiB\n", idlePeakKiB / 1024);
    Report("4. host peak memory, 16 MiB pages",
           Format("%.1f MiB (%.2f x frame)", peakMiB, peakMiB / frameMiB),
           Format("within %.0f MiB", limitMiB), peakMiB <= limitMiB);
  }
  FinalizeSecurity();
  return 0;
}

// --- The soak ------------------------------------------------------------------------------

// Open descriptors of a process.
long OpenDescriptors(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

std::vector<std::string> FileNames(const fs::path& directory) {
  std::error_code error;
  std::vector<std::string> names;
  for (auto it = fs::directory_iterator(directory, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

long FilesIn(const fs::path& directory) { return static_cast<long>(FileNames(directory).size()); }

// What a process's descriptors name.
std::vector<std::string> DescriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  for (const std::string& fd : FileNames("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd, error);
    targets.push_back(error ? fd : target.filename().string());
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

// What `after` holds beyond `before`, one per line.
void PrintAdded(const char* what, std::vector<std::string> before,
                const std::vector<std::string>& after) {
  for (const std::string& name : after) {
    const auto found = std::find(before.begin(), before.end(), name);
    if (found != before.end()) {
      before.erase(found);
    } else {
      std::printf("  %s added: %s\n", what, name.c_str());
    }
  }
}

struct SoakSample {
  double minutes;
  long residentKiB, anonymousKiB, descriptors, simResidentKiB, simDescriptors, namedFiles;
};

int RunSoak(double seconds, const std::string& parent) {
  ::setenv("NXNMHOST_NO_ERROR_BOX", "1", 1);
  ::signal(SIGPIPE, SIG_IGN);
  const ScratchDirectory scratch(parent, "nxSoakBench");
  const fs::path& base = scratch.Path();
  Session session(base, "soak");
  const pid_t host = session.HostPid();
  const fs::path named = base / "soak" / "runtime" / "nxNMHost";
  const auto started = Clock::now();
  const auto sample = [&] {
    Resident resident, sim;
    ReadResident(host, resident);
    ReadResident(session.Sim().Pid(), sim);
    const SoakSample taken{std::chrono::duration<double>(Clock::now() - started).count() / 60,
                           resident.total,
                           resident.anonymous,
                           OpenDescriptors(host),
                           sim.total,
                           OpenDescriptors(session.Sim().Pid()),
                           FilesIn(named)};
    std::printf(
        "%7.1f min  host: resident %6ld KiB (anonymous %6ld), %3ld descriptors   nxpass-sim: "
        "resident %6ld KiB, "
        "%3ld descriptors   private directory: %ld files\n",
        taken.minutes, taken.residentKiB, taken.anonymousKiB, taken.descriptors,
        taken.simResidentKiB, taken.simDescriptors, taken.namedFiles);
    std::fflush(stdout);
    return taken;
  };

  // One round: a burst of small events, a page the password manager fills, a
  // request the browser answers and, every 40th round, one it never answers
  // (its sender gives up after 8 s, the host lets it expire after 60 s).
  std::size_t rounds = 0, events = 0, pages = 0, answered = 0, unanswered = 0;
  const auto round = [&] {
    std::string batch;
    for (int i = 0; i < 20; ++i, ++events) {
      batch += events % 2 ? ElementFocusedFrame(static_cast<int>(events % 1000))
                          : TabSelectedFrame(static_cast<int>(events % 1000));
    }
    if (!session.Host().Write(batch)) throw Failure("the host took no events");
    session.Host().Write(bench::DocumentCompleteFrame(
        "<html><form>" + std::to_string(rounds) + "</form></html>", kWindow));
    session.HostFrames().WaitFor("AutofillDocument", 30s, 1ms);
    ++pages;
    const bool leaveUnanswered = rounds % 40 == 39;
    if (!session.Sim().Write("getdomxml\n")) throw Failure("nxpass-sim took no command");
    const std::string asked = session.HostFrames().WaitFor("\"GetDOMXml\"", 30s, 1ms);
    if (leaveUnanswered) {
      ++unanswered;
    } else {
      const std::size_t id = asked.find("\"MessageID\":");
      if (id == std::string::npos) throw Failure("GetDOMXml without MessageID: " + asked);
      const std::string number = std::to_string(std::strtoul(asked.c_str() + id + 12, nullptr, 10));
      session.Host().Write(
          Frame(R"({"Action":"GetDOMXml","MessageID":)" + number + R"(,"DOMXml":"<p/>"})"));
      ++answered;
    }
    session.SimLines().WaitFor(R"("request":"GetDOMXml")", 30s, 1ms);
    ++rounds;
    // A steady load, not a flood: the machine is shared.
    std::this_thread::sleep_for(20ms);
  };

  const double warmUp = std::min(60.0, seconds / 10);
  const auto warmEnd =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp));
  while (Clock::now() < warmEnd) round();
  std::printf("warm-up of %.0f s done (%zu rounds)\n", warmUp, rounds);
  const SoakSample first = sample();
  const std::vector<std::string> firstFiles = FileNames(named),
                                 firstDescriptors = DescriptorTargets(host);
  SoakSample peak = first;
  const auto end =
      started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto nextSample = Clock::now() + 60s;
  while (Clock::now() < end) {
    round();
    if (Clock::now() >= nextSample) {
      const SoakSample now = sample();
      if (now.residentKiB > peak.residentKiB) peak = now;
      nextSample += 60s;
    }
  }
  const double loadMinutes = std::chrono::duration<double>(Clock::now() - started).count() / 60;
  // The requests left unanswered expire 60 s after their hand-out, and the
  // results nobody read 30 s later; then the host should be back where it
  // started.
  std::printf(
      "load ended after %.1f min: %zu rounds, %zu events, %zu pages, %zu requests answered, %zu "
      "left "
      "unanswered; waiting 100 s for the unanswered and their results to expire\n",
      loadMinutes, rounds, events, pages, answered, unanswered);
  std::this_thread::sleep_for(100s);
  const SoakSample last = sample();
  std::printf(
      "host resident: %ld KiB at the start, %ld KiB at the peak, %ld KiB at the end (%+ld KiB)\n",
      first.residentKiB, peak.residentKiB, last.residentKiB, last.residentKiB - first.residentKiB);
  std::printf(
      "host descriptors: %ld at the start, %ld at the end; private directory files: %ld, then "
      "%ld\n",
      first.descriptors, last.descriptors, first.namedFiles, last.namedFiles);
  PrintAdded("file", firstFiles, FileNames(named));
  PrintAdded("host descriptor", firstDescriptors, DescriptorTargets(host));
  session.EndHost();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (fs::path(argv[0]).filename() == "chromium") return RunLauncher(argv);
  int runs = 5;
  std::size_t window = 200;
  bool pages = true, events = true, ready = true, smallPages = true;
  int smallPageCount = 2000;
  double soakSeconds = 0;
  // A desktop's runtime directory is a tmpfs; so is /dev/shm.
  std::error_code ignored;
  std::string parent = fs::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) {
      pages = std::strcmp(argv[i + 1], "pages") == 0;
      events = std::strcmp(argv[i + 1], "events") == 0;
      ready = std::strcmp(argv[i + 1], "ready") == 0;
      smallPages = std::strcmp(argv[i + 1], "smallpages") == 0;
    }
    if (std::strcmp(argv[i], "--pages") == 0) smallPageCount = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--directory") == 0) parent = argv[i + 1];
    if (std::strcmp(argv[i], "--window") == 0)
      window = static_cast<std::size_t>(std::max(1, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--soak") == 0) soakSeconds = std::max(10.0, std::atof(argv[i + 1]));
  }
  try {
    if (soakSeconds > 0) return RunSoak(soakSeconds, parent);
    return RunMeasurements(runs, pages, events, ready, smallPages, smallPageCount, parent, window);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nx_bench_endtoend: %s\n", error.what());
    return 1;
  }
}

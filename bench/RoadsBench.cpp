// The page's road and the request's road through the real host, with the
// browser the tests play (on Windows the window peer copied as chrome.exe,
// owning the browser frame the frames describe) and nxpass-sim: a plain timing
// tool for the Windows build, run under Wine here. nx_bench_endtoend gives
// the same figures, and the small events and peak memory, on Linux.
//
//   nx_bench_roads [--runs N] [--requests N]
//
// 1. A "DocumentComplete" with a 16 MiB page, from its write to the
//    "AutofillDocument" read, beside the floor of the same library code in
//    this process (the frame dispatched from memory, the page enciphered into
//    the message, one save and load).
// 2. A request of nxpass-sim to its answer: p50 and p99.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Frames.h"
#include "HeapAccounting.h"
#include "PageRoad.h"
#include "TestBrowser.h"
#include "actions/uCustomActionHandler.h"
#include "host/uNativeMsgHost.h"
#include "platform/ProcessInfo.h"
#include "security/uIPSecurity.h"
#include "transport/hWinTransportSystem.h"
#include "messages/uTransportMessages.h"

namespace {

using namespace nx;
using namespace nx::bench;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 16u << 20;

// Waits until `holds` is true of what `child` wrote, woken by its output
// rather than by a clock; fails after `timeout`.
template <typename Holds>
void WaitUntil(test::ChildProcess& child, Holds holds, std::chrono::milliseconds timeout,
               const char* what) {
  if (!child.WaitForOutputWhere(holds, timeout))
    throw Failure(std::string("timed out waiting for ") + what);
}

int CountFrames(const std::string& output, const std::string& text) {
  int count = 0;
  for (const std::string& frame : test::SplitFrames(output))
    count += frame.find(text) != std::string::npos;
  return count;
}

std::size_t CountOccurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// The floor of one page: the frame's text dispatched as the reader thread
// dispatches it, to a handler that builds, saves and loads the message.
double MeasureFloor(const std::string& frame) {
  FloorActionHandler handler;
  TNativeMsgHost host(handler);
  const auto started = Clock::now();
  SecureBytes text(frame.size() - 4);
  std::memcpy(text.data(), frame.data() + 4, text.size());
  host.ProcessReadJSON(std::move(text));
  if (handler.loadedLength == 0) throw Failure("floor: the page never reached the handler");
  const double took = Milliseconds(Clock::now() - started - handler.decipher);
  return took;
}

int Run(int runs, int requests) {
  const fs::path directory =
      fs::temp_directory_path() / ("nxBenchRoads-" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  std::ofstream(directory / "credentials.json")
      << R"({"credentials":[{"url":"https://login.example/","login":"alice","password":"s3cret"}]})";
  test::TestBrowser browser(directory, "Login - nx_bench_roads");
  test::ChildProcess sim((test::BinaryDirectory() / "nxpass-sim").string(),
                         {"--credentials", (directory / "credentials.json").string()});
  WaitUntil(
      sim, [](const std::string& out) { return out.find("\"ready\"") != std::string::npos; }, 30s,
      "nxpass-sim");
  auto host = browser.StartHost(test::BinaryDirectory() / "nxNMHost");
  WaitUntil(
      *host,
      [](const std::string& out) { return out.find("HostProtocolVersions") != std::string::npos; },
      30s, "the host");
  host->Write(test::Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" +
                          browser.WindowFields() + "}"));
  WaitUntil(
      *host,
      [](const std::string& out) { return CountFrames(out, "UpdatePasswordManagerUnlocked") > 0; },
      30s, "the unlocked state");

  // 1. The page, after one warm-up.
  const std::string frame = DocumentCompleteFrame(PageXml(kPageBytes), browser.WindowFields());
  std::vector<double> endToEnd, floors;
  for (int run = 0; run <= runs; ++run) {
    const auto started = Clock::now();
    host->Write(frame);
    WaitUntil(
        *host, [run](const std::string& out) { return CountFrames(out, "AutofillDocument") > run; },
        60s, "the autofill");
    const double took = Milliseconds(Clock::now() - started);
    if (run == 0) continue;
    endToEnd.push_back(took);
    floors.push_back(MeasureFloor(frame));
  }
  const double ratio = Median(endToEnd) / Median(floors);
  std::printf(
      "1. 16 MiB DocumentComplete vs floor   %.2f x (%.1f ms vs %.1f ms, medians of %d)   target: "
      "within 1.5 x   %s\n",
      ratio, Median(endToEnd), Median(floors), runs, ratio <= 1.5 ? "met" : "NOT met");

  // 2. Requests, each after a pause, so that they meet the queue timer at any point of its period.
  std::vector<double> latencies;
  const std::regex id(R"("MessageID":(\d+))");
  for (int request = 0; request < requests; ++request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(request * 37 % 61));
    const auto started = Clock::now();
    sim.Write("getdomxml\n");
    std::string asked;
    WaitUntil(
        *host,
        [&](const std::string& out) {
          const auto frames = test::SplitFrames(out);
          int seen = 0;
          for (const std::string& each : frames) {
            if (each.find("\"Action\":\"GetDOMXml\"") != std::string::npos && seen++ == request)
              asked = each;
          }
          return !asked.empty();
        },
        30s, "the request");
    std::smatch match;
    if (!std::regex_search(asked, match, id)) throw Failure("a request without MessageID");
    host->Write(test::Frame(R"({"Action":"GetDOMXml","MessageID":)" + match[1].str() +
                            R"(,"DOMXml":"<p/>"})"));
    WaitUntil(
        sim,
        [request](const std::string& out) {
          return CountOccurrences(out, R"("request":"GetDOMXml")") >
                 static_cast<std::size_t>(request);
        },
        30s, "the answer");
    latencies.push_back(Milliseconds(Clock::now() - started));
  }
  const double p99 = Percentile(latencies, 0.99);
  std::printf(
      "2. nxpass-sim request to its answer    p50 %.1f ms, p99 %.1f ms (max %.1f, %d requests)   "
      "target: p99 within 55 ms   %s\n",
      Percentile(latencies, 0.5), p99, Percentile(latencies, 1.0), requests,
      p99 <= 55 ? "met" : "NOT met");
  host->CloseInput();
  host->Wait(30s);
  sim.Write("quit\n");
  sim.Wait(30s);
  std::error_code ignored;
  fs::remove_all(directory, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, requests = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--requests") requests = std::max(1, std::atoi(argv[i + 1]));
  }
  try {
    InitializeSecurity();
    RegisterTransportMessages();
    const int code = Run(runs, requests);
    FinalizeSecurity();
    return code;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nx_bench_roads: %s\n", error.what());
    return 1;
  }
}

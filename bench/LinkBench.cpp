// The POSIX link (platform/posix/SocketLink.h) between two processes, beside
// a plain socket: a small call with its answer beside a 48-byte seqpacket
// round trip, the rate of small posts (as delivered: each batch ends with a
// call that asks the receiver's count), and a 16 MiB body through a sealed
// memfd. Real time throughout: the work is shared by two processes.
// The figures of nx_bench_transport (the window transport) are the ones to
// set beside these.
//
//   nx_bench_link            measures, with a copy of itself as the peer
//   nx_bench_link --peer     is that peer
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <string>

#include "platform/PeerLink.h"
#include "platform/posix/EpollLoop.h"
#include "posix/SocketEcho.h"

namespace {

using namespace nx::platform;
using namespace nx::platform::posix;

constexpr std::uint32_t kTransportId = 0xBE7C4;

std::string Text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Echoes calls ('e'), counts posts ('p'), answers the count ('n') and a
// body's size ('s'), until its standard input ends.
int RunPeer() {
  auto loop = EventLoop::Create();
  if (loop.IsError()) return 1;
  auto link = PeerLink::Open(*loop.Value(), kTransportId);
  if (link.IsError()) return 2;
  std::uint64_t posts = 0;
  auto listener = link.Value()->Listen([&](std::unique_ptr<IncomingMessage> message) {
    const auto body = message->Body();
    const char command = body.empty() ? 0 : static_cast<char>(body[0]);
    std::string answer;
    if (command == 'p') {
      ++posts;
      return;
    }
    if (command == 'e') {
      (void)message->Answer(body);
      return;
    }
    answer = std::to_string(command == 'n' ? posts : body.size());
    (void)message->Answer({reinterpret_cast<const std::byte*>(answer.data()), answer.size()});
  });
  if (listener.IsError()) return 3;
  std::printf("%u\n", listener.Value()->Address());
  std::fflush(stdout);
  EventLoop& served = *loop.Value();
  std::thread input([&served] {
    char buffer[16];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    served.Quit();
  });
  served.Run();
  input.join();
  return 0;
}

// The peer process and this process's loop and link, made once.
struct Session {
  std::unique_ptr<EventLoop> loop;
  std::unique_ptr<PeerLink> link;
  PeerAddress peer = 0;
  pid_t child = -1;
  int input = -1;

  bool Start() {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return false;
    child = ::fork();
    if (child == 0) {
      ::dup2(toChild[0], STDIN_FILENO);
      ::dup2(fromChild[1], STDOUT_FILENO);
      ::execl("/proc/self/exe", "nx_bench_link", "--peer", nullptr);
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    char line[32] = {};
    std::size_t got = 0;
    while (got < sizeof(line) - 1 && ::read(fromChild[0], line + got, 1) == 1 && line[got] != '\n')
      ++got;
    ::close(fromChild[0]);
    peer = static_cast<PeerAddress>(std::strtoul(line, nullptr, 10));
    auto made = EventLoop::Create();
    if (made.IsError() || peer == 0) return false;
    loop = made.ReleaseValue();
    auto opened = PeerLink::Open(*loop, kTransportId);
    if (opened.IsError()) return false;
    link = opened.ReleaseValue();
    return true;
  }
  ~Session() {
    link.reset();
    if (input >= 0) ::close(input);
    if (child > 0) ::waitpid(child, nullptr, 0);
  }

  std::unique_ptr<OutgoingBody> Body(std::size_t size, char command) {
    auto body = link->NewBody(size).ReleaseValue();
    std::memset(body->Bytes().data(), 'x', size);
    body->Bytes()[0] = static_cast<std::byte>(command);
    return body;
  }
  std::string Call(std::size_t size, char command) {
    CallOptions options;
    options.timeoutMs = 30000;
    auto answer = link->Call(peer, Body(size, command), options);
    if (answer.IsError() || !answer.Value()) return {};
    return Text(answer.Value()->Bytes());
  }
};

Session& TheSession() {
  static Session session;
  return session;
}

void BM_PlainSocketRoundTrip48(benchmark::State& state) {
  nx::bench::SocketEcho echo;
  if (!echo.Ready()) {
    state.SkipWithError("no echo peer");
    return;
  }
  for (auto _ : state) {
    if (!echo.RoundTrip()) {
      state.SkipWithError("round trip");
      break;
    }
  }
}
BENCHMARK(BM_PlainSocketRoundTrip48)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LinkSmallCall48(benchmark::State& state) {
  Session& session = TheSession();
  for (auto _ : state) {
    if (session.Call(48, 'e').size() != 48) {
      state.SkipWithError("call");
      break;
    }
  }
}
BENCHMARK(BM_LinkSmallCall48)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Batches of posts, each closed by a call that asks the peer's count: the
// time is that of posts delivered, not only sent.
void BM_LinkPosts(benchmark::State& state) {
  Session& session = TheSession();
  constexpr int kBatch = 1000;
  std::uint64_t expected = std::strtoull(session.Call(1, 'n').c_str(), nullptr, 10);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (session.link->Post(session.peer, session.Body(32, 'p')).IsError()) {
        state.SkipWithError("post");
        return;
      }
    }
    expected += kBatch;
    if (std::strtoull(session.Call(1, 'n').c_str(), nullptr, 10) != expected) {
      state.SkipWithError("posts lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinkPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LinkCall16MiB(benchmark::State& state) {
  Session& session = TheSession();
  constexpr std::size_t kSize = 16u << 20;
  for (auto _ : state) {
    if (session.Call(kSize, 's') != std::to_string(kSize)) {
      state.SkipWithError("large call");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_LinkCall16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--peer") return RunPeer();
  ::signal(SIGPIPE, SIG_IGN);
  if (!TheSession().Start()) {
    std::fprintf(stderr, "nx_bench_link: the peer did not start\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The other process of the link tests and the link benchmark: a loop and a
// link with one listener, whose address it prints ("listener <n>\n"), serving
// the commands of LinkPeer.h until its standard input ends.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LinkPeer.h"
#include "platform/Diagnostics.h"
#include "platform/posix/Narrow.h"
#include "platform/PeerLink.h"
#include "platform/posix/EpollLoop.h"

using namespace nx::platform;
using namespace nx::platform::posix;
using namespace nx::platform::posix::linkpeer;

namespace {

// The span views the string's own bytes, so it stays valid only while `text` lives; the
// temporaries passed to Answer last until the end of that full expression.
std::span<const std::byte> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Yields null when the link cannot give a body of that size; an empty text gets a body with
// nothing copied into it.
std::unique_ptr<OutgoingBody> BodyOf(PeerLink& link, const std::string& text) {
  ErrorOr<std::unique_ptr<OutgoingBody>> body = link.NewBody(text.size());
  if (body.IsError()) return nullptr;
  if (!text.empty()) std::memcpy(body.Value()->Bytes().data(), text.data(), text.size());
  return body.ReleaseValue();
}

// Writes only on failure, as "what: description" on standard error; a successful result prints
// nothing.
void Complain(const char* what, const ErrorOr<void>& result) {
  if (result.IsError())
    std::fprintf(stderr, "%s: %s\n", what, ToNarrow(DescribeSystemError(result.Error())).c_str());
}

}  // namespace

int main() {
  // Exit codes tell the setup failures apart: 1 no loop, 2 no link, 3 no listener.
  ErrorOr<std::unique_ptr<EventLoop>> madeLoop = EventLoop::Create();
  if (madeLoop.IsError()) return 1;
  EventLoop& loop = *madeLoop.Value();
  ErrorOr<std::unique_ptr<PeerLink>> opened = PeerLink::Open(loop, kTransportId);
  if (opened.IsError()) return 2;
  PeerLink& link = *opened.Value();
  std::atomic<std::uint64_t> posts{0};
  std::vector<std::thread> answerers;

  ErrorOr<std::unique_ptr<Listener>> listening =
      link.Listen([&](std::unique_ptr<IncomingMessage> message) {
        const std::string body = Text(message->Body());
        // An empty body gets command 0, which no case matches, so it is ignored like an unknown
        // command.
        const char command = body.empty() ? 0 : body[0];
        const std::string argument = body.empty() ? std::string() : body.substr(1);
        switch (command) {
          case kEcho:
            Complain("echo", message->Answer(message->Body()));
            break;
          case kCountPost:
            ++posts;
            break;
          case kCount:
            Complain("count", message->Answer(Bytes(std::to_string(posts.load()))));
            break;
          case kCallBack: {
            CallOptions options;
            options.timeoutMs = 10000;
            ErrorOr<std::unique_ptr<ReceivedBody>> answer =
                link.Call(static_cast<PeerAddress>(std::stoul(argument)),
                          BodyOf(link, "efrom the peer"), options);
            // The peer called back answers with what it received, so the reply is "b:efrom the
            // peer"; an error or a null body gives "b:failed".
            const std::string text =
                answer.IsError() || !answer.Value() ? "failed" : Text(answer.Value()->Bytes());
            Complain("call back", message->Answer(Bytes("b:" + text)));
            break;
          }
          case kPostBack: {
            // An argument "7 3" gives address 7 and count 3, so three "p" posts are tried and the
            // answer is "3" if every post went.
            const auto space = argument.find(' ');
            const auto to = static_cast<PeerAddress>(std::stoul(argument.substr(0, space)));
            const int count = std::stoi(argument.substr(space + 1));
            int went = 0;
            for (int i = 0; i < count; ++i) {
              if (!link.Post(to, BodyOf(link, "p")).IsError()) ++went;
            }
            Complain("post back", message->Answer(Bytes(std::to_string(went))));
            break;
          }
          case kLater:
            // The message is moved into the thread so it outlives this handler; it is answered 100
            // ms later from that thread.
            answerers.emplace_back([taken = std::move(message)] {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              Complain("later", taken->Answer(Bytes("later")));
            });
            break;
          case kDrop:
            break;
          case kExit:
            ::_exit(3);
          default:
            break;
        }
      });
  if (listening.IsError()) return 3;
  // The test reads this line to learn the address; the flush sends it at once through stdout's
  // buffer.
  std::printf("listener %u\n", listening.Value()->Address());
  std::fflush(stdout);

  // Reads until end of input or an error; the test closing the pipe is what stops the loop and
  // ends the process.
  std::thread input([&loop] {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
    }
    loop.Quit();
  });
  loop.Run();
  input.join();
  // Any kLater answer still pending is joined here, after the loop has stopped.
  for (std::thread& answerer : answerers) answerer.join();
  return 0;
}

// The other process of the transport tests: it joins the link like the
// password manager does (its listener published under its process id) and
// answers the test's messages. Options:
//   --transport-id N   its transport identifier (default: the host's)
//   --no-queue         its listener's queue switched off
//   --send-to PID      also sends non-blocking requests to process PID, 20 of
//                      them, and prints "sent <n> answered <m>"
//   --answer-on-thread answers queued requests from a thread of their own, as
//                      the host answers the password manager's requests from
//                      its reader thread, while the main thread serves on
// It prints "listener <window> pid <pid>", then serves until its input ends.
#include <cstdio>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TransportPeerMessages.h"
#include "platform/Io.h"
#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "TestLink.h"
#include "transport/hLinkTransportSystem.h"

namespace {

using namespace nx;
using namespace nx::testing;

void Say(const std::string& line) {
  const std::string text = line + "\n";
  nx::platform::WriteAll(nx::platform::StandardOutputHandle(), text.data(), text.size());
}

std::string Narrow(const WideString& text) { return std::string(text.begin(), text.end()); }

class Answerer {
 public:
  void OnRequest(TtsCustomMessage& message) {
    auto& request = static_cast<PeerMessage&>(message);
    if (request.Text() == u"raise") throw std::runtime_error("the handler failed");
    request.SetAnswer(static_cast<std::uint32_t>(request.Text().size()) + 1000);
  }
  void OnNotice(TtsCustomMessage& message) {
    Say("notice " + Narrow(static_cast<PeerMessage&>(message).Text()));
  }
};

std::atomic<bool> inputEnded{false};

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t transportId = kHostTransportSystemID;
  bool queue = true;
  bool answerOnThread = false;
  platform::ProcessId sendTo = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--transport-id" && i + 1 < argc)
      transportId = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    if (argument == "--no-queue") queue = false;
    if (argument == "--answer-on-thread") answerOnThread = true;
    if (argument == "--send-to" && i + 1 < argc)
      sendTo = static_cast<platform::ProcessId>(std::stoul(argv[++i]));
  }
  RegisterPeerMessages();
  nx::test::TestLink link(transportId);
  if (link.link == nullptr) return 1;
  TtsProcessListener listener(*link.link, transportId);
  listener.SetQueueEnabled(queue);
  Answerer answerer;
  listener.Subscribe(&PeerRequest::Class(),
                     TtsMsgReceivedEvent::Of<&Answerer::OnRequest>(&answerer));
  listener.Subscribe(&PeerNonBlockingRequest::Class(),
                     TtsMsgReceivedEvent::Of<&Answerer::OnRequest>(&answerer));
  listener.Subscribe(&PeerNotice::Class(), TtsMsgReceivedEvent::Of<&Answerer::OnNotice>(&answerer));
  std::string announcement("listener ");
  announcement += std::to_string(listener.Address());
  announcement += " pid ";
  announcement += std::to_string(platform::CurrentProcessId());
  Say(announcement);

  std::thread reader([] {
    char buffer[64];
    std::size_t received = 0;
    while (platform::ReadSome(platform::StandardInputHandle(), buffer, sizeof(buffer), received) ==
           platform::ReadOutcome::Data) {
    }
    inputEnded = true;
  });

  if (sendTo != 0) {
    // Sends from a thread of its own while the main thread keeps serving.
    std::thread sender([sendTo, transportId, &link] {
      int answered = 0;
      const platform::PeerAddress target =
          ProcessListenerAddress(link.link->Objects(), sendTo, transportId);
      for (int i = 0; i < 20; ++i) {
        PeerNonBlockingRequest request;
        request.SetText(u"ping");
        TtsLinkDispatcher dispatcher(*link.link, target);
        if (dispatcher.Dispatch(&request) && request.Answer() == 1004) ++answered;
      }
      std::string report("sent 20 answered ");
      report += std::to_string(answered);
      Say(report);
    });
    sender.detach();
  }

  std::vector<std::thread> answeringThreads;
  while (!inputEnded) {
    link.loop->RunOnce(20);
    // Queued requests are answered after the delay their Answer names.
    TtsCustomMessage* queued = nullptr;
    for (const TtsCustomMessageClass* type :
         {&PeerQueuedRequest::Class(), &PeerQueuedNonBlockingRequest::Class()}) {
      if (!listener.GetQueuedMessage(type, queued) || queued == nullptr) continue;
      const std::uint32_t delay = static_cast<PeerMessage&>(*queued).Answer();
      const auto answer = [&listener, queued, delay] {
        platform::SleepMilliseconds(delay);
        listener.ReturnQueuedMessageResult(queued, [](TtsCustomMessage& message) {
          static_cast<PeerMessage&>(message).SetAnswer(7);
        });
      };
      if (answerOnThread) {
        answeringThreads.emplace_back(answer);
      } else {
        answer();
      }
    }
  }
  for (std::thread& thread : answeringThreads) thread.join();
  reader.join();
  return 0;
}

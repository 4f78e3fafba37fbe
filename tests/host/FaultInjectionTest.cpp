// Faults injected end to end, each with a defined outcome: no crash, no hang,
// and nothing lost that the protocol promises. The real host runs between a
// browser played by the test and nxpass-sim, which plays an absent, hung,
// killed or flooding password manager; the host itself is killed and started
// again; the browser sends what no browser should.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndFixture.h"

namespace nx::test {
namespace {

using FaultInjection = EndToEnd;

// The longest a send to the password manager waits for its result (the
// messages' send time-out, 8 s), with room for a slow machine.
constexpr auto kSendGivesUp = 9s;

std::string TabSelected(const std::string& fields) {
  return Frame(R"({"Action":"TabSelected","Url":"https://login.example/tab",)" + fields + "}");
}

TEST_F(FaultInjection, WithoutAPasswordManagerNothingIsFilledAndTheHostEndsWithItsInput) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_NE(WaitForFrame(R"("IsPasswordManagerUnlocked":false)"), "") << FHost->Errors();
  SendPage("https://login.example/");
  FHost->Write(TabSelected(FBrowser->WindowFields()));
  EXPECT_FALSE(WaitForFrames("AutofillDocument", 1, 500ms));
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

// A hung password manager (alive, taking no messages) holds a page at most for
// the send's time-out; afterwards its late answer to that page is not taken
// for the next page's.
TEST_F(FaultInjection, AHungPasswordManagerHoldsAPageOnlyForTheSendTimeOut) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FSim->Write("hang\n");
  ASSERT_TRUE(FSim->WaitForOutput(R"("event":"hung")", 20s));
  SendPage("https://other.example/while-hung");
  FHost->Write(TabSelected(FBrowser->WindowFields()));
  std::this_thread::sleep_for(kSendGivesUp);
  FSim->Write("resume\n");
  SendPage("https://login.example/after");
  const std::string autofill = WaitForFrame("AutofillDocument");
  ASSERT_NE(autofill, "") << FHost->Errors() << FSim->Output();
  EXPECT_NE(autofill.find(R"("RealLogin":"alice")"), std::string::npos) << autofill;
  EXPECT_FALSE(WaitForFrames("AutofillDocument", 2, 200ms));
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

TEST_F(FaultInjection, TheHostEndsWithItsInputWhileThePasswordManagerHangs) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FSim->Write("hang\n");
  ASSERT_TRUE(FSim->WaitForOutput(R"("event":"hung")", 20s));
  SendPage("https://login.example/");
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
  EXPECT_EQ(CountFrames("AutofillDocument"), 0);
  // The password manager outlives the host unharmed.
  FSim->Write("resume\n");
  FSim->Write("quit\n");
  ASSERT_TRUE(FSim->Wait(20s));
  EXPECT_EQ(FSim->ExitCode(), 0) << FSim->Errors();
}

// The password manager dies while the browser holds its request: the late
// answer goes nowhere, and the next password manager's request is served.
TEST_F(FaultInjection, APasswordManagerKilledDuringItsRequestLeavesTheNextOneWhole) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FSim->Write("getdomxml\n");
  const std::string first = WaitForFrame("\"GetDOMXml\"");
  ASSERT_NE(first, "") << FSim->Output();
  const std::string firstId = MessageIdOf(first);
  FSim.reset();  // killed while waiting for the answer
  FHost->Write(
      Frame(R"({"Action":"GetDOMXml","MessageID":)" + firstId + R"(,"DOMXml":"<orphan/>"})"));
  ASSERT_NO_FATAL_FAILURE(StartSim());
  FSim->Write("getdomxml\n");
  ASSERT_TRUE(WaitForFrames("\"GetDOMXml\"", 2)) << FHost->Errors() << FSim->Output();
  std::string second;
  for (const std::string& frame : SplitFrames(FHost->Output())) {
    if (frame.find("\"GetDOMXml\"") != std::string::npos) second = frame;
  }
  const std::string secondId = MessageIdOf(second);
  EXPECT_NE(secondId, firstId);
  FHost->Write(
      Frame(R"({"Action":"GetDOMXml","MessageID":)" + secondId + R"(,"DOMXml":"<second/>"})"));
  const std::string answer = SimLineWith(R"("request":"GetDOMXml")");
  EXPECT_NE(answer.find(R"("Xml":"<second/>")"), std::string::npos) << FSim->Output();
  EXPECT_NE(answer.find(R"("ok":true)"), std::string::npos) << FSim->Output();
}

// Killed outright (SIGKILL, TerminateProcess), the host leaves its slot, its
// windows and its blocks behind; a host started again works with all of them.
TEST_F(FaultInjection, AHostKilledAndStartedAgainServesPagesAndRequests) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  SendPage("https://login.example/first-run");
  ASSERT_NE(WaitForFrame("AutofillDocument"), "") << FHost->Errors();
  FHost.reset();  // killed
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "") << FHost->Errors();
  SendPage("https://login.example/second-run");
  const std::string autofill = WaitForFrame("AutofillDocument");
  ASSERT_NE(autofill, "") << FHost->Errors() << FSim->Output();
  EXPECT_NE(autofill.find(R"("RealLogin":"alice")"), std::string::npos);
  FSim->Write("getdomxml\n");
  const std::string request = WaitForFrame("\"GetDOMXml\"");
  ASSERT_NE(request, "") << FSim->Output();
  FHost->Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + MessageIdOf(request) +
                     R"(,"DOMXml":"<again/>"})"));
  const std::string answer = SimLineWith(R"("request":"GetDOMXml")");
  EXPECT_NE(answer.find(R"("Xml":"<again/>")"), std::string::npos) << FSim->Output();
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

// A browser that stops reading the host's output (without closing it): the
// host's answers fill the pipe, yet the host keeps taking the browser's input
// and the password manager's requests, and ends when its input ends.
TEST_F(FaultInjection, ABrowserThatStopsReadingDoesNotKeepTheHostFromEnding) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FHost->PauseOutput(true);
  // Far more answers than a pipe holds (each "AutofillDocument" is about 300
  // bytes); written from a thread of its own, since a host that stopped
  // reading would block the writer.
  std::thread browser([host = FHost.get(), this] {
    for (int page = 0; page < 1500; ++page) {
      if (!host->Write(PageFrame("https://login.example/" + std::to_string(page)))) return;
    }
    host->CloseInput();
  });
  struct Join {
    std::thread& thread;
    ChildProcess& host;
    ~Join() {
      host.Kill();  // a host that did not end is killed, which frees the writer
      thread.join();
    }
  } join{browser, *FHost};
  // The password manager's request is not held up by the full output either.
  ASSERT_TRUE(WaitForPageLineWhileProgressing("https://login.example/1499") != "")
      << FHost->Errors();
  FSim->Write("isactive\n");
  EXPECT_NE(SimLineWith(R"("request":"IsActiveDocumentComplete")"), "");
  ASSERT_TRUE(FHost->Wait(30s)) << "the host does not end while its output is not read";
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

// More requests at once than the host queues (512): each sender gets its
// result once, within its own time-out; the host stays whole and ends with
// its input.
TEST_F(FaultInjection, AFloodOfRequestsBeyondTheQueueCapIsAnsweredAndTheHostGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  constexpr int kRequests = 600;
  FSim->Write("flood " + std::to_string(kRequests) + " isactive\n");
  ASSERT_TRUE(FSim->WaitForOutput(R"("event":"flooded")", 60s)) << FSim->Errors();
  int answers = 0;
  std::istringstream lines(FSim->Output());
  for (std::string line; std::getline(lines, line);) {
    answers += line.find(R"("request":"IsActiveDocumentComplete")") != std::string::npos;
  }
  EXPECT_EQ(answers, kRequests);
  // The host still serves a page.
  SendPage("https://login.example/after-flood");
  EXPECT_NE(WaitForFrame("AutofillDocument"), "") << FHost->Errors();
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

// A flood of browser events, far beyond the password manager's message queue:
// events may be dropped on the way, the page after them is not.
TEST_F(FaultInjection, AFloodOfEventsLeavesThePageAfterItWhole) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  constexpr int kEvents = 12000;
  const std::string event = TabSelected(FBrowser->WindowFields());
  std::string flood;
  for (int i = 0; i < kEvents; ++i) flood += event;
  FHost->Write(flood);
  SendPage("https://login.example/after-events");
  // Under Wine the flood's 24,000 posts alone take 25-80 s on a busy machine.
  EXPECT_NE(WaitForFrame("AutofillDocument", 240s), "") << FHost->Errors();
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
}

// Frames no browser should send: each is ignored, and the page after them is
// filled. A page whose text holds invalid UTF-8 or a lone surrogate is a page.
TEST_F(FaultInjection, MalformedFramesAreIgnoredAndThePageAfterThemIsFilled) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  std::string zeros = "[0";
  for (int i = 0; i < 200000; ++i) zeros += ",0";
  zeros += "]";
  const std::vector<std::pair<const char*, std::string>> noise = {
      {"not JSON", "{\"Action\":"},
      {"not an object", "[\"DocumentComplete\"]"},
      {"unknown action", R"({"Action":"Nothing"})"},
      {"action of another type", R"({"Action":42})"},
      {"nesting beyond the limit", std::string(5000, '[') + std::string(5000, ']')},
      {"a frame of tiny values", zeros},
      {"text cut at a zero byte",
       std::string("{\"Action\":\"DocumentComplete\"\0,\"Url\":\"https://login.example/\"}", 61)},
  };
  for (const auto& [name, body] : noise) FHost->Write(Frame(body));
  // Invalid UTF-8 and a lone surrogate inside the page's address: still a page.
  FHost->Write(
      Frame("{\"Action\":\"DocumentComplete\",\"tabId\":8,\"Url\":\"https://login.example/"
            "\xff\xc0\",\"IsActiveTab\":true," +
            FBrowser->WindowFields() + "}"));
  FHost->Write(Frame(
      R"({"Action":"DocumentComplete","tabId":9,"Url":"https://login.example/\udc00","IsActiveTab":true,)" +
      FBrowser->WindowFields() + "}"));
  ASSERT_TRUE(WaitForFrames("AutofillDocument", 2)) << FHost->Errors() << FSim->Output();
  EXPECT_NE(WaitForFrame(R"("tabId":8)"), "");
  EXPECT_NE(WaitForFrame(R"("tabId":9)"), "");
  EXPECT_EQ(CountFrames("AutofillDocument"), 2);
}

// A frame cut short by the end of input, and one that announces more than a
// frame may hold, each end the host cleanly.
TEST_F(FaultInjection, ATruncatedOrOversizedFrameEndsTheHostCleanly) {
  ASSERT_NO_FATAL_FAILURE(StartSim());
  for (const std::string& last : {FrameWithLength(100, R"({"Action":"DocumentComplete")"),
                                  FrameWithLength(64u * 1024 * 1024 + 1, "{")}) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    FHost->Write(last);
    FHost->CloseInput();
    ASSERT_TRUE(FHost->Wait(20s));
    EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
  }
  // The password manager is unharmed: a new host gets its page filled.
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  SendPage("https://login.example/");
  EXPECT_NE(WaitForFrame("AutofillDocument"), "") << FHost->Errors();
}

}  // namespace
}  // namespace nx::test

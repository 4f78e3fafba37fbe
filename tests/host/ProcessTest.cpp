// The real executables, driven through pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "TestBrowser.h"

namespace nx::test {
namespace {

using namespace std::chrono_literals;

// Generous: a host that hangs fails the wait, a slow machine does not.
constexpr auto kExitWait = 20s;

const char kInitialize[] = R"({"Action":"Initialize","HostProtocolVersions":[1]})";

TEST(HostProcess, TheRealHostGreetsAndEndsAtEndOfInput) {
  ChildProcess host("nxNMHost");
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0) << host.Errors();
  EXPECT_EQ(SplitFrames(host.Output()), std::vector<std::string>{kInitialize});
}

// A host that cannot start serving greets nobody: its one frame is the
// reason, for the browser's extension, with the executable's own path.
TEST(HostProcess, WithoutActionHandlerItEndsWithTheErrorAndTellsTheBrowserWhy) {
  const ScopedEnvironment noHandler("NXNMHOST_TEST_NO_HANDLER", "1");
  ChildProcess host("nxNMHostTestHost");
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 1);
  bool complete = false;
  const std::vector<std::string> frames = SplitFrames(host.Output(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(frames.size(), 1u) << host.Output();
  const std::string start =
      R"({"Action":"HostError","Reason":"ActionHandler is not created!","HostPath":")";
  EXPECT_EQ(frames[0].rfind(start, 0), 0u) << frames[0];
  const std::string end = ExecutableFileName("nxNMHostTestHost") + R"("})";
  EXPECT_TRUE(frames[0].size() > start.size() + end.size() &&
              frames[0].compare(frames[0].size() - end.size(), end.size(), end) == 0)
      << frames[0];
  EXPECT_NE(host.Errors().find("ActionHandler is not created!"), std::string::npos)
      << host.Errors();
}

TEST(HostProcess, WritesInitializeAndEndsAtEndOfInput) {
  ChildProcess host("nxNMHostTestHost");
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_EQ(SplitFrames(host.Output()), std::vector<std::string>{kInitialize});
}

TEST(HostProcess, EndsSoonAfterItsInputCloses) {
  ChildProcess host("nxNMHostTestHost");
  // Let the host settle into its main loop first.
  host.Write(Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1})"));
  std::this_thread::sleep_for(300ms);
  const auto closed = std::chrono::steady_clock::now();
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(host.ExitCode(), 0);
  // The loop looks at the reader's flag every 50 ms; anything near a second
  // means the wake-up is broken. (The figure itself is measured, not tested.)
  EXPECT_LT(took, 5s);
}

TEST(HostProcess, ZeroLengthFrameEndsTheHost) {
  ChildProcess host("nxNMHostTestHost");
  host.Write(Frame("") + Frame(R"({"Action":"DocumentComplete","Url":"https://login.example/"})"));
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_EQ(SplitFrames(host.Output()), std::vector<std::string>{kInitialize});
}

TEST(HostProcess, AnswersDocumentCompleteAndIgnoresNoise) {
  ChildProcess host("nxNMHostTestHost");
  host.Write(Frame("not json") + Frame(R"({"Action":"Nothing"})") +
             Frame(R"({"Action":"DocumentComplete","Url":"https://other.example/","tabId":3})") +
             Frame(R"({"Action":"DocumentComplete","Url":"https://login.example/","tabId":4})"));
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0);
  // The reader runs while "Initialize" is being written: either may come first.
  auto frames = SplitFrames(host.Output());
  std::sort(frames.begin(), frames.end());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], kInitialize);
  EXPECT_EQ(
      frames[0],
      R"({"Action":"AutofillDocument","tabId":4,"IsOnLoad":true,"IdentityAutofilling":false,)"
      R"("IdentityFormIndex":-1,"AutofillReason":1,"AccountID":"account-1","LoginID":"login-1",)"
      "\"RealLogin\":\"alice\",\"Password\":\"s3cr\xc3\xa9t\",\"AdditionalFieldsXml\":\"<fields></"
      "fields>\","
      R"("UrlIsAccountLink":false,"AllowSetFocus":true,"AutoSubmit":false})");
}

TEST(HostProcess, HandlerErrorStopsTheReaderAndTheHostExitsCleanly) {
  ChildProcess host("nxNMHostTestHost");
  host.Write(Frame(R"({"Action":"BeforeSubmit","Login":"raise"})") +
             Frame(R"({"Action":"DocumentComplete","Url":"https://login.example/","tabId":4})"));
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_EQ(SplitFrames(host.Output()), std::vector<std::string>{kInitialize});
}

TEST(HostProcess, TruncatedFrameEndsTheHost) {
  ChildProcess host("nxNMHostTestHost");
  host.Write(FrameWithLength(100, "{\"Action\""));
  host.CloseInput();
  ASSERT_TRUE(host.Wait(kExitWait));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_EQ(SplitFrames(host.Output()), std::vector<std::string>{kInitialize});
}

}  // namespace
}  // namespace nx::test

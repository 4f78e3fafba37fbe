// The real host between a browser played by the test and nxpass-sim on the
// real transport: a page load and its autofill, the password manager's
// requests and their answers, and what goes wrong on the way. Each test has a
// directory of its own (on Linux also for the named objects, so that its
// shared blocks meet no other test's; on Windows the tests that use the
// shared blocks run one at a time).
#include <gtest/gtest.h>

#include "EndToEndFixture.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(EndToEnd, APageLoadGetsItsPasswordFromThePasswordManager) {
  StartSim();
  StartHost();
  // The host reports the password manager unlocked once it knows it.
  EXPECT_NE(WaitForFrame(R"("IsPasswordManagerUnlocked":true)"), "");
  SendPage("https://login.example/");
  const std::string autofill = WaitForFrame("AutofillDocument");
  ASSERT_NE(autofill, "") << FHost->Errors() << FSim->Output();
  EXPECT_NE(autofill.find(R"("RealLogin":"alice")"), std::string::npos) << autofill;
  EXPECT_NE(autofill.find("\"Password\":\"s3cr\xC3\xA9t\""), std::string::npos) << autofill;
  EXPECT_NE(FSim->Output().find(R"("filled":"alice")"), std::string::npos);
  EXPECT_NE(WaitForPageLine("https://login.example/").find(R"("DOMXmlLength":"20")"),
            std::string::npos);
  // A page without a credential: nothing to fill, nothing written.
  SendPage("https://other.example/");
  EXPECT_NE(WaitForPageLine("https://other.example/"), "");
  EXPECT_FALSE(WaitForFrames("AutofillDocument", 2, 200ms));
}

// The password manager answers a page through a result block, which the host
// reads and then asks the password manager to close: answered pages leave no
// blocks behind, however many there were.
TEST_F(EndToEnd, AnsweredPagesLeaveNoResultBlocks) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  constexpr int kPages = 12;
  for (int page = 0; page < kPages; ++page)
    SendPage("https://login.example/" + std::to_string(page));
  ASSERT_TRUE(WaitForFrames("AutofillDocument", kPages)) << FHost->Errors() << FSim->Output();
  // The host asks for the close before it writes the page's answer.
  EXPECT_EQ(NamedObjectFiles("TtsResultMappedObject").value_or(0), 0);
}

TEST_F(EndToEnd, InactiveTabsAndLongUrls) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  // A page of a tab in the background is filled too, but is not the active tab's URL.
  SendPage("https://login.example/background", false);
  const std::string background = WaitForPageLine("https://login.example/background");
  EXPECT_NE(background.find(R"("IsActiveTab":"false","ActiveTabUrlLength":"0")"), std::string::npos)
      << background;
  EXPECT_NE(WaitForFrame("AutofillDocument"), "");
  // A 7000-character URL reaches the password manager whole; the active tab's
  // URL in the shared block keeps its first 6144 characters.
  const std::string longUrl = "https://login.example/?q=" + std::string(7000 - 25, 'x');
  SendPage(longUrl);
  const std::string line = WaitForPageLine(longUrl);
  ASSERT_NE(line, "") << FSim->Output().substr(0, 2000);
  EXPECT_NE(line.find(R"("IsActiveTab":"true","ActiveTabUrlLength":"6144")"), std::string::npos);
  EXPECT_TRUE(WaitForFrames("AutofillDocument", 2));
}

TEST_F(EndToEnd, ARequestOfThePasswordManagerIsAnsweredByTheBrowser) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FSim->Write("getdomxml\n");
  const std::string request = WaitForFrame("\"GetDOMXml\"");
  ASSERT_NE(request, "") << FHost->Errors() << FSim->Output();
  const std::string id = MessageIdOf(request);
  ASSERT_NE(id, "");
  FHost->Write(
      Frame(R"({"Action":"GetDOMXml","MessageID":)" + id + R"(,"DOMXml":"<html>page</html>"})"));
  ASSERT_TRUE(FSim->WaitForOutput("\"GetDOMXml\"", 20s));
  EXPECT_NE(FSim->Output().find(R"("Xml":"<html>page</html>")"), std::string::npos)
      << FSim->Output();
  // The same answer again, one for a MessageID nobody holds, and one of
  // another kind for the next request change nothing.
  FHost->Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + id + R"(,"DOMXml":"<late/>"})"));
  FHost->Write(Frame(R"({"Action":"GetDOMXml","MessageID":987654,"DOMXml":"<stray/>"})"));
  FSim->Write("isactive\n");
  const std::string second = WaitForFrame("\"IsActiveDocumentComplete\"");
  ASSERT_NE(second, "");
  const std::string secondId = MessageIdOf(second);
  FHost->Write(
      Frame(R"({"Action":"GetDOMXml","MessageID":)" + secondId + R"(,"DOMXml":"<wrong kind/>"})"));
  FHost->Write(Frame(R"({"Action":"IsActiveDocumentComplete","MessageID":)" + secondId +
                     R"(,"Result":true})"));
  ASSERT_TRUE(FSim->WaitForOutput("IsActiveDocumentComplete", 20s));
  EXPECT_NE(FSim->Output().find(R"("request":"IsActiveDocumentComplete","ok":true,"Result":true)"),
            std::string::npos)
      << FSim->Output();
  EXPECT_EQ(FSim->Output().find("stray"), std::string::npos);
  EXPECT_EQ(FSim->Output().find("late"), std::string::npos);
}

// A browser whose tab has no title yet when its extension starts: the host
// still takes the browser's window (found by its rectangle, or stood in for
// where the browser's windows cannot be found) and publishes itself, so
// that the password manager's requests reach it.
TEST_F(EndToEnd, AnInitializeWithoutATitleStillPublishesTheHost) {
  StartSim();
  FHost = FBrowser->StartHost(BinaryDirectory() / "nxNMHost");
  ASSERT_TRUE(FHost->WaitForOutput("HostProtocolVersions", 20s)) << FHost->Errors();
  FHost->Write(Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" +
                     FBrowser->WindowFields("") + "}"));
  ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  FSim->Write("getdomxml\n");
  EXPECT_NE(WaitForFrame("\"GetDOMXml\""), "") << FSim->Output();
}

TEST_F(EndToEnd, TwoRequestsAtOnceAreBothAnswered) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FSim->Write("parallel getdomxml elementrect\n");
  const std::string page = WaitForFrame("\"GetDOMXml\"");
  const std::string rect = WaitForFrame("\"GetActiveElementScreenRect\"");
  ASSERT_NE(page, "") << FSim->Output();
  ASSERT_NE(rect, "") << FSim->Output();
  EXPECT_NE(MessageIdOf(page), MessageIdOf(rect));
  FHost->Write(Frame(R"({"Action":"GetActiveElementScreenRect","MessageID":)" + MessageIdOf(rect) +
                     R"(,"Left":1,"Top":2,"Right":3,"Bottom":4})"));
  FHost->Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + MessageIdOf(page) +
                     R"(,"DOMXml":"<both/>"})"));
  ASSERT_TRUE(FSim->WaitForOutput(R"("request":"GetActiveElementScreenRect")", 20s));
  ASSERT_TRUE(FSim->WaitForOutput(R"("request":"GetDOMXml")", 20s));
  const std::string both = SimLineWith(R"("Xml":"<both/>")");
  EXPECT_NE(both.find(R"("ok":true)"), std::string::npos) << FSim->Output();
}

TEST_F(EndToEnd, TheHostEndsWithItsInputAndClearsItsSlot) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0) << FHost->Errors();
  // With its listener slot cleared, the password manager finds no host.
  FSim->Write("getdomxml\n");
  ASSERT_TRUE(FSim->WaitForOutput("\"GetDOMXml\"", 20s));
  const std::string answer = SimLineWith(R"("request":"GetDOMXml")");
  EXPECT_NE(answer.find(R"("Xml":"",)"), std::string::npos) << FSim->Output();
  EXPECT_NE(answer.find(R"("ok":false)"), std::string::npos) << FSim->Output();
  // Once both have ended, no named block or event is left behind (Linux keeps
  // them as files of the private directory).
  FSim->Write("quit\n");
  ASSERT_TRUE(FSim->Wait(20s));
  const fs::path named = FDirectory / "runtime" / "nxNMHost";
  if (fs::exists(named)) {
    for (const auto& entry : fs::directory_iterator(named)) {
      const std::string file = entry.path().filename().string();
      EXPECT_FALSE(file.rfind("b-", 0) == 0 || file.rfind("e-", 0) == 0) << file;
    }
  }
}

TEST_F(EndToEnd, ALockedPasswordManagerGetsNoPage) {
  StartSim({"--locked"});
  StartHost();
  EXPECT_NE(WaitForFrame(R"("IsPasswordManagerUnlocked":false)"), "");
  SendPage("https://login.example/");
  EXPECT_EQ(WaitForFrame("AutofillDocument", 500ms), "");
  EXPECT_EQ(FSim->Output().find("TnxmWebBrowserDocumentComplete"), std::string::npos);
}

TEST_F(EndToEnd, APasswordManagerThatDoesNotRunIsStartedWithItsParameters) {
  // A copy of the host with the simulator beside it as the password manager.
  fs::copy_file(BinaryDirectory() / ExecutableFileName("nxNMHost"),
                FDirectory / ExecutableFileName("nxNMHost"));
  fs::copy_file(BinaryDirectory() / ExecutableFileName("nxpass-sim"), FDirectory / "nxpass.exe");
  const fs::path log = FDirectory / "nxpass.log";
  ScopedEnvironment logTo("NXPASS_SIM_LOG", log.string());
  StartHost(FDirectory / "nxNMHost");
  // Wine now and then fails to start a program at all: the host reports it
  // and goes on, and the next UpdateHost starts the password manager again.
  const auto ready = [&] { return ReadText(log).find("\"ready\"") != std::string::npos; };
  const auto failedStarts = [&] {
    const std::string errors = FHost->Errors();
    std::size_t count = 0;
    for (std::size_t at = errors.find("Could not start"); at != std::string::npos;
         at = errors.find("Could not start", at + 1)) {
      ++count;
    }
    return count;
  };
  for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
    const std::size_t failedBefore = failedStarts();
    FHost->Write(Frame(R"({"Action":"UpdateHost"})"));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!ready() && failedStarts() == failedBefore && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
    }
    if (!ready() && failedStarts() == failedBefore) break;  // neither started nor reported
  }
  EXPECT_NE(ReadText(log).find(R"("parameters":"-ManualCheckUpdates")"), std::string::npos)
      << ReadText(log) << FHost->Errors();
  // Removing its log ends the started simulator.
  for (int attempt = 0; attempt < 1000 && fs::exists(log); ++attempt) {
    std::error_code busy;
    fs::remove(log, busy);
    std::this_thread::sleep_for(10ms);
  }
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0);
}

TEST_F(EndToEnd, APasswordManagerThatCannotBeStartedIsReportedAndTheHostGoesOn) {
  fs::copy_file(BinaryDirectory() / ExecutableFileName("nxNMHost"),
                FDirectory / ExecutableFileName("nxNMHost"));
  StartHost(FDirectory / "nxNMHost");
  FHost->Write(Frame(R"({"Action":"UpdateHost"})"));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (FHost->Errors().find("Could not start") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(FHost->Errors().find("nxpass.exe"), std::string::npos) << FHost->Errors();
  FHost->CloseInput();
  ASSERT_TRUE(FHost->Wait(20s));
  EXPECT_EQ(FHost->ExitCode(), 0);
}

TEST_F(EndToEnd, APasswordManagerKilledDuringASendLeavesThePageUnfilled) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked({"--stall-pages"}));
  SendPage("https://login.example/first");
  ASSERT_NE(WaitForPageLine("https://login.example/first"), "");
  FSim.reset();  // killed while the host waits for its answer
  // The host goes on: the next password manager fills the next page.
  StartSim();
  SendPage("https://login.example/second");
  const std::string autofill = WaitForFrame("AutofillDocument");
  ASSERT_NE(autofill, "") << FHost->Errors();
  EXPECT_FALSE(WaitForFrames("AutofillDocument", 2, 200ms));
}

}  // namespace
}  // namespace nx::test

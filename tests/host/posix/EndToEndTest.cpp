// The real host between a browser played by the test (through a launcher named
// like Chromium, so that the host takes it for its browser) and nxpass-sim on
// the real transport. Each test has a private directory of its own, so its
// shared blocks meet no other test's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "platform/Process.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The directory of the running test binary, where the launcher, nxNMHost and nxpass-sim are looked
// for.
fs::path BinaryDirectory() {
  const std::u16string self = platform::ExecutablePath();
  return fs::path(std::string(self.begin(), self.end())).parent_path();
}

// Window fields shared by the Initialize and DocumentComplete frames.
const std::string kWindow = R"("WindowTabTitle":"Login - Example","WindowLeft":10,"WindowTop":20,"WindowWidth":800,"WindowHeight":600)";

std::string InitializeFrame() {
  return Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" + kWindow + "}");
}

// The URL is spliced into the JSON unescaped, so callers pass URLs holding no quote or backslash.
std::string DocumentCompleteFrame(const std::string& url) {
  return Frame(R"({"Action":"DocumentComplete","tabId":7,"Url":")" + url +
               R"(","LocationName":"Login","DOMXml":"<html><form/></html>","IsActiveTab":true,)"
               R"("PasswordControlExists":true,"PasswordControlRectLeft":5,"PasswordControlRectTop":6,)"
               R"("PasswordControlRectRight":50,"PasswordControlRectBottom":16,)"
               R"("PasswordControlFormAction":"/login","PasswordControlFormMethod":1,)" + kWindow + "}");
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place and returns pattern, which is copied into directory_
    // before the array goes out of scope.
    char pattern[] = "/tmp/nxEndToEndXXXXXX";
    directory_ = ::mkdtemp(pattern);
    fs::create_directory(directory_ / "runtime");
    // The runtime directory is made owner-only, then set as XDG_RUNTIME_DIR for the children, so
    // the host and the simulator meet there and nowhere shared with another test.
    fs::permissions(directory_ / "runtime", fs::perms::owner_all);
    runtime_ = std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", (directory_ / "runtime").string());
    // The password holds U+00E9, which the first test expects as the UTF-8 bytes C3 A9 in the
    // host's autofill frame.
    std::ofstream(directory_ / "credentials.json")
        << R"({"credentials":[{"url":"https://login.example/","login":"alice","password":"s3cr\u00e9t"}]})";
    // The launcher is copied under the name chromium, so the host finds a parent process named
    // like a browser.
    fs::copy_file(BinaryDirectory() / "nxBrowserLauncher", directory_ / "chromium");
  }
  void TearDown() override {
    // The two children are released before the environment is restored and the directory they use
    // is removed.
    host_.reset();
    sim_.reset();
    runtime_.reset();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }

  void StartSim(std::vector<std::string> arguments = {}) {
    // The credentials arguments go first, so that extra arguments such as --locked follow them.
    arguments.insert(arguments.begin(), {"--credentials", (directory_ / "credentials.json").string()});
    sim_ = std::make_unique<ChildProcess>((BinaryDirectory() / "nxpass-sim").string(), arguments);
    // Waiting for "ready" keeps the host from starting before the simulator can be reached.
    ASSERT_TRUE(sim_->WaitForOutput("\"ready\"", 20s)) << sim_->Errors();
  }
  // The host, started by the "browser".
  void StartHost() {
    host_ = std::make_unique<ChildProcess>((directory_ / "chromium").string(),
                                           std::vector<std::string>{(BinaryDirectory() / "nxNMHost").string()});
    // Initialize is written only after the greeting, once the host is reading its input.
    ASSERT_TRUE(host_->WaitForOutput("HostProtocolVersions", 20s)) << host_->Errors();
    host_->Write(InitializeFrame());
  }
  // The first frame the host wrote that holds `text`, waited for up to `timeout`.
  std::string WaitForFrame(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    // Each poll splits the whole output again and returns the first match from the start, so an
    // earlier matching frame is found again; an empty string means the timeout passed, which
    // callers test against "".
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (const std::string& frame : SplitFrames(host_->Output())) {
        if (frame.find(text) != std::string::npos) return frame;
      }
      if (std::chrono::steady_clock::now() >= until) return {};
      std::this_thread::sleep_for(5ms);
    }
  }

  fs::path directory_;
  std::unique_ptr<ScopedEnvironment> runtime_;
  std::unique_ptr<ChildProcess> sim_, host_;
};

TEST_F(EndToEnd, APageLoadGetsItsPasswordFromThePasswordManager) {
  StartSim();
  StartHost();
  // The host reports the password manager unlocked once it knows it.
  EXPECT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  host_->Write(DocumentCompleteFrame("https://login.example/"));
  const std::string autofill = WaitForFrame("AutofillDocument");
  ASSERT_NE(autofill, "") << host_->Errors() << sim_->Output();
  EXPECT_NE(autofill.find(R"("RealLogin":"alice")"), std::string::npos) << autofill;
  EXPECT_NE(autofill.find("\"Password\":\"s3cr\xC3\xA9t\""), std::string::npos) << autofill;
  EXPECT_NE(sim_->Output().find(R"("filled":"alice")"), std::string::npos);
  // A page without a credential: nothing to fill, nothing written.
  host_->Write(DocumentCompleteFrame("https://other.example/"));
  // The simulator logging the second URL shows the host has passed that page on; the 200 ms pause
  // lets any late frame arrive before counting, and exactly one AutofillDocument, the first
  // page's, may be found.
  EXPECT_TRUE(sim_->WaitForOutput("https://other.example/", 20s));
  std::this_thread::sleep_for(200ms);
  int autofills = 0;
  for (const std::string& frame : SplitFrames(host_->Output())) autofills += frame.find("AutofillDocument") != std::string::npos;
  EXPECT_EQ(autofills, 1);
}

TEST_F(EndToEnd, ARequestOfThePasswordManagerIsAnsweredByTheBrowser) {
  StartSim();
  StartHost();
  ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  sim_->Write("getdomxml\n");
  const std::string request = WaitForFrame("\"GetDOMXml\"");
  ASSERT_NE(request, "") << host_->Errors() << sim_->Output();
  std::smatch id;
  // The MessageID is taken from the host's request and echoed back, which is how the answer is
  // matched to the request the simulator is waiting on.
  ASSERT_TRUE(std::regex_search(request, id, std::regex(R"("MessageID":(\d+))")));
  host_->Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + id[1].str() + R"(,"DOMXml":"<html>page</html>"})"));
  ASSERT_TRUE(sim_->WaitForOutput("\"GetDOMXml\"", 20s));
  EXPECT_NE(sim_->Output().find(R"("Xml":"<html>page</html>")"), std::string::npos) << sim_->Output();
  // The same answer again, and one for a MessageID nobody holds, change nothing.
  host_->Write(Frame(R"({"Action":"GetDOMXml","MessageID":)" + id[1].str() + R"(,"DOMXml":"<late/>"})"));
  // A repeated answer and one for an unknown ID are sent; the IsActiveDocumentComplete round trip
  // that follows checks that the host still serves requests afterwards.
  host_->Write(Frame(R"({"Action":"GetDOMXml","MessageID":987654,"DOMXml":"<stray/>"})"));
  sim_->Write("isactive\n");
  const std::string second = WaitForFrame("\"IsActiveDocumentComplete\"");
  ASSERT_NE(second, "");
  ASSERT_TRUE(std::regex_search(second, id, std::regex(R"("MessageID":(\d+))")));
  host_->Write(Frame(R"({"Action":"IsActiveDocumentComplete","MessageID":)" + id[1].str() + R"(,"Result":true})"));
  ASSERT_TRUE(sim_->WaitForOutput("IsActiveDocumentComplete", 20s));
  EXPECT_NE(sim_->Output().find(R"("request":"IsActiveDocumentComplete","ok":true,"Result":true)"), std::string::npos)
      << sim_->Output();
}

TEST_F(EndToEnd, TheHostEndsWithItsInputAndClearsItsSlot) {
  StartSim();
  StartHost();
  ASSERT_NE(WaitForFrame("UpdatePasswordManagerUnlocked"), "");
  // Closing standard input is the end of input that should make the host exit with code 0.
  host_->CloseInput();
  ASSERT_TRUE(host_->Wait(20s));
  EXPECT_EQ(host_->ExitCode(), 0) << host_->Errors();
  // With its listener slot cleared, the password manager finds no host.
  sim_->Write("getdomxml\n");
  ASSERT_TRUE(sim_->WaitForOutput("\"GetDOMXml\"", 20s));
  // The simulator asks again after the host has gone, and the request fails with ok false and an
  // empty Xml.
  EXPECT_NE(sim_->Output().find(R"("request":"GetDOMXml","Xml":"","ok":false)"), std::string::npos) << sim_->Output();
}

TEST_F(EndToEnd, ALockedPasswordManagerGetsNoPage) {
  StartSim({"--locked"});
  StartHost();
  EXPECT_NE(WaitForFrame(R"("IsPasswordManagerUnlocked":false)"), "");
  host_->Write(DocumentCompleteFrame("https://login.example/"));
  // A short wait suffices, since no autofill is expected, and the simulator's output must never
  // show that the page was passed on.
  EXPECT_EQ(WaitForFrame("AutofillDocument", 500ms), "");
  EXPECT_EQ(sim_->Output().find("TnxmWebBrowserDocumentComplete"), std::string::npos);
}

}  // namespace
}  // namespace nx::test

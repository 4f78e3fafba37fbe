// The opt-in log file of the real host: switched on by NXNMHOST_LOG, it opens
// with the build's version, and an error that ends the conversation leaves a
// record of why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Environment.h"
#include "Frames.h"
#include "TestBrowser.h"
#include "UniqueName.h"
#include "host/ProjectVersion.h"

namespace nx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class HostLog : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = fs::temp_directory_path() / UniqueName("nxhostlog-");
    fs::create_directories(FDirectory / "runtime");
    fs::permissions(FDirectory / "runtime", fs::perms::owner_all);
    FRuntime =
        std::make_unique<ScopedEnvironment>("XDG_RUNTIME_DIR", (FDirectory / "runtime").string());
  }
  void TearDown() override {
    FLog.reset();
    FRuntime.reset();
    std::error_code ignored;
    fs::remove_all(FDirectory, ignored);
  }
  // Runs the host with its log switched on, feeding it `input` and then the
  // end of input; returns the log's text.
  std::string RunLogged(const std::string& setting, const std::string& input) {
    FLog.reset();  // restores the variable before it is set again
    FLog = std::make_unique<ScopedEnvironment>("NXNMHOST_LOG", setting);
    ChildProcess host("nxNMHost");
    host.Write(input);
    host.CloseInput();
    EXPECT_TRUE(host.Wait(20s));
    return ReadText(setting.back() == '/' || setting.back() == '\\'
                        ? fs::path(setting) / "nxNMHost.log"
                        : fs::path(setting));
  }

  fs::path FDirectory;
  std::unique_ptr<ScopedEnvironment> FRuntime, FLog;
};

TEST_F(HostLog, IsOffUnlessSwitchedOnAndNamesTheBuild) {
  {
    ScopedEnvironment off("NXNMHOST_LOG", std::nullopt);
    ChildProcess host("nxNMHost");
    host.CloseInput();
    ASSERT_TRUE(host.Wait(20s));
  }
  EXPECT_FALSE(fs::exists(FDirectory / "nxNMHost.log"));
  // A setting that ends in a separator names the directory of the log.
  const std::string log = RunLogged((FDirectory / "").string(), "");
  EXPECT_NE(log.find("nxNMHost " NX_VERSION_TEXT " (commit "), std::string::npos) << log;
  EXPECT_NE(log.find(" started, process "), std::string::npos) << log;
  EXPECT_NE(log.find("nxNMHost ends"), std::string::npos) << log;
}

TEST_F(HostLog, AFrameThatEndsTheConversationLeavesItsReason) {
  const std::string log = RunLogged((FDirectory / "host.log").string(), FrameWithLength(0, ""));
  EXPECT_NE(log.find(" error 10020 reading the browser's frame: a frame of 0 bytes"),
            std::string::npos)
      << log;
  const std::string truncated =
      RunLogged((FDirectory / "truncated.log").string(), FrameWithLength(100, "{}"));
  EXPECT_NE(truncated.find("the input ended inside a frame of 100 bytes"), std::string::npos)
      << truncated;
}

TEST_F(HostLog, ALogThatCannotBeOpenedIsSaidOnceAndTheHostServesOn) {
  fs::create_directories(FDirectory / "taken.log");  // a directory where the file belongs
  ScopedEnvironment setting("NXNMHOST_LOG", (FDirectory / "taken.log").string());
  ChildProcess host("nxNMHost");
  host.CloseInput();
  ASSERT_TRUE(host.Wait(20s));
  EXPECT_EQ(host.ExitCode(), 0);
  EXPECT_NE(host.Output().find("HostProtocolVersions"), std::string::npos);
  EXPECT_NE(host.Errors().find((FDirectory / "taken.log").string()), std::string::npos)
      << host.Errors();
}

// A whole page load through the host with its log on: the log names the
// browser's action and the message sent for it, and none of the secrets on
// the way: the password, the login, the page's text, the URL past its origin,
// in UTF-8 or in UTF-16.
TEST_F(HostLog, NamesAPageLoadAndKeepsItsSecretsOut) {
  const std::string password = "Pa55-w0rd-never-logged", login = "login-never-logged";
  const std::string pageText = "page-text-never-logged", query = "query-never-logged";
  std::ofstream(FDirectory / "credentials.json")
      << R"({"credentials":[{"url":"https://login.example/","login":")" << login
      << R"(","password":")" << password << R"("}]})";
  const fs::path logFile = FDirectory / "page.log";
  ScopedEnvironment setting("NXNMHOST_LOG", logFile.string());
  ChildProcess sim((BinaryDirectory() / "nxpass-sim").string(),
                   {"--credentials", (FDirectory / "credentials.json").string()});
  ASSERT_TRUE(sim.WaitForOutput("\"ready\"", 20s)) << sim.Errors();
  TestBrowser browser(FDirectory, "Login - Example");
  std::unique_ptr<ChildProcess> host = browser.StartHost(BinaryDirectory() / "nxNMHost");
  ASSERT_TRUE(host->WaitForOutput("HostProtocolVersions", 20s)) << host->Errors();
  host->Write(Frame(R"({"Action":"Initialize","CurrentProtocolVersion":1,)" +
                    browser.WindowFields() + "}"));
  ASSERT_TRUE(host->WaitForOutput("UpdatePasswordManagerUnlocked", 20s));
  host->Write(Frame(
      R"({"Action":"DocumentComplete","tabId":7,"Url":"https://login.example/account/path?q=)" +
      query + R"(","LocationName":"Login","DOMXml":"<html><p>)" + pageText +
      R"(</p><form/></html>","IsActiveTab":true,"PasswordControlExists":true,)"
      R"("PasswordControlRectLeft":5,"PasswordControlRectTop":6,"PasswordControlRectRight":50,)"
      R"("PasswordControlRectBottom":16,"PasswordControlFormAction":"/login","PasswordControlFormMethod":1,)" +
      browser.WindowFields() + "}"));
  ASSERT_TRUE(host->WaitForOutput(password, 20s)) << "no autofill came back";
  // A user name and password written into an address are no part of its origin.
  host->Write(Frame(
      R"({"Action":"TabSelected","Url":"https://alice:userinfo-never-logged@login.example:8443/x",)" +
      browser.WindowFields() + "}"));
  host->Write(Frame(R"({"Action":"NoSuchAction"})"));
  host->CloseInput();
  ASSERT_TRUE(host->Wait(20s));
  sim.Write("quit\n");
  ASSERT_TRUE(sim.Wait(20s));

  const std::string log = ReadText(logFile);
  EXPECT_NE(log.find("\"DocumentComplete\""), std::string::npos) << log;
  EXPECT_NE(log.find("https://login.example"), std::string::npos) << log;
  EXPECT_NE(log.find("TnxmWebBrowserDocumentComplete"), std::string::npos) << log;
  EXPECT_NE(log.find("\"TabSelected\" for https://login.example:8443"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown action \"NoSuchAction\""), std::string::npos) << log;
  for (const std::string& secret : {password, login, pageText, query, std::string("/account/path"),
                                    std::string("userinfo-never-logged"), std::string("alice")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    std::string utf16;
    for (const char c : secret) utf16 += std::string{c, '\0'};
    EXPECT_EQ(log.find(utf16), std::string::npos) << secret << " (UTF-16) in the log";
  }
}

// The origin a record names is the URL's origin as the URL defines it: a
// scheme without an authority names its scheme alone, whatever follows it
// (the page's text in a data: URL, a script, a file's path). The origin was
// once cut at the first "://" anywhere, so 32 characters of such a URL
// reached the log.
TEST_F(HostLog, AnAddressWithoutAnOriginNamesItsSchemeAlone) {
  struct Case {
    std::string url, logged, secret;
  };
  const std::vector<Case> cases = {
      {"data:text/html,secret-one://x", "\"TabSelected\" for data:\n", "secret-one"},
      {"about:blank#secret-two://", "\"TabSelected\" for about:\n", "secret-two"},
      {"JavaScript:alert('secret-three://')", "\"TabSelected\" for javascript:\n", "secret-three"},
      {"blob:https://login.example/secret-four", "\"TabSelected\" for blob:\n", "secret-four"},
      {"file:///home/secret-five/page.html", "\"TabSelected\" for file:\n", "secret-five"},
      {"HTTPS://secret-six@login.example:8443/p",
       "\"TabSelected\" for https://login.example:8443\n", "secret-six"},
  };
  TestBrowser browser(FDirectory, "Example");
  const fs::path logFile = FDirectory / "origins.log";
  ScopedEnvironment setting("NXNMHOST_LOG", logFile.string());
  std::unique_ptr<ChildProcess> host = browser.StartHost(BinaryDirectory() / "nxNMHost");
  ASSERT_TRUE(host->WaitForOutput("HostProtocolVersions", 20s)) << host->Errors();
  for (const Case& each : cases) {
    host->Write(Frame(R"({"Action":"TabSelected","Url":")" + each.url + R"(",)" +
                      browser.WindowFields() + "}"));
  }
  host->CloseInput();
  ASSERT_TRUE(host->Wait(20s));
  const std::string log = ReadText(logFile);
  for (const Case& each : cases) {
    EXPECT_NE(log.find(each.logged), std::string::npos) << each.url << " in " << log;
    EXPECT_EQ(log.find(each.secret), std::string::npos) << each.url << " in " << log;
  }
}

}  // namespace
}  // namespace nx::test

/*
 * Tests the dispatcher TNativeMsgHost, which turns the browser's JSON messages into calls on an
 * action handler and writes frames back. Each message goes in through ProcessReadJSON. The test
 * then checks two things: the call text the RecordingActionHandler logged in calls, and the frames
 * that OutputCapture saw written. Traffic the other way starts from the recorder's Do... methods
 * and CheckPasswordManagerUnlocked, which yield frames only after the browser's Initialize was
 * processed and only while the dispatcher exists. A last test covers the free function
 * WriteHostError.
 */
#include "host/uNativeMsgHost.h"

#include <gtest/gtest.h>

#include <tuple>

#include "Frames.h"
#include "OutputCapture.h"
#include "RecordingActionHandler.h"
#include "base/Utf8.h"

namespace nx::test {
namespace {

class NativeMsgHostTest : public testing::Test {
 protected:
  // Besides gtest's own call, this also runs once per case in the unlocked-state loop, so a
  // dispatcher and handler from the previous case may still exist here.
  void SetUp() override {
    FHost.reset();  // the dispatcher goes before its handler
    FHandler = std::make_unique<RecordingActionHandler>();
    // Tests reach the handler through this plain pointer; it stays valid until TearDown resets
    // FHandler.
    FRecorder = FHandler.get();
    // The dispatcher is bound to the handler it is given, so the handler must outlive it; SetUp
    // and TearDown both drop the dispatcher first for that reason.
    FHost = std::make_unique<TNativeMsgHost>(*FHandler);
  }
  void TearDown() override {
    FHost.reset();
    FHandler.reset();
  }

  // Feeds one message and returns the frames it wrote.
  std::vector<std::string> Process(const std::string& json) {
    // The capture only collects frames written while it exists, so it is made before the message
    // is fed in.
    OutputCapture capture;
    // Every input arrives here unvalidated: the malformed and empty texts in the cases go through
    // the same call.
    FHost->ProcessReadJSON(SecureBytes(json));
    return capture.Frames();
  }

  std::unique_ptr<RecordingActionHandler> FHandler;
  RecordingActionHandler* FRecorder = nullptr;
  std::unique_ptr<TNativeMsgHost> FHost;
};

// Window description members, spliced after a comma into message objects. With the recorder's
// default window list this description resolves to window 0x1234, and page rectangles reach the
// operation shifted, for example (1,2,11,12) as (101,202,111,212).
const char kWindow[] =
    R"("WindowTabTitle":"Tab","WindowLeft":10,"WindowTop":20,"WindowWidth":300,"WindowHeight":400)";

// calls is the expected call log for one message; an empty list means the message must reach no
// operation at all.
struct DispatchCase {
  std::string json;
  std::vector<std::string> calls;
};

TEST_F(NativeMsgHostTest, EachBrowserActionReachesItsOperation) {
  const std::string w = kWindow;
  const std::vector<DispatchCase> cases = {
      {R"({"Action":"Initialize",)" + w + R"(,"CurrentProtocolVersion":1})",
       {"Initialize(0x1234,1)"}},
      {R"({"Action":"UpdateHost"})", {"UpdateHost()"}},
      {R"({"Action":"MessageProcessFailed","MessageID":77})", {"MessageProcessFailed(77)"}},
      {R"({"Action":"ShowCaptionButtonMenu",)" + w + "}", {"ShowCaptionButtonMenu(0x1234)"}},
      {R"({"Action":"TabSelected",)" + w + R"(,"Url":"https://a.example/"})",
       {"TabSelected(0x1234,https://a.example/)"}},
      {R"({"Action":"HideShowedCaptionButtonBalloon",)" + w + "}",
       {"HideShowedCaptionButtonBalloon(0x1234)"}},
      {R"({"Action":"DocumentComplete",)" + w +
           R"(,"PasswordControlRectLeft":1,"PasswordControlRectTop":2,)"
           R"("PasswordControlRectRight":11,"PasswordControlRectBottom":12,)"
           R"("Url":"https://b.example/","LocationName":"B","DOMXml":"<x/>","IsActiveTab":true,)"
           R"("PasswordControlExists":true,"PasswordControlFormAction":"/login",)"
           R"("PasswordControlFormMethod":2,"tabId":5})",
       {"DocumentComplete(0x1234,(101,202,111,212),https://b.example/,B,<x/>,true,true,/"
        "login,2,5,)"}},
      {R"({"Action":"AutofillCallback",)" + w +
           R"(,"LoginAutofilled":true,"PasswordAutofilled":false,"IdentityAutofilling":true,)"
           R"("AccountID":"acc","LoginID":"log"})",
       {"AutofillCallback(0x1234,true,false,true,acc,log)"}},
      {R"({"Action":"BeforeSubmit",)" + w +
           R"(,"Url":"u","LocationName":"l","Login":"me","Password":"pw","DOMXml":"<d/>",)"
           R"("PasswordControlFormAction":"a","PasswordControlFormMethod":1})",
       {"BeforeSubmit(0x1234,u,l,me,pw,<d/>,a,1)"}},
      {R"({"Action":"SetUrl","Url":"https://c.example/"})", {"SetUrl(https://c.example/)"}},
      {R"({"Action":"GetDOMXml","MessageID":9,"DOMXml":"<html/>"})", {"GetDOMXml(9,<html/>)"}},
      {R"({"Action":"ExecuteUrl","MessageID":10,"Result":true})", {"ExecuteUrl(10,true)"}},
      {R"({"Action":"IsActiveDocumentComplete","MessageID":11,"Result":false})",
       {"IsActiveDocumentComplete(11,false)"}},
      {R"({"Action":"GetActiveElementScreenRect",)" + w +
           R"(,"MessageID":12,"Left":1,"Top":2,"Right":3,"Bottom":4})",
       {"GetActiveElementScreenRect(0x1234,12,(101,202,103,204))"}},
      {R"({"Action":"ElementFocused",)" + w +
           R"(,"Left":0,"Top":0,"Right":0,"Bottom":0,"Url":"u","DOMXml":"x"})",
       {"ElementFocused(0x1234,(0,0,0,0),u,x)"}},
      // Name matching: letter case and surrounding control characters do not count.
      {R"({"Action":" \t documentcomplete\n","Url":"u"})",
       {"DocumentComplete(0x1234,(0,0,0,0),u,,,false,false,,0,0,)"}},
      {R"({"Action":"\u0001DOCUMENTCOMPLETE\u001f","Url":"u"})",
       {"DocumentComplete(0x1234,(0,0,0,0),u,,,false,false,,0,0,)"}},
      // Only ASCII letters match without regard to case: no other letter stands for one.
      {R"({"Action":"documentcomplet\u00c9","Url":"u"})", {}},
      {"{\"Action\":\"documentcomplet\xc3\xa9\",\"Url\":\"u\"}", {}},
      {"{\"Action\":\"documentcomplete\xff\",\"Url\":\"u\"}", {}},
      // Nothing happens for these.
      {R"({"Action":"Unknown"})", {}},
      {R"({"Action":12})", {}},
      {R"({"Url":"no action"})", {}},
      {R"({"Action":""})", {}},
      {R"(["Action","SetUrl"])", {}},
      {R"({"Action":"SetUrl")", {}},
      {"not json", {}},
      {"", {}},
  };
  // Only a page load has an answer to write back.
  FRecorder->answer = true;
  for (const auto& c : cases) {
    // Cleared per case so each message's log is compared on its own.
    FRecorder->calls.clear();
    // A case counts as a page load when its first expected call is DocumentComplete, including the
    // lower-case and padded spellings; with answer set, only those produce exactly one
    // AutofillDocument frame.
    const bool pageLoad = !c.calls.empty() && c.calls[0].rfind("DocumentComplete(", 0) == 0;
    const std::vector<std::string> frames = Process(c.json);
    // ASSERT rather than EXPECT, so frames[0] is never read when the count is wrong.
    ASSERT_EQ(frames.size(), pageLoad ? 1u : 0u) << c.json;
    if (pageLoad) {
      EXPECT_EQ(frames[0].rfind(R"({"Action":"AutofillDocument",)", 0), 0u);
    }
    EXPECT_EQ(FRecorder->calls, c.calls) << c.json;
  }
}

// The browser window is looked for once for each message that describes
// one, as the message is decoded, and never for the others. A description
// that names no window reaches the operation as window 0, with its page
// rectangle where the page put it.
TEST_F(NativeMsgHostTest, EachWindowDescriptionIsSearchedOnceAndMayNameNoWindow) {
  // With no windows and foreground 0 the search finds nothing. Every window-describing message
  // then reaches its operation with window 0, and page rectangles stay as sent: (1,2,11,12)
  // arrives unchanged.
  FRecorder->browserWindows->windows.clear();
  FRecorder->browserWindows->foreground = 0;
  const std::string w = kWindow;
  const std::string sides = R"("Left":1,"Top":2,"Right":11,"Bottom":12)";
  // Each entry holds the message, the number of top-level window enumerations it must cause, and
  // the single call expected.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {R"({"Action":"UpdateHost"})", 0, "UpdateHost()"},
      {R"({"Action":"SetUrl","Url":"https://c.example/"})", 0, "SetUrl(https://c.example/)"},
      {R"({"Action":"GetDOMXml","MessageID":9})", 0, "GetDOMXml(9,)"},
      {R"({"Action":"MessageProcessFailed","MessageID":9})", 0, "MessageProcessFailed(9)"},
      {R"({"Action":"Initialize",)" + w + "}", 1, "Initialize(0,0)"},
      {R"({"Action":"TabSelected",)" + w + R"(,"Url":"https://a.example/"})", 1,
       "TabSelected(0,https://a.example/)"},
      {R"({"Action":"DocumentComplete",)" + w +
           R"(,"PasswordControlRectLeft":1,"PasswordControlRectTop":2,)"
           R"("PasswordControlRectRight":11,"PasswordControlRectBottom":12,"Url":"u"})",
       1, "DocumentComplete(0,(1,2,11,12),u,,,false,false,,0,0,)"},
      {R"({"Action":"ElementFocused",)" + w + "," + sides + "}", 1,
       "ElementFocused(0,(1,2,11,12),,)"},
      {R"({"Action":"GetActiveElementScreenRect",)" + w + R"(,"MessageID":3,)" + sides + "}", 1,
       "GetActiveElementScreenRect(0,3,(1,2,11,12))"},
  };
  for (const auto& [json, searches, call] : cases) {
    FRecorder->calls.clear();
    // Reset per case so the count belongs to this message alone.
    FRecorder->browserWindows->topLevelEnumerations = 0;
    Process(json);
    EXPECT_EQ(FRecorder->browserWindows->topLevelEnumerations, searches) << json;
    EXPECT_EQ(FRecorder->calls, std::vector<std::string>{call}) << json;
  }
}

TEST_F(NativeMsgHostTest, MissingWindowSizeGivesAnEmptyRectangleAtTheOrigin) {
  // The window search takes the frame 0xa only when the description's
  // rectangle equals its own; otherwise the later frame 0xb wins.
  const auto searchWith = [&](const TRect& rect) {
    FRecorder->browserWindows->foreground = 0;
    // Frame 0xa is listed first, and foreground is zeroed so only the rectangle comparison
    // decides.
    FRecorder->browserWindows->windows = {BrowserFrame(0xa, rect), BrowserFrame(0xb, {0, 0, 1, 1})};
    FRecorder->calls.clear();
  };
  // Without WindowWidth and WindowHeight the description's rectangle is empty at its own corner:
  // left 7, top 8, right 7, bottom 8, which equals 0xa's.
  searchWith({7, 8, 7, 8});
  Process(R"({"Action":"ShowCaptionButtonMenu","WindowLeft":7,"WindowTop":8})");
  EXPECT_EQ(FRecorder->calls, std::vector<std::string>{"ShowCaptionButtonMenu(0xa)"});
  // Width 10 and height 2 from (-5,8) give right -5+10=5 and bottom 8+2=10, matching 0xa.
  searchWith({-5, 8, 5, 10});
  Process(
      R"({"Action":"ShowCaptionButtonMenu","WindowLeft":-5,"WindowTop":8,"WindowWidth":10,"WindowHeight":2})");
  EXPECT_EQ(FRecorder->calls, std::vector<std::string>{"ShowCaptionButtonMenu(0xa)"});
  // The check itself tells the rectangles apart.
  searchWith({-5, 8, 5, 11});
  Process(
      R"({"Action":"ShowCaptionButtonMenu","WindowLeft":-5,"WindowTop":8,"WindowWidth":10,"WindowHeight":2})");
  EXPECT_EQ(FRecorder->calls, std::vector<std::string>{"ShowCaptionButtonMenu(0xb)"});
}

TEST_F(NativeMsgHostTest, DocumentCompleteAnsweredWritesOneAutofillDocument) {
  FRecorder->answer = true;
  FRecorder->autofill.IdentityFormIndex = -3;
  // The largest unsigned 32-bit value; the expected frame shows it written unchanged, not as a
  // negative number.
  FRecorder->autofill.AutofillReason = 4294967295u;
  FRecorder->autofill.AccountID = u"acc";
  FRecorder->autofill.LoginID = u"log";
  FRecorder->autofill.RealLogin = u"bob";
  // The expected frame escapes the quote and the backslash but leaves the slash as it is.
  FRecorder->autofill.Password = u"p\"w\\/";
  FRecorder->autofill.AdditionalFieldsXml = u"<a>\r\n\t<b/>\n</a>\r";
  FRecorder->autofill.UrlIsAccountLink = true;
  FRecorder->autofill.AutoSubmit = true;
  // The negative tabId is echoed as given. An answer to a page load carries IsOnLoad true, unlike
  // the manual autofill below.
  const auto frames = Process(R"({"Action":"DocumentComplete","tabId":-7,"Url":"u"})");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(
      frames[0],
      R"({"Action":"AutofillDocument","tabId":-7,"IsOnLoad":true,"IdentityAutofilling":false,)"
      R"("IdentityFormIndex":-3,"AutofillReason":4294967295,"AccountID":"acc","LoginID":"log",)"
      R"("RealLogin":"bob","Password":"p\"w\\/","AdditionalFieldsXml":"<a>\u0009<b/></a>",)"
      R"("UrlIsAccountLink":true,"AllowSetFocus":false,"AutoSubmit":true})");
}

TEST_F(NativeMsgHostTest, AnswerNamesTheLoadItWasMadeFor) {
  FRecorder->answer = true;
  // The longest LoadId that is echoed; one character more and the answer carries none.
  const std::string longest(kMaxLoadIdLength, 'f');
  struct Case {
    std::string loadIdMember;  // as the request carries it, "" for none
    std::string written;       // as the answer carries it, "" for none
  };
  const std::vector<Case> cases = {
      {R"("LoadId":"0123456789abcdef0123456789abcdef")",
       R"("LoadId":"0123456789abcdef0123456789abcdef")"},
      {"", ""},
      {R"("LoadId":"")", ""},
      {R"("LoadId":")" + longest + '"', R"("LoadId":")" + longest + '"'},
      // Longer than any the extension makes: the answer names no load.
      {R"("LoadId":")" + longest + "0\"", ""},
      {R"("LoadId":")" + std::string(1 << 20, 'x') + '"', ""},
      // The browser's text is only echoed, escaped as every string is.
      {R"("LoadId":"a\"b\\c")", R"("LoadId":"a\"b\\c")"},
      {R"("LoadId":12)", R"("LoadId":"12")"},
  };
  for (const Case& c : cases) {
    // The LoadId member is added only when the case supplies one.
    const std::string request = R"({"Action":"DocumentComplete","tabId":3,"Url":"u")" +
                                (c.loadIdMember.empty() ? "" : "," + c.loadIdMember) + "}";
    const auto frames = Process(request);
    ASSERT_EQ(frames.size(), 1u) << c.loadIdMember.substr(0, 80);
    // Every answer starts with this prefix. After it comes either the echoed LoadId and then
    // IsOnLoad, or IsOnLoad directly.
    const std::string tab = R"({"Action":"AutofillDocument","tabId":3,)";
    ASSERT_EQ(frames[0].substr(0, tab.size()), tab);
    const std::string rest = frames[0].substr(tab.size());
    if (c.written.empty()) {
      EXPECT_EQ(rest.rfind(R"("IsOnLoad":true,)", 0), 0u) << c.loadIdMember.substr(0, 80);
      // Checked over the whole frame, so no LoadId may appear anywhere, not just at that position.
      EXPECT_EQ(frames[0].find("LoadId"), std::string::npos);
    } else {
      EXPECT_EQ(rest.rfind(c.written + R"(,"IsOnLoad":true,)", 0), 0u) << rest;
    }
  }
  // The password manager's own autofill names no load.
  Process(R"({"Action":"Initialize"})");
  OutputCapture capture;
  FRecorder->DoManualAutofillDocument(false, {});
  ASSERT_EQ(capture.Frames().size(), 1u);
  EXPECT_EQ(capture.Frames()[0].find("LoadId"), std::string::npos);
}

TEST_F(NativeMsgHostTest, DocumentCompleteNotAnsweredWritesNothing) {
  FRecorder->answer = false;
  EXPECT_TRUE(Process(R"({"Action":"DocumentComplete","tabId":1})").empty());
}

TEST_F(NativeMsgHostTest, HostInitializeAnnouncesItsVersions) {
  OutputCapture capture;
  // The host's own Initialize needs no browser message before it: it announces the supported
  // protocol versions straight away.
  FHost->Initialize();
  EXPECT_EQ(capture.Frames(),
            std::vector<std::string>{R"({"Action":"Initialize","HostProtocolVersions":[1]})"});
}

TEST_F(NativeMsgHostTest, RequestsAreForwardedOnlyAfterInitialize) {
  {
    OutputCapture capture;
    // No browser Initialize has been processed yet, so the request is dropped without a frame.
    FRecorder->DoGetDOMXml(1);
    EXPECT_TRUE(capture.Frames().empty());
  }
  Process(R"({"Action":"Initialize"})");
  OutputCapture capture;
  // A MessageID at the unsigned 32-bit limit is written in full.
  FRecorder->DoGetDOMXml(4294967295u);
  FRecorder->DoExecuteUrl(2, u"https://x.example/?a=\"b\"", true);
  FRecorder->DoIsActiveDocumentComplete(3);
  FRecorder->DoGetActiveElementScreenRect(4);
  // The expected frame carries U+00E9 as the UTF-8 bytes C3 A9.
  FRecorder->DoSetActiveElementSelectedText(5, u"sel\u00e9cted");
  TAutofillDocumentData manual;
  manual.IdentityFormIndex = 2;
  // The expected frame shows the CRLF removed, leaving "ab"; a manual fill is sent with tabId -1
  // and IsOnLoad false.
  manual.AdditionalFieldsXml = u"a\r\nb";
  FRecorder->DoManualAutofillDocument(true, manual);
  EXPECT_EQ(
      capture.Frames(),
      (std::vector<std::string>{
          R"({"Action":"GetDOMXml","MessageID":4294967295})",
          R"({"Action":"ExecuteUrl","MessageID":2,"Url":"https://x.example/?a=\"b\"","InActiveTab":true})",
          R"({"Action":"IsActiveDocumentComplete","MessageID":3})",
          R"({"Action":"GetActiveElementScreenRect","MessageID":4})",
          "{\"Action\":\"SetActiveElementSelectedText\",\"MessageID\":5,\"SelectedText\":"
          "\"sel\xc3\xa9"
          "cted\"}",
          R"({"Action":"AutofillDocument","tabId":-1,"IsOnLoad":false,"IdentityAutofilling":true,)"
          R"("IdentityFormIndex":2,"AutofillReason":0,"AccountID":"","LoginID":"","RealLogin":"",)"
          R"("Password":"","AdditionalFieldsXml":"ab","UrlIsAccountLink":false,"AllowSetFocus":false,)"
          R"("AutoSubmit":false})",
      }));
}

TEST_F(NativeMsgHostTest, MessageIdRoundTripsAsUnsigned32Bits) {
  Process(R"({"Action":"MessageProcessFailed","MessageID":4294967295})");
  Process(R"({"Action":"MessageProcessFailed","MessageID":4294967296})");  // low 32 bits: 0
  // -1 wraps to the same low 32 bits as 4294967295, as the expected log shows.
  Process(R"({"Action":"MessageProcessFailed","MessageID":-1})");
  EXPECT_EQ(FRecorder->calls,
            (std::vector<std::string>{"MessageProcessFailed(4294967295)", "MessageProcessFailed(0)",
                                      "MessageProcessFailed(4294967295)"}));
}

TEST_F(NativeMsgHostTest, UnlockedStateIsReportedOnlyForVersionOne) {
  struct Case {
    const char* initialize;  // nullptr: no "Initialize" from the browser
    bool written;
  };
  // The unlocked report depends only on the version from the browser's Initialize. A missing
  // version or 2 suppresses it, while the string "1" counts the same as the number 1.
  const Case cases[] = {
      {nullptr, false},
      {R"({"Action":"Initialize","CurrentProtocolVersion":1})", true},
      {R"({"Action":"Initialize","CurrentProtocolVersion":2})", false},
      {R"({"Action":"Initialize"})", false},
      {R"({"Action":"Initialize","CurrentProtocolVersion":"1"})", true},
  };
  for (const Case& c : cases) {
    // A fresh handler and dispatcher for each case, so one case's protocol version never carries
    // into the next.
    SetUp();
    if (c.initialize != nullptr) Process(c.initialize);
    OutputCapture capture;
    FRecorder->unlocked = true;
    FRecorder->CheckPasswordManagerUnlocked();
    const auto frames = capture.Frames();
    if (c.written) {
      EXPECT_EQ(
          frames,
          std::vector<std::string>{
              R"({"Action":"UpdatePasswordManagerUnlocked","IsPasswordManagerUnlocked":true})"})
          << (c.initialize ? c.initialize : "none");
    } else {
      EXPECT_TRUE(frames.empty()) << (c.initialize ? c.initialize : "none");
    }
    TearDown();
  }
}

TEST_F(NativeMsgHostTest, DestroyingTheDispatcherDetachesItFromTheHandler) {
  Process(R"({"Action":"Initialize","CurrentProtocolVersion":1})");
  {
    OutputCapture capture;
    FRecorder->DoGetDOMXml(1);
    EXPECT_EQ(capture.Frames().size(), 1u);
  }
  // The handler outlives its dispatcher from here on; the later TearDown resetting an already
  // empty FHost does nothing.
  FHost.reset();
  // Every request and report now goes nowhere, instead of to the freed dispatcher.
  OutputCapture capture;
  FRecorder->DoGetDOMXml(2);
  FRecorder->DoExecuteUrl(3, u"https://x.example/", false);
  FRecorder->DoIsActiveDocumentComplete(4);
  FRecorder->DoGetActiveElementScreenRect(5);
  FRecorder->DoSetActiveElementSelectedText(6, u"t");
  FRecorder->DoManualAutofillDocument(false, {});
  FRecorder->unlocked = true;
  FRecorder->CheckPasswordManagerUnlocked();
  EXPECT_TRUE(capture.Frames().empty());
}

TEST_F(NativeMsgHostTest, ControlCharactersAreEscapedInWrittenStrings) {
  Process(R"({"Action":"Initialize"})");
  OutputCapture capture;
  FRecorder->DoSetActiveElementSelectedText(1, WideString(u"a\u0001\u001f\tb\u0000c", 7));
  EXPECT_EQ(
      capture.Frames(),
      std::vector<std::string>{
          R"({"Action":"SetActiveElementSelectedText","MessageID":1,"SelectedText":"a\u0001\u001f\u0009b\u0000c"})"});
}

// name labels a failing case; frame is the single frame expected for that reason and path.
struct HostErrorCase {
  const char* name;
  std::u16string reason;
  std::u16string path;
  std::string frame;
};

// The reason goes as one line of bounded length, whatever the error's text
// held; a path too long to be one is left out.
TEST(HostErrorFrame, CarriesTheReasonAsOneBoundedLineAndThePath) {
  // kMaxHostErrorReasonLength 'x' characters, one more than passes unchanged: the expected frame
  // keeps bound-1 characters and appends an ellipsis.
  const std::u16string longest(kMaxHostErrorReasonLength, u'x');
  // Bound-2 'y' units followed by a surrogate pair, so a cut at bound-1 would split the pair. The
  // expected frame instead stops before the pair, with bound-2 y's and then the ellipsis.
  std::u16string cutInPair(kMaxHostErrorReasonLength - 2, u'y');
  cutInPair += u"\U0001F600tail";
  const std::vector<HostErrorCase> cases = {
      {"LinesJoined", u"System Error.\r\nopening /run/x: denied\n", u"/usr/bin/nxNMHost",
       R"({"Action":"HostError","Reason":"System Error. opening /run/x: denied","HostPath":"/usr/bin/nxNMHost"})"},
      {"ControlCharactersGo", u"a\u0001\u001b[31mb\u007f\tc", u"C:\\P\\nxNMHost.exe",
       R"({"Action":"HostError","Reason":"a[31mb c","HostPath":"C:\\P\\nxNMHost.exe"})"},
      {"Utf8AtTheEdge", u"r\u00e9pertoire", u"",
       R"({"Action":"HostError","Reason":")" + Utf8(u"r\u00e9pertoire") + R"("})"},
      {"ExactlyTheBoundLessOne", longest.substr(1), u"/h",
       R"({"Action":"HostError","Reason":")" + std::string(kMaxHostErrorReasonLength - 1, 'x') +
           R"(","HostPath":"/h"})"},
      {"LongerIsCut", longest, u"/h",
       R"({"Action":"HostError","Reason":")" + std::string(kMaxHostErrorReasonLength - 1, 'x') +
           Utf8(u"\u2026") + R"(","HostPath":"/h"})"},
      {"NotInsideASurrogatePair", cutInPair, u"/h",
       R"({"Action":"HostError","Reason":")" + std::string(kMaxHostErrorReasonLength - 2, 'y') +
           Utf8(u"\u2026") + R"(","HostPath":"/h"})"},
      {"NoPathTooLong", u"why", std::u16string(40000, u'p'),
       R"({"Action":"HostError","Reason":"why"})"},
  };
  // A capture per case, so each case must yield exactly one frame.
  for (const HostErrorCase& each : cases) {
    OutputCapture capture;
    // No dispatcher is involved. An empty path, or one of 40000 units, leaves HostPath out of the
    // frame entirely.
    WriteHostError(each.reason, each.path);
    EXPECT_EQ(capture.Frames(), std::vector<std::string>{each.frame}) << each.name;
  }
}

}  // namespace
}  // namespace nx::test

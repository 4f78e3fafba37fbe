// The password manager's handler serving the browser's tab and caption-button
// messages: what reaches the password manager's main window (a listener of
// this process standing in for it) and what is written into the autofill
// block, for the window a message's description named.
#include "actions/uNXActionHandler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RecordingActionHandler.h"
#include "TestLink.h"
#include "actions/uHandlerBlocks.h"
#include "host/Json.h"
#include "messages/uTransportMessages.h"
#include "platform/Messages.h"
#include "security/uIPSecurity.h"
#include "transport/hLinkTransportSystem.h"
#include "trace/hCRC32.h"
#include "transport/hTransportSystemProperties.h"

namespace nx::test {
namespace {

constexpr platform::WindowHandle kBrowser = 0x1234;  // the one window of OneBrowserWindow
constexpr platform::WindowHandle kGone = 0x999;      // a window no longer there

// A page's markup goes on to the password manager from the frame's UTF-8:
// the saved page message is byte for byte the one made from the markup
// decoded whole, for ASCII, non-ASCII, JSON escapes (an escaped pair, a
// lone escaped surrogate, an escaped control), ill-formed bytes and a page
// of several slices, and through the link's count-then-write as well.
TEST(DocumentCompleteFilling, ThePageFromTheFrameSavesTheBytesOfThePageDecodedWhole) {
  RegisterTransportMessages();
  TnxSecurityScope security;
  std::string big;
  for (int i = 0; i < 6000; ++i) big += "<p>caf\xc3\xa9 \\u00e9\\ud83d\\ude00\xe4\xb8\xad</p>";
  const std::vector<std::pair<std::string, const char*>> pages = {
      {"", "empty"},
      {"<html><body>plain</body></html>", "ascii"},
      {"<p>caf\xc3\xa9 \xe4\xb8\xad\xf0\x9f\x98\x80</p>", "non-ASCII and a pair"},
      {R"(<a href=\"x\">\\ \/ \n\t\u00e9 \ud83d\ude00 \udc00 \u0001</a>)", "escapes"},
      {"<p>\xff\xc0\xaf\xe4\xb8</p>", "ill-formed"},
      {big, "several slices"},
  };
  for (const auto& [xml, what] : pages) {
    SecureBytes frame(std::string(R"({"Action":"DocumentComplete","Url":"https://a.example/",)") +
                      R"("LocationName":"A","DOMXml":")" + xml + R"(","IsActiveTab":true})");
    json::MessageTree tree(frame.size());
    ASSERT_TRUE(json::ParseInPlace(frame, tree.document)) << what;
    TBrowserDocumentComplete page;
    page.Url = json::ReadString(tree.document, "Url");
    page.LocationName = json::ReadString(tree.document, "LocationName");
    page.DOMXml = json::ReadUtf8Text(tree.document, "DOMXml");
    page.IsActiveTab = true;
    const WideString whole = json::ReadString(tree.document, "DOMXml");
    ASSERT_EQ(page.DOMXml.size(), whole.size()) << what;

    TnxmWebBrowserDocumentComplete fromFrame;
    FillDocumentCompleteMessage(fromFrame, kBrowser, page);
    TnxmWebBrowserDocumentComplete decodedWhole;
    FillDocumentCompleteMessage(decodedWhole, kBrowser, page);
    decodedWhole.DOMXml.Set(whole.View());
    EXPECT_EQ(fromFrame.DOMXml(), whole) << what;

    TMemoryStream expected;
    decodedWhole.SaveToStream(expected);
    TMemoryStream saved;
    fromFrame.SaveToStream(saved);
    ASSERT_EQ(saved.Size(), expected.Size()) << what;
    const auto size = static_cast<std::size_t>(expected.Size());
    EXPECT_EQ(0, std::memcmp(saved.Memory(), expected.Memory(), size)) << what;

    TCountingStream counter;
    fromFrame.SaveToStream(counter);
    ASSERT_EQ(counter.Size(), expected.Size()) << what;
    std::vector<std::byte> body(size);
    TFixedMemoryStream block(body, 0);
    fromFrame.SaveToStream(block);
    ASSERT_EQ(block.Size(), expected.Size()) << what;
    EXPECT_EQ(0, std::memcmp(body.data(), expected.Memory(), size)) << what;
  }
}

class NXActionHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterTransportMessages();
    FLink = std::make_unique<TestLink>(kHostTransportSystemID);
    ASSERT_NE(FLink->link, nullptr) << FLink->error;
    FBlocks = std::make_unique<THandlerBlocks>(FLink->link->Objects());
    FDispatcher = std::make_unique<TMainApplicationDispatcher>(*FLink->link, FBlocks->Caption());
    ASSERT_NE(FBlocks->Autofill(), nullptr);
    ASSERT_NE(FBlocks->Caption(), nullptr);
    FSavedAutofill = std::make_unique<TnxAutofillInfo>(*FBlocks->Autofill());
    FSavedCaption = *FBlocks->Caption();

    FPasswordManager = std::make_unique<TtsLinkListener>(*FLink->link);
    for (const TtsCustomMessageClass* type :
         {&TnxmHideCaptionButtonBalloon::Class(), &TnxmWindowActivated::Class(),
          &TnxmShowCaptionButtonMenu::Class()}) {
      FPasswordManager->Subscribe(type,
                                  TtsMsgReceivedEvent::Of<&NXActionHandlerTest::Received>(this));
    }
    const platform::WindowHandle main = FPasswordManager->Address();
    FBlocks->Autofill()->hPasswordManagerWindow = main;
    FBlocks->Autofill()->GeckoInfo.ActiveTabUrl[0] = 0;
    TCaptionButtonInfo& caption = *FBlocks->Caption();
    caption.hMainWindow = main;
    caption.IsLocked = 0;
    caption.AllowHideCaptionButtonBalloon = 1;

    FHandlerListener = std::make_unique<TtsLinkListener>(*FLink->link);
    std::unique_ptr<FakeBrowserWindows> windows = OneBrowserWindow();
    FWindows = windows.get();
    FHandler = std::make_unique<TNXActionHandler>(
        TPasswordManagerLink{*FHandlerListener, *FDispatcher, *FLink->loop, *FBlocks},
        std::move(windows));
  }

  void TearDown() override {
    FHandler.reset();
    FHandlerListener.reset();
    FPasswordManager.reset();
    if (FBlocks && FSavedAutofill && FBlocks->Autofill() != nullptr)
      *FBlocks->Autofill() = *FSavedAutofill;
    if (FBlocks && FBlocks->Caption() != nullptr) *FBlocks->Caption() = FSavedCaption;
    FDispatcher.reset();
    FBlocks.reset();
    FLink.reset();
  }

  // What the password manager received since the last call, once the posted
  // messages have arrived.
  std::vector<std::string> Delivered() {
    while (FLink->loop->RunOnce(0)) {
    }
    return std::exchange(FReceived, {});
  }

  std::u16string ActiveTabUrl() const { return FBlocks->Autofill()->GeckoInfo.ActiveTabUrl; }

  void Received(TtsCustomMessage& message) {
    // Appended piece by piece: GCC 12 at -O3 takes `"(" + std::string&&` for
    // an overlapping copy (-Wrestrict).
    std::string line = Utf8(message.ClassName());
    line += '(';
    if (auto* hide = dynamic_cast<TnxmHideCaptionButtonBalloon*>(&message)) {
      line += Hex(hide->SenderWnd());
    } else if (auto* menu = dynamic_cast<TnxmShowCaptionButtonMenu*>(&message)) {
      line += Hex(menu->SenderWnd());
    } else if (auto* tab = dynamic_cast<TnxmWindowActivated*>(&message)) {
      line += Hex(tab->Window());
      line += ',';
      line += std::to_string(tab->TabID());
    }
    line += ')';
    FReceived.push_back(line);
  }

  std::unique_ptr<TnxAutofillInfo> FSavedAutofill;
  TCaptionButtonInfo FSavedCaption{};
  std::unique_ptr<TestLink> FLink;
  std::unique_ptr<THandlerBlocks> FBlocks;
  std::unique_ptr<TMainApplicationDispatcher> FDispatcher;
  std::unique_ptr<TtsLinkListener> FPasswordManager, FHandlerListener;
  std::unique_ptr<TNXActionHandler> FHandler;
  FakeBrowserWindows* FWindows = nullptr;  // the handler's
  std::vector<std::string> FReceived;
};

std::string Activated(platform::WindowHandle window, std::u16string_view url) {
  return "TnxmWindowActivated(" + Hex(window) + "," + std::to_string(StringCRC32(url)) + ")";
}

// A selected tab hides the balloon of its window; when it shows a URL, that
// is the active tab's, and an unlocked password manager hears of the tab. A
// tab whose window was not found, or is gone, changes nothing.
TEST_F(NXActionHandlerTest, ATabSelectedInItsWindowHidesTheBalloonAndRecordsItsUrl) {
  struct Case {
    const char* what;
    platform::WindowHandle window;
    std::u16string url;
    bool locked;
    std::vector<std::string> received;
    std::u16string activeTabUrl;
  };
  const std::string hide = "TnxmHideCaptionButtonBalloon(" + Hex(kBrowser) + ")";
  const std::u16string url = u"https://a.example/";
  const std::vector<Case> cases = {
      {"a tab with a URL", kBrowser, url, false, {hide, Activated(kBrowser, url)}, url},
      {"locked: not announced", kBrowser, url, true, {hide}, url},
      {"no URL: the balloon only", kBrowser, u"about:blank", false, {hide}, u""},
      {"no window: nothing", 0, url, false, {}, u""},
      {"a window that is gone: nothing", kGone, url, false, {}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FBlocks->Autofill()->GeckoInfo.ActiveTabUrl[0] = 0;
    FBlocks->Caption()->IsLocked = c.locked ? 1 : 0;
    FHandler->Handle(
        TBrowserTabSelected{.Window = {.BrowserWnd = c.window}, .Url = WideString(c.url)});
    EXPECT_EQ(Delivered(), c.received);
    EXPECT_EQ(ActiveTabUrl(), c.activeTabUrl);
  }
}

// The balloon and the caption-button menu of a running password manager are
// about a browser window: without one nothing is sent.
TEST_F(NXActionHandlerTest, CaptionButtonMessagesNeedTheirWindow) {
  FHandler->Handle(TBrowserHideShowedCaptionButtonBalloon{.Window = {.BrowserWnd = kBrowser}});
  FHandler->Handle(TBrowserShowCaptionButtonMenu{.Window = {.BrowserWnd = kBrowser}});
  EXPECT_EQ(Delivered(),
            (std::vector<std::string>{"TnxmHideCaptionButtonBalloon(" + Hex(kBrowser) + ")",
                                      "TnxmShowCaptionButtonMenu(" + Hex(kBrowser) + ")"}));
  for (const platform::WindowHandle window : {platform::WindowHandle{0}, kGone}) {
    FHandler->Handle(TBrowserHideShowedCaptionButtonBalloon{.Window = {.BrowserWnd = window}});
    FHandler->Handle(TBrowserShowCaptionButtonMenu{.Window = {.BrowserWnd = window}});
    EXPECT_TRUE(Delivered().empty()) << Hex(window);
  }
}

// The browser's Initialize lets the password manager see that the
// extension's host is there, once per Initialize, and nothing else does.
TEST_F(NXActionHandlerTest, InitializeAnnouncesTheExtensionsHost) {
  FHandler->Handle(TBrowserShowCaptionButtonMenu{.Window = {.BrowserWnd = kBrowser}});
  EXPECT_TRUE(FWindows->announcedHosts.empty());
  FHandler->Handle(TBrowserInitialize{.Window = {.BrowserWnd = kBrowser}});
  EXPECT_EQ(FWindows->announcedHosts, std::vector<std::u16string>{kExtensionAtom});
  FHandler->Handle(TBrowserInitialize{.Window = {.BrowserWnd = kBrowser}});
  EXPECT_EQ(FWindows->announcedHosts.size(), 2u);
}

}  // namespace
}  // namespace nx::test

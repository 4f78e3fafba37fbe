// The two blocks the host shares with the password manager, and the
// dispatcher that follows the main window the caption-button block names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TestLink.h"
#include "actions/uHandlerBlocks.h"
#include "transport/hTransportSystemProperties.h"

namespace nx {
namespace {

// The autofill block's bytes are zeroed, copied, and one listener PID field is set to 0x1234 in
// the copy. Exactly two bytes must then differ, at offsets 12832 and 12833, holding 0x34 then
// 0x12. That pins the field as two bytes at that offset, stored low byte first. Any change to the
// struct ahead of it moves these offsets and fails the test.
TEST(SharedBlocks, AFieldChangesOnlyItsOwnBytes) {
  auto before = std::make_unique<TnxAutofillInfo>();
  // Every byte, padding included, starts at zero, so the comparison below begins from a known
  // image and only the written field can show up as changed.
  std::memset(before.get(), 0, sizeof(TnxAutofillInfo));
  auto after = std::make_unique<TnxAutofillInfo>(*before);
  after->GeckoInfo.GlobalListeners.YandexBrowserGlobalListenerPID = 0x1234;
  const auto* a = reinterpret_cast<const unsigned char*>(before.get());
  const auto* b = reinterpret_cast<const unsigned char*>(after.get());
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < sizeof(TnxAutofillInfo); ++i) {
    if (a[i] != b[i]) changed.push_back(i);
  }
  EXPECT_EQ(changed, (std::vector<std::size_t>{12832, 12833}));
  EXPECT_EQ(b[12832], 0x34);
  EXPECT_EQ(b[12833], 0x12);

  // Each of the three caption fields set to 1 must appear as a 1 at offsets 16, 17 and 27
  // respectively, which fixes where the password manager's side finds them.
  TCaptionButtonInfo caption{};
  caption.IsLocked = 1;
  caption.AllowHideCaptionButtonBalloon = 1;
  caption.Settings.ClipboardEncryption = 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&caption);
  EXPECT_EQ(bytes[16], 1);
  EXPECT_EQ(bytes[17], 1);
  EXPECT_EQ(bytes[27], 1);
}

// The block here is the link's real one. Filling it with 0xA5 around the three fields means a read
// from a shifted offset would return 0xA5 bytes instead of the case's values.
TEST(SharedBlocks, TheCaptionButtonStateIsReadFromItsOwnBytes) {
  test::TestLink link(kHostTransportSystemID);
  ASSERT_NE(link.link, nullptr) << link.error;
  auto blocks = std::make_unique<THandlerBlocks>(link.link->Objects());
  TCaptionButtonInfo* info = blocks->Caption();
  ASSERT_NE(info, nullptr);
  // The block is shared through the link, so its contents are put back once the cases are done.
  const TCaptionButtonInfo saved = *info;
  struct Case {
    std::uint32_t window;
    std::uint8_t locked;
    std::uint8_t allowHide;
  };
  // The third case stores IsLocked as 2, so any nonzero byte must read as locked, not only 1.
  for (const Case& c : {Case{0x12345678, 0, 1}, Case{7, 1, 0}, Case{0, 2, 0}}) {
    // The neighbouring fields hold other values: a shifted copy would show.
    std::memset(info, 0xA5, sizeof(TCaptionButtonInfo));
    info->hMainWindow = c.window;
    info->IsLocked = c.locked;
    info->AllowHideCaptionButtonBalloon = c.allowHide;
    TCaptionButtonState state;
    ASSERT_TRUE(ReadCaptionButtonState(info, state));
    EXPECT_EQ(state.MainWindow, c.window);
    EXPECT_EQ(state.Locked, c.locked != 0);
    EXPECT_EQ(state.AllowHideBalloon, c.allowHide != 0);
    EXPECT_EQ(GetMainApplicationWindow(info), c.window);
  }
  *info = saved;
  // With the block released, a null pointer makes ReadCaptionButtonState return false and leave
  // the preset MainWindow of 9 untouched. GetMainApplicationWindow gives 0.
  blocks.reset();
  // No block: nothing read, and `state` as it was.
  TCaptionButtonState state;
  state.MainWindow = 9;
  EXPECT_FALSE(ReadCaptionButtonState(nullptr, state));
  EXPECT_EQ(state.MainWindow, 9u);
  EXPECT_EQ(GetMainApplicationWindow(nullptr), 0u);
}

// A message class used only by the dispatcher test. It is dispatched by send with a 5000 timeout,
// and the counters are checked right after each Dispatch without running the loop.
class TestRequest : public TtsCustomMessage {
 public:
  static const TtsCustomMessageClass& Class() noexcept {
    return MessageClassOf<TestRequest>(u"TSharedBlocksTestRequest");
  }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
  std::uint32_t SendTimeout() const override { return 5000; }
};

struct Counter {
  int count = 0;
  void OnRequest(TtsCustomMessage&) { ++count; }
};

// The dispatcher holds the caption block, not a window, and reads hMainWindow at each Dispatch.
// Changing the field between two dispatches therefore sends the same request first to `first`,
// then to `second`.
TEST(SharedBlocks, TheDispatcherFollowsTheMainWindowOfTheMoment) {
  RegisterMessageClass(TestRequest::Class());
  test::TestLink link(kHostTransportSystemID);
  ASSERT_NE(link.link, nullptr);
  THandlerBlocks blocks(link.link->Objects());
  ASSERT_NE(blocks.Autofill(), nullptr);
  ASSERT_NE(blocks.Caption(), nullptr);
  TMainApplicationDispatcher dispatcher(*link.link, blocks.Caption());
  // The test points the shared block at listeners that end with the inner scope, so the old window
  // is put back at the end.
  const std::uint32_t savedWindow = blocks.Caption()->hMainWindow;
  {
    TtsLinkListener first(*link.link), second(*link.link);
    Counter firstCount, secondCount;
    first.Subscribe(&TestRequest::Class(),
                    TtsMsgReceivedEvent::Of<&Counter::OnRequest>(&firstCount));
    second.Subscribe(&TestRequest::Class(),
                     TtsMsgReceivedEvent::Of<&Counter::OnRequest>(&secondCount));
    TestRequest request;
    blocks.Caption()->hMainWindow = first.Address();
    EXPECT_EQ(GetMainApplicationWindow(blocks.Caption()), first.Address());
    EXPECT_TRUE(dispatcher.Dispatch(&request));
    blocks.Caption()->hMainWindow = second.Address();
    EXPECT_TRUE(dispatcher.Dispatch(&request));
    EXPECT_EQ(firstCount.count, 1);
    EXPECT_EQ(secondCount.count, 1);
    // A window the event already read goes to that window, once: the next
    // plain dispatch reads the block again, and 0 means "read it".
    EXPECT_TRUE(dispatcher.DispatchTo(&request, first.Address()));
    EXPECT_EQ(firstCount.count, 2);
    EXPECT_TRUE(dispatcher.Dispatch(&request));
    // A target of 0 falls back to reading the block, which still names `second`. The counts trace
    // as: first 1 and second 1, then DispatchTo first makes first 2, Dispatch makes second 2, and
    // this call makes second 3.
    EXPECT_TRUE(dispatcher.DispatchTo(&request, 0));
    EXPECT_EQ(firstCount.count, 2);
    EXPECT_EQ(secondCount.count, 3);
    // Without a block there is no window to read.
    TMainApplicationDispatcher blind(*link.link, nullptr);
    EXPECT_FALSE(blind.Dispatch(&request));
    EXPECT_EQ(firstCount.count + secondCount.count, 5);
  }
  blocks.Caption()->hMainWindow = savedWindow;
}

}  // namespace
}  // namespace nx

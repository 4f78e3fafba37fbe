// Fills the two blocks the host shares with the password manager (the
// caption-button block and the autofill information block) with input bytes,
// as the password manager or any process of the user could write them, and
// runs the action handler's readings of them: whether the password manager
// runs and is unlocked, its main window, the balloon permission, the listener
// slots (registered on "Initialize", cleared when the handler goes) and the
// active tab's URL, which the handler writes into a block whose old text may
// have no end. Nothing may crash or read or write past a block.
//
// Input: 28 bytes of the caption-button block, then of the autofill block its
// window (4), the URL's process (4) and the five listener slots (20), then
// one byte that fills the block's text arrays (non-zero: texts without an
// end), then the URL as UTF-16LE. Window handles are stored XORed with a live
// window of this process, so that 0 in the input names a live window.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FakeBrowserWindows.h"
#include "NullActionHandler.h"
#include "PrivateRuntime.h"
#include "actions/uHandlerBlocks.h"
#include "actions/uNXActionHandler.h"
#include "messages/uTransportMessages.h"
#include "security/uIPSecurity.h"
#include "transport/hTransportSystemProperties.h"
#include "TestLink.h"
#include "transport/hLinkTransportSystem.h"

namespace {

using namespace nx;

constexpr std::size_t kFixedBytes =
    sizeof(TCaptionButtonInfo) + 4 + 4 + sizeof(TnxGeckoGlobalListeners) + 1;

// The browser frame that every window description names, owned by this
// process (so that its executable can be read).
std::unique_ptr<test::FakeBrowserWindows> OneBrowserWindow() {
  auto windows = std::make_unique<test::FakeBrowserWindows>();
  auto frame = test::BrowserFrame(0x1234, {0, 0, 300, 400}, u"Tab");
  frame.process = static_cast<std::uint32_t>(::getpid());
  windows->windows = {frame};
  windows->foreground = 0x1234;
  return windows;
}

// The process objects in the host's start-up order, as far as the blocks
// need them.
struct Setup {
  Setup() {
    InitializeSecurity();
    PropertyClasses();
    MessageClasses();
    if (link.link == nullptr) __builtin_trap();
    RegisterTransportMessages();
    blocks = std::make_unique<THandlerBlocks>(link.link->Objects());
    listener = std::make_unique<TtsProcessListener>(*link.link, kHostTransportSystemID);
    dispatcher = std::make_unique<TMainApplicationDispatcher>(*link.link, blocks->Caption());
    liveWindow = listener->Address();
    if (blocks->Autofill() == nullptr || blocks->Caption() == nullptr || liveWindow == 0)
      __builtin_trap();
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;
  test::TestLink link{kHostTransportSystemID};
  std::unique_ptr<THandlerBlocks> blocks;
  std::unique_ptr<TtsProcessListener> listener;
  std::unique_ptr<TMainApplicationDispatcher> dispatcher;
  platform::WindowHandle liveWindow = 0;
};

std::uint32_t Word(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateRuntimeDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (size < kFixedBytes || size > kFixedBytes + 2 * 8192) return 0;

  TCaptionButtonInfo* caption = setup.blocks->Caption();
  std::memcpy(caption, data, sizeof(TCaptionButtonInfo));
  caption->hMainWindow ^= setup.liveWindow;
  const std::uint8_t* at = data + sizeof(TCaptionButtonInfo);
  TnxAutofillInfo* autofill = setup.blocks->Autofill();
  const std::uint8_t fill = at[4 + 4 + sizeof(TnxGeckoGlobalListeners)];
  std::memset(autofill, fill, sizeof(TnxAutofillInfo));
  autofill->hPasswordManagerWindow = Word(at) ^ setup.liveWindow;
  autofill->GeckoInfo.ActiveTabUrlPID = Word(at + 4);
  std::memcpy(&autofill->GeckoInfo.GlobalListeners, at + 8, sizeof(TnxGeckoGlobalListeners));
  WideString url;
  for (std::size_t i = kFixedBytes; i + 1 < size; i += 2)
    url.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  {
    TNXActionHandler handler({*setup.listener, *setup.dispatcher, *setup.link.loop, *setup.blocks},
                             OneBrowserWindow());
    const bool running = handler.PasswordManagerRunning();
    const bool unlocked = handler.PasswordManagerUnlocked();
    if (unlocked && !running) __builtin_trap();
    if (GetMainApplicationWindow(caption) != caption->hMainWindow) __builtin_trap();
    TtsReusedMessage<TnxmHideCaptionButtonBalloon> balloon;
    SendHideCaptionButtonBalloon(*setup.dispatcher, setup.liveWindow, balloon);

    test::NullBrowserLink browser;
    handler.AttachBrowser(browser);
    TBrowserInitialize initialize{
        .Window = {.WindowTabTitle = u"Tab", .WindowWidth = 300, .WindowHeight = 400}};
    handler.Resolve(initialize);
    handler.Handle(initialize);
    handler.Handle(TBrowserSetUrl{.Url = url});
    // The URL is cut to its limit and always ends inside the array.
    const std::size_t kept = std::min(url.size(), kActiveTabUrlLimit);
    if (std::memcmp(autofill->GeckoInfo.ActiveTabUrl, url.data(), kept * sizeof(char16_t)) != 0 ||
        autofill->GeckoInfo.ActiveTabUrl[kept] != 0)
      __builtin_trap();
  }
  // The handler's listener slot is cleared when it goes.
  const std::uint32_t self = static_cast<std::uint32_t>(::getpid());
  const TnxGeckoGlobalListeners& slots = autofill->GeckoInfo.GlobalListeners;
  std::uint32_t before[5];
  std::memcpy(before, at + 8, sizeof before);
  const std::uint32_t* after = &slots.GoogleChromeGlobalListenerPID;
  for (int i = 0; i < 5; ++i)
    if (after[i] == self && before[i] != self) __builtin_trap();
  setup.link.loop->RunOnce(0);
  // The handler switched the process listener's queue on, and in the host its
  // queue timer sweeps it from the main loop; here no timer runs between
  // inputs, so the queue is emptied (its messages answered) when the input ends.
  setup.listener->SetQueueEnabled(false);
  return 0;
}

// Reads the browser's side of the conversation from arbitrary bytes, as the
// reader thread does with standard input: frames are read one after another
// (ReadFramedMessage) and each is handed to the protocol dispatcher
// (TNativeMsgHost::ProcessReadJSON) with an action handler that does nothing,
// so the framing and the JSON layer are fuzzed together. The bytes lie in an
// in-memory file, read through the same descriptor reads as a pipe; answers go
// to the null device. Nothing may crash or read past a frame; an error ends
// the conversation as it ends the reader thread.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "FakeBrowserWindows.h"
#include "NullActionHandler.h"
#include "host/uNativeMsgHost.h"
#include "host/uStdIO.h"

namespace {

using namespace nx;

// One browser frame that every window description of the messages resolves
// to, so that the handler's operations are reached instead of stopping at
// "no such window"; a fake window system, since the real one is not fuzzed
// here.
std::unique_ptr<test::FakeBrowserWindows> OneBrowserWindow() {
  auto windows = std::make_unique<test::FakeBrowserWindows>();
  windows->windows = {
      test::BrowserFrame(0x1234, {0, 0, 300, 400}, u"Tab"),
      test::ChildWindow(0x1235, 0x1234, u"Chrome_RenderWidgetHostHWND", {10, 20, 300, 400}),
  };
  windows->foreground = 0x1234;
  return windows;
}

struct Setup {
  Setup() {
    input = ::memfd_create("frames", MFD_CLOEXEC);
    const int nullDevice = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || nullDevice < 0) std::abort();
    SetStdIOHandles(input, nullDevice);
    handler = std::make_unique<test::NullActionHandler>(OneBrowserWindow());
    host = std::make_unique<TNativeMsgHost>(*handler);
  }
  int input = -1;
  std::unique_ptr<test::NullActionHandler> handler;
  std::unique_ptr<TNativeMsgHost> host;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  if (::ftruncate(setup.input, 0) != 0 ||
      ::pwrite(setup.input, data, size, 0) != static_cast<ssize_t>(size) ||
      ::lseek(setup.input, 0, SEEK_SET) != 0)
    std::abort();
  try {
    TFrameReader input(StdInHandle());
    SecureBytes text;
    while (input.Read(text)) setup.host->ProcessReadJSON(std::move(text));
  } catch (const std::exception&) {
    // The reader thread ends the conversation on any error; so does this.
  }
  return 0;
}

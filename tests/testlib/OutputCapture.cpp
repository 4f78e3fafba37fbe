#include "OutputCapture.h"

#include "Frames.h"
#include "host/uStdIO.h"

namespace nx::test {

OutputCapture::OutputCapture() {
  SetStdIOHandles(platform::kInvalidFileHandle, pipe_.WriteEnd());
  reader_ = std::thread([this] {
    char buffer[65536];
    std::size_t received = 0;
    while (platform::ReadSome(pipe_.ReadEnd(), buffer, sizeof(buffer), received) ==
           platform::ReadOutcome::Data) {
      bytes_.append(buffer, received);
    }
  });
}

OutputCapture::~OutputCapture() { Finish(); }

void OutputCapture::Finish() {
  if (!reader_.joinable()) return;
  SetStdIOHandles(platform::kInvalidFileHandle, platform::kInvalidFileHandle);
  pipe_.CloseWriteEnd();
  reader_.join();
}

std::string OutputCapture::Bytes() {
  Finish();
  return bytes_;
}

std::vector<std::string> OutputCapture::Frames() { return SplitFrames(Bytes()); }

}  // namespace nx::test

/*
 * Points the host's standard output into a pipe that a reader thread drains into FBytes. Finish
 * undoes the redirection and closes the write end, so the read reports end of data and the thread
 * can be joined.
 */
#include "OutputCapture.h"

#include "Frames.h"
#include "host/uStdIO.h"

namespace nx::test {

OutputCapture::OutputCapture() {
  SetStdIOHandles(platform::kInvalidFileHandle, FPipe.WriteEnd());
  FReader = std::thread([this] {
    char buffer[65536];
    std::size_t received = 0;
    while (platform::ReadSome(FPipe.ReadEnd(), buffer, sizeof(buffer), received) ==
           platform::ReadOutcome::Data) {
      FBytes.append(buffer, received);
    }
  });
}

OutputCapture::~OutputCapture() { Finish(); }

void OutputCapture::Finish() {
  // Runs only once: after the join the thread is no longer joinable, so later calls and the
  // destructor return here.
  if (!FReader.joinable()) return;
  SetStdIOHandles(platform::kInvalidFileHandle, platform::kInvalidFileHandle);
  FPipe.CloseWriteEnd();
  FReader.join();
}

std::string OutputCapture::Bytes() {
  Finish();
  return FBytes;
}

std::vector<std::string> OutputCapture::Frames() { return SplitFrames(Bytes()); }

}  // namespace nx::test

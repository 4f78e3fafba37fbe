#pragma once
#include "platform/Io.h"

namespace nx::test {

// An anonymous pipe whose ends close when the object goes away.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  platform::FileHandle ReadEnd() const { return read_; }
  platform::FileHandle WriteEnd() const { return write_; }
  void CloseReadEnd();
  void CloseWriteEnd();

 private:
  platform::FileHandle read_ = platform::kInvalidFileHandle;
  platform::FileHandle write_ = platform::kInvalidFileHandle;
};

}  // namespace nx::test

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

  platform::FileHandle ReadEnd() const { return FRead; }
  platform::FileHandle WriteEnd() const { return FWrite; }
  void CloseReadEnd();
  void CloseWriteEnd();

 private:
  platform::FileHandle FRead = platform::kInvalidFileHandle;
  platform::FileHandle FWrite = platform::kInvalidFileHandle;
};

}  // namespace nx::test

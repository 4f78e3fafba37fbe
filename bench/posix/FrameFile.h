#pragma once
// A frame in an unlinked temporary file, for benchmarks whose floor reads the
// frame as the host reads its input: reading the file is the frame's read.
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace nx::bench {

class FrameFile {
 public:
  explicit FrameFile(const std::string& frame) {
    char name[] = "/tmp/nx-bench-frame-XXXXXX";
    FFd = ::mkstemp(name);
    if (FFd < 0) throw std::runtime_error("no temporary file for the frame");
    ::unlink(name);
    if (::write(FFd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
      ::close(FFd);
      throw std::runtime_error("the frame's file was written short");
    }
  }
  ~FrameFile() { ::close(FFd); }
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;

  // The file, read from its start again.
  int Rewound() const {
    ::lseek(FFd, 0, SEEK_SET);
    return FFd;
  }

 private:
  int FFd = -1;
};

}  // namespace nx::bench

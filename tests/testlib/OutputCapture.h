#pragma once
// Points the host's standard output at a pipe and collects what is written.
#include <string>
#include <thread>
#include <vector>

#include "Pipe.h"

namespace nx::test {

class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();

  // Ends the capture and returns every frame body written since it began.
  std::vector<std::string> Frames();
  // Ends the capture and returns the raw bytes.
  std::string Bytes();

 private:
  void Finish();

  Pipe FPipe;
  std::string FBytes;
  std::thread FReader;
};

}  // namespace nx::test

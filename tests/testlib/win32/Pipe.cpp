#include "Pipe.h"

#include <windows.h>

#include <stdexcept>

namespace nx::test {

Pipe::Pipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) throw std::runtime_error("CreatePipe failed");
  read_ = reinterpret_cast<platform::FileHandle>(readEnd);
  write_ = reinterpret_cast<platform::FileHandle>(writeEnd);
}

Pipe::~Pipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
  if (read_ != platform::kInvalidFileHandle) ::CloseHandle(reinterpret_cast<HANDLE>(read_));
  read_ = platform::kInvalidFileHandle;
}

void Pipe::CloseWriteEnd() {
  if (write_ != platform::kInvalidFileHandle) ::CloseHandle(reinterpret_cast<HANDLE>(write_));
  write_ = platform::kInvalidFileHandle;
}

}  // namespace nx::test

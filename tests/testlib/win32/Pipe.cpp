/*
 * Owns both ends of an anonymous Win32 pipe as platform file handles; either end may be closed
 * early, and the destructor closes whatever is still open.
 */
#include "Pipe.h"

#include <windows.h>

#include <stdexcept>

namespace nx::test {

Pipe::Pipe() {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) throw std::runtime_error("CreatePipe failed");
  FRead = reinterpret_cast<platform::FileHandle>(readEnd);
  FWrite = reinterpret_cast<platform::FileHandle>(writeEnd);
}

Pipe::~Pipe() {
  CloseReadEnd();
  CloseWriteEnd();
}

void Pipe::CloseReadEnd() {
  if (FRead != platform::kInvalidFileHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FRead));
  // Marking the end invalid makes a later close, such as the destructor's, do nothing.
  FRead = platform::kInvalidFileHandle;
}

void Pipe::CloseWriteEnd() {
  if (FWrite != platform::kInvalidFileHandle) ::CloseHandle(reinterpret_cast<HANDLE>(FWrite));
  FWrite = platform::kInvalidFileHandle;
}

}  // namespace nx::test

#pragma once
#include "support/AnsiString.h"
#include "support/Streams.h"
#include "support/WideString.h"

namespace nx {

// A memory stream for secrets: every buffer it lets go of (on growth,
// shrinking, Clear, loading or destruction) is zeroed first.
class ThSecuredMemoryStream : public TMemoryStream {
 public:
  ThSecuredMemoryStream() noexcept : TMemoryStream(true) {}
};

// The same stream under the name the key code uses.
class TnxSecuredMemoryStream : public TMemoryStream {
 public:
  TnxSecuredMemoryStream() noexcept : TMemoryStream(true) {}
};

// Overwrite every character with '?' and leave the string empty. The storage
// itself is zeroed when it is released.
void WipeAnsiString(AnsiString& text) noexcept;
void WipeWideString(WideString& text) noexcept;

}  // namespace nx

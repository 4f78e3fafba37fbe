#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/AnsiString.h"
#include "base/Event.h"
#include "base/Streams.h"
#include "base/WideString.h"

namespace nx {

// A memory stream for secrets: every buffer it lets go of (on growth,
// shrinking, Clear, loading or destruction) is zeroed first.
class ThSecuredMemoryStream : public TMemoryStream {
 public:
  ThSecuredMemoryStream() noexcept : TMemoryStream(true) {}
};

// A byte stream over a secured stream that reports changes of its content:
// Write and the two loads always, Clear when `kClearReports` is set; reading,
// seeking and resizing never. `Self` is the concrete stream (the event passes it).
template <typename Self, bool kClearReports>
class TReportingSecuredStream : public TStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override {
    return FMemoryStream.Read(buffer, count);
  }
  std::size_t Write(const void* buffer, std::size_t count) override {
    const std::size_t written = FMemoryStream.Write(buffer, count);
    Changed();
    return written;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return FMemoryStream.Seek(offset, origin);
  }
  std::int64_t Size() override { return FMemoryStream.Size(); }
  void SetSize(std::int64_t size) override { FMemoryStream.SetSize(size); }

  void Clear() {
    FMemoryStream.Clear();
    if constexpr (kClearReports) Changed();
  }
  void LoadFromStream(TStream& source) {
    FMemoryStream.LoadFromStream(source);
    Changed();
  }
  void LoadFromFile(std::u16string_view fileName) {
    FMemoryStream.LoadFromFile(fileName);
    Changed();
  }
  void SaveToStream(TStream& destination) { FMemoryStream.SaveToStream(destination); }
  void SaveToFile(std::u16string_view fileName) { FMemoryStream.SaveToFile(fileName); }

  std::byte* Memory() noexcept { return FMemoryStream.Memory(); }
  const std::byte* Memory() const noexcept { return FMemoryStream.Memory(); }
  std::size_t DataSize() const noexcept { return FMemoryStream.DataSize(); }

  Event<Self&> FOnChange;

 private:
  void Changed() { FOnChange(static_cast<Self&>(*this)); }

  ThSecuredMemoryStream FMemoryStream;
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

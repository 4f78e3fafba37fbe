#pragma once
// A trace listener that writes the records to a log file, for the person who
// supports a host in the field. One line per record, in UTF-8:
//   2026-12-13 10:04:05.123 info 10010 AMessage.ClassName: %1 | TnxmWindowActivated
// (time, event type, event identifier, the message as traced (already masked
// by the trace system), then each argument's text). The activity is left out:
// an empty one reads as the identifier of the thread that asks, which here
// would be the listener's own.
//
// Bounded: once the file has grown past its limit it becomes "<file>.1"
// (replacing the older one) and a new file is started, so the log never takes
// more than twice the limit. Each line is written whole when its record is
// served, so a host that ends abruptly loses at most the records still queued.
#include <cstdint>
#include <string_view>

#include "base/WideString.h"
#include "platform/FileOperations.h"
#include "trace/hTraceSystem.h"

namespace nx {

class TtsFileTraceListener : public TtsCustomTraceListener {
 public:
  static constexpr std::uint64_t kDefaultMaxFileBytes = 2 * 1024 * 1024;
  static constexpr std::u16string_view kListenerName = u"LogFile";

  // Opens (or creates) the file; raises EOSError naming the file when it
  // cannot be opened.
  explicit TtsFileTraceListener(std::u16string_view fileName,
                                std::uint64_t maxFileBytes = kDefaultMaxFileBytes);
  ~TtsFileTraceListener() override;

  const WideString& FileName() const noexcept { return FFileName; }
  // The file's older half: "<file>.1".
  WideString RotatedFileName() const;

  // One record as its line, without the line end.
  static WideString FormatRecord(const TTraceObject& record);

 protected:
  void DoTrace(TTraceObject& record) override;
  // Lines are written unbuffered as they come: nothing is held back.
  void DoFlush() override {}

 private:
  void Rotate();

  WideString FFileName;
  std::uint64_t FMaxFileBytes;
  platform::AppendFile FFile;
};

}  // namespace nx

#include "trace/hFileTraceListener.h"

#include <string>

#include "base/DateTime.h"
#include "base/Utf8.h"
#include "platform/SystemError.h"

namespace nx {
namespace {

// A line never breaks: line ends inside a message become blanks.
void AppendOneLine(WideString& line, std::u16string_view text) {
  for (const char16_t c : text) line.push_back(c == u'\r' || c == u'\n' ? u' ' : c);
}

}  // namespace

TtsFileTraceListener::TtsFileTraceListener(std::u16string_view fileName, std::uint64_t maxFileBytes)
    : TtsCustomTraceListener(kListenerName), FFileName(fileName), FMaxFileBytes(maxFileBytes) {
  if (platform::ErrorOr<void> opened = FFile.Open(FFileName.View()); opened.IsError()) {
    throw Exception("the log file: " +
                    WideToUtf8String(platform::DescribeSystemError(opened.Error())));
  }
}

TtsFileTraceListener::~TtsFileTraceListener() { RemoveFromTraceSystem(); }

WideString TtsFileTraceListener::RotatedFileName() const {
  WideString name(FFileName);
  name.append(u".1");
  return name;
}

WideString TtsFileTraceListener::FormatRecord(const TTraceObject& record) {
  WideString line = FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", record.TimeStamp(), u':')
                        .value_or(WideString(u"?"));
  line.append(record.EventType() == TtsEventType::etError ? u" error " : u" info ");
  line.append(WideString(Utf8ToWide(std::to_string(record.EventID()))).View());
  line.push_back(u' ');
  AppendOneLine(line, record.Message().View());
  const TnxProperties& arguments = record.Arguments();
  for (int i = 0; i < arguments.Count(); ++i) {
    if (const TnxCustomProperty* argument = arguments.GetPropertyByIndex(i)) {
      line.append(u" | ");
      AppendOneLine(line, argument->AsString().View());
    }
  }
  return line;
}

void TtsFileTraceListener::DoTrace(TTraceObject& record) {
  if (!FFile.IsOpen()) return;
  WideString line = FormatRecord(record);
  line.push_back(u'\n');
  const Utf8Bytes bytes = WideToUtf8(line.View());
  if (FFile.Size() + bytes.size() > FMaxFileBytes) Rotate();
  if (!FFile.IsOpen()) return;
  // A failed write (a full disk) loses this line only; the next may pass.
  (void)FFile.Append(bytes.data(), bytes.size());
}

void TtsFileTraceListener::Rotate() {
  FFile.Close();
  // When the rename fails the file is started anew in place: the log stays
  // bounded either way.
  if (platform::ReplaceFileByRenaming(FFileName.View(), RotatedFileName().View()) != 0) {
    (void)platform::RemoveFile(FFileName.View());
  }
  // Made anew, never an existing file: one that took the name meanwhile is
  // used only if it passes the same checks as at the start; otherwise the
  // log ends here (this listener is where it would have said so).
  (void)FFile.Open(FFileName.View());
}

}  // namespace nx

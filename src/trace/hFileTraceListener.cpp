#include "trace/hFileTraceListener.h"

#include <string>

#include "base/DateTime.h"
#include "base/Utf8.h"
#include "platform/SystemError.h"

namespace nx {
namespace {

WideString OpenFailure(std::u16string_view fileName, std::uint32_t error) {
  WideString text(u"opening the log file ");
  text.append(fileName);
  text.append(u": ");
  text.append(platform::SystemErrorMessage(error));
  return text;
}

// A line never breaks: line ends inside a message become blanks.
void AppendOneLine(WideString& line, std::u16string_view text) {
  for (const char16_t c : text) line.push_back(c == u'\r' || c == u'\n' ? u' ' : c);
}

}  // namespace

TtsFileTraceListener::TtsFileTraceListener(std::u16string_view fileName, std::uint64_t maxFileBytes)
    : TtsCustomTraceListener(kListenerName), FFileName(fileName), FMaxFileBytes(maxFileBytes) {
  const std::uint32_t error = FFile.Open(FFileName.View());
  if (error != 0) throw Exception(WideToUtf8String(OpenFailure(FFileName.View(), error).View()));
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
  (void)FFile.Open(FFileName.View());
}

}  // namespace nx

/*
 * Shared helpers for the end-to-end benchmarks: time conversion, nearest-rank percentiles, made-up
 * page markup and its DocumentComplete frame, and a handler that times the library's work on one
 * page. The handler splits that work into three timed phases: building the enciphered message,
 * saving then loading it, and reading the page back. It records heap peaks for the first two by
 * resetting the peak counter at the start of each phase.
 */
#include "PageRoad.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "Frames.h"
#include "HeapAccounting.h"
#include "actions/uNXActionHandler.h"
#include "messages/uTransportMessages.h"
#include "transport/hWinTransportSystem.h"

namespace nx::bench {

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  // Nearest rank with rounding: for 5 values and share 0.9, 0.9*4+0.5 = 4.1 gives index 4, the
  // largest; share 0.5 gives 2.5, so index 2, the middle.
  const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

std::string PageXml(std::size_t bytes) {
  static const char* const kTokens[] = {
      "<div class=", "\\\"", "row", "\\\"", "><span>", "lorem ipsum dolor", "</span></div>", "\\n"};
  std::string xml;
  xml.reserve(bytes + 32);
  // Only whole tokens are appended, so the result may run past bytes by less than one token and
  // never splits an escape.
  for (std::size_t token = 0; xml.size() < bytes; ++token)
    xml += kTokens[token % std::size(kTokens)];
  return xml;
}

std::string DocumentCompleteFrame(const std::string& xml, const std::string& window) {
  return test::Frame(
      R"({"Action":"DocumentComplete","tabId":7,"Url":"https://login.example/",)"
      R"("LocationName":"Login","IsActiveTab":true,)"
      R"("PasswordControlExists":true,"PasswordControlRectLeft":5,"PasswordControlRectTop":6,)"
      R"("PasswordControlRectRight":50,"PasswordControlRectBottom":16,)"
      R"("PasswordControlFormAction":"/login","PasswordControlFormMethod":1,)" +
      window + R"(,"DOMXml":")" + xml + R"("})");
}

std::optional<TAutofillDocumentData> FloorActionHandler::Handle(
    const TBrowserDocumentComplete& page) {
  heapAtHandler = LiveHeapBytes();
  ResetPeakHeapBytes();
  const auto started = Clock::now();
  TnxmWebBrowserDocumentComplete message;
  FillDocumentCompleteMessage(message, page.Window.BrowserWnd, page);
  const auto enciphered = Clock::now();
  heapPeakEncipher = PeakHeapBytes();
  ResetPeakHeapBytes();
  {
    // Saved as the link saves it: counted first, then into a block of its
    // final size (the page is enciphered here, slice by slice, on the way).
    TCountingStream counter;
    // This first save only counts bytes, so the stream below is sized once and does not grow while
    // the second save writes.
    message.SaveToStream(counter);
    ThSecuredMemoryStream stream;
    stream.SetCapacity(static_cast<std::size_t>(counter.Size()));
    message.SaveToStream(stream);
    heapPeakSave = PeakHeapBytes();
    // Rewound so the load reads from the start of what was just written.
    stream.SetPosition(0);
    streamBytes = static_cast<std::size_t>(stream.Size());
    TnxmWebBrowserDocumentComplete loaded;
    loaded.LoadFromStream(stream);
    loadedLength = loaded.Url().size();
  }
  const auto loaded = Clock::now();
  encipher = enciphered - started;
  saveAndLoad = loaded - enciphered;
  // Not part of the floor: what the password manager pays to read the page.
  if (message.DOMXml().size() != page.DOMXml.size())
    throw Failure("floor: the page does not decipher");
  decipher = Clock::now() - loaded;
  return std::nullopt;
}

}  // namespace nx::bench

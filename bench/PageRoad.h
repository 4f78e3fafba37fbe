#pragma once
// What the end-to-end benchmarks share: the page and its frame, the floor's
// handler (the library code the host runs for a page, in this process), and
// the figures' arithmetic.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "NullActionHandler.h"

namespace nx::bench {

using Clock = std::chrono::steady_clock;

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

double Milliseconds(Clock::duration duration);
// The value below which `share` of the values lie (nearest rank); NaN for none.
double Percentile(std::vector<double> values, double share);
double Median(const std::vector<double>& values);

// Page markup of about `bytes` bytes with escaped attribute quotes and line
// breaks, as FramingBench has it.
std::string PageXml(std::size_t bytes);
// A "DocumentComplete" frame for https://login.example/ carrying `xml`;
// `window` holds the window description's members, without braces.
std::string DocumentCompleteFrame(const std::string& xml, const std::string& window);

// Builds the message the host's handler builds for a page (the page
// enciphered into it), then saves it and loads it into a fresh message, as
// the transport does on the way to the password manager.
class FloorActionHandler : public test::NullActionHandler {
 public:
  Clock::duration encipher{}, saveAndLoad{}, decipher{};
  std::size_t loadedLength = 0, streamBytes = 0;
  // Heap in use at the start of the frame's read; at the handler's start
  // (frame and decoded strings); the peaks while enciphering and while
  // saving (before the load, which the host does not do).
  std::size_t heapBefore = 0, heapAtHandler = 0, heapPeakEncipher = 0, heapPeakSave = 0;

  using NullActionHandler::Handle;
  std::optional<TAutofillDocumentData> Handle(const TBrowserDocumentComplete& page) override;
};

}  // namespace nx::bench

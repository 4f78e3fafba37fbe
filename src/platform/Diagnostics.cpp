/*
 * Keeps the process's one error recorder in an atomic function pointer, so any thread may record
 * while another installs or clears it; RecordCurrentError turns the exception being handled into
 * text for that recorder.
 */
#include "platform/Diagnostics.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include "base/Utf8.h"

namespace nx::platform {
namespace {

std::atomic<ErrorRecorder> recorder{nullptr};

}  // namespace

void SetErrorRecorder(ErrorRecorder value) noexcept { recorder.store(value); }

void RecordError(std::u16string_view where, std::u16string_view what) noexcept {
  // One load serves both the null test and the call, so a recorder cleared meanwhile is never
  // called through null.
  if (const ErrorRecorder current = recorder.load()) current(where, what);
}

void RecordCurrentError(std::u16string_view where) noexcept {
  try {
    try {
      // Rethrows the exception being handled to read its type; outside a catch block this calls
      // std::terminate.
      throw;
    } catch (const std::exception& error) {
      RecordError(where, Utf8ToWide(error.what()).View());
    } catch (...) {
      RecordError(where, u"an error of no known kind");
    }
  } catch (...) {
    // Out of memory while describing the error: nothing left to record with.
  }
}

}  // namespace nx::platform

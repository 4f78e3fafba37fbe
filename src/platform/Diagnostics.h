#pragma once
// Errors that end where they happen (a window procedure, a thread body, a
// timer tick, a best-effort step whose failure changes nothing for the
// caller) are handed to the process's error recorder instead of being
// dropped. The host installs one that traces them, so they reach its log;
// without one they go nowhere. Every layer may record, the platform's own
// code included, which is why the recorder lives here.
#include <string>
#include <string_view>

namespace nx::platform {

// `where`: the operation that failed ("window procedure of TPUtilWindow");
// `what`: the error's text.
using ErrorRecorder = void (*)(std::u16string_view where, std::u16string_view what) noexcept;

// Installs the recorder (nullptr: none). Any thread may record meanwhile.
void SetErrorRecorder(ErrorRecorder recorder) noexcept;

void RecordError(std::u16string_view where, std::u16string_view what) noexcept;

// Records the exception being handled; call it inside a catch block.
void RecordCurrentError(std::u16string_view where) noexcept;

}  // namespace nx::platform

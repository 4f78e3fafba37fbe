/*
 * Writes a fatal error as a UTF-8 line, ended by CR LF, to the standard error handle when one
 * exists. It then shows a task-modal stop box unless NXNMHOST_NO_ERROR_BOX has a non-empty value.
 * Any exception while building either report is swallowed, so the function keeps its noexcept
 * promise.
 */
#include "platform/ErrorReport.h"

#include <windows.h>

#include <string>

#include "platform/Process.h"
#include "base/Utf8.h"

namespace nx::platform {

void ReportFatalError(std::u16string_view title, std::u16string_view text) noexcept {
  try {
    Utf8Bytes line = WideToUtf8(text);
    line.push_back('\r');
    line.push_back('\n');
    DWORD written = 0;
    const HANDLE errorOutput = ::GetStdHandle(STD_ERROR_HANDLE);
    if (errorOutput != nullptr && errorOutput != INVALID_HANDLE_VALUE) {
      ::WriteFile(errorOutput, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    if (!EnvironmentVariable(u"NXNMHOST_NO_ERROR_BOX").empty()) return;
    // The UTF-16 units are copied one by one into wchar_t, which is also 16 bits on Windows, so no
    // conversion is needed.
    const std::wstring boxText(text.begin(), text.end());
    const std::wstring boxTitle(title.begin(), title.end());
    ::MessageBoxW(nullptr, boxText.c_str(), boxTitle.c_str(), MB_OK | MB_ICONSTOP | MB_TASKMODAL);
  } catch (...) {
    // Nothing more can be done for a report that cannot be built.
  }
}

}  // namespace nx::platform

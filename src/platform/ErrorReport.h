#pragma once
#include <string_view>

namespace nx::platform {

// The process's top-level report of an error that nothing caught: the text
// goes to standard error, and on Windows also into a modal box with the given
// title. Setting the environment variable NXNMHOST_NO_ERROR_BOX (to any value)
// suppresses the box, so that automated runs never wait for a click.
void ReportFatalError(std::u16string_view title, std::u16string_view text) noexcept;

}  // namespace nx::platform

#include "platform/Shell.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32/Wide.h"

namespace nx::platform {
namespace {

// The shell may hand the request to COM components, which want an apartment
// on the calling thread; one initialised here is released again.
class ComApartment {
 public:
  ComApartment() noexcept
      : FInitialized(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComApartment() {
    if (FInitialized) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool FInitialized;
};

// ShellExecuteW takes null for an absent verb, parameter list or directory.
const wchar_t* OrNull(const std::wstring& text) noexcept {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

std::u16string UserProfileFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
    return {};
  }
  return FromWide(buffer);
}

ErrorOr<void> StartShellRequest(const ShellExecuteRequest& request) {
  const ComApartment apartment;
  const std::wstring operation = ToWide(request.operation);
  const std::wstring fileName = ToWide(request.fileName);
  const std::wstring parameters = ToWide(request.parameters);
  const std::wstring directory = ToWide(request.directory);
  ::SetLastError(0);
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, OrNull(operation), fileName.c_str(), OrNull(parameters),
                      OrNull(directory), request.showCommand);
  const auto code = reinterpret_cast<INT_PTR>(result);
  if (code > 32) return {};
  // Some failures leave no last error; the shell's own code (2 for a missing
  // file, 5 for access denied...) then stands in, so a failure never reads as
  // success.
  DWORD error = ::GetLastError();
  if (error == 0) error = code > 0 ? static_cast<DWORD>(code) : ERROR_NOT_ENOUGH_MEMORY;
  return SystemError{error, u"ShellExecuteW", std::u16string(request.fileName)};
}

}  // namespace nx::platform

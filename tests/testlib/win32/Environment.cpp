/*
 * Reads and sets process environment variables through the wide Win32 calls, turning each char
 * into one wide unit by value, and each wide unit back into one char.
 */
#include "Environment.h"

#include <windows.h>

namespace nx::test {
namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The variables the tests set are ASCII.
std::optional<std::string> GetEnvironment(const std::string& name) {
  const std::wstring wideName = Wide(name);
  // A null buffer of size zero makes the call return the size needed, terminator included, or zero
  // when the variable is absent.
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  std::string narrow;
  for (DWORD i = 0; i < length; ++i) narrow.push_back(static_cast<char>(value[i]));
  return narrow;
}

// A nullopt value passes null, which deletes the variable.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
}

}  // namespace nx::test

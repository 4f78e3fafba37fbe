/*
 * Creates a volatile subkey of HKEY_LOCAL_MACHINE, one the system drops at restart, and reports
 * only whether it could be created or opened.
 */
#include "RegistryFixtures.h"

#include <windows.h>

#include <string>

namespace nx::test {

bool MakeVolatileMachineKey(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  const std::wstring wide(path.begin(), path.end());
  HKEY key = nullptr;
  const LONG status =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

}  // namespace nx::test

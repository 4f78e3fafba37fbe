#pragma once
// Registry states the tests plant that the product never makes.
#include <string_view>

namespace nx::test {

// Makes a volatile key below HKEY_LOCAL_MACHINE (with its missing parents).
// The registry refuses to create a lasting key below a volatile one, which
// plays a key the user has no rights to create. False where there is no
// registry, or when the key cannot be made.
bool MakeVolatileMachineKey(std::u16string_view path);

}  // namespace nx::test

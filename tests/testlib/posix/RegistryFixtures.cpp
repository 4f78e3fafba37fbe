#include "RegistryFixtures.h"

namespace nx::test {

// No registry here.
bool MakeVolatileMachineKey(std::u16string_view /*path*/) { return false; }

}  // namespace nx::test

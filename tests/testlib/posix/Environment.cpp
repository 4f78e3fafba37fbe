/*
 * Reads and writes process environment variables; an empty optional stands for an unset variable.
 */
#include "Environment.h"

#include <stdlib.h>

namespace nx::test {

std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
  // A value overwrites any existing one; no value removes the variable.
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace nx::test

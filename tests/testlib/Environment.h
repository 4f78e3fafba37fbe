#pragma once
#include <optional>
#include <string>

namespace nx::test {

// The test process's environment, which the child processes it starts inherit.
std::optional<std::string> GetEnvironment(const std::string& name);
// Sets the variable, or removes it when `value` is empty.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

// Sets a variable for the lifetime of the object, then restores it.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value)
      : FName(std::move(name)), FSaved(GetEnvironment(FName)) {
    SetEnvironment(FName, value);
  }
  ~ScopedEnvironment() { SetEnvironment(FName, FSaved); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FSaved;
};

}  // namespace nx::test

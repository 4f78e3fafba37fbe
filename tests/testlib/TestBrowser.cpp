/*
 * Finds the directory of the test binaries and writes the browser window's title and rectangle as
 * frame fields.
 */
#include "TestBrowser.h"

#include "platform/Process.h"

namespace nx::test {

std::filesystem::path BinaryDirectory() {
  const std::u16string self = platform::ExecutablePath();
  return std::filesystem::path(std::string(self.begin(), self.end())).parent_path();
}

std::string TestBrowser::WindowFields() const { return WindowFields(FTitle); }

std::string TestBrowser::WindowFields(std::string_view title) const {
  std::string fields = R"("WindowTabTitle":")";
  fields.append(title);
  fields.append(R"(","WindowLeft":)");
  fields.append(std::to_string(FRect.Left));
  fields.append(R"(,"WindowTop":)");
  fields.append(std::to_string(FRect.Top));
  fields.append(R"(,"WindowWidth":)");
  // Width and height come from the edges: the default rectangle {10, 20, 810, 620} gives width 800
  // and height 600.
  fields.append(std::to_string(FRect.Right - FRect.Left));
  fields.append(R"(,"WindowHeight":)");
  fields.append(std::to_string(FRect.Bottom - FRect.Top));
  return fields;
}

}  // namespace nx::test

#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/WideString.h"

namespace nx::testing {

// The inputs of the cross-system vectors and their results on this build:
// (name, value) pairs, the values as upper-case hexadecimal or plain text.
// Needs the security units initialized.
std::vector<std::pair<std::string, std::string>> ComputeSecurityVectors();

// The 100,000-character text of the vectors (every kind of BMP code unit,
// surrogates paired).
WideString LongVectorText();

// Parses "name value" lines; '#' starts a comment line.
std::vector<std::pair<std::string, std::string>> ParseSecurityVectors(const std::string& text);

}  // namespace nx::testing

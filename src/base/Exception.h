#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace nx {

// The base of the errors this code raises; the text is UTF-8.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that does not have the class the caller needs.
class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
};

// Replaces each "%s" of the pattern, in turn, with the next argument given as
// UTF-16; the arguments are converted to UTF-8.
std::string FormatMessage(std::string_view pattern, std::u16string_view first,
                          std::u16string_view second = {});

}  // namespace nx

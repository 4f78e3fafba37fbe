#pragma once
// A private directory and the named objects over it, as a link keeps them,
// for tests of blocks and events without a link.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/SharedMemory.h"
#include "platform/posix/Narrow.h"
#include "platform/posix/NamedObjects.h"
#include "platform/posix/PrivateDirectory.h"

namespace nx::test {

using platform::ErrorOr;
using platform::EventHandle;
using platform::kInvalidFileHandle;
using platform::Mapping;
using platform::posix::NamedObjects;
using platform::posix::PrivateDirectory;

struct OwnedObjects {
  std::shared_ptr<const PrivateDirectory> directory = Opened();
  // Held as a link holds it: by a shared pointer.
  std::shared_ptr<NamedObjects> kept = std::make_shared<NamedObjects>(directory);
  NamedObjects& objects = *kept;

  // The test cannot go on without one: it ends the process with the reason.
  static std::unique_ptr<PrivateDirectory> Opened() {
    ErrorOr<std::unique_ptr<PrivateDirectory>> opened = PrivateDirectory::Open();
    if (opened.IsError()) {
      std::fprintf(stderr, "no private directory: %s\n",
                   platform::ToNarrow(platform::DescribeSystemError(opened.Error())).c_str());
      std::abort();
    }
    return opened.ReleaseValue();
  }
  // The path of the block or event file `kind`-`name`.
  std::string PathOf(char kind, const std::u16string& name) const {
    std::string entry(1, kind);
    entry += '-';
    entry += std::string(name.begin(), name.end());
    return directory->PathOf(entry);
  }
  bool FileIsNamed(char kind, const std::u16string& name) const {
    return std::filesystem::exists(PathOf(kind, name));
  }
  // Handle 0 when it cannot be had.
  Mapping Block(const std::u16string& name, std::uint32_t size) {
    ErrorOr<Mapping> made = objects.OpenBlock({name, size, true, kInvalidFileHandle});
    return made ? made.Value() : Mapping{};
  }
  EventHandle Event(const std::u16string& name) {
    ErrorOr<EventHandle> made = objects.OpenNamedEvent(name);
    return made ? made.Value() : 0;
  }
};

}  // namespace nx::test

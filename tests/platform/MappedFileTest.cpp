/*
 * Tests ReadOnlyFileView on files written into a temporary directory made in SetUp and removed in
 * TearDown. One test follows a mapping through move construction, move assignment, reopening and a
 * repeated Close. The other checks that an empty file, a missing path or a directory fails to open
 * and leaves the view empty.
 */
#include "platform/MappedFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "UniqueName.h"

namespace nx::platform {
namespace {

namespace fs = std::filesystem;

class MappedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    FDirectory = fs::temp_directory_path() / test::UniqueName("nx-mapped-file");
    fs::create_directories(FDirectory);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw, so a failed cleanup cannot fail the test from
    // TearDown.
    fs::remove_all(FDirectory, ignored);
  }

  std::u16string Write(const char* name, const std::string& bytes) const {
    const fs::path path = FDirectory / name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.u16string();
  }
  static std::string Bytes(const ReadOnlyFileView& view) {
    return std::string(static_cast<const char*>(view.Data()), view.Size());
  }

  fs::path FDirectory;
};

TEST_F(MappedFile, ShowsTheWholeFileAndHandsTheMappingOverWhenMoved) {
  const std::u16string first = Write("first", "first file");
  // 70000 'x' plus "end" makes 70003 bytes, so the suffix from offset 69998 is "xxend".
  const std::u16string second = Write("second", std::string(70000, 'x') + "end");

  ReadOnlyFileView view;
  ASSERT_TRUE(view.Open(first));
  EXPECT_EQ(Bytes(view), "first file");

  ReadOnlyFileView moved(std::move(view));
  EXPECT_EQ(view.Data(), nullptr);
  EXPECT_EQ(view.Size(), 0u);
  EXPECT_EQ(Bytes(moved), "first file");

  ReadOnlyFileView other;
  ASSERT_TRUE(other.Open(second));
  moved = std::move(other);  // the first mapping is let go
  EXPECT_EQ(other.Data(), nullptr);
  EXPECT_EQ(moved.Size(), 70003u);
  EXPECT_EQ(Bytes(moved).substr(69998), "xxend");

  ASSERT_TRUE(moved.Open(first));  // opening again replaces the mapping
  EXPECT_EQ(Bytes(moved), "first file");
  moved.Close();
  EXPECT_EQ(moved.Data(), nullptr);
  EXPECT_EQ(moved.Size(), 0u);
  // A second Close on an already empty view is expected to be harmless.
  moved.Close();
}

TEST_F(MappedFile, RefusesWhatCannotBeMappedAndLeavesTheViewEmpty) {
  const std::u16string file = Write("file", "bytes");
  const std::u16string empty = Write("empty", "");
  const std::u16string missing = (FDirectory / "missing").u16string();
  const std::u16string folder = FDirectory.u16string();
  for (const std::u16string& name : {empty, missing, folder}) {
    SCOPED_TRACE(fs::path(name).string());
    ReadOnlyFileView view;
    // Each case starts from a view that already holds a mapping, which the failing Open must drop.
    ASSERT_TRUE(view.Open(file));
    EXPECT_FALSE(view.Open(name));
    EXPECT_EQ(view.Data(), nullptr) << "the mapping before is closed";
    EXPECT_EQ(view.Size(), 0u);
  }
}

}  // namespace
}  // namespace nx::platform

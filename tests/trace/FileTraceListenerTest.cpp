// The log file's listener: one line per record in the order traced, user
// paths masked as the trace system masks them, and a size that stays bounded.
#include "trace/hFileTraceListener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "UniqueName.h"
#include "base/Utf8.h"
#include "support/uProjectFilesLocation.h"

namespace nx {
namespace {

namespace fs = std::filesystem;

// The file is opened in binary mode, so a carriage return before a newline would stay on the line
// and make the exact matches below fail.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class FileTraceListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory per test keeps runs apart; TearDown removes it through the error_code
    // overload, so a failed removal never throws.
    FDirectory = fs::temp_directory_path() / test::UniqueName("nxlog-");
    fs::create_directories(FDirectory);
    FFile = FDirectory / "host.log";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(FDirectory, ignored);
  }
  // The listener takes a UTF-16 path, so the file's path is converted through UTF-8.
  std::u16string Path() const { return std::u16string(Utf8ToWide(FFile.string()).View()); }

  fs::path FDirectory, FFile;
};

TEST_F(FileTraceListenerTest, WritesOneLinePerRecordInOrderWithItsArguments) {
  TTraceSystem system;
  TtsFileTraceListener listener(Path());
  system.AddListener(&listener, false);
  TtsTraceSource& source = system.TraceSource(u"ZENTREL_LOG");
  // The regex requires the format text as written, with %1 left unexpanded and the argument
  // appended after " | ".
  source.Trace(TtsEventType::etInfo, 10010, u"AMessage.ClassName: %1",
               {WideString(u"TnxmWindowActivated")});
  // Each of the two control characters becomes one space, so this record must end its line as "two
  // lines".
  source.Trace(TtsEventType::etError, 10020, u"two\r\nlines");
  // Flushing puts the records in the file before it is read.
  source.Flush();
  const std::vector<std::string> lines = Lines(FFile);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} info 10010 )"
                                            R"(AMessage\.ClassName: %1 \| TnxmWindowActivated)")))
      << lines[0];
  // A record never breaks its line.
  EXPECT_TRUE(lines[1].ends_with(" error 10020 two  lines")) << lines[1];
}

TEST_F(FileTraceListenerTest, MasksTheUsersProfileFolderAsTheTraceSystemDoes) {
  const WideString profile = GetUserProfileFolder();
  if (profile.empty()) GTEST_SKIP() << "no profile folder here";
  TTraceSystem system;
  TtsFileTraceListener listener(Path());
  system.AddListener(&listener, false);
  WideString message(u"opening ");
  message.append(profile.View());
  message.append(u"secret-name.txt");
  system.TraceSource(u"ZENTREL_LOG").Trace(TtsEventType::etInfo, 1, message.View());
  system.TraceSource(u"ZENTREL_LOG").Flush();
  const std::vector<std::string> lines = Lines(FFile);
  ASSERT_EQ(lines.size(), 1u);
  // The profile path must be gone, replaced by "%UserName%", while the file name after it stays.
  EXPECT_EQ(lines[0].find(WideToUtf8String(profile.View())), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("%UserName%"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("secret-name.txt"), std::string::npos) << lines[0];
}

// Past its limit the file becomes "<file>.1" and a new one starts: however
// much is traced, two files of about the limit hold the newest records.
TEST_F(FileTraceListenerTest, StaysWithinTwoFilesOfItsLimit) {
  constexpr std::uint64_t limit = 1000;
  TTraceSystem system;
  TtsFileTraceListener listener(Path(), limit);
  system.AddListener(&listener, false);
  TtsTraceSource& source = system.TraceSource(u"ZENTREL_LOG");
  // Each line is about 41 bytes (23 for the timestamp, then " info 1 " and "record 199"), so 200
  // lines come to some eight times the limit and the file rotates several times.
  for (int i = 0; i < 200; ++i) {
    const std::string text = "record " + std::to_string(i);
    source.Trace(TtsEventType::etInfo, 1, Utf8ToWide(text).View());
  }
  source.Flush();
  ASSERT_TRUE(fs::exists(FFile));
  ASSERT_TRUE(fs::exists(FDirectory / "host.log.1"));
  EXPECT_LE(fs::file_size(FFile), limit);
  EXPECT_LE(fs::file_size(FDirectory / "host.log.1"), limit);
  // Exactly two entries: rotation keeps no third file.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDirectory), fs::directory_iterator()), 2);
  const std::vector<std::string> newest = Lines(FFile), older = Lines(FDirectory / "host.log.1");
  ASSERT_FALSE(newest.empty());
  ASSERT_FALSE(older.empty());
  EXPECT_TRUE(newest.back().ends_with(" record 199")) << newest.back();
  // The older file ends where the newer begins.
  const int lastOlder = std::stoi(older.back().substr(older.back().rfind(' ') + 1));
  const int firstNewer = std::stoi(newest.front().substr(newest.front().rfind(' ') + 1));
  EXPECT_EQ(firstNewer, lastOlder + 1);
}

TEST_F(FileTraceListenerTest, AFileThatCannotBeOpenedIsNamedInTheError) {
  // A directory in the log's place makes opening it as a file fail.
  fs::create_directories(FFile);  // a directory where the log belongs
  try {
    TtsFileTraceListener listener(Path());
    // This line is reached only when construction did not throw.
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find(FFile.string()), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace nx

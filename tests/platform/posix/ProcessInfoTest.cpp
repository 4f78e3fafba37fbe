// The process id is kept after the first question; a forked child must not
// answer with its parent's.
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nx::platform {
namespace {

TEST(ProcessInfo, AForkedChildAnswersWithItsOwnId) {
  const ProcessId parent = CurrentProcessId();
  ASSERT_EQ(parent, static_cast<ProcessId>(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own =
        CurrentProcessId() == static_cast<ProcessId>(::getpid()) && CurrentProcessId() != parent;
    ::_exit(own ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(CurrentProcessId(), parent);
}

}  // namespace
}  // namespace nx::platform

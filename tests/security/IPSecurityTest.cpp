/*
 * Checks the transport string protection of the default security provider against the vectors
 * recorded from the Windows build. It also checks that encoding keeps the length, repeats exactly
 * and decodes back, and that an empty default provider name raises a fixed error. A last test has
 * threads make their first calls together and expects one shared provider list and equal results.
 * Each test runs between InitializeSecurity and FinalizeSecurity through the fixture.
 */
#include "security/uIPSecurity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <map>
#include <thread>
#include <vector>

#include "SecurityVectors.h"
#include "SecurityVectorsData.h"
#include "security/uCustomSecurity.h"

namespace nx {
namespace {

class IPSecurity : public ::testing::Test {
 protected:
  void SetUp() override { InitializeSecurity(); }
  void TearDown() override { FinalizeSecurity(); }
};

// Both systems give the bytes the Windows build gives under CryptoAPI.
TEST_F(IPSecurity, MatchesTheWindowsVectorsToTheByte) {
  const auto expected = testing::ParseSecurityVectors(kSecurityVectors);
  const auto actual = testing::ComputeSecurityVectors();
  ASSERT_FALSE(expected.empty());
  // A map lets each expected name be looked up; a name that was not computed reads as an empty
  // string and fails with the name attached.
  std::map<std::string, std::string> computed(actual.begin(), actual.end());
  // The size check catches computed entries that the expected file lacks, which the loop over
  // expected entries alone would miss.
  EXPECT_EQ(expected.size(), actual.size());
  for (const auto& [name, value] : expected) EXPECT_EQ(computed[name], value) << name;
}

TEST_F(IPSecurity, RoundTripsKeepLengthAndRepeat) {
  const WideString texts[] = {WideString(),
                              WideString(u"x"),
                              WideString(u"\0", 1),
                              WideString(u"a\0b\0", 4),
                              WideString(u"\U0001F512 lock"),
                              testing::LongVectorText()};
  for (const WideString& text : texts) {
    const WideString enciphered = IPEncodeString(text);
    // Length is counted in UTF-16 units, so the lock emoji followed by " lock" counts as 7.
    EXPECT_EQ(enciphered.size(), text.size());
    EXPECT_EQ(IPEncodeString(text), enciphered);  // no state carries over
    EXPECT_EQ(IPDecodeString(enciphered), text);
  }
}

TEST_F(IPSecurity, EmptyDefaultProviderNameFailsWithEmptyBrackets) {
  GetSecurityProviderList();
  DefaultSecurityProviderName.clear();
  try {
    IPEncodeString(u"text");
    FAIL() << "no error";
  } catch (const EnxSecurity& error) {
    EXPECT_STREQ(error.what(),
                 "Error in nxCreateDefaultCipher(). Cann't find default security provider <>.");
  }
}

TEST_F(IPSecurity, ThreadsStartingAtOnceShareOneListAndAgree) {
  constexpr int kThreads = 6;
  // Takes the expected value and then resets the units, so the threads below start from a freshly
  // initialized state and race on their first calls.
  const WideString expected = [] {
    const WideString value = IPEncodeString(u"shared");
    FinalizeSecurity();
    InitializeSecurity();
    return value;
  }();
  // The barrier releases all six threads at once; each writes only its own slot i, so the vectors
  // need no lock, and join comes before any read.
  std::barrier start(kThreads);
  std::vector<TnxCustomSecurityProviderList*> lists(kThreads);
  std::vector<WideString> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = IPEncodeString(u"shared");
      lists[i] = &GetSecurityProviderList();
    });
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(lists[i], lists[0]);
    EXPECT_EQ(results[i], expected);
  }
}

}  // namespace
}  // namespace nx

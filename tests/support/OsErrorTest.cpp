// An operating-system error raised from a failed call's values.
#include "support/OsError.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Utf8.h"
#include "platform/SystemError.h"

namespace nx {
namespace {

struct RaisedCase {
  const char* name;
  platform::SystemError error;
  std::u16string doing;
  // The line after the code, before the system's text.
  std::u16string expected;
};

class RaisedFromAValue : public testing::TestWithParam<RaisedCase> {};

// The code heads the text as the Parts have it; what was being done, the call
// and its object come on the line of the system's text, before it.
TEST_P(RaisedFromAValue, NamesTheCallAndTheObjectBeforeTheSystemsText) {
  const RaisedCase& each = GetParam();
  try {
    RaiseOSError(each.error, each.doing);
    FAIL() << "nothing raised";
  } catch (const EOSError& raised) {
    const std::u16string text =
        u"System Error.  Code: 2.\r\n" + each.expected + platform::SystemErrorMessage(2);
    EXPECT_EQ(raised.ErrorCode(), 2u);
    EXPECT_EQ(std::u16string(raised.Message().View()), text);
    EXPECT_EQ(std::string(raised.what()), WideToUtf8String(text));
  }
}

INSTANTIATE_TEST_SUITE_P(
    OsError, RaisedFromAValue,
    testing::Values(RaisedCase{"WhatWasBeingDoneTheCallAndThePath",
                               {2, u"creating", u"/run/user/1000/nxNMHost/x"},
                               u"making the timer's window",
                               u"making the timer's window: creating /run/user/1000/nxNMHost/x: "},
                    RaisedCase{"TheCallAndThePathAlone",
                               {2, u"creating", u"/tmp/a.json"},
                               u"",
                               u"creating /tmp/a.json: "},
                    RaisedCase{"ACallWithoutAnObject",
                               {2, u"finding the user's home directory", u""},
                               u"starting",
                               u"starting: finding the user's home directory: "},
                    RaisedCase{"APathBeyondASCII",
                               {2, u"CreateFileW", u"C:\\Users\\J\u00f6rg\\\u65e5\u672c.json"},
                               u"",
                               u"CreateFileW C:\\Users\\J\u00f6rg\\\u65e5\u672c.json: "}),
    [](const testing::TestParamInfo<RaisedCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace nx

/*
 * Registers a trace listener for the duration of InitializeWebBrowserList and checks that the call
 * logs exactly two records, a Begin and an End line, each checked for source, event type and ID as
 * it arrives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/uNativeMsgApplication.h"
#include "trace/hTraceSystem.h"

namespace nx {
namespace {

class StartupLog : public TtsCustomTraceListener {
 public:
  StartupLog() : TtsCustomTraceListener(u"StartupLog") {}
  // Unregisters on destruction, so a listener that dies before RemoveListener is reached (an
  // ASSERT leaving early) is not left registered.
  ~StartupLog() override { RemoveFromTraceSystem(); }
  std::vector<std::u16string> Lines;

 protected:
  void DoTrace(TTraceObject& record) override {
    EXPECT_EQ(record.SourceName(), u"ZENTREL_LOG");
    EXPECT_EQ(record.EventType(), TtsEventType::etInfo);
    EXPECT_EQ(record.EventID(), 10005);
    // A mismatched field fails the test through EXPECT, but the message is still collected, so the
    // final comparison shows every record that came.
    Lines.emplace_back(record.Message().View());
  }
  void DoFlush() override {}
};

TEST(HostStartup, MarksTheTraceLogWithTheBrowserListPair) {
  StartupLog log;
  GetTraceSystem().AddListener(&log, true);
  InitializeWebBrowserList();
  GetTraceSystem().RemoveListener(&log);
  EXPECT_EQ(log.Lines, (std::vector<std::u16string>{u"InitializeWebBrowserList Begin",
                                                    u"InitializeWebBrowserList End"}));
}

}  // namespace
}  // namespace nx

#include "actions/uCustomActionHandler.h"

#include <gtest/gtest.h>

#include "RecordingActionHandler.h"

namespace nx::test {
namespace {

TEST(CustomActionHandler, UrlTest) {
  struct Case {
    const char16_t* text;
    bool isUrl;
  };
  const Case cases[] = {
      {u"https://example.com/", true},   {u"x://", true},         {u"www.example.com", true},
      {u"  \tWWW.Example.com ", true},  {u"about:blank", false}, {u"", false},
      {u"example.com", false},          {u"www", false},         {u"ww.example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCustomActionHandler::IsUrl(c.text), c.isUrl) << Utf8(c.text);
  }
}

TEST(CustomActionHandler, UnlockedStateIsReportedFirstAndThenOnlyOnChange) {
  RecordingActionHandler handler;
  std::vector<bool> reports;
  handler.OnSetPasswordManagerUnlocked.Assign([&](bool unlocked) { reports.push_back(unlocked); });
  for (bool state : {false, false, true, true, false}) {
    handler.unlocked = state;
    handler.CheckPasswordManagerUnlocked();
  }
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
}

TEST(CustomActionHandler, TabSelectedWithoutUrlOnlyHidesTheBalloon) {
  RecordingActionHandler handler;
  handler.TabSelected(u"t", {}, u"about:blank");
  EXPECT_EQ(handler.calls, std::vector<std::string>{"HideCaptionButtonBalloon(0x1234)"});
}

TEST(CustomActionHandler, WithoutAWindowTabOperationsDoNothing) {
  RecordingActionHandler handler;
  handler.browserWindows->windows.clear();
  handler.TabSelected(u"t", {}, u"https://example.com/");
  handler.HideCaptionButtonBalloon(u"t", {});
  handler.ShowCaptionButtonMenu(u"t", {});
  EXPECT_EQ(handler.calls, std::vector<std::string>{"ShowCaptionButtonMenu(0)"});
}

TEST(CustomActionHandler, DocumentCompleteClearsTheOutStrings) {
  RecordingActionHandler handler;
  TAutofillDocumentData out;
  out.Password = u"stale";
  out.AccountID = u"stale";
  EXPECT_FALSE(handler.DocumentComplete(u"t", {}, u"u", u"l", u"x", true, true, {1, 1, 2, 2},
                                        u"", 0, out));
  EXPECT_TRUE(out.Password.empty());
  EXPECT_TRUE(out.AccountID.empty());
}

TEST(CustomActionHandler, InstallingAHandlerFreesThePreviousOne) {
  struct Counted : RecordingActionHandler {
    explicit Counted(int& destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++destroyed_; }
    int& destroyed_;
  };
  int destroyed = 0;
  SetActionHandler(std::make_unique<Counted>(destroyed));
  SetActionHandler(std::make_unique<Counted>(destroyed));
  EXPECT_EQ(destroyed, 1);
  SetActionHandler(nullptr);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(ActionHandler(), nullptr);
}

TEST(CustomActionHandler, UnassignedEventsDoNothing) {
  RecordingActionHandler handler;
  handler.DoGetDOMXml(1);
  handler.DoManualAutofillDocument(false, {});
  handler.unlocked = true;
  handler.CheckPasswordManagerUnlocked();
  EXPECT_TRUE(handler.calls.empty());
}

}  // namespace
}  // namespace nx::test

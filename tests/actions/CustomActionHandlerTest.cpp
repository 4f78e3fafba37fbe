/*
 * Exercises TCustomActionHandler through the recording fixture: which texts count as URLs, when
 * the unlocked state is reported to the browser, which attached browser link receives requests,
 * and how resolving a page load fills in the window and moves only the page's rectangle.
 */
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
      {u"https://example.com/", true}, {u"x://", true},         {u"www.example.com", true},
      {u"  \tWWW.Example.com ", true}, {u"about:blank", false}, {u"", false},
      {u"example.com", false},         {u"www", false},         {u"ww.example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TCustomActionHandler::IsUrl(c.text), c.isUrl) << Utf8(c.text);
  }
}

TEST(CustomActionHandler, UnlockedStateIsReportedFirstAndThenOnlyOnChange) {
  RecordingActionHandler handler;
  RecordingBrowserLink browser;
  handler.AttachBrowser(browser);
  // Five checks give three reports: the first state is always sent, then only the two changes.
  for (bool state : {false, false, true, true, false}) {
    handler.unlocked = state;
    handler.CheckPasswordManagerUnlocked();
  }
  EXPECT_EQ(browser.requests, (std::vector<std::string>{"SetPasswordManagerUnlocked(false)",
                                                        "SetPasswordManagerUnlocked(true)",
                                                        "SetPasswordManagerUnlocked(false)"}));
}

TEST(CustomActionHandler, RequestsGoToTheLatestBrowserUntilDetached) {
  RecordingActionHandler handler;
  RecordingBrowserLink first, second;
  handler.AttachBrowser(first);
  handler.DoGetDOMXml(1);
  // Attaching a second browser replaces the first, so every later request, the manual autofill
  // with form index 7 included, reaches only the second.
  handler.AttachBrowser(second);
  handler.DoExecuteUrl(2, u"https://x.example/", true);
  handler.DoIsActiveDocumentComplete(3);
  handler.DoGetActiveElementScreenRect(4);
  handler.DoSetActiveElementSelectedText(5, u"s");
  TAutofillDocumentData manual;
  manual.IdentityFormIndex = 7;
  handler.DoManualAutofillDocument(true, manual);
  handler.DetachBrowser();
  // After DetachBrowser this request reaches neither link.
  handler.DoGetDOMXml(6);
  EXPECT_EQ(first.requests, std::vector<std::string>{"GetDOMXml(1)"});
  EXPECT_EQ(second.requests,
            (std::vector<std::string>{
                "ExecuteUrl(2,https://x.example/,true)", "IsActiveDocumentComplete(3)",
                "GetActiveElementScreenRect(4)", "SetActiveElementSelectedText(5,s)",
                "ManualAutofillDocument(true,7)"}));
}

// Decoding a page load finds the described window and moves the page's
// rectangle, not the window description's, to the screen: the page area
// starts at (100, 200).
TEST(CustomActionHandler, DecodingFindsTheWindowAndMovesOnlyThePageRectangle) {
  RecordingActionHandler handler;
  // Left, top, width and height of 1 give the window rectangle {1,1,2,2}, which Resolve leaves as
  // it is while the password rectangle moves by (100, 200).
  TBrowserDocumentComplete page{.Window = {.WindowTabTitle = u"t",
                                           .WindowLeft = 1,
                                           .WindowTop = 1,
                                           .WindowWidth = 1,
                                           .WindowHeight = 1},
                                .PasswordControlRect = {1, 1, 2, 2}};
  handler.Resolve(page);
  EXPECT_EQ(page.Window.BrowserWnd, 0x1234u);
  EXPECT_EQ(page.PasswordControlRect, (TRect{101, 201, 102, 202}));
  EXPECT_EQ(page.Window.Rect(), (TRect{1, 1, 2, 2}));
  EXPECT_TRUE(handler.calls.empty());
}

TEST(CustomActionHandler, WithoutABrowserRequestsGoNowhere) {
  RecordingActionHandler handler;
  handler.DoGetDOMXml(1);
  handler.DoManualAutofillDocument(false, {});
  handler.unlocked = true;
  // Even a change of the unlocked state records nothing without an attached browser.
  handler.CheckPasswordManagerUnlocked();
  EXPECT_TRUE(handler.calls.empty());
}

}  // namespace
}  // namespace nx::test

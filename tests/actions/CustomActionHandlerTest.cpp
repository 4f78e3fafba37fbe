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
  handler.AttachBrowser(second);
  handler.DoExecuteUrl(2, u"https://x.example/", true);
  handler.DoIsActiveDocumentComplete(3);
  handler.DoGetActiveElementScreenRect(4);
  handler.DoSetActiveElementSelectedText(5, u"s");
  TAutofillDocumentData manual;
  manual.IdentityFormIndex = 7;
  handler.DoManualAutofillDocument(true, manual);
  handler.DetachBrowser();
  handler.DoGetDOMXml(6);
  EXPECT_EQ(first.requests, std::vector<std::string>{"GetDOMXml(1)"});
  EXPECT_EQ(second.requests,
            (std::vector<std::string>{
                "ExecuteUrl(2,https://x.example/,true)", "IsActiveDocumentComplete(3)",
                "GetActiveElementScreenRect(4)", "SetActiveElementSelectedText(5,s)",
                "ManualAutofillDocument(true,7)"}));
}

TEST(CustomActionHandler, DocumentCompleteAnswersOnlyWhatTheBackEndAnswers) {
  RecordingActionHandler handler;
  TBrowserDocumentComplete page;
  page.Url = u"u";
  page.PasswordControlRect = {1, 1, 2, 2};
  EXPECT_FALSE(handler.Receive(page).has_value());
  handler.answer = true;
  handler.autofill.Password = u"pw";
  const std::optional<TAutofillDocumentData> answer = handler.Receive(page);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Password, u"pw");
  // The rectangle reached the back end on the screen: the page area starts at (100, 200).
  EXPECT_EQ(handler.calls.back(),
            "DocumentComplete(0x1234,(101,201,102,202),u,,,false,false,,0,0,)");
}

TEST(CustomActionHandler, WithoutABrowserRequestsGoNowhere) {
  RecordingActionHandler handler;
  handler.DoGetDOMXml(1);
  handler.DoManualAutofillDocument(false, {});
  handler.unlocked = true;
  handler.CheckPasswordManagerUnlocked();
  EXPECT_TRUE(handler.calls.empty());
}

}  // namespace
}  // namespace nx::test

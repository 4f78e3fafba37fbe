// The host's main routine with a scripted action handler, for tests that run
// the real process through pipes.
#include <stdexcept>

#include "actions/uCustomActionHandler.h"
#include "host/uNativeMsgApplication.h"

namespace {

using nx::TAutofillDocumentData;
using nx::TMessageID;
using nx::TRect;
using nx::WideString;

class ScriptedActionHandler : public nx::TCustomActionHandler {
 public:
  void MessageProcessFailed(TMessageID) override {}
  void ReturnDOMXml(TMessageID, const WideString&) override {}
  void ReturnExecuteUrl(TMessageID, bool) override {}
  void ReturnIsActiveDocumentComplete(TMessageID, bool) override {}

 protected:
  bool IsPasswordManagerRunning() override { return true; }
  bool IsPasswordManagerUnlocked() override { return true; }
  void InternalInitialize(TWindow) override {}
  void InternalManualCheckUpdates() override {}
  void InternalShowCaptionButtonMenu(TWindow) override {}
  void InternalTabSelected(TWindow, const WideString&) override {}
  void InternalHideCaptionButtonBalloon(TWindow) override {}
  // A page whose URL is "https://login.example/" is answered with a login.
  bool InternalDocumentComplete(TWindow, const WideString& url, const WideString&,
                                const WideString&, bool, bool, const TRect&, const WideString&,
                                std::uint32_t, TAutofillDocumentData& autofill) override {
    if (url != u"https://login.example/") return false;
    autofill.IdentityFormIndex = -1;
    autofill.AutofillReason = 1;
    autofill.AccountID = u"account-1";
    autofill.LoginID = u"login-1";
    autofill.RealLogin = u"alice";
    autofill.Password = u"s3cr\u00e9t";
    autofill.AdditionalFieldsXml = u"<fields>\r\n</fields>";
    autofill.AllowSetFocus = true;
    return true;
  }
  void InternalAutofillCallback(TWindow, bool, bool, bool, const WideString&,
                                const WideString&) override {}
  // A submit with the login "raise" fails, as a broken back end would.
  void InternalBeforeSubmit(TWindow, const WideString&, const WideString&, const WideString& login,
                            const WideString&, const WideString&, const WideString&,
                            std::uint32_t) override {
    if (login == u"raise") throw std::runtime_error("back end failed");
  }
  void InternalSetUrl(const WideString&) override {}
  void InternalElementFocused(TWindow, const TRect&, const WideString&,
                              const WideString&) override {}
  void InternalReturnActiveElementScreenRect(TMessageID, const TRect&) override {}
};

void InstallScriptedHandler() { nx::SetActionHandler(std::make_unique<ScriptedActionHandler>()); }

}  // namespace

int main() { return nx::RunHostProcess(InstallScriptedHandler); }

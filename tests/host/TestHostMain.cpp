// The host's main routine with a scripted action handler, for tests that run
// the real process through pipes.
#include <stdexcept>
#include <string>

#include "NullActionHandler.h"
#include "actions/uCustomActionHandler.h"
#include "host/uNativeMsgApplication.h"

namespace {

using nx::TAutofillDocumentData;
using nx::TRect;
using nx::WideString;

class ScriptedActionHandler : public nx::test::NullActionHandler {
 protected:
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
  // A submit with the login "raise" fails, as a broken back end would.
  void InternalBeforeSubmit(TWindow, const WideString&, const WideString&, const WideString& login,
                            const WideString&, const WideString&, const WideString&,
                            std::uint32_t) override {
    if (login == u"raise") throw std::runtime_error("back end failed");
  }
};

void InstallScriptedHandler() { nx::SetActionHandler(std::make_unique<ScriptedActionHandler>()); }

}  // namespace

// "--no-handler": no handler at all, as a host whose handler failed to install.
int main(int argc, char** argv) {
  const bool noHandler = argc > 1 && std::string(argv[1]) == "--no-handler";
  return nx::RunHostProcess(noHandler ? nullptr : InstallScriptedHandler);
}

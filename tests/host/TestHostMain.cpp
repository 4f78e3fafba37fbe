// The host's main routine with a scripted action handler, for tests that run
// the real process through pipes.
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "NullActionHandler.h"
#include "actions/uCustomActionHandler.h"
#include "host/uNativeMsgApplication.h"

namespace {

using nx::TAutofillDocumentData;
using nx::WideString;

class ScriptedActionHandler : public nx::test::NullActionHandler {
 public:
  using NullActionHandler::Handle;
  // A page whose URL is "https://login.example/" is answered with a login.
  std::optional<TAutofillDocumentData> Handle(const nx::TBrowserDocumentComplete& page) override {
    if (page.Url != u"https://login.example/") return std::nullopt;
    TAutofillDocumentData autofill;
    autofill.IdentityFormIndex = -1;
    autofill.AutofillReason = 1;
    autofill.AccountID = u"account-1";
    autofill.LoginID = u"login-1";
    autofill.RealLogin = u"alice";
    autofill.Password = u"s3cr\u00e9t";
    autofill.AdditionalFieldsXml = u"<fields>\r\n</fields>";
    autofill.AllowSetFocus = true;
    return autofill;
  }
  // A submit with the login "raise" fails, as a broken back end would.
  void Handle(const nx::TBrowserBeforeSubmit& submit) override {
    if (submit.Login == u"raise") throw std::runtime_error("back end failed");
  }
};

std::unique_ptr<nx::TCustomActionHandler> CreateScriptedHandler(const nx::TPasswordManagerLink&) {
  return std::make_unique<ScriptedActionHandler>();
}

}  // namespace

// NXNMHOST_TEST_NO_HANDLER=1: no handler at all, as a host whose handler
// failed to install. An environment variable, not a switch: the host takes
// every parameter that is no browser's for a person's.
int main() {
  const char* const noHandlerVariable = std::getenv("NXNMHOST_TEST_NO_HANDLER");
  const bool noHandler = noHandlerVariable != nullptr && std::string(noHandlerVariable) == "1";
  return nx::RunHostProcess(noHandler ? nullptr : CreateScriptedHandler);
}

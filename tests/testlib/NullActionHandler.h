#pragma once
// An action handler that does nothing and answers no page load (every
// operation as the base has it): a base for handlers that script only what
// they test or measure.
#include "actions/uCustomActionHandler.h"

namespace nx::test {

class NullActionHandler : public TCustomActionHandler {
 public:
  using TCustomActionHandler::TCustomActionHandler;

 protected:
  bool IsPasswordManagerRunning() override { return true; }
  bool IsPasswordManagerUnlocked() override { return true; }
};

// A browser that takes every request and does nothing with it.
class NullBrowserLink : public TBrowserLink {
 public:
  void ManualAutofillDocument(bool, const TAutofillDocumentData&) override {}
  void GetDOMXml(TMessageID) override {}
  void ExecuteUrl(TMessageID, const WideString&, bool) override {}
  void IsActiveDocumentComplete(TMessageID) override {}
  void GetActiveElementScreenRect(TMessageID) override {}
  void SetActiveElementSelectedText(TMessageID, const WideString&) override {}
  void SetPasswordManagerUnlocked(bool) override {}
};

}  // namespace nx::test

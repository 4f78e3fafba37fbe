#pragma once
// An action handler that does nothing and answers no page load: a base for
// handlers that script only what they test or measure.
#include "actions/uCustomActionHandler.h"

namespace nx::test {

class NullActionHandler : public TCustomActionHandler {
 public:
  using TCustomActionHandler::TCustomActionHandler;

  void MessageProcessFailed(const TBrowserMessageProcessFailed&) override {}
  void ReturnDOMXml(const TBrowserGetDOMXml&) override {}
  void ReturnExecuteUrl(const TBrowserExecuteUrl&) override {}
  void ReturnIsActiveDocumentComplete(const TBrowserIsActiveDocumentComplete&) override {}

 protected:
  bool IsPasswordManagerRunning() override { return true; }
  bool IsPasswordManagerUnlocked() override { return true; }
  void InternalInitialize(TWindow) override {}
  void InternalManualCheckUpdates() override {}
  void InternalShowCaptionButtonMenu(TWindow) override {}
  void InternalTabSelected(TWindow, const WideString&) override {}
  void InternalHideCaptionButtonBalloon(TWindow) override {}
  std::optional<TAutofillDocumentData> InternalDocumentComplete(
      TWindow, const TBrowserDocumentComplete&) override {
    return std::nullopt;
  }
  void InternalAutofillCallback(TWindow, const TBrowserAutofillCallback&) override {}
  void InternalBeforeSubmit(TWindow, const TBrowserBeforeSubmit&) override {}
  void InternalSetUrl(const WideString&) override {}
  void InternalElementFocused(TWindow, const TBrowserElementFocused&) override {}
  void InternalReturnActiveElementScreenRect(TMessageID, const TRect&) override {}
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

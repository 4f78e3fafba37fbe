#pragma once
// An action handler that does nothing and answers no page load: a base for
// handlers that script only what they test or measure.
#include "actions/uCustomActionHandler.h"

namespace nx::test {

class NullActionHandler : public TCustomActionHandler {
 public:
  using TCustomActionHandler::TCustomActionHandler;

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
  bool InternalDocumentComplete(TWindow, const WideString&, const WideString&, const WideString&,
                                bool, bool, const TRect&, const WideString&, std::uint32_t,
                                TAutofillDocumentData&) override {
    return false;
  }
  void InternalAutofillCallback(TWindow, bool, bool, bool, const WideString&,
                                const WideString&) override {}
  void InternalBeforeSubmit(TWindow, const WideString&, const WideString&, const WideString&,
                            const WideString&, const WideString&, const WideString&,
                            std::uint32_t) override {}
  void InternalSetUrl(const WideString&) override {}
  void InternalElementFocused(TWindow, const TRect&, const WideString&,
                              const WideString&) override {}
  void InternalReturnActiveElementScreenRect(TMessageID, const TRect&) override {}
};

}  // namespace nx::test

#include "messages/uTransportMessages.h"

#include <array>

#include "security/uIPSecurity.h"
#include "transport/hWinTransportSystem.h"

namespace nx {

// --- Password assistant --------------------------------------------------------------

namespace {

constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

struct NamedEventCloser {
  platform::EventHandle event;
  ~NamedEventCloser() {
    if (event != 0) platform::CloseEvent(event);
  }
};

}  // namespace

void WaitForPasswordAssistantClosed() {
  // Opening resets the event, so only a signal given from now on ends the wait.
  const NamedEventCloser event{CreateNamedEvent(kPasswordAssistantClosedEventName)};
  WaitForEvent(event.event, kNoTimeLimit, true);
}

void TnxmBeforeSubmitIEPromptWindow::AfterDispatch(TtsCustomDispatcher& dispatcher) {
  TnxmMessage::AfterDispatch(dispatcher);
  if (PasswordAssistantShowed()) WaitForPasswordAssistantClosed();
}

// --- TnxmWebBrowserBeforeSubmit -------------------------------------------------------

TnxmWebBrowserBeforeSubmit::TnxmWebBrowserBeforeSubmit() { SetBeforeSubmitManagerXml(u""); }

WideString TnxmWebBrowserBeforeSubmit::BeforeSubmitManagerXml() const {
  return IPDecodeString(FBeforeSubmitManagerXml);
}

void TnxmWebBrowserBeforeSubmit::SetBeforeSubmitManagerXml(std::u16string_view value) {
  FBeforeSubmitManagerXml = IPEncodeString(value);
}

void TnxmWebBrowserBeforeSubmit::AfterDispatch(TtsCustomDispatcher& dispatcher) {
  TnxmMessage::AfterDispatch(dispatcher);
  if (!FAllowGetBeforeSubmitManagerXml || Action() != TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant)
    return;
  WaitForPasswordAssistantClosed();
  TnxmGetBeforeSubmitManagerXml request;
  if (dispatcher.Dispatch(&request)) {
    const WideString xml = request.Xml();
    if (!xml.empty()) SetBeforeSubmitManagerXml(xml);
  }
}

// --- TnxmElementFocused -----------------------------------------------------------------

TRect TnxmElementFocused::ControlRect() const noexcept {
  return TRect{static_cast<std::int32_t>(ControlRectLeft()), static_cast<std::int32_t>(ControlRectTop()),
               static_cast<std::int32_t>(ControlRectRight()), static_cast<std::int32_t>(ControlRectBottom())};
}

void TnxmElementFocused::SetControlRect(const TRect& rect) noexcept {
  ControlRectLeft.Set(static_cast<std::uint32_t>(rect.Left));
  ControlRectTop.Set(static_cast<std::uint32_t>(rect.Top));
  ControlRectRight.Set(static_cast<std::uint32_t>(rect.Right));
  ControlRectBottom.Set(static_cast<std::uint32_t>(rect.Bottom));
}

// --- Registration ----------------------------------------------------------------------------

namespace {

const std::array<const TtsPropertyClass*, 4>& PropertyClassTable() {
  static const std::array<const TtsPropertyClass*, 4> table{
      &TnxpSecureStringProperty::Class(),
      &TnxpWebBrowserAutofillInfo::Class(),
      &TnxpItemImageProperty::Class(),
      &TnxpItemImagesProperty::Class(),
  };
  return table;
}

const std::array<const TtsCustomMessageClass*, 71>& MessageClassTable() {
  static const std::array<const TtsCustomMessageClass*, 71> table{
      &TnxmManualCheckUpdates::Class(),                    //  1
      &TnxmExecuteUrl::Class(),                            //  2
      &TnxmUseItem::Class(),                               //  3
      &TnxmAutofillIdentity::Class(),                      //  4
      &TnxmAutofillLogin::Class(),                         //  5
      &TnxmAddAccount::Class(),                            //  6
      &TnxmAddSecureMemo::Class(),                         //  7
      &TnxmAddBookmark::Class(),                           //  8
      &TnxmAddIdentity::Class(),                           //  9
      &TnxmShowPortableVersionWizard::Class(),             // 10
      &TnxmShowManageDatabase::Class(),                    // 11
      &TnxmShowSettings::Class(),                          // 12
      &TnxmAddLogin::Class(),                              // 13
      &TnxmEditAccount::Class(),                           // 14
      &TnxmShowHelp::Class(),                              // 15
      &TnxmShowVirtualKeyboard::Class(),                   // 16
      &TnxmAutofillPluginTrouble::Class(),                 // 17
      &TnxmObtainVirtualKeyboardInputType::Class(),        // 18
      &TnxmAllowIEBhoUse::Class(),                         // 19
      &TnxmBeforeSubmitIEPromptWindow::Class(),            // 20
      &TnxmIsAccountExists::Class(),                       // 21
      &TnxmGetAccountName::Class(),                        // 22
      &TnxmGetDBObjectsXml::Class(),                       // 23
      &TnxmPromptMailPassword::Class(),                    // 24
      &TnxmWebBrowserAutofillCallback::Class(),            // 25
      &TnxmIsMultipageAuthorizationLogin::Class(),         // 26
      &TnxmStoreMultipageAuthorizationInfo::Class(),       // 27
      &TnxmWebBrowserDocumentComplete::Class(),            // 28
      &TnxmWebBrowserBeforeSubmit::Class(),                // 29
      &TnxmElementFocused::Class(),                        // 30
      &TnxmShowPasswordGenerator::Class(),                 // 31
      &TnxmDisableOfferPasswordGeneratorBalloon::Class(),  // 32
      &TnxmGetBeforeSubmitManagerXml::Class(),             // 33
      &TnxmWindowActivated::Class(),                       // 34
      &TnxmHideCaptionButtonBalloon::Class(),              // 35
      &TnxmShowCaptionButtonMenu::Class(),                 // 36
      &TnxmCloseCaptionButtonMenu::Class(),                // 37
      &TnxmGetWndExplorerInfo::Class(),                    // 38
      &TnxmGetEditPassword::Class(),                       // 39
      &TnxmIsWindowsXPEditPasswordWnd::Class(),            // 40
      &TnxmAddCaptionButton::Class(),                      // 41
      &TnxmDeleteCaptionButton::Class(),                   // 42
      &TnxmDeleteCaptionButtonAsync::Class(),              // 43
      &TnxmRepaintCaptionButtons::Class(),                 // 44
      &TnxmLanguageSwitched::Class(),                      // 45
      &TnxmJCIsJVMLoaded::Class(),                         // 46
      &TnxmJCGetControlsStream::Class(),                   // 47
      &TnxmJCDeleteControls::Class(),                      // 48
      &TnxmJCSetText::Class(),                             // 49
      &TnxmJCSetEnabled::Class(),                          // 50
      &TnxmJCSetChecked::Class(),                          // 51
      &TnxmJCSetFocus::Class(),                            // 52
      &TnxmJCClick::Class(),                               // 53
      &TnxmGetCaptionButtonRect::Class(),                  // 54
      &TnxmIEBhoExtractDOMXml::Class(),                    // 55
      &TnxmIEBhoGetLocation::Class(),                      // 56
      &TnxmIEBhoIsActiveDocumentComplete::Class(),         // 57
      &TnxmIEBhoSetActiveElementSelectedText::Class(),     // 58
      &TnxmGeckoSetActiveElementSelectedText::Class(),     // 59
      &TnxmGeckoGetActiveElementScreenRect::Class(),       // 60
      &TnxmGeckoGetDOMXml::Class(),                        // 61
      &TnxmGeckoExecuteUrl::Class(),                       // 62
      &TnxmGeckoIsActiveDocumentComplete::Class(),         // 63
      &TnxmWebBrowserManualAutofill::Class(),              // 64
      &TnxmClipboardEncryptionSettings::Class(),           // 65
      &TnxmProtectedText::Class(),                         // 66
      &TnxmPastProtectedTextNotify::Class(),               // 67
      &TnxmQuickRun::Class(),                              // 68
      &TnxmOpenImportFile::Class(),                        // 69
      &TnxmShowMainWindowAfterUnlock::Class(),             // 70
      &TnxmLockUnlock::Class(),                            // 71
  };
  return table;
}

}  // namespace

std::span<const TtsPropertyClass* const> TransportMessagePropertyClasses() { return PropertyClassTable(); }

std::span<const TtsCustomMessageClass* const> TransportMessageClasses() { return MessageClassTable(); }

void RegisterTransportMessages() {
  for (const TtsPropertyClass* propertyClass : PropertyClassTable()) RegisterPropertyClass(*propertyClass);
  for (const TtsCustomMessageClass* messageClass : MessageClassTable()) RegisterMessageClass(*messageClass);
}

}  // namespace nx

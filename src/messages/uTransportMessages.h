#pragma once
// The message catalogue: every message class the host and the password
// manager exchange. Each class names itself, its parent and its delivery, and
// declares its own properties as accessor members, in their wire order after
// the inherited ones. The registration order is the table in
// TransportMessageClasses().
#include <cstdint>
#include <span>

#include "messages/uCustomMessages.h"

namespace nx {

// --- Intermediate bases (not registered) ------------------------------------------

// An event of a browser page, sent without blocking.
class TnxmWebBrowserCustomAction : public TnxmCustomMessage {
 public:
  bool SendNonBlocking() const override { return true; }
  TnxWindowAccessor BrowserWnd{FProperties, u"BrowserWnd"};
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor LocationName{FProperties, u"LocationName"};
  TnxSecureStringAccessor DOMXml{FProperties, u"DOMXml"};
};

class TnxmWebBrowserGetLocation : public TnxmWindow {
 public:
  TnxStringAccessor LocationName{FProperties, u"LocationName"};
  TnxStringAccessor LocationUrl{FProperties, u"LocationUrl"};
};

class TnxmJCMessage : public TnxmWindow {
 public:
  static constexpr std::uint32_t kSendTimeout = 8000;
  std::uint32_t SendTimeout() const override { return kSendTimeout; }
};

class TnxmJCControlAction : public TnxmJCMessage {
 public:
  TnxStringAccessor ParentControlsMask{FProperties, u"ParentControlsMask"};
  TnxStringAccessor ControlClassName{FProperties, u"ControlClassName"};
  TnxSignedAccessor ControlLeft{FProperties, u"ControlLeft"};
  TnxSignedAccessor ControlTop{FProperties, u"ControlTop"};
};

class TnxmJCControlBooleanAction : public TnxmJCControlAction {
 public:
  TnxBooleanAccessor Action{FProperties, u"Action"};
};

// --- The registered classes, in registration order ---------------------------------

class TnxmManualCheckUpdates : public TnxmMessage<TnxmManualCheckUpdates, u"TnxmManualCheckUpdates", TnxmCustomMessage, mdSend> {};

class TnxmExecuteUrl : public TnxmMessage<TnxmExecuteUrl, u"TnxmExecuteUrl", TnxmSenderWnd, mdPost> {
 public:
  TnxStringAccessor ItemID{FProperties, u"ItemID"};
  TnxStringAccessor Url{FProperties, u"Url"};
};

class TnxmUseItem : public TnxmMessage<TnxmUseItem, u"TnxmUseItem", TnxmCustomMessage, mdPost> {
 public:
  TnxStringAccessor ItemID{FProperties, u"ItemID"};
};

class TnxmAutofillIdentity : public TnxmMessage<TnxmAutofillIdentity, u"TnxmAutofillIdentity", TnxmSenderWnd, mdPost> {
 public:
  TnxStringAccessor IdentityID{FProperties, u"IdentityID"};
  TnxStringAccessor CreditCardID{FProperties, u"CreditCardID"};
  TnxStringAccessor BankAccountID{FProperties, u"BankAccountID"};
};

class TnxmAutofillLogin : public TnxmMessage<TnxmAutofillLogin, u"TnxmAutofillLogin", TnxmSenderWnd, mdPost> {
 public:
  TnxUnsignedAccessor LoginIndex{FProperties, u"LoginIndex"};
  TnxEnumAccessor<TnxmAutofillLoginInitiator> Initiator{FProperties, u"Initiator"};
  TnxEnumAccessor<TnxmAutofillElementsMethod> Method{FProperties, u"Method"};
};

class TnxmAddAccount : public TnxmMessage<TnxmAddAccount, u"TnxmAddAccount", TnxmSenderWnd, mdPost> {
 public:
  TnxEnumAccessor<TnxmAddAccountMethod> AddAccountMethod{FProperties, u"AddAccountMethod"};
  TnxEnumAccessor<TAccountPresenterType> AccountType{FProperties, u"AccountType"};
};

class TnxmAddSecureMemo : public TnxmMessage<TnxmAddSecureMemo, u"TnxmAddSecureMemo", TnxmSenderWnd, mdPost> {};

class TnxmAddBookmark : public TnxmMessage<TnxmAddBookmark, u"TnxmAddBookmark", TnxmSenderWnd, mdPost> {
 public:
  TnxStringAccessor BookmarkName{FProperties, u"BookmarkName"};
  TnxStringAccessor BookmarkLink{FProperties, u"BookmarkLink"};
};

class TnxmAddIdentity : public TnxmMessage<TnxmAddIdentity, u"TnxmAddIdentity", TnxmSenderWnd, mdPost> {};

class TnxmShowPortableVersionWizard
    : public TnxmMessage<TnxmShowPortableVersionWizard, u"TnxmShowPortableVersionWizard", TnxmSenderWnd, mdPost> {};

class TnxmShowManageDatabase : public TnxmMessage<TnxmShowManageDatabase, u"TnxmShowManageDatabase", TnxmSenderWnd, mdPost> {
 public:
  TnxEnumAccessor<TnxManageDatabasePage> ManageDatabasePage{FProperties, u"ManageDatabasePage"};
};

class TnxmShowSettings : public TnxmMessage<TnxmShowSettings, u"TnxmShowSettings", TnxmSenderWnd, mdPost> {};

class TnxmAddLogin : public TnxmMessage<TnxmAddLogin, u"TnxmAddLogin", TnxmSenderWnd, mdPost> {
 public:
  TnxBooleanAccessor Linked{FProperties, u"Linked"};
};

class TnxmEditAccount : public TnxmMessage<TnxmEditAccount, u"TnxmEditAccount", TnxmSenderWnd, mdPost> {};

class TnxmShowHelp : public TnxmMessage<TnxmShowHelp, u"TnxmShowHelp", TnxmCustomMessage, mdPost> {};

class TnxmShowVirtualKeyboard : public TnxmMessage<TnxmShowVirtualKeyboard, u"TnxmShowVirtualKeyboard", TnxmCustomMessage, mdPost> {};

class TnxmAutofillPluginTrouble : public TnxmMessage<TnxmAutofillPluginTrouble, u"TnxmAutofillPluginTrouble", TnxmSenderWnd, mdPost> {};

class TnxmObtainVirtualKeyboardInputType
    : public TnxmMessage<TnxmObtainVirtualKeyboardInputType, u"TnxmObtainVirtualKeyboardInputType", TnxmWindow, mdSendNonBlocking> {
 public:
  TnxEnumAccessor<TnxVirtualKeyboardInputType> VirtualKeyboardInputType{FProperties, u"VirtualKeyboardInputType"};
};

class TnxmAllowIEBhoUse : public TnxmMessage<TnxmAllowIEBhoUse, u"TnxmAllowIEBhoUse", TnxmSenderWnd, mdSend> {
 public:
  TnxEnumAccessor<TnxmUseIEBhoResult> UseIEBhoResult{FProperties, u"UseIEBhoResult"};
};

// When the password assistant was shown, waits until it has been closed.
class TnxmBeforeSubmitIEPromptWindow
    : public TnxmMessage<TnxmBeforeSubmitIEPromptWindow, u"TnxmBeforeSubmitIEPromptWindow", TnxmSenderWnd, mdSendNonBlocking> {
 public:
  TnxBooleanAccessor PasswordAssistantShowed{FProperties, u"PasswordAssistantShowed"};
  void AfterDispatch(TtsCustomDispatcher& dispatcher) override;
};

class TnxmIsAccountExists : public TnxmMessage<TnxmIsAccountExists, u"TnxmIsAccountExists", TnxmSenderWnd, mdSend> {
 public:
  TnxBooleanAccessor AccountExists{FProperties, u"AccountExists"};
};

class TnxmGetAccountName : public TnxmMessage<TnxmGetAccountName, u"TnxmGetAccountName", TnxmSenderWnd, mdSend> {
 public:
  TnxStringAccessor AccountName{FProperties, u"AccountName"};
};

class TnxmGetDBObjectsXml : public TnxmMessage<TnxmGetDBObjectsXml, u"TnxmGetDBObjectsXml", TnxmCustomMessage, mdSend> {
 public:
  TnxEnumAccessor<TnxmDBObjectXmlType> XmlType{FProperties, u"XmlType"};
  TnxStringAccessor Xml{FProperties, u"Xml"};
  TnxGroupAccessor<TnxpItemImagesProperty> ItemImages{FProperties, u"ItemImages"};
};

class TnxmPromptMailPassword : public TnxmMessage<TnxmPromptMailPassword, u"TnxmPromptMailPassword", TnxmCustomMessage, mdSend> {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor Login{FProperties, u"Login"};
  TnxSecureStringAccessor Password{FProperties, u"Password"};
};

class TnxmWebBrowserAutofillCallback
    : public TnxmMessage<TnxmWebBrowserAutofillCallback, u"TnxmWebBrowserAutofillCallback", TnxmWindow, mdPost> {
 public:
  TnxBooleanAccessor LoginAutofilled{FProperties, u"LoginAutofilled"};
  TnxBooleanAccessor PasswordAutofilled{FProperties, u"PasswordAutofilled"};
  TnxBooleanAccessor IdentityAutofilling{FProperties, u"IdentityAutofilling"};
  TnxStringAccessor AccountID{FProperties, u"AccountID"};
  TnxStringAccessor LoginID{FProperties, u"LoginID"};
};

class TnxmIsMultipageAuthorizationLogin
    : public TnxmMessage<TnxmIsMultipageAuthorizationLogin, u"TnxmIsMultipageAuthorizationLogin", TnxmCustomMessage, mdSend> {
 public:
  TnxStringAccessor DocumentUrl{FProperties, u"DocumentUrl"};
  TnxStringAccessor FormUrl{FProperties, u"FormUrl"};
  TnxStringAccessor ElementID{FProperties, u"ElementID"};
  TnxStringAccessor ElementName{FProperties, u"ElementName"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmStoreMultipageAuthorizationInfo
    : public TnxmMessage<TnxmStoreMultipageAuthorizationInfo, u"TnxmStoreMultipageAuthorizationInfo", TnxmCustomMessage, mdSend> {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor Login{FProperties, u"Login"};
};

class TnxmWebBrowserDocumentComplete
    : public TnxmMessage<TnxmWebBrowserDocumentComplete, u"TnxmWebBrowserDocumentComplete", TnxmWebBrowserCustomAction, mdSendNonBlocking> {
 public:
  TnxBooleanAccessor IsActiveTab{FProperties, u"IsActiveTab"};
  TnxBooleanAccessor PasswordControlExists{FProperties, u"PasswordControlExists"};
  TnxRectAccessor PasswordControlRect{FProperties, u"PasswordControlRect"};
  TnxStringAccessor PasswordControlFormAction{FProperties, u"PasswordControlFormAction"};
  TnxUnsignedAccessor PasswordControlFormMethod{FProperties, u"PasswordControlFormMethod"};
  TnxGroupAccessor<TnxpWebBrowserAutofillInfo> AutofillInfo{FProperties, u"AutofillInfo"};
};

// After the send, when the password manager asked to wait for its password
// assistant (and waiting is allowed), waits for the assistant to close and
// then fetches the before-submit manager's XML into BeforeSubmitManagerXml.
class TnxmWebBrowserBeforeSubmit
    : public TnxmMessage<TnxmWebBrowserBeforeSubmit, u"TnxmWebBrowserBeforeSubmit", TnxmWebBrowserCustomAction, mdSendNonBlocking> {
 public:
  // Needs the transport cipher (the manager XML starts as the enciphered empty text).
  TnxmWebBrowserBeforeSubmit();

  TnxStringAccessor Login{FProperties, u"Login"};
  TnxSecureStringAccessor Password{FProperties, u"Password"};
  TnxStringAccessor PasswordControlFormAction{FProperties, u"PasswordControlFormAction"};
  TnxUnsignedAccessor PasswordControlFormMethod{FProperties, u"PasswordControlFormMethod"};
  TnxEnumAccessor<TnxmBeforeSubmitAction> Action{FProperties, u"Action"};

  // Not carried on the wire.
  bool AllowGetBeforeSubmitManagerXml() const noexcept { return FAllowGetBeforeSubmitManagerXml; }
  void SetAllowGetBeforeSubmitManagerXml(bool value) noexcept { FAllowGetBeforeSubmitManagerXml = value; }
  WideString BeforeSubmitManagerXml() const;
  void SetBeforeSubmitManagerXml(std::u16string_view value);

  void AfterDispatch(TtsCustomDispatcher& dispatcher) override;

 private:
  bool FAllowGetBeforeSubmitManagerXml = true;
  WideString FBeforeSubmitManagerXml;  // enciphered
};

// ControlRect is spread over the four DWORD properties.
class TnxmElementFocused : public TnxmMessage<TnxmElementFocused, u"TnxmElementFocused", TnxmSenderWnd, mdPost> {
 public:
  TnxUnsignedAccessor ControlRectLeft{FProperties, u"ControlRectLeft"};
  TnxUnsignedAccessor ControlRectTop{FProperties, u"ControlRectTop"};
  TnxUnsignedAccessor ControlRectRight{FProperties, u"ControlRectRight"};
  TnxUnsignedAccessor ControlRectBottom{FProperties, u"ControlRectBottom"};
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor DOMXml{FProperties, u"DOMXml"};

  TRect ControlRect() const noexcept;
  void SetControlRect(const TRect& rect) noexcept;
};

class TnxmShowPasswordGenerator : public TnxmMessage<TnxmShowPasswordGenerator, u"TnxmShowPasswordGenerator", TnxmCustomMessage, mdPost> {
 public:
  TnxWindowAccessor BrowserWnd{FProperties, u"BrowserWnd"};
  TnxRectAccessor PasswordControlRect{FProperties, u"PasswordControlRect"};
  TnxEnumAccessor<TnxPasswordGeneratorAction> PasswordGeneratorAction{FProperties, u"PasswordGeneratorAction"};
};

class TnxmDisableOfferPasswordGeneratorBalloon
    : public TnxmMessage<TnxmDisableOfferPasswordGeneratorBalloon, u"TnxmDisableOfferPasswordGeneratorBalloon", TnxmCustomMessage, mdPost> {
 public:
  TnxEnumAccessor<TnxPasswordGeneratorBalloonMode> BalloonMode{FProperties, u"BalloonMode"};
};

class TnxmGetBeforeSubmitManagerXml
    : public TnxmMessage<TnxmGetBeforeSubmitManagerXml, u"TnxmGetBeforeSubmitManagerXml", TnxmCustomMessage, mdSend> {
 public:
  TnxSecureStringAccessor Xml{FProperties, u"Xml"};
};

class TnxmWindowActivated : public TnxmMessage<TnxmWindowActivated, u"TnxmWindowActivated", TnxmWindow, mdPost> {
 public:
  TnxUnsignedAccessor TabID{FProperties, u"TabID"};
};

class TnxmHideCaptionButtonBalloon
    : public TnxmMessage<TnxmHideCaptionButtonBalloon, u"TnxmHideCaptionButtonBalloon", TnxmSenderWnd, mdPost> {};

class TnxmShowCaptionButtonMenu : public TnxmMessage<TnxmShowCaptionButtonMenu, u"TnxmShowCaptionButtonMenu", TnxmSenderWnd, mdPost> {
 public:
  TnxPointAccessor Position{FProperties, u"Position"};
};

class TnxmCloseCaptionButtonMenu : public TnxmMessage<TnxmCloseCaptionButtonMenu, u"TnxmCloseCaptionButtonMenu", TnxmSenderWnd, mdPost> {};

class TnxmGetWndExplorerInfo : public TnxmMessage<TnxmGetWndExplorerInfo, u"TnxmGetWndExplorerInfo", TnxmWindow, mdSend> {
 public:
  TnxStringAccessor ModuleFilename{FProperties, u"ModuleFilename"};
};

class TnxmGetEditPassword : public TnxmMessage<TnxmGetEditPassword, u"TnxmGetEditPassword", TnxmWindow, mdSend> {
 public:
  TnxSecureStringAccessor Password{FProperties, u"Password"};
};

class TnxmIsWindowsXPEditPasswordWnd
    : public TnxmMessage<TnxmIsWindowsXPEditPasswordWnd, u"TnxmIsWindowsXPEditPasswordWnd", TnxmWindow, mdSend> {
 public:
  TnxWindowAccessor DialogWindow{FProperties, u"DialogWindow"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmAddCaptionButton : public TnxmMessage<TnxmAddCaptionButton, u"TnxmAddCaptionButton", TnxmWindow, mdPost> {
 public:
  TnxBooleanAccessor LoadIEBho{FProperties, u"LoadIEBho"};
};

class TnxmDeleteCaptionButton : public TnxmMessage<TnxmDeleteCaptionButton, u"TnxmDeleteCaptionButton", TnxmWindow, mdSend> {};

class TnxmDeleteCaptionButtonAsync
    : public TnxmMessage<TnxmDeleteCaptionButtonAsync, u"TnxmDeleteCaptionButtonAsync", TnxmDeleteCaptionButton, mdPost> {
 public:
  TnxBooleanAccessor ReAddButton{FProperties, u"ReAddButton"};
};

class TnxmRepaintCaptionButtons : public TnxmMessage<TnxmRepaintCaptionButtons, u"TnxmRepaintCaptionButtons", TnxmCustomMessage, mdPost> {};

class TnxmLanguageSwitched : public TnxmMessage<TnxmLanguageSwitched, u"TnxmLanguageSwitched", TnxmCustomMessage, mdPost> {
 public:
  TnxUnsignedAccessor LanguageLocale{FProperties, u"LanguageLocale"};
};

class TnxmJCIsJVMLoaded : public TnxmMessage<TnxmJCIsJVMLoaded, u"TnxmJCIsJVMLoaded", TnxmJCMessage, mdSend> {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmJCGetControlsStream : public TnxmMessage<TnxmJCGetControlsStream, u"TnxmJCGetControlsStream", TnxmJCMessage, mdSend> {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
  TnxStreamAccessor ControlsStream{FProperties, u"ControlsStream"};
};

class TnxmJCDeleteControls : public TnxmMessage<TnxmJCDeleteControls, u"TnxmJCDeleteControls", TnxmJCMessage, mdPost> {};

class TnxmJCSetText : public TnxmMessage<TnxmJCSetText, u"TnxmJCSetText", TnxmJCControlAction, mdSend> {
 public:
  TnxStringAccessor Text{FProperties, u"Text"};
};

class TnxmJCSetEnabled : public TnxmMessage<TnxmJCSetEnabled, u"TnxmJCSetEnabled", TnxmJCControlBooleanAction, mdSend> {};

class TnxmJCSetChecked : public TnxmMessage<TnxmJCSetChecked, u"TnxmJCSetChecked", TnxmJCControlBooleanAction, mdSend> {};

class TnxmJCSetFocus : public TnxmMessage<TnxmJCSetFocus, u"TnxmJCSetFocus", TnxmJCControlAction, mdSend> {};

class TnxmJCClick : public TnxmMessage<TnxmJCClick, u"TnxmJCClick", TnxmJCControlAction, mdSend> {};

class TnxmGetCaptionButtonRect : public TnxmMessage<TnxmGetCaptionButtonRect, u"TnxmGetCaptionButtonRect", TnxmCustomMessage, mdSend> {
 public:
  TnxRectAccessor CaptionButtonRect{FProperties, u"CaptionButtonRect"};
};

class TnxmIEBhoExtractDOMXml : public TnxmMessage<TnxmIEBhoExtractDOMXml, u"TnxmIEBhoExtractDOMXml", TnxmWindow, mdSend> {
 public:
  TnxBooleanAccessor OnlyFocusedInputElement{FProperties, u"OnlyFocusedInputElement"};
  TnxStringAccessor Xml{FProperties, u"Xml"};
};

class TnxmIEBhoGetLocation : public TnxmMessage<TnxmIEBhoGetLocation, u"TnxmIEBhoGetLocation", TnxmWebBrowserGetLocation, mdSend> {};

class TnxmIEBhoIsActiveDocumentComplete
    : public TnxmMessage<TnxmIEBhoIsActiveDocumentComplete, u"TnxmIEBhoIsActiveDocumentComplete", TnxmWindow, mdSend> {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmIEBhoSetActiveElementSelectedText
    : public TnxmMessage<TnxmIEBhoSetActiveElementSelectedText, u"TnxmIEBhoSetActiveElementSelectedText", TnxmWindow, mdSend> {
 public:
  TnxStringAccessor Text{FProperties, u"Text"};
};

class TnxmGeckoSetActiveElementSelectedText
    : public TnxmMessage<TnxmGeckoSetActiveElementSelectedText, u"TnxmGeckoSetActiveElementSelectedText", TnxmCustomMessage, mdSendNonBlocking> {
 public:
  TnxStringAccessor SelectedText{FProperties, u"SelectedText"};
};

class TnxmGeckoGetActiveElementScreenRect
    : public TnxmMessage<TnxmGeckoGetActiveElementScreenRect, u"TnxmGeckoGetActiveElementScreenRect", TnxmCustomMessage, mdSend> {
 public:
  TnxRectAccessor ElementRect{FProperties, u"ElementRect"};
};

class TnxmGeckoGetDOMXml : public TnxmMessage<TnxmGeckoGetDOMXml, u"TnxmGeckoGetDOMXml", TnxmCustomMessage, mdSendNonBlocking> {
 public:
  TnxStringAccessor Xml{FProperties, u"Xml"};
};

class TnxmGeckoExecuteUrl : public TnxmMessage<TnxmGeckoExecuteUrl, u"TnxmGeckoExecuteUrl", TnxmWindow, mdSend> {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxBooleanAccessor InActiveTab{FProperties, u"InActiveTab"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmGeckoIsActiveDocumentComplete
    : public TnxmMessage<TnxmGeckoIsActiveDocumentComplete, u"TnxmGeckoIsActiveDocumentComplete", TnxmCustomMessage, mdSend> {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

class TnxmWebBrowserManualAutofill
    : public TnxmMessage<TnxmWebBrowserManualAutofill, u"TnxmWebBrowserManualAutofill", TnxmWindow, mdSend> {
 public:
  TnxGroupAccessor<TnxpWebBrowserAutofillInfo> AutofillInfo{FProperties, u"AutofillInfo"};
};

class TnxmClipboardEncryptionSettings
    : public TnxmMessage<TnxmClipboardEncryptionSettings, u"TnxmClipboardEncryptionSettings", TnxmSenderWnd, mdPost> {
 public:
  TnxBooleanAccessor AlwaysAllow{FProperties, u"AlwaysAllow"};
};

// Sent without blocking, although its parent is posted.
class TnxmProtectedText
    : public TnxmMessage<TnxmProtectedText, u"TnxmProtectedText", TnxmClipboardEncryptionSettings, mdSendNonBlocking> {
 public:
  TnxSecureStringAccessor Text{FProperties, u"Text"};
};

class TnxmPastProtectedTextNotify
    : public TnxmMessage<TnxmPastProtectedTextNotify, u"TnxmPastProtectedTextNotify", TnxmCustomMessage, mdPost> {};

class TnxmQuickRun : public TnxmMessage<TnxmQuickRun, u"TnxmQuickRun", TnxmCustomMessage, mdPost> {};

class TnxmOpenImportFile : public TnxmMessage<TnxmOpenImportFile, u"TnxmOpenImportFile", TnxmCustomMessage, mdPost> {
 public:
  TnxStringAccessor Filename{FProperties, u"Filename"};
};

class TnxmShowMainWindowAfterUnlock
    : public TnxmMessage<TnxmShowMainWindowAfterUnlock, u"TnxmShowMainWindowAfterUnlock", TnxmCustomMessage, mdPost> {
 public:
  TnxBooleanAccessor ShowMainWindow{FProperties, u"ShowMainWindow"};
};

class TnxmLockUnlock : public TnxmMessage<TnxmLockUnlock, u"TnxmLockUnlock", TnxmWindow, mdPost> {
 public:
  TnxBooleanAccessor Lock{FProperties, u"Lock"};
};

// --- Registration ------------------------------------------------------------------

// The catalogue's property classes and its 71 message classes, each in
// registration order.
std::span<const TtsPropertyClass* const> TransportMessagePropertyClasses();
std::span<const TtsCustomMessageClass* const> TransportMessageClasses();

// Registers the property classes, then the message classes; registering
// again changes nothing.
void RegisterTransportMessages();

// The event the password manager signals when its password assistant closes.
inline constexpr char16_t kPasswordAssistantClosedEventName[] =
    u"orvPasswordAssistantClosedEvent:{30F0EEE3-429D-4C23-85E6-11F7525F86AE}";
// Waits, without a time limit and dispatching the thread's window messages,
// for a signal of that event given after this call began.
void WaitForPasswordAssistantClosed();

}  // namespace nx

/*
 * Declares every message class that the host and the password manager exchange, with its delivery
 * and its own properties. Each registered class derives from TnxmMessage, which supplies its wire
 * name, class descriptor and delivery. It also derives from a parent whose accessor members create
 * their properties first, so a message's wire order is its inherited properties, then its own, in
 * declaration order. NX_TRANSPORT_MESSAGE numbers each declaration with __COUNTER__, and the
 * registration table is built from those numbers alone.
 */
#pragma once
// The message catalogue: every message class the host and the password
// manager exchange. Each class names itself, its parent and its delivery, and
// declares its own properties as accessor members, in their wire order after
// the inherited ones. The registered classes are declared in registration
// order, and TransportMessageClasses() is made from those declarations.
#include <cstddef>
#include <cstdint>
#include <span>

#include "messages/uCustomMessages.h"

namespace nx {

// --- Intermediate bases (not registered) ------------------------------------------

// An event of a browser page, sent without blocking.
class TnxmWebBrowserCustomAction : public TnxmCustomMessage {
 public:
  // Only the non-blocking flag changes; DispatchMethod stays the inherited send.
  bool SendNonBlocking() const override { return true; }
  // Every page event carries these first on the wire: BrowserWnd, Url, LocationName, DOMXml, then
  // the derived class's own properties.
  TnxWindowAccessor BrowserWnd{FProperties, u"BrowserWnd"};
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor LocationName{FProperties, u"LocationName"};
  // The page markup travels enciphered; a long UTF-8 text can be set as a view through the
  // accessor's Utf8Text overload.
  TnxSecureStringAccessor DOMXml{FProperties, u"DOMXml"};
};

// A window message with its location's name and URL; TnxmIEBhoGetLocation registers it unchanged.
class TnxmWebBrowserGetLocation : public TnxmWindow {
 public:
  TnxStringAccessor LocationName{FProperties, u"LocationName"};
  TnxStringAccessor LocationUrl{FProperties, u"LocationUrl"};
};

class TnxmJCMessage : public TnxmWindow {
 public:
  // Replaces the 13000 ms wait of the common base for every JC message.
  static constexpr std::uint32_t kSendTimeout = 8000;
  std::uint32_t SendTimeout() const override { return kSendTimeout; }
};

class TnxmJCControlAction : public TnxmJCMessage {
 public:
  // Derived actions carry Window, ParentControlsMask, ControlClassName, ControlLeft and
  // ControlTop, in that order.
  TnxStringAccessor ParentControlsMask{FProperties, u"ParentControlsMask"};
  TnxStringAccessor ControlClassName{FProperties, u"ControlClassName"};
  TnxSignedAccessor ControlLeft{FProperties, u"ControlLeft"};
  TnxSignedAccessor ControlTop{FProperties, u"ControlTop"};
};

class TnxmJCControlBooleanAction : public TnxmJCControlAction {
 public:
  // TnxmJCSetEnabled and TnxmJCSetChecked add nothing further, so each carries this one Boolean
  // after the control fields.
  TnxBooleanAccessor Action{FProperties, u"Action"};
};

// --- The registered classes, in registration order ---------------------------------

// A registered class is declared with
//   NX_TRANSPORT_MESSAGE(Class, Parent, Delivery) { ...accessors... };
// which names it after itself on the wire (see TnxmMessage) and makes it the
// next entry of the registration list: TnxmRegisteredMessage<N>::Type is the
// class declared N-th below (from 0). Adding a message is declaring it here;
// the list and its length follow from the declarations.
template <std::size_t Position>
struct TnxmRegisteredMessage;

// Positions count the __COUNTER__ uses from here; nothing between this line
// and kTransportMessageCount may use __COUNTER__ other than the declarations.
constexpr std::size_t kFirstRegisteredMessage = __COUNTER__ + 1;

// A second macro takes the stringized class name, so the u prefix is pasted onto a complete string
// literal, for example u"TnxmExecuteUrl".
#define NX_TRANSPORT_MESSAGE_NAME(text) u##text
// Each use reads __COUNTER__ once. If it stood at 5 where kFirstRegisteredMessage is defined, that
// constant is 6, the first declaration takes position 6 - 6 = 0 and the next 1, and after three
// declarations kTransportMessageCount reads 9 - 6 = 3. The macro ends in the class head, so the
// braces that follow become the class body.
#define NX_TRANSPORT_MESSAGE(Class, Parent, Delivery)                   \
  class Class;                                                          \
  template <>                                                           \
  struct TnxmRegisteredMessage<__COUNTER__ - kFirstRegisteredMessage> { \
    using Type = Class;                                                 \
  };                                                                    \
  class Class : public TnxmMessage<Class, NX_TRANSPORT_MESSAGE_NAME(#Class), Parent, Delivery>

// A message without properties of its own.
#define NX_EMPTY_TRANSPORT_MESSAGE(Class, Parent, Delivery) \
  NX_TRANSPORT_MESSAGE(Class, Parent, Delivery) {}

// With mdSend, DispatchMethod returns the send and SendNonBlocking returns false, whatever the
// parent returns.
NX_EMPTY_TRANSPORT_MESSAGE(TnxmManualCheckUpdates, TnxmCustomMessage, mdSend);

// Posted; wire order SenderWnd from the parent, then ItemID and Url.
NX_TRANSPORT_MESSAGE(TnxmExecuteUrl, TnxmSenderWnd, mdPost) {
 public:
  TnxStringAccessor ItemID{FProperties, u"ItemID"};
  TnxStringAccessor Url{FProperties, u"Url"};
};

NX_TRANSPORT_MESSAGE(TnxmUseItem, TnxmCustomMessage, mdPost) {
 public:
  TnxStringAccessor ItemID{FProperties, u"ItemID"};
};

// Wire order SenderWnd, IdentityID, CreditCardID, BankAccountID.
NX_TRANSPORT_MESSAGE(TnxmAutofillIdentity, TnxmSenderWnd, mdPost) {
 public:
  TnxStringAccessor IdentityID{FProperties, u"IdentityID"};
  TnxStringAccessor CreditCardID{FProperties, u"CreditCardID"};
  TnxStringAccessor BankAccountID{FProperties, u"BankAccountID"};
};

NX_TRANSPORT_MESSAGE(TnxmAutofillLogin, TnxmSenderWnd, mdPost) {
 public:
  TnxUnsignedAccessor LoginIndex{FProperties, u"LoginIndex"};
  // Enumeration accessors store the ordinal and read back only its low 8 bits.
  TnxEnumAccessor<TnxmAutofillLoginInitiator> Initiator{FProperties, u"Initiator"};
  TnxEnumAccessor<TnxmAutofillElementsMethod> Method{FProperties, u"Method"};
};

NX_TRANSPORT_MESSAGE(TnxmAddAccount, TnxmSenderWnd, mdPost) {
 public:
  TnxEnumAccessor<TnxmAddAccountMethod> AddAccountMethod{FProperties, u"AddAccountMethod"};
  TnxEnumAccessor<TAccountPresenterType> AccountType{FProperties, u"AccountType"};
};

// Registered with no properties beyond the inherited SenderWnd.
NX_EMPTY_TRANSPORT_MESSAGE(TnxmAddSecureMemo, TnxmSenderWnd, mdPost);

NX_TRANSPORT_MESSAGE(TnxmAddBookmark, TnxmSenderWnd, mdPost) {
 public:
  TnxStringAccessor BookmarkName{FProperties, u"BookmarkName"};
  TnxStringAccessor BookmarkLink{FProperties, u"BookmarkLink"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmAddIdentity, TnxmSenderWnd, mdPost);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmShowPortableVersionWizard, TnxmSenderWnd, mdPost);

NX_TRANSPORT_MESSAGE(TnxmShowManageDatabase, TnxmSenderWnd, mdPost) {
 public:
  TnxEnumAccessor<TnxManageDatabasePage> ManageDatabasePage{FProperties, u"ManageDatabasePage"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmShowSettings, TnxmSenderWnd, mdPost);

NX_TRANSPORT_MESSAGE(TnxmAddLogin, TnxmSenderWnd, mdPost) {
 public:
  TnxBooleanAccessor Linked{FProperties, u"Linked"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmEditAccount, TnxmSenderWnd, mdPost);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmShowHelp, TnxmCustomMessage, mdPost);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmShowVirtualKeyboard, TnxmCustomMessage, mdPost);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmAutofillPluginTrouble, TnxmSenderWnd, mdPost);

// mdSendNonBlocking: sent, with SendNonBlocking true, so the sender waits only for the result
// event.
NX_TRANSPORT_MESSAGE(TnxmObtainVirtualKeyboardInputType, TnxmWindow, mdSendNonBlocking) {
 public:
  TnxEnumAccessor<TnxVirtualKeyboardInputType> VirtualKeyboardInputType{
      FProperties, u"VirtualKeyboardInputType"};
};

NX_TRANSPORT_MESSAGE(TnxmAllowIEBhoUse, TnxmSenderWnd, mdSend) {
 public:
  TnxEnumAccessor<TnxmUseIEBhoResult> UseIEBhoResult{FProperties, u"UseIEBhoResult"};
};

// When the password assistant was shown, waits until it has been closed.
NX_TRANSPORT_MESSAGE(TnxmBeforeSubmitIEPromptWindow, TnxmSenderWnd, mdSendNonBlocking) {
 public:
  // Read in AfterDispatch once the reply is in; true starts the unbounded wait for the assistant's
  // closing event.
  TnxBooleanAccessor PasswordAssistantShowed{FProperties, u"PasswordAssistantShowed"};
  void AfterDispatch(TtsCustomDispatcher & dispatcher) override;
};

NX_TRANSPORT_MESSAGE(TnxmIsAccountExists, TnxmSenderWnd, mdSend) {
 public:
  TnxBooleanAccessor AccountExists{FProperties, u"AccountExists"};
};

NX_TRANSPORT_MESSAGE(TnxmGetAccountName, TnxmSenderWnd, mdSend) {
 public:
  TnxStringAccessor AccountName{FProperties, u"AccountName"};
};

NX_TRANSPORT_MESSAGE(TnxmGetDBObjectsXml, TnxmCustomMessage, mdSend) {
 public:
  TnxEnumAccessor<TnxmDBObjectXmlType> XmlType{FProperties, u"XmlType"};
  TnxStringAccessor Xml{FProperties, u"Xml"};
  // A group property; its children are item images named "ItemImage" plus the identifier, added
  // through TnxpItemImagesProperty::Add.
  TnxGroupAccessor<TnxpItemImagesProperty> ItemImages{FProperties, u"ItemImages"};
};

NX_TRANSPORT_MESSAGE(TnxmPromptMailPassword, TnxmCustomMessage, mdSend) {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor Login{FProperties, u"Login"};
  // Enciphered on the wire and in memory; reading deciphers a new copy each time.
  TnxSecureStringAccessor Password{FProperties, u"Password"};
};

NX_TRANSPORT_MESSAGE(TnxmWebBrowserAutofillCallback, TnxmWindow, mdPost) {
 public:
  TnxBooleanAccessor LoginAutofilled{FProperties, u"LoginAutofilled"};
  TnxBooleanAccessor PasswordAutofilled{FProperties, u"PasswordAutofilled"};
  TnxBooleanAccessor IdentityAutofilling{FProperties, u"IdentityAutofilling"};
  TnxStringAccessor AccountID{FProperties, u"AccountID"};
  TnxStringAccessor LoginID{FProperties, u"LoginID"};
};

NX_TRANSPORT_MESSAGE(TnxmIsMultipageAuthorizationLogin, TnxmCustomMessage, mdSend) {
 public:
  TnxStringAccessor DocumentUrl{FProperties, u"DocumentUrl"};
  TnxStringAccessor FormUrl{FProperties, u"FormUrl"};
  TnxStringAccessor ElementID{FProperties, u"ElementID"};
  TnxStringAccessor ElementName{FProperties, u"ElementName"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmStoreMultipageAuthorizationInfo, TnxmCustomMessage, mdSend) {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor Login{FProperties, u"Login"};
};

NX_TRANSPORT_MESSAGE(TnxmWebBrowserDocumentComplete, TnxmWebBrowserCustomAction,
                     mdSendNonBlocking) {
 public:
  // Follows the four page-event properties; the six own properties come in the order declared
  // here.
  TnxBooleanAccessor IsActiveTab{FProperties, u"IsActiveTab"};
  TnxBooleanAccessor PasswordControlExists{FProperties, u"PasswordControlExists"};
  TnxRectAccessor PasswordControlRect{FProperties, u"PasswordControlRect"};
  TnxStringAccessor PasswordControlFormAction{FProperties, u"PasswordControlFormAction"};
  TnxUnsignedAccessor PasswordControlFormMethod{FProperties, u"PasswordControlFormMethod"};
  // A nested group with its own twelve children in wire order; the accessor hands out the group
  // itself.
  TnxGroupAccessor<TnxpWebBrowserAutofillInfo> AutofillInfo{FProperties, u"AutofillInfo"};
};

// After the send, when the password manager asked to wait for its password
// assistant (and waiting is allowed), waits for the assistant to close and
// then fetches the before-submit manager's XML into BeforeSubmitManagerXml.
NX_TRANSPORT_MESSAGE(TnxmWebBrowserBeforeSubmit, TnxmWebBrowserCustomAction, mdSendNonBlocking) {
 public:
  // Needs the transport cipher (the manager XML starts as the enciphered empty text).
  TnxmWebBrowserBeforeSubmit();

  // Wire order: the four page-event properties, then Login, Password, PasswordControlFormAction,
  // PasswordControlFormMethod and Action.
  TnxStringAccessor Login{FProperties, u"Login"};
  TnxSecureStringAccessor Password{FProperties, u"Password"};
  TnxStringAccessor PasswordControlFormAction{FProperties, u"PasswordControlFormAction"};
  TnxUnsignedAccessor PasswordControlFormMethod{FProperties, u"PasswordControlFormMethod"};
  // Set by the reply; bsaWaitForPasswordAssistant makes AfterDispatch wait and then fetch the
  // manager XML.
  TnxEnumAccessor<TnxmBeforeSubmitAction> Action{FProperties, u"Action"};

  // Not carried on the wire.
  bool AllowGetBeforeSubmitManagerXml() const noexcept { return FAllowGetBeforeSubmitManagerXml; }
  // Turns off the wait and fetch in AfterDispatch; being no property, it never travels, and each
  // new message starts with it true.
  void SetAllowGetBeforeSubmitManagerXml(bool value) noexcept {
    FAllowGetBeforeSubmitManagerXml = value;
  }
  // Deciphers a new copy of the stored XML on each call.
  WideString BeforeSubmitManagerXml() const;
  // Enciphers before storing, so, like the constructor, it needs the transport cipher.
  void SetBeforeSubmitManagerXml(std::u16string_view value);

  void AfterDispatch(TtsCustomDispatcher & dispatcher) override;

 private:
  bool FAllowGetBeforeSubmitManagerXml = true;
  // Starts as the enciphered empty text set by the constructor and changes only through
  // SetBeforeSubmitManagerXml.
  WideString FBeforeSubmitManagerXml;  // enciphered
};

// ControlRect is spread over the four DWORD properties.
NX_TRANSPORT_MESSAGE(TnxmElementFocused, TnxmSenderWnd, mdPost) {
 public:
  // Each edge is its signed value's 32-bit pattern; ControlRect and SetControlRect convert all
  // four at once.
  TnxUnsignedAccessor ControlRectLeft{FProperties, u"ControlRectLeft"};
  TnxUnsignedAccessor ControlRectTop{FProperties, u"ControlRectTop"};
  TnxUnsignedAccessor ControlRectRight{FProperties, u"ControlRectRight"};
  TnxUnsignedAccessor ControlRectBottom{FProperties, u"ControlRectBottom"};
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxStringAccessor DOMXml{FProperties, u"DOMXml"};

  TRect ControlRect() const noexcept;
  void SetControlRect(const TRect& rect) noexcept;
};

NX_TRANSPORT_MESSAGE(TnxmShowPasswordGenerator, TnxmCustomMessage, mdPost) {
 public:
  // Declared here rather than inherited, because the parent is the common base, which has no
  // window property.
  TnxWindowAccessor BrowserWnd{FProperties, u"BrowserWnd"};
  TnxRectAccessor PasswordControlRect{FProperties, u"PasswordControlRect"};
  TnxEnumAccessor<TnxPasswordGeneratorAction> PasswordGeneratorAction{FProperties,
                                                                      u"PasswordGeneratorAction"};
};

NX_TRANSPORT_MESSAGE(TnxmDisableOfferPasswordGeneratorBalloon, TnxmCustomMessage, mdPost) {
 public:
  TnxEnumAccessor<TnxPasswordGeneratorBalloonMode> BalloonMode{FProperties, u"BalloonMode"};
};

NX_TRANSPORT_MESSAGE(TnxmGetBeforeSubmitManagerXml, TnxmCustomMessage, mdSend) {
 public:
  // A secure string, unlike the Xml of most other requests; TnxmWebBrowserBeforeSubmit's
  // AfterDispatch reads it and stores it enciphered again.
  TnxSecureStringAccessor Xml{FProperties, u"Xml"};
};

NX_TRANSPORT_MESSAGE(TnxmWindowActivated, TnxmWindow, mdPost) {
 public:
  // Posted; wire order Window, then TabID.
  TnxUnsignedAccessor TabID{FProperties, u"TabID"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmHideCaptionButtonBalloon, TnxmSenderWnd, mdPost);

NX_TRANSPORT_MESSAGE(TnxmShowCaptionButtonMenu, TnxmSenderWnd, mdPost) {
 public:
  // A packed point: X = -3 and Y = 20 pack to 0x0014FFFD and unpack to the same pair; coordinates
  // outside the int16 range do not survive.
  TnxPointAccessor Position{FProperties, u"Position"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmCloseCaptionButtonMenu, TnxmSenderWnd, mdPost);

NX_TRANSPORT_MESSAGE(TnxmGetWndExplorerInfo, TnxmWindow, mdSend) {
 public:
  TnxStringAccessor ModuleFilename{FProperties, u"ModuleFilename"};
};

NX_TRANSPORT_MESSAGE(TnxmGetEditPassword, TnxmWindow, mdSend) {
 public:
  TnxSecureStringAccessor Password{FProperties, u"Password"};
};

NX_TRANSPORT_MESSAGE(TnxmIsWindowsXPEditPasswordWnd, TnxmWindow, mdSend) {
 public:
  TnxWindowAccessor DialogWindow{FProperties, u"DialogWindow"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmAddCaptionButton, TnxmWindow, mdPost) {
 public:
  TnxBooleanAccessor LoadIEBho{FProperties, u"LoadIEBho"};
};

// Sent, blocking, with Window as its only property; its Async subclass keeps that property but is
// posted.
NX_EMPTY_TRANSPORT_MESSAGE(TnxmDeleteCaptionButton, TnxmWindow, mdSend);

// mdPost replaces the parent's mdSend; wire order Window, then ReAddButton.
NX_TRANSPORT_MESSAGE(TnxmDeleteCaptionButtonAsync, TnxmDeleteCaptionButton, mdPost) {
 public:
  TnxBooleanAccessor ReAddButton{FProperties, u"ReAddButton"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmRepaintCaptionButtons, TnxmCustomMessage, mdPost);

NX_TRANSPORT_MESSAGE(TnxmLanguageSwitched, TnxmCustomMessage, mdPost) {
 public:
  TnxUnsignedAccessor LanguageLocale{FProperties, u"LanguageLocale"};
};

NX_TRANSPORT_MESSAGE(TnxmJCIsJVMLoaded, TnxmJCMessage, mdSend) {
 public:
  // Waits 8000 ms for a result, a limit it takes from TnxmJCMessage.
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmJCGetControlsStream, TnxmJCMessage, mdSend) {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
  // The value stream is handed out as it is, through a read-only accessor.
  TnxStreamAccessor ControlsStream{FProperties, u"ControlsStream"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmJCDeleteControls, TnxmJCMessage, mdPost);

NX_TRANSPORT_MESSAGE(TnxmJCSetText, TnxmJCControlAction, mdSend) {
 public:
  TnxStringAccessor Text{FProperties, u"Text"};
};

// Carries Window, the four control fields and Action, with the 8000 ms wait.
NX_EMPTY_TRANSPORT_MESSAGE(TnxmJCSetEnabled, TnxmJCControlBooleanAction, mdSend);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmJCSetChecked, TnxmJCControlBooleanAction, mdSend);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmJCSetFocus, TnxmJCControlAction, mdSend);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmJCClick, TnxmJCControlAction, mdSend);

NX_TRANSPORT_MESSAGE(TnxmGetCaptionButtonRect, TnxmCustomMessage, mdSend) {
 public:
  TnxRectAccessor CaptionButtonRect{FProperties, u"CaptionButtonRect"};
};

NX_TRANSPORT_MESSAGE(TnxmIEBhoExtractDOMXml, TnxmWindow, mdSend) {
 public:
  TnxBooleanAccessor OnlyFocusedInputElement{FProperties, u"OnlyFocusedInputElement"};
  TnxStringAccessor Xml{FProperties, u"Xml"};
};

// Adds nothing to TnxmWebBrowserGetLocation: it carries Window, LocationName and LocationUrl and
// is sent blocking.
NX_EMPTY_TRANSPORT_MESSAGE(TnxmIEBhoGetLocation, TnxmWebBrowserGetLocation, mdSend);

NX_TRANSPORT_MESSAGE(TnxmIEBhoIsActiveDocumentComplete, TnxmWindow, mdSend) {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmIEBhoSetActiveElementSelectedText, TnxmWindow, mdSend) {
 public:
  TnxStringAccessor Text{FProperties, u"Text"};
};

NX_TRANSPORT_MESSAGE(TnxmGeckoSetActiveElementSelectedText, TnxmCustomMessage, mdSendNonBlocking) {
 public:
  TnxStringAccessor SelectedText{FProperties, u"SelectedText"};
};

NX_TRANSPORT_MESSAGE(TnxmGeckoGetActiveElementScreenRect, TnxmCustomMessage, mdSend) {
 public:
  // A Rect property, set through its setter, so it becomes modified only when the rectangle
  // changes.
  TnxRectAccessor ElementRect{FProperties, u"ElementRect"};
};

NX_TRANSPORT_MESSAGE(TnxmGeckoGetDOMXml, TnxmCustomMessage, mdSendNonBlocking) {
 public:
  TnxStringAccessor Xml{FProperties, u"Xml"};
};

NX_TRANSPORT_MESSAGE(TnxmGeckoExecuteUrl, TnxmWindow, mdSend) {
 public:
  TnxStringAccessor Url{FProperties, u"Url"};
  TnxBooleanAccessor InActiveTab{FProperties, u"InActiveTab"};
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmGeckoIsActiveDocumentComplete, TnxmCustomMessage, mdSend) {
 public:
  TnxBooleanAccessor Result{FProperties, u"Result"};
};

NX_TRANSPORT_MESSAGE(TnxmWebBrowserManualAutofill, TnxmWindow, mdSend) {
 public:
  // The same twelve-child group as in TnxmWebBrowserDocumentComplete, sent blocking on behalf of
  // Window.
  TnxGroupAccessor<TnxpWebBrowserAutofillInfo> AutofillInfo{FProperties, u"AutofillInfo"};
};

NX_TRANSPORT_MESSAGE(TnxmClipboardEncryptionSettings, TnxmSenderWnd, mdPost) {
 public:
  TnxBooleanAccessor AlwaysAllow{FProperties, u"AlwaysAllow"};
};

// Sent without blocking, although its parent is posted.
NX_TRANSPORT_MESSAGE(TnxmProtectedText, TnxmClipboardEncryptionSettings, mdSendNonBlocking) {
 public:
  // Wire order SenderWnd, AlwaysAllow, Text; the text is enciphered.
  TnxSecureStringAccessor Text{FProperties, u"Text"};
};

NX_EMPTY_TRANSPORT_MESSAGE(TnxmPastProtectedTextNotify, TnxmCustomMessage, mdPost);

NX_EMPTY_TRANSPORT_MESSAGE(TnxmQuickRun, TnxmCustomMessage, mdPost);

NX_TRANSPORT_MESSAGE(TnxmOpenImportFile, TnxmCustomMessage, mdPost) {
 public:
  TnxStringAccessor Filename{FProperties, u"Filename"};
};

NX_TRANSPORT_MESSAGE(TnxmShowMainWindowAfterUnlock, TnxmCustomMessage, mdPost) {
 public:
  TnxBooleanAccessor ShowMainWindow{FProperties, u"ShowMainWindow"};
};

// The last registered declaration; kTransportMessageCount below counts up to here.
NX_TRANSPORT_MESSAGE(TnxmLockUnlock, TnxmWindow, mdPost) {
 public:
  TnxBooleanAccessor Lock{FProperties, u"Lock"};
};

// How many classes are declared above with NX_TRANSPORT_MESSAGE.
constexpr std::size_t kTransportMessageCount = __COUNTER__ - kFirstRegisteredMessage;

#undef NX_TRANSPORT_MESSAGE
#undef NX_TRANSPORT_MESSAGE_NAME

// --- Registration ------------------------------------------------------------------

// The catalogue's property classes and its message classes, each in
// registration order.
std::span<const TtsPropertyClass* const> TransportMessagePropertyClasses();
// The span views a static table built on the first call, so it stays valid for the rest of the
// process.
std::span<const TtsCustomMessageClass* const> TransportMessageClasses();

// Registers the property classes, then the message classes; registering
// again changes nothing.
void RegisterTransportMessages();

// The event the password manager signals when its password assistant closes.
inline constexpr char16_t kPasswordAssistantClosedEventName[] =
    u"orvPasswordAssistantClosedEvent:{30F0EEE3-429D-4C23-85E6-11F7525F86AE}";
// Waits, without a time limit and serving what the dispatcher's answers come
// through (the dispatching thread's loop), for a signal of that event given
// after this call began.
void WaitForPasswordAssistantClosed(TtsCustomDispatcher& dispatcher);

}  // namespace nx

/*
 * Implements the catalogue's out-of-line behaviour and its registration. Two messages extend
 * AfterDispatch to wait, through the dispatcher, for the password assistant's event. The
 * before-submit message then dispatches a nested request and keeps the returned XML enciphered.
 * The registration tables are function-local statics built on first use, with property classes
 * ahead of message classes.
 */
#include "messages/uTransportMessages.h"

#include <array>
#include <utility>

#include "security/uIPSecurity.h"
#include "platform/SharedMemory.h"
#include "transport/hWinTransportSystem.h"

namespace nx {

// --- Password assistant --------------------------------------------------------------

namespace {

// Passed as the time limit of the unbounded wait below.
constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFFu;

}  // namespace

void WaitForPasswordAssistantClosed(TtsCustomDispatcher& dispatcher) {
  // Only a signal given from now on ends the wait.
  dispatcher.WaitServingNamedEvent(kPasswordAssistantClosedEventName, kNoTimeLimit);
}

void TnxmBeforeSubmitIEPromptWindow::AfterDispatch(TtsCustomDispatcher& dispatcher) {
  // The base step runs first; the wait follows only when the reply has set
  // PasswordAssistantShowed.
  TnxmMessage::AfterDispatch(dispatcher);
  if (PasswordAssistantShowed()) WaitForPasswordAssistantClosed(dispatcher);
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
  // Returns unless fetching is allowed and the reply's Action asks to wait for the assistant.
  if (!FAllowGetBeforeSubmitManagerXml ||
      Action() != TnxmBeforeSubmitAction::bsaWaitForPasswordAssistant)
    return;
  WaitForPasswordAssistantClosed(dispatcher);
  TnxmGetBeforeSubmitManagerXml request;
  // The nested request goes out only after the wait. After a failed dispatch or an empty Xml, the
  // earlier value stays.
  if (dispatcher.Dispatch(&request)) {
    const WideString xml = request.Xml();
    if (!xml.empty()) SetBeforeSubmitManagerXml(xml);
  }
}

// --- TnxmElementFocused -----------------------------------------------------------------

TRect TnxmElementFocused::ControlRect() const noexcept {
  // Each unsigned pattern is cast back to signed, so a left edge of -10, stored as 0xFFFFFFF6,
  // reads back as -10.
  return TRect{static_cast<std::int32_t>(ControlRectLeft()),
               static_cast<std::int32_t>(ControlRectTop()),
               static_cast<std::int32_t>(ControlRectRight()),
               static_cast<std::int32_t>(ControlRectBottom())};
}

void TnxmElementFocused::SetControlRect(const TRect& rect) noexcept {
  ControlRectLeft.Set(static_cast<std::uint32_t>(rect.Left));
  ControlRectTop.Set(static_cast<std::uint32_t>(rect.Top));
  ControlRectRight.Set(static_cast<std::uint32_t>(rect.Right));
  ControlRectBottom.Set(static_cast<std::uint32_t>(rect.Bottom));
}

// --- Registration ----------------------------------------------------------------------------

namespace {

const auto& PropertyClassTable() {
  static const std::array table{
      &TnxpSecureStringProperty::Class(),
      &TnxpWebBrowserAutofillInfo::Class(),
      &TnxpItemImageProperty::Class(),
      &TnxpItemImagesProperty::Class(),
  };
  return table;
}

// The classes declared with NX_TRANSPORT_MESSAGE, in declaration order.
template <std::size_t... Position>
std::array<const TtsCustomMessageClass*, sizeof...(Position)> MakeMessageClassTable(
    std::index_sequence<Position...>) {
  // Expands to one entry per position: a count of 3 gives the classes at positions 0, 1 and 2, in
  // declaration order.
  return {&TnxmRegisteredMessage<Position>::Type::Class()...};
}

const auto& MessageClassTable() {
  static const auto table =
      MakeMessageClassTable(std::make_index_sequence<kTransportMessageCount>());
  return table;
}

}  // namespace

std::span<const TtsPropertyClass* const> TransportMessagePropertyClasses() {
  return PropertyClassTable();
}

std::span<const TtsCustomMessageClass* const> TransportMessageClasses() {
  return MessageClassTable();
}

void RegisterTransportMessages() {
  // Property classes are registered first, then message classes.
  for (const TtsPropertyClass* propertyClass : PropertyClassTable())
    RegisterPropertyClass(*propertyClass);
  for (const TtsCustomMessageClass* messageClass : MessageClassTable())
    RegisterMessageClass(*messageClass);
}

}  // namespace nx

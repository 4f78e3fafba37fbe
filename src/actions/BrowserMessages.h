#pragma once
// The browser's messages, both ways, each declared once: its action, and its
// members with their JSON names, types and presence. The host decodes a frame
// into the value of its message and hands the value to the action handler's
// operation for it (`Handle`); what the host writes to the browser is a value
// of the same kind.
//
// Besides its members a browser message may declare:
//   using TAnswer = T;  the handler's operation may answer it with a T, which
//                       the host writes back (none declared: no answer);
//   static constexpr auto kPageRect = &TBrowser...::Field;  a page-relative
//                       rectangle, on the screen when the handler gets it.
// Decoding also finds the native browser window a window description names
// (TWindowDescription::BrowserWnd).
//
// A member is one line of the message's member list:
//   M(type, field, "JSON name", presence)
// Types: WideString (a string; std::u16string_view in the host's own
// messages), Utf8Text (a string kept as the frame's UTF-8, for a long one:
// valid while the frame is, that is until the handler's operation returns), std::int32_t (an
// integer used as signed 32 bits), std::uint32_t (an integer used as unsigned 32 bits), bool,
// std::span<const std::int32_t> (an array of integers), or a group: a type with a member list of
// its own whose JSON names are prefixed with the group's JSON name. docs/PROTOCOL.md lists the
// same; tests/host/ProtocolDocumentTest checks it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/Types.h"
#include "base/Utf8.h"
#include "base/WideString.h"
#include "platform/Messages.h"

namespace nx {

using TMessageID = std::uint32_t;

// Required: the extension always sends the member. Optional: it may leave it
// out. Either way a missing member reads as its empty value (0, false, "").
enum class TPresence { Required, Optional };

#define NX_MESSAGE_FIELD(Type, Field, Json, Presence) Type Field{};
#define NX_MESSAGE_VISIT(Type, Field, Json, Presence) \
  visit(std::string_view(Json), self.Field, TPresence::Presence);
// Declares the fields of a member list and `VisitMembers(self, visit)`, which
// calls visit(JSON name, field, presence) for each member in order.
#define NX_DECLARE_MEMBERS(MEMBERS)                                                         \
  MEMBERS(NX_MESSAGE_FIELD)                                                                 \
  template <typename Self, typename Visitor>                                                \
  static void VisitMembers([[maybe_unused]] Self& self, [[maybe_unused]] Visitor&& visit) { \
    MEMBERS(NX_MESSAGE_VISIT)                                                               \
  }

// --- Groups -----------------------------------------------------------------

// The window description most browser messages carry: the tab's title and
// the browser window's rectangle as origin and size.
#define NX_WINDOW_DESCRIPTION_MEMBERS(M)                    \
  M(WideString, WindowTabTitle, "WindowTabTitle", Required) \
  M(std::int32_t, WindowLeft, "WindowLeft", Required)       \
  M(std::int32_t, WindowTop, "WindowTop", Required)         \
  M(std::uint32_t, WindowWidth, "WindowWidth", Required)    \
  M(std::uint32_t, WindowHeight, "WindowHeight", Required)
struct TWindowDescription {
  NX_DECLARE_MEMBERS(NX_WINDOW_DESCRIPTION_MEMBERS)
  // Not a member of the message: the native browser window the description
  // names (0: none), found when the message is decoded.
  platform::WindowHandle BrowserWnd = 0;
  // rcWindow: the size added to the origin with 32-bit wrap-around.
  TRect Rect() const noexcept;
};

// A rectangle's four sides; as a group member its JSON names are the
// group's name followed by "Left", "Top", "Right" and "Bottom".
template <typename Self, typename Visitor>
void VisitRectMembers(Self& self, Visitor&& visit) {
  visit(std::string_view("Left"), self.Left, TPresence::Required);
  visit(std::string_view("Top"), self.Top, TPresence::Required);
  visit(std::string_view("Right"), self.Right, TPresence::Required);
  visit(std::string_view("Bottom"), self.Bottom, TPresence::Required);
}

// The ten values a page-load answer carries back to the browser.
#define NX_AUTOFILL_DOCUMENT_DATA_MEMBERS(M)                          \
  M(std::int32_t, IdentityFormIndex, "IdentityFormIndex", Required)   \
  M(std::uint32_t, AutofillReason, "AutofillReason", Required)        \
  M(WideString, AccountID, "AccountID", Required)                     \
  M(WideString, LoginID, "LoginID", Required)                         \
  M(WideString, RealLogin, "RealLogin", Required)                     \
  M(WideString, Password, "Password", Required)                       \
  M(WideString, AdditionalFieldsXml, "AdditionalFieldsXml", Required) \
  M(bool, UrlIsAccountLink, "UrlIsAccountLink", Required)             \
  M(bool, AllowSetFocus, "AllowSetFocus", Required)                   \
  M(bool, AutoSubmit, "AutoSubmit", Required)
struct TAutofillDocumentData {
  NX_DECLARE_MEMBERS(NX_AUTOFILL_DOCUMENT_DATA_MEMBERS)
};

// Calls visit(JSON name, field, presence) for each member of `self`, a
// message or a group.
template <typename Self, typename Visitor>
void VisitMembers(Self& self, Visitor&& visit) {
  if constexpr (std::is_same_v<std::remove_const_t<Self>, TRect>) {
    VisitRectMembers(self, visit);
  } else {
    std::remove_const_t<Self>::VisitMembers(self, visit);
  }
}

// --- From the browser to the host ------------------------------------------------

#define NX_BROWSER_INITIALIZE_MEMBERS(M)      \
  M(TWindowDescription, Window, "", Required) \
  M(std::int32_t, CurrentProtocolVersion, "CurrentProtocolVersion", Optional)
struct TBrowserInitialize {
  static constexpr std::u16string_view kAction = u"Initialize";
  NX_DECLARE_MEMBERS(NX_BROWSER_INITIALIZE_MEMBERS)
};

#define NX_BROWSER_UPDATE_HOST_MEMBERS(M)
struct TBrowserUpdateHost {
  static constexpr std::u16string_view kAction = u"UpdateHost";
  NX_DECLARE_MEMBERS(NX_BROWSER_UPDATE_HOST_MEMBERS)
};

#define NX_BROWSER_MESSAGE_PROCESS_FAILED_MEMBERS(M) M(TMessageID, MessageID, "MessageID", Required)
struct TBrowserMessageProcessFailed {
  static constexpr std::u16string_view kAction = u"MessageProcessFailed";
  NX_DECLARE_MEMBERS(NX_BROWSER_MESSAGE_PROCESS_FAILED_MEMBERS)
};

#define NX_BROWSER_SHOW_CAPTION_BUTTON_MENU_MEMBERS(M) M(TWindowDescription, Window, "", Required)
struct TBrowserShowCaptionButtonMenu {
  static constexpr std::u16string_view kAction = u"ShowCaptionButtonMenu";
  NX_DECLARE_MEMBERS(NX_BROWSER_SHOW_CAPTION_BUTTON_MENU_MEMBERS)
};

#define NX_BROWSER_TAB_SELECTED_MEMBERS(M)    \
  M(TWindowDescription, Window, "", Required) \
  M(WideString, Url, "Url", Required)
struct TBrowserTabSelected {
  static constexpr std::u16string_view kAction = u"TabSelected";
  NX_DECLARE_MEMBERS(NX_BROWSER_TAB_SELECTED_MEMBERS)
};

#define NX_BROWSER_HIDE_SHOWED_CAPTION_BUTTON_BALLOON_MEMBERS(M) \
  M(TWindowDescription, Window, "", Required)
struct TBrowserHideShowedCaptionButtonBalloon {
  static constexpr std::u16string_view kAction = u"HideShowedCaptionButtonBalloon";
  NX_DECLARE_MEMBERS(NX_BROWSER_HIDE_SHOWED_CAPTION_BUTTON_BALLOON_MEMBERS)
};

// PasswordControlRect is page-relative as it comes; decoding moves it to the
// screen before the page goes on to the password manager. LoadId is
// the extension's name for this page load: the host does not read it, it
// only writes it back in the answer, so that the extension fills the load
// the answer was made for and no other. DOMXml, the page's markup, may be
// many megabytes: it stays in the frame as UTF-8 and goes on to the password
// manager from there, never held whole as UTF-16.
#define NX_BROWSER_DOCUMENT_COMPLETE_MEMBERS(M)                                      \
  M(TWindowDescription, Window, "", Required)                                        \
  M(TRect, PasswordControlRect, "PasswordControlRect", Required)                     \
  M(WideString, Url, "Url", Required)                                                \
  M(WideString, LocationName, "LocationName", Required)                              \
  M(Utf8Text, DOMXml, "DOMXml", Required)                                            \
  M(bool, IsActiveTab, "IsActiveTab", Required)                                      \
  M(bool, PasswordControlExists, "PasswordControlExists", Required)                  \
  M(WideString, PasswordControlFormAction, "PasswordControlFormAction", Required)    \
  M(std::uint32_t, PasswordControlFormMethod, "PasswordControlFormMethod", Required) \
  M(std::int32_t, tabId, "tabId", Required)                                          \
  M(WideString, LoadId, "LoadId", Optional)
struct TBrowserDocumentComplete {
  static constexpr std::u16string_view kAction = u"DocumentComplete";
  NX_DECLARE_MEMBERS(NX_BROWSER_DOCUMENT_COMPLETE_MEMBERS)
  // Written back as "AutofillDocument" for this tabId and LoadId.
  using TAnswer = TAutofillDocumentData;
  static constexpr auto kPageRect = &TBrowserDocumentComplete::PasswordControlRect;
};

#define NX_BROWSER_AUTOFILL_CALLBACK_MEMBERS(M)                 \
  M(TWindowDescription, Window, "", Required)                   \
  M(bool, LoginAutofilled, "LoginAutofilled", Required)         \
  M(bool, PasswordAutofilled, "PasswordAutofilled", Required)   \
  M(bool, IdentityAutofilling, "IdentityAutofilling", Required) \
  M(WideString, AccountID, "AccountID", Required)               \
  M(WideString, LoginID, "LoginID", Required)
struct TBrowserAutofillCallback {
  static constexpr std::u16string_view kAction = u"AutofillCallback";
  NX_DECLARE_MEMBERS(NX_BROWSER_AUTOFILL_CALLBACK_MEMBERS)
};

#define NX_BROWSER_BEFORE_SUBMIT_MEMBERS(M)                                       \
  M(TWindowDescription, Window, "", Required)                                     \
  M(WideString, Url, "Url", Required)                                             \
  M(WideString, LocationName, "LocationName", Required)                           \
  M(WideString, Login, "Login", Required)                                         \
  M(WideString, Password, "Password", Required)                                   \
  M(WideString, DOMXml, "DOMXml", Required)                                       \
  M(WideString, PasswordControlFormAction, "PasswordControlFormAction", Required) \
  M(std::uint32_t, PasswordControlFormMethod, "PasswordControlFormMethod", Required)
struct TBrowserBeforeSubmit {
  static constexpr std::u16string_view kAction = u"BeforeSubmit";
  NX_DECLARE_MEMBERS(NX_BROWSER_BEFORE_SUBMIT_MEMBERS)
};

#define NX_BROWSER_SET_URL_MEMBERS(M) M(WideString, Url, "Url", Required)
struct TBrowserSetUrl {
  static constexpr std::u16string_view kAction = u"SetUrl";
  NX_DECLARE_MEMBERS(NX_BROWSER_SET_URL_MEMBERS)
};

// The browser's answers to the host's requests of the same names.
#define NX_BROWSER_GET_DOM_XML_MEMBERS(M)         \
  M(TMessageID, MessageID, "MessageID", Required) \
  M(WideString, DOMXml, "DOMXml", Required)
struct TBrowserGetDOMXml {
  static constexpr std::u16string_view kAction = u"GetDOMXml";
  NX_DECLARE_MEMBERS(NX_BROWSER_GET_DOM_XML_MEMBERS)
};

#define NX_BROWSER_EXECUTE_URL_MEMBERS(M)         \
  M(TMessageID, MessageID, "MessageID", Required) \
  M(bool, Result, "Result", Required)
struct TBrowserExecuteUrl {
  static constexpr std::u16string_view kAction = u"ExecuteUrl";
  NX_DECLARE_MEMBERS(NX_BROWSER_EXECUTE_URL_MEMBERS)
};

#define NX_BROWSER_IS_ACTIVE_DOCUMENT_COMPLETE_MEMBERS(M) \
  M(TMessageID, MessageID, "MessageID", Required)         \
  M(bool, Result, "Result", Required)
struct TBrowserIsActiveDocumentComplete {
  static constexpr std::u16string_view kAction = u"IsActiveDocumentComplete";
  NX_DECLARE_MEMBERS(NX_BROWSER_IS_ACTIVE_DOCUMENT_COMPLETE_MEMBERS)
};

// ElementRect is page-relative as it comes; decoding moves it to the screen.
#define NX_BROWSER_GET_ACTIVE_ELEMENT_SCREEN_RECT_MEMBERS(M) \
  M(TWindowDescription, Window, "", Required)                \
  M(TMessageID, MessageID, "MessageID", Required)            \
  M(TRect, ElementRect, "", Required)
struct TBrowserGetActiveElementScreenRect {
  static constexpr std::u16string_view kAction = u"GetActiveElementScreenRect";
  NX_DECLARE_MEMBERS(NX_BROWSER_GET_ACTIVE_ELEMENT_SCREEN_RECT_MEMBERS)
  static constexpr auto kPageRect = &TBrowserGetActiveElementScreenRect::ElementRect;
};

// ControlRect is page-relative as it comes; decoding moves it to the screen.
#define NX_BROWSER_ELEMENT_FOCUSED_MEMBERS(M) \
  M(TWindowDescription, Window, "", Required) \
  M(TRect, ControlRect, "", Required)         \
  M(WideString, Url, "Url", Required)         \
  M(WideString, DOMXml, "DOMXml", Required)
struct TBrowserElementFocused {
  static constexpr std::u16string_view kAction = u"ElementFocused";
  NX_DECLARE_MEMBERS(NX_BROWSER_ELEMENT_FOCUSED_MEMBERS)
  static constexpr auto kPageRect = &TBrowserElementFocused::ControlRect;
};

template <typename... Messages>
struct TMessageList {};

// What the handler's operation for a browser message returns: an optional
// answer where the message declares one (TAnswer), nothing otherwise.
template <typename Message>
struct TMessageAnswer {
  using Type = void;
};
template <typename Message>
requires requires { typename Message::TAnswer; }
struct TMessageAnswer<Message> {
  using Type = std::optional<typename Message::TAnswer>;
};
template <typename Message>
using TAnswerOf = typename TMessageAnswer<Message>::Type;

// The browser's messages in the order in which an action name is tested
// against them; the first name equal without regard to case decides.
using TBrowserMessages =
    TMessageList<TBrowserInitialize, TBrowserUpdateHost, TBrowserMessageProcessFailed,
                 TBrowserShowCaptionButtonMenu, TBrowserTabSelected,
                 TBrowserHideShowedCaptionButtonBalloon, TBrowserDocumentComplete,
                 TBrowserAutofillCallback, TBrowserBeforeSubmit, TBrowserSetUrl, TBrowserGetDOMXml,
                 TBrowserExecuteUrl, TBrowserIsActiveDocumentComplete,
                 TBrowserGetActiveElementScreenRect, TBrowserElementFocused>;

// --- From the host to the browser ------------------------------------------------------
// Written in member order after "Action". Strings are views: a message lives
// only while it is written. An optional string member is written only when
// it is not empty.

// The longest load identity the host writes back (UTF-16 code units). The
// extension makes 32 hexadecimal digits; the member is the browser's text,
// so a longer one is not echoed: that answer names no load, and the
// extension fills nothing with it.
inline constexpr std::size_t kMaxLoadIdLength = 64;

#define NX_HOST_INITIALIZE_MEMBERS(M) \
  M(std::span<const std::int32_t>, HostProtocolVersions, "HostProtocolVersions", Required)
struct THostInitialize {
  static constexpr std::u16string_view kAction = u"Initialize";
  NX_DECLARE_MEMBERS(NX_HOST_INITIALIZE_MEMBERS)
};

// Requests; the browser answers each with the message of the same name, or
// with "MessageProcessFailed", carrying the same MessageID.
#define NX_HOST_GET_DOM_XML_MEMBERS(M) M(TMessageID, MessageID, "MessageID", Required)
struct THostGetDOMXml {
  static constexpr std::u16string_view kAction = u"GetDOMXml";
  NX_DECLARE_MEMBERS(NX_HOST_GET_DOM_XML_MEMBERS)
};

#define NX_HOST_EXECUTE_URL_MEMBERS(M)            \
  M(TMessageID, MessageID, "MessageID", Required) \
  M(std::u16string_view, Url, "Url", Required)    \
  M(bool, InActiveTab, "InActiveTab", Required)
struct THostExecuteUrl {
  static constexpr std::u16string_view kAction = u"ExecuteUrl";
  NX_DECLARE_MEMBERS(NX_HOST_EXECUTE_URL_MEMBERS)
};

#define NX_HOST_IS_ACTIVE_DOCUMENT_COMPLETE_MEMBERS(M) \
  M(TMessageID, MessageID, "MessageID", Required)
struct THostIsActiveDocumentComplete {
  static constexpr std::u16string_view kAction = u"IsActiveDocumentComplete";
  NX_DECLARE_MEMBERS(NX_HOST_IS_ACTIVE_DOCUMENT_COMPLETE_MEMBERS)
};

#define NX_HOST_GET_ACTIVE_ELEMENT_SCREEN_RECT_MEMBERS(M) \
  M(TMessageID, MessageID, "MessageID", Required)
struct THostGetActiveElementScreenRect {
  static constexpr std::u16string_view kAction = u"GetActiveElementScreenRect";
  NX_DECLARE_MEMBERS(NX_HOST_GET_ACTIVE_ELEMENT_SCREEN_RECT_MEMBERS)
};

// Not answered.
#define NX_HOST_SET_ACTIVE_ELEMENT_SELECTED_TEXT_MEMBERS(M) \
  M(TMessageID, MessageID, "MessageID", Required)           \
  M(std::u16string_view, SelectedText, "SelectedText", Required)
struct THostSetActiveElementSelectedText {
  static constexpr std::u16string_view kAction = u"SetActiveElementSelectedText";
  NX_DECLARE_MEMBERS(NX_HOST_SET_ACTIVE_ELEMENT_SELECTED_TEXT_MEMBERS)
};

#define NX_HOST_UPDATE_PASSWORD_MANAGER_UNLOCKED_MEMBERS(M) \
  M(bool, IsPasswordManagerUnlocked, "IsPasswordManagerUnlocked", Required)
struct THostUpdatePasswordManagerUnlocked {
  static constexpr std::u16string_view kAction = u"UpdatePasswordManagerUnlocked";
  NX_DECLARE_MEMBERS(NX_HOST_UPDATE_PASSWORD_MANAGER_UNLOCKED_MEMBERS)
};

// The answer to a "DocumentComplete" (tabId and LoadId from the request,
// IsOnLoad true) or a manual autofill (tabId -1, no LoadId, IsOnLoad false).
// AdditionalFieldsXml goes without line breaks.
#define NX_HOST_AUTOFILL_DOCUMENT_MEMBERS(M)                    \
  M(std::int32_t, tabId, "tabId", Required)                     \
  M(std::u16string_view, LoadId, "LoadId", Optional)            \
  M(bool, IsOnLoad, "IsOnLoad", Required)                       \
  M(bool, IdentityAutofilling, "IdentityAutofilling", Required) \
  M(TAutofillDocumentData, Autofill, "", Required)
struct THostAutofillDocument {
  static constexpr std::u16string_view kAction = u"AutofillDocument";
  NX_DECLARE_MEMBERS(NX_HOST_AUTOFILL_DOCUMENT_MEMBERS)
};

// Written once, last, by a host that cannot serve (it ends right after):
// why, in one line, and the executable's own path, so that the extension can
// say what to run. Added to the protocol; no other message changes.
inline constexpr std::size_t kMaxHostErrorReasonLength = 16 * 1024;
#define NX_HOST_HOST_ERROR_MEMBERS(M)                \
  M(std::u16string_view, Reason, "Reason", Required) \
  M(std::u16string_view, HostPath, "HostPath", Optional)
struct THostError {
  static constexpr std::u16string_view kAction = u"HostError";
  NX_DECLARE_MEMBERS(NX_HOST_HOST_ERROR_MEMBERS)
};

using THostMessages =
    TMessageList<THostInitialize, THostGetDOMXml, THostExecuteUrl, THostIsActiveDocumentComplete,
                 THostGetActiveElementScreenRect, THostSetActiveElementSelectedText,
                 THostUpdatePasswordManagerUnlocked, THostAutofillDocument, THostError>;

}  // namespace nx

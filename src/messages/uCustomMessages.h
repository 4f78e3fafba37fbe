#pragma once
// What every password-manager message has in common: the base with its
// delivery defaults, the two window-carrying bases, the property classes that
// only the catalogue uses (an enciphered string, the autofill-information
// group, the item-image groups), the enumerations that properties carry, and
// the typed accessors through which messages read and write their properties.
//
// Accessor conventions: a window handle or a 32-bit number (signed or not) is
// its 32-bit pattern in a DWORD property; an enumeration is its ordinal, read
// back from the low 8 bits; a point is packed into one DWORD (X in bits 0-15,
// Y in bits 16-31, each sign-extended on reading); a rectangle is a Rect
// property. Setting goes through the property's setter, so a property becomes
// modified only when its value changes; the secure string is the exception.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "base/Exception.h"
#include "base/Lifetime.h"
#include "base/Types.h"
#include "base/Utf8.h"
#include "base/WideString.h"
#include "platform/Messages.h"
#include "transport/hCustomTransportSystem.h"
#include "transport/hTransportSystemProperties.h"

namespace nx {

// --- Enumerations (each travels as its ordinal in a DWORD property) ----------

enum class TnxAutofillReason : std::uint8_t {
  arUnknown,
  arAutofill,
  arHighlight,
  arAutofillAndHighlight
};
enum class TnxmAutofillLoginInitiator : std::uint8_t { aliDefault, aliMultiloginBalloon };
enum class TnxmAutofillElementsMethod : std::uint8_t {
  aemDefault,
  aemLoginIntoFocused,
  aemPasswordIntoFocused
};
enum class TnxmAddAccountMethod : std::uint8_t {
  aamAddAccount,
  aamAddAccountToUrl,
  aamAddAccountToUrlPath,
  aamAddAccountToDomainName6,
  aamAddAccountToDomainName5,
  aamAddAccountToDomainName4,
  aamAddAccountToDomainName3,
  aamAddAccountToDomainName2,
  aamAddAccountToGeneralDomainName,
};
enum class TAccountPresenterType : std::uint8_t { aptUnknown, aptWeb, aptApplication };
enum class TnxManageDatabasePage : std::uint8_t {
  mdpDefault,
  mdpOverview,
  mdpWebAccounts,
  mdpAppAccounts,
  mdpBookmarks,
  mdpIdentities,
  mdpSecureMemos,
};
enum class TnxVirtualKeyboardInputType : std::uint8_t { itVirtualKeyPress, itIEBho, itGeckoBho };
enum class TnxmUseIEBhoResult : std::uint8_t { ubrDeny, ubrAllow, ubrIgnore };
enum class TnxmDBObjectXmlType : std::uint8_t {
  xtRecentWebAccounts,
  xtWebAccounts,
  xtIdentities,
  xtRecentBookmarks,
  xtBookmarks,
};
enum class TnxmBeforeSubmitAction : std::uint8_t {
  bsaContinue,
  bsaCancel,
  bsaWaitForPasswordAssistant
};
enum class TnxPasswordGeneratorAction : std::uint8_t { pgaGenerate, pgaUseHistory };
enum class TnxPasswordGeneratorBalloonMode : std::uint8_t {
  pgbGeneratePasswordForIdentities,
  pgbUsePasswordHistoryForAccount,
};

// A point as a message carries it packed into 32 bits.
struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// X in bits 0-15, Y in bits 16-31; only the low 16 bits of each travel.
constexpr std::uint32_t PackPoint(TPoint point) noexcept {
  return (static_cast<std::uint32_t>(point.X) & 0xFFFFu) |
         (static_cast<std::uint32_t>(point.Y) << 16);
}
// Each half sign-extended.
constexpr TPoint UnpackPoint(std::uint32_t value) noexcept {
  return TPoint{static_cast<std::int16_t>(value & 0xFFFFu), static_cast<std::int16_t>(value >> 16)};
}

// --- Property classes ------------------------------------------------------------

// A text that neither travels nor rests in memory in plain form: the value is
// kept enciphered with the transport cipher and travels enciphered. Reading
// and writing the wire never need the cipher; the accessors do.
class TnxpSecureStringProperty : public TtsProperty {
 public:
  using TtsProperty::TtsProperty;
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  // The deciphered text.
  WideString Value() const;
  // Enciphers the text and marks the property modified, also when the text
  // equals the current one.
  void SetValue(std::u16string_view value);
  // The same for a long text kept as UTF-8 (a page's markup): the property
  // keeps the view, and saving decodes and enciphers it slice by slice
  // straight into the stream, into the same bytes as the text set whole
  // would give. The text's storage must outlive the property's value (until
  // it is set again or read). A missing cipher throws here and changes nothing.
  void SetValue(const Utf8Text& value);
  // The enciphered form, as it travels (a text kept as UTF-8 is enciphered
  // whole for this, once).
  const WideString& EncipheredValue() const;

  void ReadValue(ThStream& stream) override;
  void WriteValue(ThStream& stream) override;
  // Marks modified; from another secure string, takes its deciphered value.
  void Assign(const TtsProperty* source) override;
  void Reset() noexcept override {
    FValue.Blank();
    FPlain.reset();
    FModified = false;
  }

 private:
  void WritePlain(ThStream& stream) const;

  // With FPlain set, empty until EncipheredValue is asked for.
  mutable WideString FValue;
  // Set instead of FValue by SetValue(const Utf8Text&).
  std::optional<Utf8Text> FPlain;
};

// --- Typed accessors ---------------------------------------------------------------

// Creates a property of class `Property` in a container when constructed and
// keeps it; the container owns it, and containers never drop properties, so
// the accessor stays valid for the owner's lifetime. Declared as members, the
// accessors create their properties in declaration order.
template <typename Property>
class TnxPropertyAccessor {
 public:
  TnxPropertyAccessor(TtsProperties& container, const char16_t* name)
      : FProperty(Create(container, name)) {}
  TnxPropertyAccessor(const TnxPropertyAccessor&) = delete;
  TnxPropertyAccessor& operator=(const TnxPropertyAccessor&) = delete;

  Property& GetProperty() const noexcept { return *FProperty; }

 protected:
  Property* FProperty;

 private:
  // A name declared twice in one class is a fault of the declaration.
  static Property* Create(TtsProperties& container, const char16_t* name) {
    TtsProperty* added = container.Add(std::make_unique<Property>(WideString(name)));
    if (added == nullptr)
      throw Exception(FormatMessage("Property \"%s\" is declared twice.", name));
    return static_cast<Property*>(added);
  }
};

// How a DWORD property's 32 bits read as an accessor type.
template <typename Type>
struct TnxDWORDConvention {
  static constexpr Type FromDWORD(std::uint32_t value) noexcept {
    if constexpr (std::is_enum_v<Type>) {
      return static_cast<Type>(value & 0xFFu);  // the ordinal is the low 8 bits
    } else {
      return static_cast<Type>(value);  // the 32-bit pattern
    }
  }
  static constexpr std::uint32_t ToDWORD(Type value) noexcept {
    return static_cast<std::uint32_t>(value);
  }
};

template <>
struct TnxDWORDConvention<TPoint> {
  static constexpr TPoint FromDWORD(std::uint32_t value) noexcept { return UnpackPoint(value); }
  static constexpr std::uint32_t ToDWORD(TPoint value) noexcept { return PackPoint(value); }
};

template <typename Type>
class TnxDWORD : public TnxPropertyAccessor<TtsDWORDProperty> {
 public:
  using TnxPropertyAccessor::TnxPropertyAccessor;
  Type operator()() const noexcept {
    return TnxDWORDConvention<Type>::FromDWORD(FProperty->Value());
  }
  void Set(Type value) const noexcept {
    FProperty->SetValue(TnxDWORDConvention<Type>::ToDWORD(value));
  }
};

using TnxWindowAccessor = TnxDWORD<platform::WindowHandle>;
using TnxUnsignedAccessor = TnxDWORD<std::uint32_t>;
using TnxSignedAccessor = TnxDWORD<std::int32_t>;
using TnxPointAccessor = TnxDWORD<TPoint>;
template <typename Enumeration>
using TnxEnumAccessor = TnxDWORD<Enumeration>;

// A property whose value type is the accessor's.
template <typename Property, typename Type>
class TnxValueAccessor : public TnxPropertyAccessor<Property> {
 public:
  using TnxPropertyAccessor<Property>::TnxPropertyAccessor;
  const Type& operator()() const noexcept { return this->FProperty->Value(); }
  void Set(const Type& value) const { this->FProperty->SetValue(value); }
};

using TnxBooleanAccessor = TnxValueAccessor<TtsBooleanProperty, bool>;
using TnxRectAccessor = TnxValueAccessor<TtsRectProperty, TRect>;

class TnxStringAccessor : public TnxPropertyAccessor<TtsStringProperty> {
 public:
  using TnxPropertyAccessor::TnxPropertyAccessor;
  const WideString& operator()() const noexcept { return FProperty->Value(); }
  void Set(std::u16string_view value) const { FProperty->SetValue(value); }
};

// Reads and writes the deciphered text.
class TnxSecureStringAccessor : public TnxPropertyAccessor<TnxpSecureStringProperty> {
 public:
  using TnxPropertyAccessor::TnxPropertyAccessor;
  WideString operator()() const { return FProperty->Value(); }
  void Set(std::u16string_view value) const { FProperty->SetValue(value); }
  // The text is kept as a view: see TnxpSecureStringProperty::SetValue.
  void Set(const Utf8Text& value) const { FProperty->SetValue(value); }
};

// Read-only: hands out the value stream itself.
class TnxStreamAccessor : public TnxPropertyAccessor<TtsStreamProperty> {
 public:
  using TnxPropertyAccessor::TnxPropertyAccessor;
  TtsMemoryStream& operator()() const noexcept { return FProperty->Value(); }
};

// Read-only: hands out the owned group itself.
template <typename Group>
class TnxGroupAccessor : public TnxPropertyAccessor<Group> {
 public:
  using TnxPropertyAccessor<Group>::TnxPropertyAccessor;
  Group& operator()() const noexcept { return *this->FProperty; }
};

// --- Property groups ---------------------------------------------------------------

// The autofill information: twelve children, in their wire order.
class TnxpWebBrowserAutofillInfo : public TtsProperties {
 public:
  explicit TnxpWebBrowserAutofillInfo(const WideString& name) : TtsProperties(name) {}
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  TnxEnumAccessor<TnxAutofillReason> AutofillReason{*this, u"AutofillReason"};
  TnxBooleanAccessor IdentityAutofilling{*this, u"IdentityAutofilling"};
  TnxUnsignedAccessor IdentityFormIndex{*this, u"IdentityFormIndex"};
  TnxStringAccessor AccountID{*this, u"AccountID"};
  TnxStringAccessor LoginID{*this, u"LoginID"};
  TnxStringAccessor RealLogin{*this, u"RealLogin"};
  TnxSecureStringAccessor Password{*this, u"Password"};
  TnxBooleanAccessor UrlIsAccountLink{*this, u"UrlIsAccountLink"};
  TnxBooleanAccessor AllowSetFocus{*this, u"AllowSetFocus"};
  TnxBooleanAccessor AutoSubmit{*this, u"AutoSubmit"};
  TnxStringAccessor AdditionalFieldsXml{*this, u"AdditionalFieldsXml"};
  TnxBooleanAccessor AllowSearchElements{*this, u"AllowSearchElements"};
};

// One item image: its identifier and its PNG bytes.
class TnxpItemImageProperty : public TtsProperties {
 public:
  explicit TnxpItemImageProperty(const WideString& name) : TtsProperties(name) {}
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  TnxSignedAccessor ImageID{*this, u"ImageID"};
  TnxStreamAccessor PngStream{*this, u"PngStream"};
};

// A group of item images, named "ItemImage" followed by the identifier.
class TnxpItemImagesProperty : public TtsProperties {
 public:
  explicit TnxpItemImagesProperty(const WideString& name) : TtsProperties(name) {}
  static const TtsPropertyClass& Class() noexcept;
  const TtsPropertyClass& ClassType() const noexcept override { return Class(); }

  // The child for `imageID`, made when there is none; always true. A child of
  // that name that is no item image (loaded from the wire) is left alone, and
  // `property` is then null.
  bool Add(std::int32_t imageID, TnxpItemImageProperty*& property);
  // The item image of that name (ignoring case) or at that position; null
  // when there is none or the child there is no item image.
  TnxpItemImageProperty* GetItemImageProperty(std::u16string_view name) const noexcept;
  TnxpItemImageProperty* GetItemImagePropertyByIndex(int index) const noexcept;

  static WideString ItemImageName(std::int32_t imageID);
};

// --- Message bases --------------------------------------------------------------------

// The effective delivery of a message class: a blocking send, a send that
// does not wait for the receiver's processing (only for the result event), or
// a post. mdInherit keeps the parent's.
enum TnxmDelivery { mdInherit, mdSend, mdSendNonBlocking, mdPost };

// Sent, blocking, with a 13000 ms wait for a result.
class TnxmCustomMessage : public TtsCustomMessage {
 public:
  static constexpr std::uint32_t kSendTimeout = 13000;
  TtsDispatchMethod DispatchMethod() const override { return TtsDispatchMethod::tdmSend; }
  std::uint32_t SendTimeout() const override { return kSendTimeout; }
};

// The compile-time name of a message class.
template <std::size_t N>
struct TnxmClassName {
  constexpr TnxmClassName(const char16_t (&text)[N]) noexcept {  // NOLINT: implicit by design
    for (std::size_t i = 0; i < N; ++i) Text[i] = text[i];
  }
  constexpr std::u16string_view View() const noexcept NX_LIFETIMEBOUND { return {Text, N - 1}; }
  char16_t Text[N]{};
};

// A registered message class: `Self` named `Name`, derived from `Parent`, with
// the given delivery. Its own properties are accessor members of `Self`.
template <typename Self, TnxmClassName Name, typename Parent, TnxmDelivery Delivery = mdInherit>
class TnxmMessage : public Parent {
 public:
  static const TtsCustomMessageClass& Class() noexcept { return MessageClassOf<Self>(Name.View()); }
  const TtsCustomMessageClass& ClassType() const noexcept override { return Class(); }

  TtsDispatchMethod DispatchMethod() const override {
    if constexpr (Delivery == mdInherit) {
      return Parent::DispatchMethod();
    } else {
      return Delivery == mdPost ? TtsDispatchMethod::tdmPost : TtsDispatchMethod::tdmSend;
    }
  }
  bool SendNonBlocking() const override {
    if constexpr (Delivery == mdInherit) {
      return Parent::SendNonBlocking();
    } else {
      return Delivery == mdSendNonBlocking;
    }
  }
};

// Sent on behalf of a window.
class TnxmSenderWnd : public TnxmCustomMessage {
 public:
  TnxWindowAccessor SenderWnd{FProperties, u"SenderWnd"};
};

// About a window.
class TnxmWindow : public TnxmCustomMessage {
 public:
  TnxWindowAccessor Window{FProperties, u"Window"};
};

}  // namespace nx

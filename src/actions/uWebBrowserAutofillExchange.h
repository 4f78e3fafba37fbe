#pragma once
// The autofill information block: whether the password manager runs, the URL
// of the browser's active tab, and which host process listens for which
// browser. Its layout is shared with the password manager byte for byte.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "actions/uCustomMappedObject.h"

namespace nx {

inline constexpr std::size_t kActiveTabUrlUnits = 6146;
inline constexpr std::size_t kActiveTabUrlMaxChars = 6144;

struct TnxGeckoGlobalListeners {
  std::uint32_t GoogleChromeGlobalListenerPID;
  std::uint32_t OperaGlobalListenerPID;
  std::uint32_t YandexBrowserGlobalListenerPID;
  std::uint32_t ComodoDragonGlobalListenerPID;
  std::uint32_t OperaChromiumGlobalListenerPID;
};

struct TnxGeckoInfo {
  char16_t ActiveTabUrl[kActiveTabUrlUnits];
  std::uint32_t ActiveTabUrlPID;
  char16_t CaptionButtonDllFileName[262];
  TnxGeckoGlobalListeners GlobalListeners;
};

struct TnxIEInfo {
  char16_t ActiveTabUrl[6145];
};

struct TnxAutofillInfo {
  std::uint32_t hPasswordManagerWindow;
  TnxGeckoInfo GeckoInfo;
  TnxIEInfo IEInfo;
};

static_assert(sizeof(TnxAutofillInfo) == 25136);
static_assert(offsetof(TnxAutofillInfo, hPasswordManagerWindow) == 0);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo) == 4);
static_assert(sizeof(TnxGeckoInfo) == 12840);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.ActiveTabUrl) == 4);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.ActiveTabUrlPID) == 12296);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.CaptionButtonDllFileName) == 12300);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners) == 12824);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners.GoogleChromeGlobalListenerPID) ==
              12824);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners.OperaGlobalListenerPID) == 12828);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners.YandexBrowserGlobalListenerPID) ==
              12832);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners.ComodoDragonGlobalListenerPID) ==
              12836);
static_assert(offsetof(TnxAutofillInfo, GeckoInfo.GlobalListeners.OperaChromiumGlobalListenerPID) ==
              12840);
static_assert(offsetof(TnxAutofillInfo, IEInfo) == 12844);

inline constexpr char16_t kAutofillInfoMappingName[] =
    u"orvAutofillInfo:{BC5D88FB-61D5-49EC-BADA-53222CDC2450}";

class TnxAutofillInfoMappedObject : public TnxCustomMappedObject {
 public:
  // Opens the block, or makes it all zero bytes (a password manager that does
  // not run); never clears an existing one.
  explicit TnxAutofillInfoMappedObject(platform::SharedObjects& objects);
  // nullptr when the block could not be mapped (or is smaller than its layout).
  TnxAutofillInfo* Info() const noexcept;

 protected:
  void GetMappingInfo(ThMappedObjectInfo& info) override;
};

}  // namespace nx

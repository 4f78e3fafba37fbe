#include "actions/uNXActionHandler.h"

#include <cstdio>
#include <string>

#include "actions/uCaptionButtonExchange.h"
#include "actions/uWebBrowserAutofillExchange.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "platform/Diagnostics.h"
#include "platform/ProcessInfo.h"
#include "platform/Shell.h"
#include "support/BrowserProcess.h"
#include "support/uCmdLine.h"
#include "support/uProjectFilesLocation.h"
#include "trace/hCRC32.h"
#include "transport/hWinTransportSystem.h"

namespace nx {

namespace {

constexpr std::int32_t kShowDefault = 10;  // SW_SHOWDEFAULT

WideString Decimal(std::uint32_t value) { return AsciiToWide(std::to_string(value)); }

// Every message is made, filled, dispatched to the password manager's main
// window and freed.
template <typename Message, typename Fill>
bool DispatchToMainApplication(Fill&& fill) {
  Message message;
  fill(message);
  return MainApplicationDispatcher().Dispatch(&message);
}

}  // namespace

TNXActionHandler::TNXActionHandler(TtsCustomListener* listener, std::unique_ptr<TBrowserWindowSystem> windows)
    : TCustomActionHandler(windows ? std::move(windows) : CreatePlatformBrowserWindowSystem()),
      FListener(listener != nullptr ? *listener : GlobalProcessWindowListener()),
      FQueueTimer(std::make_unique<ThTimer>()) {
  // Disabled until the browser's initialize message sets it up.
  FQueueTimer->SetEnabled(false);
}

TNXActionHandler::~TNXActionHandler() { StopListening(); }

// --- State of the password manager ------------------------------------------------

bool TNXActionHandler::IsPasswordManagerRunning() {
  const TnxAutofillInfo* info = AutofillInfoBlock();
  if (info == nullptr) return false;
  std::uint32_t window = 0;
  if (!platform::ReadMappedSafely(&info->hPasswordManagerWindow, &window, sizeof(window))) return false;
  return window != 0 && platform::IsWindowHandle(window);
}

bool TNXActionHandler::IsPasswordManagerUnlocked() {
  if (!IsPasswordManagerRunning()) return false;
  const TCaptionButtonInfo* info = CaptionButtonInfoBlock();
  if (info == nullptr) return false;
  std::uint8_t locked = 1;
  if (!platform::ReadMappedSafely(&info->IsLocked, &locked, sizeof(locked))) return false;
  return locked == 0;
}

// --- Browser events -----------------------------------------------------------------

void TNXActionHandler::InternalInitialize(TWindow Window) {
  platform::AddGlobalAtom(kExtensionAtom);
  StartListening(Window);
}

void TNXActionHandler::InternalManualCheckUpdates() {
  if (IsPasswordManagerRunning()) {
    DispatchToMainApplication<TnxmManualCheckUpdates>([](TnxmManualCheckUpdates&) {});
  } else {
    StartPasswordManager(u"-ManualCheckUpdates");
  }
}

void TNXActionHandler::InternalShowCaptionButtonMenu(TWindow Window) {
  if (!IsPasswordManagerRunning()) {
    WideString parameters(u"-ShowCaptionButtonMenuWnd=");
    parameters.append(Decimal(Window).View());
    StartPasswordManager(parameters);
    return;
  }
  if (!IsExistingWindow(Window)) return;
  DispatchToMainApplication<TnxmShowCaptionButtonMenu>(
      [&](TnxmShowCaptionButtonMenu& message) { message.SenderWnd.Set(Window); });
}

void TNXActionHandler::InternalTabSelected(TWindow Window, const WideString& Url) {
  if (!IsPasswordManagerUnlocked() || !IsExistingWindow(Window)) return;
  DispatchToMainApplication<TnxmWindowActivated>([&](TnxmWindowActivated& message) {
    message.Window.Set(Window);
    message.TabID.Set(StringCRC32(Url.View()));
  });
}

void TNXActionHandler::InternalHideCaptionButtonBalloon(TWindow Window) {
  if (IsPasswordManagerRunning()) SendHideCaptionButtonBalloon(Window);
}

void FillDocumentCompleteMessage(TnxmWebBrowserDocumentComplete& message, platform::WindowHandle window,
                                 const WideString& url, const WideString& locationName, const WideString& xml,
                                 bool isActiveTab, bool passwordControlExists, const TRect& passwordControlRect,
                                 const WideString& formAction, std::uint32_t formMethod) {
  message.BrowserWnd.Set(window);
  message.Url.Set(url.View());
  message.LocationName.Set(locationName.View());
  message.DOMXml.Set(xml.View());
  message.IsActiveTab.Set(isActiveTab);
  message.PasswordControlExists.Set(passwordControlExists);
  message.PasswordControlRect.Set(passwordControlRect);
  message.PasswordControlFormAction.Set(formAction.View());
  message.PasswordControlFormMethod.Set(formMethod);
}

bool TNXActionHandler::InternalDocumentComplete(TWindow Window, const WideString& Url, const WideString& LocationName,
                                                const WideString& DOMXml, bool IsActiveTab, bool PasswordControlExists,
                                                const TRect& PasswordControlRect,
                                                const WideString& PasswordControlFormAction,
                                                std::uint32_t PasswordControlFormMethod,
                                                TAutofillDocumentData& Autofill) {
  Autofill = TAutofillDocumentData{};
  Autofill.IdentityFormIndex = -1;
  if (Url.empty() || !IsUrl(Url.View()) || !IsPasswordManagerUnlocked()) return false;
  if (IsActiveTab) SetUrl(Url);
  TnxmWebBrowserDocumentComplete message;
  FillDocumentCompleteMessage(message, Window, Url, LocationName, DOMXml, IsActiveTab, PasswordControlExists,
                              PasswordControlRect, PasswordControlFormAction, PasswordControlFormMethod);
  if (!MainApplicationDispatcher().Dispatch(&message)) return false;
  const TnxpWebBrowserAutofillInfo& info = message.AutofillInfo();
  if (info.AutofillReason() == TnxAutofillReason::arUnknown) return false;
  Autofill.IdentityFormIndex = static_cast<std::int32_t>(info.IdentityFormIndex());
  Autofill.AutofillReason = static_cast<std::uint32_t>(info.AutofillReason());
  Autofill.AccountID = info.AccountID();
  Autofill.LoginID = info.LoginID();
  Autofill.RealLogin = info.RealLogin();
  Autofill.Password = info.Password();
  Autofill.AdditionalFieldsXml = info.AdditionalFieldsXml();
  Autofill.UrlIsAccountLink = info.UrlIsAccountLink();
  Autofill.AllowSetFocus = info.AllowSetFocus();
  Autofill.AutoSubmit = info.AutoSubmit();
  return true;
}

void TNXActionHandler::InternalAutofillCallback(TWindow Window, bool LoginAutofilled, bool PasswordAutofilled,
                                                bool IdentityAutofilling, const WideString& AccountID,
                                                const WideString& LoginID) {
  if (!IsPasswordManagerUnlocked()) return;
  DispatchToMainApplication<TnxmWebBrowserAutofillCallback>([&](TnxmWebBrowserAutofillCallback& message) {
    message.Window.Set(Window);
    message.LoginAutofilled.Set(LoginAutofilled);
    message.PasswordAutofilled.Set(PasswordAutofilled);
    message.IdentityAutofilling.Set(IdentityAutofilling);
    message.AccountID.Set(AccountID.View());
    message.LoginID.Set(LoginID.View());
  });
}

void TNXActionHandler::InternalBeforeSubmit(TWindow Window, const WideString& Url, const WideString& LocationName,
                                            const WideString& Login, const WideString& Password,
                                            const WideString& DOMXml, const WideString& PasswordControlFormAction,
                                            std::uint32_t PasswordControlFormMethod) {
  if (!IsPasswordManagerUnlocked()) return;
  TnxmWebBrowserBeforeSubmit message;
  message.SetAllowGetBeforeSubmitManagerXml(false);
  message.BrowserWnd.Set(Window);
  message.Url.Set(Url.View());
  message.LocationName.Set(LocationName.View());
  message.Login.Set(Login.View());
  message.Password.Set(Password.View());
  message.DOMXml.Set(DOMXml.View());
  message.PasswordControlFormAction.Set(PasswordControlFormAction.View());
  message.PasswordControlFormMethod.Set(PasswordControlFormMethod);
  MainApplicationDispatcher().Dispatch(&message);
}

void TNXActionHandler::InternalSetUrl(const WideString& Url) {
  TnxAutofillInfo* info = AutofillInfoBlock();
  if (info == nullptr) return;
  info->GeckoInfo.ActiveTabUrlPID = FBrowserPID;
  const std::size_t length = std::min(Url.size(), kActiveTabUrlLimit);
  std::copy_n(Url.data(), length, info->GeckoInfo.ActiveTabUrl);
  info->GeckoInfo.ActiveTabUrl[length] = 0;
}

void TNXActionHandler::InternalElementFocused(TWindow Window, const TRect& ControlRect, const WideString& Url,
                                              const WideString& DOMXml) {
  if (!IsPasswordManagerUnlocked()) return;
  DispatchToMainApplication<TnxmElementFocused>([&](TnxmElementFocused& message) {
    message.SenderWnd.Set(Window);
    message.SetControlRect(ControlRect);
    message.Url.Set(Url.View());
    message.DOMXml.Set(DOMXml.View());
  });
}

void TNXActionHandler::StartPasswordManager(const WideString& parameters) {
  const WideString program = GetPasswordManagerExeFileName();
  ShellExecuteInThread(program.View(), parameters.View(), u"open",
                       [program](const EOSError& error) {
                         // Reported, never fatal: the host goes on without it.
                         const Utf8Bytes path = WideToUtf8(program.View());
                         std::fprintf(stderr, "Could not start %.*s: %s\n", static_cast<int>(path.size()),
                                      path.data(), error.what());
                         return true;
                       },
                       kShowDefault);
}

// --- Listening ---------------------------------------------------------------------------

void TNXActionHandler::StartListening(TWindow Window) {
  FListener.SetQueueEnabled(true);
  FListener.Subscribe(&TnxmWebBrowserManualAutofill::Class(),
                      TtsMsgReceivedEvent::Of<&TNXActionHandler::WebBrowserManualAutofillReceived>(this));
  FQueueTimer->SetInterval(kQueueTimerInterval);
  FQueueTimer->SetOnTimer([this](ThTimer& timer) { QueueTimerTimer(timer); });
  FQueueTimer->SetEnabled(true);
  RegisterGlobalListenerPID(Window);
}

void TNXActionHandler::StopListening() noexcept {
  UnregisterGlobalListenerPID();
  FQueueTimer.reset();
  try {
    FListener.Unsubscribe(&TnxmWebBrowserManualAutofill::Class(),
                          TtsMsgReceivedEvent::Of<&TNXActionHandler::WebBrowserManualAutofillReceived>(this));
  } catch (...) {
    platform::RecordCurrentError(u"unsubscribing the handler from manual autofills");
  }
}

void TNXActionHandler::RegisterGlobalListenerPID(TWindow Window) {
  TnxAutofillInfo* info = AutofillInfoBlock();
  if (!IsExistingWindow(Window) || info == nullptr) return;
  std::uint32_t process = 0;
  Windows().WindowThreadProcess(Window, process);
  const WideString path = GetProcessFileName(process);
  TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
  std::uint32_t* slot = nullptr;
  switch (ListenerSlotOfExecutable(path.View())) {
    case BrowserListenerSlot::GoogleChrome: slot = &slots.GoogleChromeGlobalListenerPID; break;
    case BrowserListenerSlot::YandexBrowser: slot = &slots.YandexBrowserGlobalListenerPID; break;
    case BrowserListenerSlot::OperaChromium: slot = &slots.OperaChromiumGlobalListenerPID; break;
    case BrowserListenerSlot::ComodoDragon: slot = &slots.ComodoDragonGlobalListenerPID; break;
    case BrowserListenerSlot::None: break;
  }
  if (slot != nullptr) *slot = platform::CurrentProcessId();
}

void TNXActionHandler::UnregisterGlobalListenerPID() noexcept {
  TnxAutofillInfo* info = AutofillInfoBlock();
  if (info == nullptr) return;
  TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
  const std::uint32_t self = platform::CurrentProcessId();
  for (std::uint32_t* slot : {&slots.GoogleChromeGlobalListenerPID, &slots.YandexBrowserGlobalListenerPID,
                              &slots.OperaChromiumGlobalListenerPID, &slots.ComodoDragonGlobalListenerPID}) {
    if (*slot == self) {
      *slot = 0;
      return;
    }
  }
}

// --- The queue timer -----------------------------------------------------------------------

void TNXActionHandler::QueueTimerTimer(ThTimer&) {
  try {
    // Results of requests whose senders gave up are never closed by them.
    MappingCloneManager().RemoveEnded();
    CheckPasswordManagerUnlocked();
    // Each request is read while the listener's lock holds it: on another
    // thread its life may end at any moment.
    if (const TMessageID token = FListener.HandOutQueuedMessage(&TnxmGeckoGetDOMXml::Class(), {})) {
      DoGetDOMXml(token);
    }
    WideString url;
    bool inActiveTab = false;
    if (const TMessageID token =
            FListener.HandOutQueuedMessage(&TnxmGeckoExecuteUrl::Class(), [&](TtsCustomMessage& message) {
              const auto& request = static_cast<const TnxmGeckoExecuteUrl&>(message);
              url = request.Url();
              inActiveTab = request.InActiveTab();
            })) {
      DoExecuteUrl(token, url, inActiveTab);
    }
    if (const TMessageID token = FListener.HandOutQueuedMessage(&TnxmGeckoIsActiveDocumentComplete::Class(), {})) {
      DoIsActiveDocumentComplete(token);
    }
    if (const TMessageID token = FListener.HandOutQueuedMessage(&TnxmGeckoGetActiveElementScreenRect::Class(), {})) {
      DoGetActiveElementScreenRect(token);
    }
    WideString text;
    if (const TMessageID token =
            FListener.HandOutQueuedMessage(&TnxmGeckoSetActiveElementSelectedText::Class(), [&](TtsCustomMessage& message) {
              text = static_cast<const TnxmGeckoSetActiveElementSelectedText&>(message).SelectedText();
            })) {
      struct Answer {
        TNXActionHandler& handler;
        TMessageID token;
        ~Answer() {
          try {
            handler.AnswerRequest(token, &TnxmGeckoSetActiveElementSelectedText::Class(), {});
          } catch (...) {
            platform::RecordCurrentError(u"answering a selected-text request");
          }
        }
      } answer{*this, token};
      DoSetActiveElementSelectedText(token, text);
    }
  } catch (...) {
    // This tick ends here; the next one starts afresh.
    platform::RecordCurrentError(u"the request queue's tick");
  }
}

void TNXActionHandler::WebBrowserManualAutofillReceived(TtsCustomMessage& message) {
  auto* manual = dynamic_cast<TnxmWebBrowserManualAutofill*>(&message);
  if (manual == nullptr) return;
  const TnxpWebBrowserAutofillInfo& info = manual->AutofillInfo();
  if (info.AutofillReason() == TnxAutofillReason::arUnknown) return;
  TAutofillDocumentData autofill;
  autofill.IdentityFormIndex = static_cast<std::int32_t>(info.IdentityFormIndex());
  autofill.AutofillReason = static_cast<std::uint32_t>(info.AutofillReason());
  autofill.AccountID = info.AccountID();
  autofill.LoginID = info.LoginID();
  autofill.RealLogin = info.RealLogin();
  autofill.Password = info.Password();
  autofill.AdditionalFieldsXml = info.AdditionalFieldsXml();
  autofill.UrlIsAccountLink = info.UrlIsAccountLink();
  autofill.AllowSetFocus = info.AllowSetFocus();
  autofill.AutoSubmit = info.AutoSubmit();
  DoManualAutofillDocument(info.IdentityAutofilling(), autofill);
}

// --- Tokens and answers -----------------------------------------------------------------------

bool TNXActionHandler::IsTokenLive(TMessageID MessageID) { return FListener.IsHandedOut(MessageID); }

void TNXActionHandler::AnswerRequest(TMessageID MessageID, const TtsCustomMessageClass* expected,
                                     const std::function<void(TtsCustomMessage&)>& setReply) {
  // The reply value is set under the listener's lock, and the result goes
  // back even when setting it failed.
  try {
    FListener.ReturnHandedOutMessageResult(MessageID, expected, setReply);
  } catch (...) {
    platform::RecordCurrentError(u"returning the browser's answer to the password manager");
  }
}

void TNXActionHandler::MessageProcessFailed(TMessageID MessageID) {
  // Whatever the request's class: the browser could not answer it.
  AnswerRequest(MessageID, nullptr, {});
}

void TNXActionHandler::ReturnDOMXml(TMessageID MessageID, const WideString& DOMXml) {
  AnswerRequest(MessageID, &TnxmGeckoGetDOMXml::Class(), [&](TtsCustomMessage& request) {
    if (!DOMXml.empty()) static_cast<TnxmGeckoGetDOMXml&>(request).Xml.Set(DOMXml.View());
  });
}

void TNXActionHandler::ReturnExecuteUrl(TMessageID MessageID, bool Result) {
  AnswerRequest(MessageID, &TnxmGeckoExecuteUrl::Class(),
                [&](TtsCustomMessage& request) { static_cast<TnxmGeckoExecuteUrl&>(request).Result.Set(Result); });
}

void TNXActionHandler::ReturnIsActiveDocumentComplete(TMessageID MessageID, bool Result) {
  AnswerRequest(MessageID, &TnxmGeckoIsActiveDocumentComplete::Class(), [&](TtsCustomMessage& request) {
    static_cast<TnxmGeckoIsActiveDocumentComplete&>(request).Result.Set(Result);
  });
}

void TNXActionHandler::InternalReturnActiveElementScreenRect(TMessageID MessageID, const TRect& ElementRect) {
  AnswerRequest(MessageID, &TnxmGeckoGetActiveElementScreenRect::Class(), [&](TtsCustomMessage& request) {
    static_cast<TnxmGeckoGetActiveElementScreenRect&>(request).ElementRect.Set(ElementRect);
  });
}

void InstallNXActionHandler() {
  GlobalProcessWindowListener();
  SetActionHandler(std::make_unique<TNXActionHandler>());
}

}  // namespace nx

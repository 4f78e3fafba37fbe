/*
 * Turns browser events into messages for the password manager's main window, and carries the
 * password manager's requests to the browser and back. Event handlers check that the password
 * manager runs, and most also that it is unlocked; they then dispatch to the main window that the
 * caption-button block named. The queue timer hands out queued requests, at most one per class per
 * tick, and passes each request's token to the browser. The browser's answer returns through a
 * Handle overload that finds the request by that token. The active tab's URL and this host's
 * listener slot are kept in the autofill block.
 */
#include "actions/uNXActionHandler.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "actions/uCaptionButtonExchange.h"
#include "actions/uHandlerBlocks.h"
#include "actions/uWebBrowserAutofillExchange.h"
#include "base/Utf8.h"
#include "messages/uTransportMessages.h"
#include "platform/Diagnostics.h"
#include "platform/Messages.h"
#include "platform/ProcessInfo.h"
#include "platform/SharedMemory.h"
#include "platform/Shell.h"
#include "support/BrowserProcess.h"
#include "support/uCmdLine.h"
#include "support/uProjectFilesLocation.h"
#include "trace/hCRC32.h"

namespace nx {

namespace {

constexpr std::int32_t kShowDefault = 10;  // SW_SHOWDEFAULT

// Renders a number in decimal as wide text for command-line parameters, e.g. 1234 becomes u"1234".
WideString Decimal(std::uint32_t value) { return AsciiToWide(std::to_string(value)); }

// A message is made, filled, dispatched to the password manager's main
// window and freed (those of the frequent events are made once and reused).
// `mainWindow` is the one the event has just read from the caption-button
// block (0: the dispatch reads it).
template <typename Message, typename Fill>
bool DispatchToMainApplication(TMainApplicationDispatcher& dispatcher,
                               platform::WindowHandle mainWindow, Fill&& fill) {
  Message message;
  fill(message);
  return dispatcher.DispatchTo(&message, mainWindow);
}

// The same with a message made once and used again.
template <typename Message, typename Fill>
bool DispatchToMainApplication(TMainApplicationDispatcher& dispatcher,
                               platform::WindowHandle mainWindow, TtsReusedMessage<Message>& reused,
                               Fill&& fill) {
  const typename TtsReusedMessage<Message>::Use message = reused.Take();
  fill(*message);
  return dispatcher.DispatchTo(&*message, mainWindow);
}

// The values of "AutofillDocument" that the password manager's answer holds.
TAutofillDocumentData AutofillDocumentData(const TnxpWebBrowserAutofillInfo& info) {
  TAutofillDocumentData autofill;
  // The password manager's index and reason are converted to the signed and unsigned 32-bit fields
  // that the browser protocol carries.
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
  return autofill;
}

}  // namespace

// A null windows argument, the default, gets the platform's own browser window search.
TNXActionHandler::TNXActionHandler(const TPasswordManagerLink& link,
                                   std::unique_ptr<platform::BrowserWindowSystem> windows)
    : TCustomActionHandler(windows ? std::move(windows) : CreatePlatformBrowserWindowSystem()),
      FListener(link.Listener),
      FDispatcher(link.Dispatcher),
      FBlocks(link.Blocks),
      FQueueTimer(std::make_unique<ThTimer>(link.Loop)) {
  // Disabled until the browser's initialize message sets it up.
  FQueueTimer->SetEnabled(false);
}

// Stopping first clears the listener slot and destroys the timer, so no tick runs on a handler
// that is being destroyed.
TNXActionHandler::~TNXActionHandler() { StopListening(); }

// --- State of the password manager ------------------------------------------------

bool TNXActionHandler::IsPasswordManagerRunning() {
  // Running means all of these hold: the autofill block exists, its password-manager window field
  // can be read, the field is non-zero, and it names a window whose process listens on the link. A
  // failed read counts as not running.
  const TnxAutofillInfo* info = FBlocks.Autofill();
  if (info == nullptr) return false;
  std::uint32_t window = 0;
  if (!platform::ReadMappedSafely(&info->hPasswordManagerWindow, &window, sizeof(window)))
    return false;
  return window != 0 && FDispatcher.Link().ListenerProcess(window) != 0;
}

// Maps nothing new: each block is read only if it already exists, and any platform error is
// returned rather than turned into a state. Example: a window field of 0 gives psNotRunning; a
// live window whose IsLocked reads as 0 gives psUnlocked.
platform::ErrorOr<TPasswordManagerState> InspectPasswordManager() {
  std::uint32_t window = 0;
  platform::ErrorOr<bool> found = platform::ReadExistingMapping(
      kAutofillInfoMappingName, offsetof(TnxAutofillInfo, hPasswordManagerWindow), &window,
      sizeof(window));
  if (found.IsError()) return found.ReleaseError();
  if (!found.Value() || window == 0) return TPasswordManagerState::psNotRunning;
  platform::ErrorOr<bool> live = platform::PeerLink::IsListening(window);
  if (live.IsError()) return live.ReleaseError();
  if (!live.Value()) return TPasswordManagerState::psNotRunning;
  // Only a value actually read as 0 reports unlocked.
  std::uint8_t locked = 1;
  platform::ErrorOr<bool> state = platform::ReadExistingMapping(
      kCaptionButtonInfoMappingName, offsetof(TCaptionButtonInfo, IsLocked), &locked,
      sizeof(locked));
  if (state.IsError()) return state.ReleaseError();
  // Without the block the handler cannot tell it unlocked either.
  return state.Value() && locked == 0 ? TPasswordManagerState::psUnlocked
                                      : TPasswordManagerState::psLocked;
}

bool TNXActionHandler::IsPasswordManagerUnlocked() {
  TCaptionButtonState state;
  return UnlockedPasswordManager(state);
}

// The running check comes first, so a caption block left by a password manager that no longer
// listens never reports unlocked.
bool TNXActionHandler::UnlockedPasswordManager(TCaptionButtonState& state) {
  if (!IsPasswordManagerRunning()) return false;
  return ReadCaptionButtonState(FBlocks.Caption(), state) && !state.Locked;
}

// --- Browser events -----------------------------------------------------------------

void TNXActionHandler::Handle(const TBrowserInitialize& message) {
  // The extension atom is announced before listening starts; the listener, timer and global slot
  // are then set up for the browser window that Initialize named.
  Windows().AnnounceExtensionHost(kExtensionAtom);
  StartListening(message.Window.BrowserWnd);
}

void TNXActionHandler::Handle(const TBrowserUpdateHost&) {
  // When the password manager runs, the update check goes as a message with window 0, so the
  // dispatcher finds the main window itself; otherwise the password manager is started with the
  // same request as a parameter.
  if (IsPasswordManagerRunning()) {
    DispatchToMainApplication<TnxmManualCheckUpdates>(FDispatcher, 0,
                                                      [](TnxmManualCheckUpdates&) {});
  } else {
    StartPasswordManager(u"-ManualCheckUpdates");
  }
}

void TNXActionHandler::Handle(const TBrowserShowCaptionButtonMenu& menu) {
  const TWindow window = menu.Window.BrowserWnd;
  if (!IsPasswordManagerRunning()) {
    // The window handle travels inside the parameter, e.g. window 1234 gives
    // -ShowCaptionButtonMenuWnd=1234.
    WideString parameters(u"-ShowCaptionButtonMenuWnd=");
    parameters.append(Decimal(window).View());
    StartPasswordManager(parameters);
    return;
  }
  // A window that has closed since the message was decoded gets no menu.
  if (!IsExistingWindow(window)) return;
  DispatchToMainApplication<TnxmShowCaptionButtonMenu>(
      FDispatcher, 0, [&](TnxmShowCaptionButtonMenu& message) { message.SenderWnd.Set(window); });
}

// Without its window a tab is no tab of the password manager's: nothing
// happens. Otherwise the balloon goes and, when the tab shows a URL, it is the
// active tab's.
void TNXActionHandler::Handle(const TBrowserTabSelected& tab) {
  const TWindow window = tab.Window.BrowserWnd;
  if (!IsExistingWindow(window)) return;
  // Whether the password manager runs is asked once for both messages: the
  // question costs a look at its connection.
  const bool running = IsPasswordManagerRunning();
  // The balloon is hidden for any existing tab, URL or not; recording the active-tab URL and
  // sending the activation both need a URL.
  if (running) SendHideCaptionButtonBalloon(FDispatcher, window, FHideCaptionButtonBalloon);
  if (!IsUrl(tab.Url)) return;
  const WideString& url = tab.Url;
  // The URL is recorded in the autofill block even when the password manager is not running or is
  // locked.
  SetActiveTabUrl(url);
  TCaptionButtonState state;
  if (!running || !ReadCaptionButtonState(FBlocks.Caption(), state) || state.Locked) return;
  DispatchToMainApplication(FDispatcher, state.MainWindow, FWindowActivated,
                            [&](TnxmWindowActivated& message) {
                              message.Window.Set(window);
                              // The tab is identified by the CRC-32 of its URL, so two tabs
                              // showing the same URL share an identifier.
                              message.TabID.Set(StringCRC32(url.View()));
                            });
}

void TNXActionHandler::Handle(const TBrowserHideShowedCaptionButtonBalloon& message) {
  const TWindow window = message.Window.BrowserWnd;
  if (IsExistingWindow(window)) HideCaptionButtonBalloon(window);
}

void TNXActionHandler::HideCaptionButtonBalloon(TWindow window) {
  if (IsPasswordManagerRunning())
    SendHideCaptionButtonBalloon(FDispatcher, window, FHideCaptionButtonBalloon);
}

void FillDocumentCompleteMessage(TnxmWebBrowserDocumentComplete& message,
                                 platform::WindowHandle window,
                                 const TBrowserDocumentComplete& page) {
  message.BrowserWnd.Set(window);
  message.Url.Set(page.Url.View());
  message.LocationName.Set(page.LocationName.View());
  message.DOMXml.Set(page.DOMXml);
  message.IsActiveTab.Set(page.IsActiveTab);
  message.PasswordControlExists.Set(page.PasswordControlExists);
  message.PasswordControlRect.Set(page.PasswordControlRect);
  message.PasswordControlFormAction.Set(page.PasswordControlFormAction.View());
  message.PasswordControlFormMethod.Set(page.PasswordControlFormMethod);
}

std::optional<TAutofillDocumentData> TNXActionHandler::Handle(
    const TBrowserDocumentComplete& page) {
  const TWindow window = page.Window.BrowserWnd;
  TCaptionButtonState state;
  // No autofill is offered for an empty or non-URL address, or while the password manager is
  // locked or not running; each of these cases returns no data.
  if (page.Url.empty() || !IsUrl(page.Url.View()) || !UnlockedPasswordManager(state))
    return std::nullopt;
  // Only the active tab's load updates the recorded URL; pages loading in background tabs do not
  // overwrite it.
  if (page.IsActiveTab) SetActiveTabUrl(page.Url);
  TnxmWebBrowserDocumentComplete message;
  FillDocumentCompleteMessage(message, window, page);
  // The password manager's answer is read from the same message once the dispatch returns; a
  // failed dispatch, or an answer with reason arUnknown, means there is nothing to fill.
  if (!FDispatcher.DispatchTo(&message, state.MainWindow)) return std::nullopt;
  const TnxpWebBrowserAutofillInfo& info = message.AutofillInfo();
  if (info.AutofillReason() == TnxAutofillReason::arUnknown) return std::nullopt;
  return AutofillDocumentData(info);
}

void TNXActionHandler::Handle(const TBrowserAutofillCallback& callback) {
  const TWindow window = callback.Window.BrowserWnd;
  TCaptionButtonState state;
  // Autofill results are reported only to an unlocked password manager, at the main window that
  // the caption block named.
  if (!UnlockedPasswordManager(state)) return;
  DispatchToMainApplication<TnxmWebBrowserAutofillCallback>(
      FDispatcher, state.MainWindow, [&](TnxmWebBrowserAutofillCallback& message) {
        message.Window.Set(window);
        message.LoginAutofilled.Set(callback.LoginAutofilled);
        message.PasswordAutofilled.Set(callback.PasswordAutofilled);
        message.IdentityAutofilling.Set(callback.IdentityAutofilling);
        message.AccountID.Set(callback.AccountID.View());
        message.LoginID.Set(callback.LoginID.View());
      });
}

void TNXActionHandler::Handle(const TBrowserBeforeSubmit& submit) {
  const TWindow window = submit.Window.BrowserWnd;
  TCaptionButtonState state;
  if (!UnlockedPasswordManager(state)) return;
  TnxmWebBrowserBeforeSubmit message;
  message.SetAllowGetBeforeSubmitManagerXml(false);
  message.BrowserWnd.Set(window);
  message.Url.Set(submit.Url.View());
  message.LocationName.Set(submit.LocationName.View());
  message.Login.Set(submit.Login.View());
  message.Password.Set(submit.Password.View());
  message.DOMXml.Set(submit.DOMXml.View());
  message.PasswordControlFormAction.Set(submit.PasswordControlFormAction.View());
  message.PasswordControlFormMethod.Set(submit.PasswordControlFormMethod);
  // The dispatch result is not used; the browser gets no answer either way.
  FDispatcher.DispatchTo(&message, state.MainWindow);
}

void TNXActionHandler::Handle(const TBrowserSetUrl& message) { SetActiveTabUrl(message.Url); }

void TNXActionHandler::SetActiveTabUrl(const WideString& url) {
  TnxAutofillInfo* info = FBlocks.Autofill();
  if (info == nullptr) return;
  // The browser's process ID is written before the URL; it stays 0 until FBrowserPID is set.
  info->GeckoInfo.ActiveTabUrlPID = FBrowserPID;
  // Longer URLs are cut, not refused: a 7000-character URL keeps its first 6144 characters, and
  // the terminator goes at index 6144.
  const std::size_t length = std::min(url.size(), kActiveTabUrlLimit);
  std::copy_n(url.data(), length, info->GeckoInfo.ActiveTabUrl);
  info->GeckoInfo.ActiveTabUrl[length] = 0;
}

void TNXActionHandler::Handle(const TBrowserElementFocused& focus) {
  const TWindow window = focus.Window.BrowserWnd;
  TCaptionButtonState state;
  if (!UnlockedPasswordManager(state)) return;
  DispatchToMainApplication(FDispatcher, state.MainWindow, FElementFocused,
                            [&](TnxmElementFocused& message) {
                              message.SenderWnd.Set(window);
                              message.SetControlRect(focus.ControlRect);
                              message.Url.Set(focus.Url.View());
                              message.DOMXml.Set(focus.DOMXml.View());
                            });
}

void TNXActionHandler::StartPasswordManager(const WideString& parameters) {
  // The program path is copied into the error callback, which may run on the shell thread after
  // this function has returned.
  const WideString program = GetPasswordManagerExeFileName();
  ShellExecuteInThread(
      program.View(), parameters.View(), u"open",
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

void TNXActionHandler::StartListening(TWindow window) {
  // The listener queues requests from here on; the manual-autofill subscription delivers pushed
  // autofills at once, without waiting for a tick.
  FListener.SetQueueEnabled(true);
  FListener.Subscribe(
      &TnxmWebBrowserManualAutofill::Class(),
      TtsMsgReceivedEvent::Of<&TNXActionHandler::WebBrowserManualAutofillReceived>(this));
  FQueueTimer->SetInterval(kQueueTimerInterval);
  FQueueTimer->SetOnTimer([this](ThTimer& timer) { QueueTimerTimer(timer); });
  FQueueTimer->SetEnabled(true);
  // The browser hears the password manager's state now, not a period later.
  FQueueTimer->TickSoon();
  // The slot is registered last, so the password manager sees this process as the browser's
  // listener only once the queue and timer run.
  RegisterGlobalListenerPID(window);
}

void TNXActionHandler::StopListening() noexcept {
  // Unregistering comes first; the timer is then destroyed so no later tick touches the listener;
  // the subscription is dropped last. An exception there is recorded, since this runs from the
  // destructor.
  UnregisterGlobalListenerPID();
  FQueueTimer.reset();
  try {
    FListener.Unsubscribe(
        &TnxmWebBrowserManualAutofill::Class(),
        TtsMsgReceivedEvent::Of<&TNXActionHandler::WebBrowserManualAutofillReceived>(this));
  } catch (...) {
    platform::RecordCurrentError(u"unsubscribing the handler from manual autofills");
  }
}

void TNXActionHandler::RegisterGlobalListenerPID(TWindow window) {
  TnxAutofillInfo* info = FBlocks.Autofill();
  // Nothing is registered for a window that is gone or when the autofill block is missing.
  if (!IsExistingWindow(window) || info == nullptr) return;
  std::uint32_t process = 0;
  Windows().WindowThreadProcess(window, process);
  const WideString path = GetProcessFileName(process);
  TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
  std::uint32_t* slot = nullptr;
  // The browser's executable picks one of four slots, and any other executable registers nothing.
  // The chosen slot then holds this host's process ID, replacing whatever it held before.
  switch (ListenerSlotOfExecutable(path.View())) {
    case BrowserListenerSlot::GoogleChrome:
      slot = &slots.GoogleChromeGlobalListenerPID;
      break;
    case BrowserListenerSlot::YandexBrowser:
      slot = &slots.YandexBrowserGlobalListenerPID;
      break;
    case BrowserListenerSlot::OperaChromium:
      slot = &slots.OperaChromiumGlobalListenerPID;
      break;
    case BrowserListenerSlot::ComodoDragon:
      slot = &slots.ComodoDragonGlobalListenerPID;
      break;
    case BrowserListenerSlot::None:
      break;
  }
  if (slot != nullptr) *slot = platform::CurrentProcessId();
}

void TNXActionHandler::UnregisterGlobalListenerPID() noexcept {
  TnxAutofillInfo* info = FBlocks.Autofill();
  if (info == nullptr) return;
  TnxGeckoGlobalListeners& slots = info->GeckoInfo.GlobalListeners;
  const std::uint32_t self = platform::CurrentProcessId();
  // Only the first slot holding this process's ID is cleared; a slot that another host has taken
  // over is left as it is.
  for (std::uint32_t* slot :
       {&slots.GoogleChromeGlobalListenerPID, &slots.YandexBrowserGlobalListenerPID,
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
    // The unlocked state goes to the browser on every tick, before any request, and only when it
    // changed.
    CheckPasswordManagerUnlocked();
    // Each request is read while the listener's lock holds it: on another
    // thread its life may end at any moment.
    if (const TMessageID token = FListener.HandOutQueuedMessage(&TnxmGeckoGetDOMXml::Class(), {})) {
      DoGetDOMXml(token);
    }
    WideString url;
    bool inActiveTab = false;
    if (const TMessageID token = FListener.HandOutQueuedMessage(
            &TnxmGeckoExecuteUrl::Class(), [&](TtsCustomMessage& message) {
              const auto& request = static_cast<const TnxmGeckoExecuteUrl&>(message);
              url = request.Url();
              inActiveTab = request.InActiveTab();
            })) {
      // The browser's answer to this token comes back later through Handle(TBrowserExecuteUrl).
      DoExecuteUrl(token, url, inActiveTab);
    }
    if (const TMessageID token =
            FListener.HandOutQueuedMessage(&TnxmGeckoIsActiveDocumentComplete::Class(), {})) {
      DoIsActiveDocumentComplete(token);
    }
    if (const TMessageID token =
            FListener.HandOutQueuedMessage(&TnxmGeckoGetActiveElementScreenRect::Class(), {})) {
      DoGetActiveElementScreenRect(token);
    }
    WideString text;
    if (const TMessageID token = FListener.HandOutQueuedMessage(
            &TnxmGeckoSetActiveElementSelectedText::Class(), [&](TtsCustomMessage& message) {
              text =
                  static_cast<const TnxmGeckoSetActiveElementSelectedText&>(message).SelectedText();
            })) {
      // Setting selected text has no answering Handle overload, so the request is answered here. A
      // guard's destructor does it when the block ends, even when DoSetActiveElementSelectedText
      // throws.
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
  // Messages of any other class that arrive through this subscription are ignored.
  auto* manual = dynamic_cast<TnxmWebBrowserManualAutofill*>(&message);
  if (manual == nullptr) return;
  const TnxpWebBrowserAutofillInfo& info = manual->AutofillInfo();
  // A manual autofill with reason arUnknown carries nothing to fill and is dropped.
  if (info.AutofillReason() == TnxAutofillReason::arUnknown) return;
  DoManualAutofillDocument(info.IdentityAutofilling(), AutofillDocumentData(info));
}

// --- Tokens and answers -----------------------------------------------------------------------

bool TNXActionHandler::IsTokenLive(TMessageID messageID) {
  // True only between hand-out and the request's answer or expiry.
  return FListener.IsHandedOut(messageID);
}

void TNXActionHandler::AnswerRequest(TMessageID messageID, const TtsCustomMessageClass* expected,
                                     const std::function<void(TtsCustomMessage&)>& setReply) {
  // The reply value is set under the listener's lock, and the result goes
  // back even when setting it failed.
  try {
    // Errors are recorded, not rethrown, so each Handle that answers a request returns normally.
    FListener.ReturnHandedOutMessageResult(messageID, expected, setReply);
  } catch (...) {
    platform::RecordCurrentError(u"returning the browser's answer to the password manager");
  }
}

void TNXActionHandler::Handle(const TBrowserMessageProcessFailed& message) {
  // Whatever the request's class: the browser could not answer it.
  AnswerRequest(message.MessageID, nullptr, {});
}

void TNXActionHandler::Handle(const TBrowserGetDOMXml& message) {
  AnswerRequest(message.MessageID, &TnxmGeckoGetDOMXml::Class(), [&](TtsCustomMessage& request) {
    // An empty DOM leaves the request's Xml unset, and the request still goes back answered.
    if (!message.DOMXml.empty())
      static_cast<TnxmGeckoGetDOMXml&>(request).Xml.Set(message.DOMXml.View());
  });
}

void TNXActionHandler::Handle(const TBrowserExecuteUrl& message) {
  AnswerRequest(message.MessageID, &TnxmGeckoExecuteUrl::Class(), [&](TtsCustomMessage& request) {
    static_cast<TnxmGeckoExecuteUrl&>(request).Result.Set(message.Result);
  });
}

void TNXActionHandler::Handle(const TBrowserIsActiveDocumentComplete& message) {
  AnswerRequest(
      message.MessageID, &TnxmGeckoIsActiveDocumentComplete::Class(),
      [&](TtsCustomMessage& request) {
        static_cast<TnxmGeckoIsActiveDocumentComplete&>(request).Result.Set(message.Result);
      });
}

// ElementRect is on the screen already.
void TNXActionHandler::Handle(const TBrowserGetActiveElementScreenRect& message) {
  AnswerRequest(message.MessageID, &TnxmGeckoGetActiveElementScreenRect::Class(),
                [&](TtsCustomMessage& request) {
                  static_cast<TnxmGeckoGetActiveElementScreenRect&>(request).ElementRect.Set(
                      message.ElementRect);
                });
}

std::unique_ptr<TCustomActionHandler> CreateNXActionHandler(const TPasswordManagerLink& link) {
  // The window system defaults to the platform's own.
  return std::make_unique<TNXActionHandler>(link);
}

}  // namespace nx

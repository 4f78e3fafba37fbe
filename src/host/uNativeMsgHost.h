#pragma once
// The browser protocol: every JSON message from the browser goes to one
// action-handler operation, and the handler's events become JSON messages.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "actions/uCustomActionHandler.h"
#include "base/SecureBytes.h"
#include "base/WideString.h"

namespace nx {

namespace json {
class ObjectBuilder;
}

// The protocol versions this host speaks, announced in its "Initialize".
inline constexpr std::array<std::int32_t, 1> SupportedProtocolVersions = {1};

class TNativeMsgHost {
 public:
  TNativeMsgHost();
  // Detaches the handlers that "Initialize" attached to ActionHandler's events.
  ~TNativeMsgHost();
  TNativeMsgHost(const TNativeMsgHost&) = delete;
  TNativeMsgHost& operator=(const TNativeMsgHost&) = delete;

  // Writes the host's first message.
  void Initialize();

  // Handles one message text from the browser, as it came (UTF-8). The text
  // is parsed in place, so it is taken by value; every string read from it is
  // UTF-16. Errors raised by the action handler pass on.
  void ProcessReadJSON(SecureBytes AJSON);

  std::int32_t CurrentProtocolVersion() const noexcept { return FCurrentProtocolVersion; }

 private:
  struct Actions;  // the handling of each browser message

  bool IsProtocolVersionSupported() const noexcept;
  void AttachEvents(TCustomActionHandler& handler);
  void WriteMessage(const json::ObjectBuilder& message);
  void SendAutofillDocument(std::int32_t tabId, bool IsOnLoad, bool IdentityAutofilling,
                            const TAutofillDocumentData& Autofill);

  void ManualAutofillDocument(bool IdentityAutofilling, const TAutofillDocumentData& Autofill);
  void GetDOMXml(TMessageID MessageID);
  void ExecuteUrl(TMessageID MessageID, const WideString& Url, bool InActiveTab);
  void IsActiveDocumentComplete(TMessageID MessageID);
  void GetActiveElementScreenRect(TMessageID MessageID);
  void SetActiveElementSelectedText(TMessageID MessageID, const WideString& SelectedText);
  void SetPasswordManagerUnlocked(bool AIsPasswordManagerUnlocked);

  // Written by the reader thread, read by the main thread.
  std::atomic<std::int32_t> FCurrentProtocolVersion{-1};
};

// The process's single browser protocol dispatcher.
TNativeMsgHost* NativeMsgHost() noexcept;
void SetNativeMsgHost(std::unique_ptr<TNativeMsgHost> host);

}  // namespace nx

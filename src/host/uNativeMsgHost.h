#pragma once
// The browser protocol: every JSON message from the browser is decoded into
// its declared value (actions/BrowserMessages.h) and goes to one
// action-handler operation; the handler's requests become JSON messages.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "actions/uCustomActionHandler.h"
#include "base/SecureBytes.h"
#include "base/WideString.h"

namespace nx {

// The protocol versions this host speaks, announced in its "Initialize".
inline constexpr std::array<std::int32_t, 1> SupportedProtocolVersions = {1};

// Handles the browser's messages with its action handler, and is the
// handler's link to the browser: what the password manager asks of the
// browser is written here.
class TNativeMsgHost : public TBrowserLink {
 public:
  explicit TNativeMsgHost(TCustomActionHandler& handler);
  // Detaches itself from the handler, which "Initialize" attached it to.
  ~TNativeMsgHost() override;
  TNativeMsgHost(const TNativeMsgHost&) = delete;
  TNativeMsgHost& operator=(const TNativeMsgHost&) = delete;

  // Writes the host's first message.
  void Initialize();

  // Handles one message text from the browser, as it came (UTF-8). The text
  // is parsed in place, so it is taken by value; every string read from it is
  // UTF-16. Errors raised by the action handler pass on.
  void ProcessReadJSON(SecureBytes json);

  std::int32_t CurrentProtocolVersion() const noexcept { return FCurrentProtocolVersion; }

  // The handler's requests, written to the browser (on the main thread).
  void ManualAutofillDocument(bool identityAutofilling,
                              const TAutofillDocumentData& autofill) override;
  void GetDOMXml(TMessageID messageID) override;
  void ExecuteUrl(TMessageID messageID, const WideString& url, bool inActiveTab) override;
  void IsActiveDocumentComplete(TMessageID messageID) override;
  void GetActiveElementScreenRect(TMessageID messageID) override;
  void SetActiveElementSelectedText(TMessageID messageID, const WideString& selectedText) override;
  // Written only when the browser announced a protocol version this host speaks.
  void SetPasswordManagerUnlocked(bool isPasswordManagerUnlocked) override;

 private:
  struct Actions;  // the one path every browser message takes

  bool IsProtocolVersionSupported() const noexcept;
  void SendAutofillDocument(std::int32_t tabId, std::u16string_view loadId, bool isOnLoad,
                            bool identityAutofilling, TAutofillDocumentData autofill);

  TCustomActionHandler& FHandler;
  // Written by the reader thread, read by the main thread.
  std::atomic<std::int32_t> FCurrentProtocolVersion{-1};
};

// Writes "HostError", the last frame of a host that cannot serve: the
// reason made one line (line breaks become blanks, other control characters
// go) and cut to kMaxHostErrorReasonLength, and the host's executable path
// (left out when it is longer than a path can be).
void WriteHostError(std::u16string_view reason, std::u16string_view hostPath);

}  // namespace nx

#pragma once
// The two blocks the handler shares with the password manager: the autofill
// information block and the caption-button block, as one object of the
// process's link.
#include "actions/uCaptionButtonExchange.h"
#include "actions/uWebBrowserAutofillExchange.h"
#include "platform/SharedMemory.h"

namespace nx {

// Opens the autofill block, then the caption-button block, through the link's
// shared objects; closes them in reverse when it goes. Made by the owner of
// the link after the link and handed to whoever reads the blocks (the
// dispatcher, the handler), all of which it outlives. Either block is
// nullptr when it could not be mapped.
class THandlerBlocks {
 public:
  explicit THandlerBlocks(platform::SharedObjects& objects);
  THandlerBlocks(const THandlerBlocks&) = delete;
  THandlerBlocks& operator=(const THandlerBlocks&) = delete;

  TnxAutofillInfo* Autofill() const noexcept { return FAutofill.Info(); }
  TCaptionButtonInfo* Caption() const noexcept { return FCaption.Info(); }

 private:
  TnxAutofillInfoMappedObject FAutofill;
  TCaptionButtonInfoMappedObject FCaption;
};

}  // namespace nx

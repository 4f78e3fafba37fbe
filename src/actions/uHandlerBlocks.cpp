/*
 * Maps the autofill block, then the caption-button block, over the link's shared objects.
 */
#include "actions/uHandlerBlocks.h"

namespace nx {

THandlerBlocks::THandlerBlocks(platform::SharedObjects& objects)
    : FAutofill(objects), FCaption(objects) {}

}  // namespace nx

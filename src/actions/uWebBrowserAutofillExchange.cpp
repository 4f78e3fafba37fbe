/*
 * Maps the shared autofill information block by name and hands it out as a typed pointer only when
 * the view is large enough for the whole layout.
 */
#include "actions/uWebBrowserAutofillExchange.h"

namespace nx {

TnxAutofillInfoMappedObject::TnxAutofillInfoMappedObject(platform::SharedObjects& objects)
    : TnxCustomMappedObject(objects) {
  Create(false);
}

void TnxAutofillInfoMappedObject::GetMappingInfo(ThMappedObjectInfo& info) {
  TnxCustomMappedObject::GetMappingInfo(info);
  info.MappingName = kAutofillInfoMappingName;
  info.MappingSize = sizeof(TnxAutofillInfo);
}

TnxAutofillInfo* TnxAutofillInfoMappedObject::Info() const noexcept {
  // Checking the view size as well as the pointer means a block mapped smaller than the layout
  // gives nullptr, not a pointer past its end.
  return Memory() != nullptr && ViewSize() >= sizeof(TnxAutofillInfo)
             ? reinterpret_cast<TnxAutofillInfo*>(Memory())
             : nullptr;
}

}  // namespace nx

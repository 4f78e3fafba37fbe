#include "actions/uWebBrowserAutofillExchange.h"

#include <atomic>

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
  return Memory() != nullptr && ViewSize() >= sizeof(TnxAutofillInfo)
             ? reinterpret_cast<TnxAutofillInfo*>(Memory())
             : nullptr;
}

namespace {

std::unique_ptr<TnxAutofillInfoMappedObject> gAutofillInfoMappedObject;
std::atomic<TnxAutofillInfo*> gAutofillInfoBlock{nullptr};

}  // namespace

void OpenAutofillInfoBlock(platform::SharedObjects& objects) {
  if (gAutofillInfoMappedObject) return;
  gAutofillInfoMappedObject = std::make_unique<TnxAutofillInfoMappedObject>(objects);
  gAutofillInfoBlock.store(gAutofillInfoMappedObject->Info());
}

void CloseAutofillInfoBlock() noexcept {
  gAutofillInfoBlock.store(nullptr);
  gAutofillInfoMappedObject.reset();
}

TnxAutofillInfo* AutofillInfoBlock() noexcept { return gAutofillInfoBlock.load(); }

}  // namespace nx

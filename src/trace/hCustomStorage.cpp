/*
 * Implements the storage base's default helpers. The three property-entry attributes "PropCount",
 * "Name" and "Type" are read through the abstract ReadInteger and ReadString, with any
 * std::exception turned into the caller's default, and written through WriteInteger and
 * WriteString.
 */
#include "trace/hCustomStorage.h"

#include <exception>

namespace nx {

std::int32_t TnxCustomStorage::ReadPropertyCount(std::int32_t defaultValue) {
  try {
    // Only std::exception and its subclasses are caught here; anything else that is thrown passes
    // through to the caller.
    return ReadInteger(u"PropCount");
  } catch (const std::exception&) {
    return defaultValue;
  }
}

WideString TnxCustomStorage::ReadPropertyName(const WideString& defaultValue) {
  try {
    return ReadString(u"Name");
  } catch (const std::exception&) {
    return defaultValue;
  }
}

WideString TnxCustomStorage::ReadPropertyType(const WideString& defaultValue) {
  try {
    return ReadString(u"Type");
  } catch (const std::exception&) {
    return defaultValue;
  }
}

void TnxCustomStorage::WritePropertyCount(std::int32_t value) { WriteInteger(u"PropCount", value); }
void TnxCustomStorage::WritePropertyName(std::u16string_view value) { WriteString(u"Name", value); }
void TnxCustomStorage::WritePropertyType(std::u16string_view value) { WriteString(u"Type", value); }

// The index is ignored, so with this base every index yields the child named by an empty string.
std::unique_ptr<TnxCustomStorage> TnxCustomStorage::GetStorage(int) { return GetStorage(u""); }

}  // namespace nx

#pragma once
// A registry of class references, by class name ignoring letter case: how
// objects that travel or are stored by class name are recreated.
#include <mutex>
#include <string_view>
#include <vector>

#include "base/TextCase.h"

namespace nx {

// `ClassReference` has a `ClassName` member; references are compared by
// address and kept in registration order.
template <typename ClassReference>
class TClassRegistry {
 public:
  // Appends the class unless it is registered already.
  void RegisterClass(const ClassReference& classReference) {
    std::lock_guard lock(FLock);
    for (const ClassReference* known : FList)
      if (known == &classReference) return;
    FList.push_back(&classReference);
  }

  std::size_t Count() const {
    std::lock_guard lock(FLock);
    return FList.size();
  }

  // The first class whose name matches; null and false when none does.
  bool GetClassByName(std::u16string_view className, const ClassReference*& classReference) const {
    std::lock_guard lock(FLock);
    for (const ClassReference* known : FList) {
      if (SameText(known->ClassName, className)) {
        classReference = known;
        return true;
      }
    }
    classReference = nullptr;
    return false;
  }

 private:
  mutable std::mutex FLock;
  std::vector<const ClassReference*> FList;
};

}  // namespace nx

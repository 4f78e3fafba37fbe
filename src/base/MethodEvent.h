#pragma once
#include <utility>

namespace nx {

// A method bound to the object it runs on: the code and the object, compared
// as a pair, so that a list of handlers can find one again and remove it.
// A plain value: it owns nothing and takes no lock (unlike Event).
template <typename... Args>
class TMethodEvent {
 public:
  using Code = void (*)(void* object, Args... args);

  constexpr TMethodEvent() noexcept = default;
  constexpr TMethodEvent(Code code, void* object) noexcept : FCode(code), FObject(object) {}

  // The member function `Method` of `object`.
  template <auto Method, typename Object>
  static TMethodEvent Of(Object* object) noexcept {
    return TMethodEvent(&CallMethod<Object, Method>, object);
  }

  bool Assigned() const noexcept { return FCode != nullptr; }
  void operator()(Args... args) const { FCode(FObject, std::forward<Args>(args)...); }
  friend bool operator==(const TMethodEvent&, const TMethodEvent&) = default;

 private:
  template <typename Object, auto Method>
  static void CallMethod(void* object, Args... args) {
    (static_cast<Object*>(object)->*Method)(std::forward<Args>(args)...);
  }

  Code FCode = nullptr;
  void* FObject = nullptr;
};

}  // namespace nx

#pragma once
// Holds an object that is never destroyed: for process-wide registries that
// other static objects still use while the process's statics are destroyed
// at exit, in an order no file controls.
#include <new>
#include <utility>

namespace nx {

template <typename T>
class NoDestructor {
 public:
  template <typename... Arguments>
  explicit NoDestructor(Arguments&&... arguments) {
    ::new (static_cast<void*>(FStorage)) T(std::forward<Arguments>(arguments)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(FStorage)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char FStorage[sizeof(T)];
};

}  // namespace nx

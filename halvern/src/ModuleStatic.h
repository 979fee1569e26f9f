// Process-wide objects of the library that no static destructor destroys.
//
// At process exit the C++ run time destroys static objects in an order the
// library does not choose, while the library's threads may still use them,
// and only afterwards runs the module's unload entry point. So the library's
// process-wide objects live in static storage of the module without a
// destructor of their own: the library ends its threads itself (UnInit, its
// exit handler, unloading) and destroys the objects only when it is unloaded
// with dlclose, after every thread has ended.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

namespace halvern {

template <class T>
class ModuleStatic {
 public:
  constexpr ModuleStatic() = default;
  ModuleStatic(const ModuleStatic&) = delete;
  ModuleStatic& operator=(const ModuleStatic&) = delete;

  // The object, constructed by the first call (any thread).
  T& Get() {
    std::call_once(m_created, [this] { m_object.store(new (m_storage) T()); });
    return *m_object.load();
  }

  // Destroys the object if it was constructed. Only when the module is
  // unloaded, after every user has ended: Get() must not be called again.
  void Destroy() {
    if (T* object = m_object.exchange(nullptr)) object->~T();
  }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)] = {};
  std::once_flag m_created;
  std::atomic<T*> m_object{nullptr};
};

}  // namespace halvern

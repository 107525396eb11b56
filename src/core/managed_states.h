// Shared state of the command handlers: one instance per type, created at start-up and
// alive until the process ends. Registration happens before any handler runs; lookups may
// come from any thread afterwards.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace vastmere {

class ManagedStates {
 public:
  template <class T, class... Args>
  T& manage(Args&&... args) {
    auto state = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *state;
    if (!states_.emplace(std::type_index(typeid(T)), std::move(state)).second) {
      fail("registered twice", typeid(T).name());
    }
    return ref;
  }

  // A state that was never registered is a programming error and ends the process.
  template <class T>
  T& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) fail("not registered", typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

 private:
  [[noreturn]] static void fail(const char* what, const char* type) {
    std::fprintf(stderr, "managed state %s: %s\n", what, type);
    std::abort();
  }

  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vastmere

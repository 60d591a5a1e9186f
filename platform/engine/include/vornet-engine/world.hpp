#pragma once
// One world of typed resources, passed to every system. No globals: a system
// reads what it needs from the world it is given. Main thread only; workers
// get a Waker, never the world.
#include <any>
#include <cassert>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vornet::engine {

//
// Resources are dropped in the reverse order of their first insertion, so a
// resource inserted after another (a renderer after its GPU device) goes first.
class World {
 public:
  World() = default;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World() {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) resources_.erase(*it);
  }

  template <typename T>
  T& insert(T value) {
    auto holder = std::make_shared<T>(std::move(value));
    T& ref = *holder;
    const auto key = std::type_index(typeid(T));
    if (!resources_.contains(key)) order_.push_back(key);
    resources_[key] = std::move(holder);
    return ref;
  }

  template <typename T, typename... Args>
  T& get_or_insert(Args&&... args) {
    if (T* found = get<T>()) return *found;
    return insert(T(std::forward<Args>(args)...));
  }

  template <typename T>
  [[nodiscard]] T* get() {
    auto it = resources_.find(std::type_index(typeid(T)));
    return it == resources_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The resource, which must exist (a missing one is a programming error).
  template <typename T>
  [[nodiscard]] T& res() {
    T* found = get<T>();
    assert(found != nullptr);
    return *found;
  }

  template <typename T>
  [[nodiscard]] bool contains() const {
    return resources_.contains(std::type_index(typeid(T)));
  }

  template <typename T>
  void remove() {
    resources_.erase(std::type_index(typeid(T)));
    std::erase(order_, std::type_index(typeid(T)));
  }

  // The number of completed updates.
  [[nodiscard]] std::uint64_t frame() const { return frame_; }

 private:
  friend class App;
  std::unordered_map<std::type_index, std::shared_ptr<void>> resources_;
  std::vector<std::type_index> order_;
  std::uint64_t frame_ = 0;
};

}  // namespace vornet::engine

#pragma once
// Per-id memory: interface state keyed by widget identity and value type.
// Nothing here is persisted; it lives as long as the context.
#include <gui/id.hpp>

#include <any>
#include <map>
#include <typeindex>
#include <utility>

namespace gui {

class Memory {
 public:
  template <class T> T* get(Id id) {
    auto it = data_.find({id, std::type_index(typeid(T))});
    return it == data_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T> T& get_or(Id id, T init = T{}) {
    if (T* p = get<T>(id)) return *p;
    auto& slot = data_[{id, std::type_index(typeid(T))}];
    slot = std::move(init);
    return *std::any_cast<T>(&slot);
  }
  template <class T> void insert(Id id, T value) { data_[{id, std::type_index(typeid(T))}] = std::move(value); }
  template <class T> void remove(Id id) { data_.erase({id, std::type_index(typeid(T))}); }
  std::size_t size() const { return data_.size(); }

 private:
  std::map<std::pair<Id, std::type_index>, std::any> data_;
};

}  // namespace gui

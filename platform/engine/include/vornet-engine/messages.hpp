#pragma once
// Messages of one type, kept for two updates: a message sent in update N can be
// read in update N and in update N + 1, then it is dropped. Each reader keeps
// its own cursor, so every reader sees every message once.
#include <cstdint>
#include <vector>

namespace vornet::engine {

template <typename T>
class Messages {
 public:
  void send(T message) { current_.push_back({next_id_++, std::move(message)}); }

  // Drops the messages of the update before last. The app calls this once per
  // update for every message type it knows.
  void update() {
    previous_ = std::move(current_);
    current_.clear();
  }

  [[nodiscard]] bool empty() const { return previous_.empty() && current_.empty(); }
  [[nodiscard]] std::size_t size() const { return previous_.size() + current_.size(); }

  template <typename F>
  void for_each_since(std::uint64_t& cursor, F&& fn) const {
    for (const auto* list : {&previous_, &current_})
      for (const auto& e : *list)
        if (e.id >= cursor) {
          fn(e.value);
          cursor = e.id + 1;
        }
  }

 private:
  struct Entry {
    std::uint64_t id;
    T value;
  };
  std::vector<Entry> previous_;
  std::vector<Entry> current_;
  std::uint64_t next_id_ = 0;
};

// A reader's cursor into one message type.
template <typename T>
class MessageReader {
 public:
  std::vector<T> read(const Messages<T>& messages) {
    std::vector<T> out;
    messages.for_each_since(cursor_, [&](const T& v) { out.push_back(v); });
    return out;
  }

 private:
  std::uint64_t cursor_ = 0;
};

}  // namespace vornet::engine

#include "vornet-desktop/window_state.hpp"

#include <cmath>

#include "vornet-base/thread.hpp"
#include "vornet-desktop/durable.hpp"
#include "worker.hpp"

namespace vornet::desktop {

using app::Failure;
using app::FailureCode;
using app::persistence::Json;

namespace {

constexpr std::uint64_t kMinWidth = 800;
constexpr std::uint64_t kMinHeight = 600;
constexpr std::uint64_t kMaxSide = 32768;

std::optional<std::uint64_t> non_negative(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return std::nullopt;
  return v.get<std::uint64_t>();
}

WindowSnapshot snapshot_of(const Json& data) {
  WindowSnapshot s;
  const auto flag = [&](const char* key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_boolean() && it->get<bool>();
  };
  s.fullscreen = flag("fullscreen");
  s.maximized = flag("maximized");
  const auto size = data.find("size");
  if (size != data.end() && size->is_array() && size->size() == 2) {
    const auto w = non_negative((*size)[0]);
    const auto h = non_negative((*size)[1]);
    if (w && h && *w >= kMinWidth && *w <= kMaxSide && *h >= kMinHeight && *h <= kMaxSide) {
      s.size = std::pair{static_cast<std::uint16_t>(*w), static_cast<std::uint16_t>(*h)};
    }
  }
  return s;
}

}  // namespace

WindowState WindowState::load(const std::expected<std::filesystem::path, std::string>& location) {
  WindowState state;
  std::expected<Json, Failure> document = std::unexpected(Failure(FailureCode::StateUnreadable));
  if (!location) {
    document = std::unexpected(durable::unreadable(location.error()));
  } else {
    document = durable::writable(durable::load(*location, durable::Store::Window));
  }
  if (!document) {
    state.target_ = document.error();
    state.load_failure_ = document.error();
    return state;
  }
  state.target_ = *location;
  const auto data = document->find("data");
  state.saved_ = data != document->end() && data->is_object() ? snapshot_of(*data) : WindowSnapshot{};
  state.current_ = state.saved_;
  return state;
}

void WindowState::observe(float width, float height, bool maximized) {
  if (current_.fullscreen) return;
  current_.maximized = maximized;
  if (maximized) return;
  const float w = std::round(width);
  const float h = std::round(height);
  const auto usable = [](float v) { return std::isfinite(v) && v >= 0.0F && v <= static_cast<float>(kMaxSide); };
  if (!usable(w) || !usable(h)) return;
  const auto w16 = static_cast<std::uint16_t>(std::min(w, 65535.0F));
  const auto h16 = static_cast<std::uint16_t>(std::min(h, 65535.0F));
  if (w16 >= kMinWidth && w16 <= kMaxSide && h16 >= kMinHeight && h16 <= kMaxSide) {
    current_.size = std::pair{w16, h16};
  } else {
    current_.size.reset();
  }
}

std::expected<void, Failure> WindowState::save() {
  if (const auto* failure = std::get_if<Failure>(&target_)) return std::unexpected(*failure);
  Json members = Json::object();
  if (current_.fullscreen != saved_.fullscreen) members["fullscreen"] = current_.fullscreen;
  if (current_.maximized != saved_.maximized) members["maximized"] = current_.maximized;
  if (current_.size && current_.size != saved_.size) {
    members["size"] = Json::array({current_.size->first, current_.size->second});
  }
  if (members.empty()) return {};

  auto worker = spawn_named("vornet-window-save", [path = std::get<std::filesystem::path>(target_),
                                                   members = std::move(members)]() {
    return durable::update(path, durable::Store::Window, [&members](Json& document) -> std::expected<void, Failure> {
      const auto data = document.find("data");
      if (data == document.end() || !data->is_object()) {
        return std::unexpected(durable::unreadable("Missing data"));
      }
      for (const auto& [key, value] : members.items()) (*data)[key] = value;
      return {};
    });
  });
  if (auto written = detail::result_of(worker.join()); !written) return written;
  saved_ = current_;
  return {};
}

}  // namespace vornet::desktop

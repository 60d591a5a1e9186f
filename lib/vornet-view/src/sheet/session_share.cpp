#include "vornet-view/sheet/session_share.hpp"

namespace vornet::view::sheet {

SessionShare::SessionShare(content::ContentSession session)
    : own_(std::move(session)), mutex_(&own_mutex_), session_(&*own_) {}

SessionShare::SessionShare(std::shared_ptr<void> owner, std::mutex& mutex, content::ContentSession& session)
    : owner_(std::move(owner)), mutex_(&mutex), session_(&session) {}

std::expected<SessionShare::Guard, Poisoned> SessionShare::lock() {
  return Guard(std::unique_lock<std::mutex>(*mutex_), session_);
}

std::expected<std::optional<SessionShare::Guard>, Poisoned> SessionShare::try_lock() {
  std::unique_lock<std::mutex> held(*mutex_, std::try_to_lock);
  if (!held.owns_lock()) return std::optional<Guard>();
  return std::optional<Guard>(Guard(std::move(held), session_));
}

}  // namespace vornet::view::sheet

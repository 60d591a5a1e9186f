/*
 * Shares one content session behind a mutex, using either its own pair or a lent pair whose owner
 * it holds on to. lock waits and try_lock does not; both test for poisoning only after they hold
 * the mutex.
 */
#include "vornet-view/sheet/session_share.hpp"

namespace vornet::view::sheet {

SessionShare::SessionShare(content::ContentSession session)
    : own_(std::move(session)), mutex_(&own_mutex_), session_(&*own_) {}

SessionShare::SessionShare(std::shared_ptr<void> owner, std::mutex& mutex, content::ContentSession& session)
    : owner_(std::move(owner)), mutex_(&mutex), session_(&session) {}

std::expected<SessionShare::Guard, Poisoned> SessionShare::lock() {
  std::unique_lock<std::mutex> held(*mutex_);
  if (poisoned()) return std::unexpected(Poisoned{});
  return Guard(this, std::move(held));
}

std::expected<std::optional<SessionShare::Guard>, Poisoned> SessionShare::try_lock() {
  std::unique_lock<std::mutex> held(*mutex_, std::try_to_lock);
  // A busy mutex is not an error and gives an empty optional.
  if (!held.owns_lock()) return std::optional<Guard>();
  if (poisoned()) return std::unexpected(Poisoned{});
  return std::optional<Guard>(Guard(this, std::move(held)));
}

}  // namespace vornet::view::sheet

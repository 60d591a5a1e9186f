// The source fingerprint of the open document: computed once per document
// session on a worker, never on the main thread.
#include <thread>

#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::control::exec {

namespace {

using DigestResult = std::expected<std::string, std::string>;

bool start_digest(const app::reader::Session& session, Sender<DigestResult> out) {
  return detail::start_thread("vornet-digest", {}, [session, out = std::move(out)]() mutable {
    DigestResult result = std::unexpected(std::string("the worker stopped"));
    try {
      auto held = session->lock();
      if (!held) {
        result = std::unexpected(held.error().text());
      } else {
        auto digest = (*held)->source_revision(vornet::CancelCheck{});
        result = digest ? DigestResult(to_hex(*digest)) : std::unexpected(digest.error().display());
      }
    } catch (...) {
      result = std::unexpected(std::string("its content is unavailable"));
    }
    (void)out.try_send(std::move(result));
  });
}

}  // namespace

std::expected<std::optional<std::string>, std::string> Control::digest(const Host& host) {
  const auto& project = host.app.state().reader.project();
  const auto session = document_session(host.app);
  if (!session || !project) return std::unexpected(std::string("No file is open"));
  if (state_->observed_session_ == session && !state_->fingerprint_.empty()) return state_->fingerprint_;
  if (!state_->digest_job_ || state_->digest_job_->session != *session) {
    auto channel = one_slot_channel<DigestResult>();
    state_->digest_job_.reset();
    if (!start_digest(project->session, std::move(channel.sender))) {
      return std::unexpected(std::string("Cannot fingerprint the open file: the worker could not start"));
    }
    state_->digest_job_ = State::DigestJob{*session, std::move(channel.receiver)};
    return std::nullopt;
  }
  auto got = state_->digest_job_->result.try_recv();
  if (!got) {
    if (got.error() == ChannelError::Empty) return std::nullopt;
    state_->digest_job_.reset();
    return std::unexpected(std::string("Cannot fingerprint the open file: the worker stopped"));
  }
  state_->digest_job_.reset();
  if (!*got) return std::unexpected("Cannot fingerprint the open file: " + got->error());
  state_->observed_session_ = session;
  state_->fingerprint_ = **got;
  return state_->fingerprint_;
}

}  // namespace vornet::control::exec

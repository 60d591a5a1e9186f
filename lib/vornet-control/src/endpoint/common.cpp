/*
 * Provides what endpoints share when answering requests. Standing holds a published snapshot from
 * which matching State requests can be answered directly, while dispatch puts a request on a
 * queue, wakes its consumer and blocks for the reply. The snapshot and the time an agent was last
 * seen are shared between threads under one mutex.
 */
#include "vornet-control/endpoint.hpp"

#include "vornet-control/reply.hpp"

namespace vornet::control::endpoint {

nlohmann::json failure(std::string_view instance, std::string_view detail) {
  return Reply::failure(std::string(instance), std::nullopt, ErrorBody::make(ErrorCode::Transport, detail)).to_value();
}

std::string text_incomplete(std::chrono::milliseconds wait) {
  // Whole seconds are shown as such: 2000 ms reads "2 s", while 1500 ms stays "1500 ms".
  const std::string within = wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                                      : std::to_string(wait.count()) + " ms";
  return "Incomplete request: its line did not end with a line feed within " + within +
         "; send the whole request line at once";
}

void Standing::publish(std::shared_ptr<const Answers> answers) {
  std::lock_guard lock(mutex_);
  answers_ = std::move(answers);
}

void Standing::withdraw() {
  std::lock_guard lock(mutex_);
  answers_.reset();
}

std::optional<ReplyText> Standing::answer(const Request& request) {
  if (request.api != api_version || request.command.op != Op::State) return std::nullopt;
  std::shared_ptr<const Answers> answers;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is copied under the lock. The copy keeps this snapshot alive and consistent
    // even if publish or withdraw replaces it during the checks below.
    answers = answers_;
  }
  if (!answers) return std::nullopt;
  if (request.instance && *request.instance != answers->instance) return std::nullopt;
  if (request.revision && *request.revision != answers->revision) return std::nullopt;
  if (request.agent) {
    if (!answers->agent || *request.agent != *answers->agent) return std::nullopt;
    std::lock_guard lock(mutex_);
    agent_seen_ = Clock::now();
  }
  return answers->state;
}

std::optional<Clock::time_point> Standing::take_agent_seen() {
  std::lock_guard lock(mutex_);
  // Reading clears the time, so each sighting is handed out at most once.
  return std::exchange(agent_seen_, std::nullopt);
}

std::expected<ReplyText, std::string> dispatch(Request request, Sender<Pending>& queue, const Wake& wake,
                                                    const Timing& timing) {
  auto slot = one_slot_channel<ReplyText>();
  // The deadline travels with the request and is fixed before queueing, so it falls no later than
  // the end of the wait below.
  Pending item{std::move(request), std::move(slot.sender), Clock::now() + timing.reply_wait};
  if (!queue.try_send(std::move(item))) return std::unexpected(std::string(text_queue_full));
  // Must follow the send, or the consumer could wake and find nothing queued. Both a null pointer
  // and an empty callable are skipped.
  if (wake && *wake) (*wake)();
  auto reply = slot.receiver.recv_for(timing.reply_wait);
  if (!reply) return std::unexpected(std::string(text_no_reply));
  return std::move(*reply);
}

}  // namespace vornet::control::endpoint

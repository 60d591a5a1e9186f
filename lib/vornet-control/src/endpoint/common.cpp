#include "vornet-control/endpoint.hpp"

#include "vornet-control/reply.hpp"

namespace vornet::control::endpoint {

nlohmann::json failure(std::string_view instance, std::string_view detail) {
  return Reply::failure(std::string(instance), std::nullopt, ErrorBody::make(ErrorCode::Transport, detail)).to_value();
}

std::expected<ReplyText, std::string> dispatch(Request request, Sender<Pending>& queue, const Wake& wake,
                                                    const Timing& timing) {
  auto slot = one_slot_channel<ReplyText>();
  Pending item{std::move(request), std::move(slot.sender), Clock::now() + timing.reply_wait};
  if (!queue.try_send(std::move(item))) return std::unexpected(std::string(text_queue_full));
  if (wake && *wake) (*wake)();
  auto reply = slot.receiver.recv_for(timing.reply_wait);
  if (!reply) return std::unexpected(std::string(text_no_reply));
  return std::move(*reply);
}

}  // namespace vornet::control::endpoint

// The standard-stream endpoint of the windowless session: one reader thread,
// one request at a time, so replies keep the order of the requests.
#include <optional>

#include "vornet-base/thread.hpp"
#include "vornet-control/endpoint.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control::endpoint::stdio {

void serve(int in, int out, Sender<Pending> sender, const Wake& wake, const std::string& instance,
           const Timing& timing, const std::shared_ptr<Standing>& standing) {
  // Held in an optional so that the queue closes before the final wake-up.
  std::optional<Sender<Pending>> queue(std::move(sender));
  io::LineReader reader(in);
  for (;;) {
    auto line = reader.read_line(max_request_line + 1);
    if (!line || line->empty()) break;
    ReplyText reply;
    bool last = false;
    if (line->size() > max_request_line) {
      // The rest of the over-long line is never read.
      reply = compact(failure(instance, text_too_long));
      last = true;
    } else if (auto request = read_request(*line); !request) {
      reply = compact(failure(instance, std::string(text_invalid) + request.error().text()));
    } else if (auto standing_reply = standing ? standing->answer(*request) : std::nullopt) {
      reply = std::move(*standing_reply);
    } else if (auto answer = dispatch(std::move(*request), *queue, wake, timing); !answer) {
      reply = compact(failure(instance, answer.error()));
    } else {
      reply = std::move(*answer);
    }
    reply.push_back('\n');
    // A client that stops reading its replies, whatever it does with its
    // requests, ends the session once a reply has waited that long.
    if (!io::write_all_within(out, reply, timing.write_timeout) || last) break;
  }
  queue.reset();
  if (wake && *wake) (*wake)();
}

std::expected<Pipes, std::string> Pipes::serve(int in, int out, Wake wake, std::string instance, Timing timing,
                                                std::shared_ptr<Standing> standing) {
  auto queue = bounded_channel<Pending>(queue_capacity);
  auto handle = spawn_named("vornet-control-pipes", [in, out, sender = std::move(queue.sender), wake = std::move(wake),
                                                      instance = std::move(instance), timing,
                                                      standing = std::move(standing)]() mutable {
    stdio::serve(in, out, std::move(sender), wake, instance, timing, standing);
  });
  if (handle.is_finished()) {
    auto r = handle.join();
    if (!r) return std::unexpected(r.error().message);
  }
  return Pipes(std::move(queue.receiver));
}

}  // namespace vornet::control::endpoint::stdio

#include "vornet-control-exec/presence.hpp"

#include <algorithm>
#include <filesystem>

#include "vornet-base/utf8.hpp"
#include "vornet-control/catalog.hpp"
#include "vornet-control/request.hpp"

namespace vornet::control::exec::presence {

namespace {

std::string file_name(const std::string* path) {
  if (!path) return {};
  return vornet::lossy_utf8(std::filesystem::path(*path).filename().string());
}

std::uint64_t count_of(const nlohmann::json& v) {
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : (v.is_number_integer() && v.get<std::int64_t>() >= 0)
                                                             ? static_cast<std::uint64_t>(v.get<std::int64_t>())
                                                             : 0;
}

// What a search or a summary found: the matches a search counts in its
// total, or the elements a summary's groups count between them.
std::uint64_t found(const nlohmann::json& result) {
  if (!result.is_object()) return 0;
  if (result.contains("groups") && result["groups"].is_array()) {
    std::uint64_t sum = 0;
    for (const auto& g : result["groups"]) {
      if (g.is_object() && g.contains("count")) sum += count_of(g["count"]);
    }
    return sum;
  }
  return result.contains("total") ? count_of(result["total"]) : 0;
}

}  // namespace

std::optional<Activity> activity_of(const Command& command, const nlohmann::json& result) {
  const auto* entry = command.operation();
  if (!entry) return std::nullopt;
  // A change that changes nothing (render options with no preference given) is no activity.
  if (entry->effect == catalog::Effect::Change && !command.mutates()) return std::nullopt;
  switch (entry->shown) {
    case catalog::Shown::Nothing:
      return std::nullopt;
    case catalog::Shown::Opening:
      return activity::Opening{file_name(command.get<std::string>("path"))};
    case catalog::Shown::Showing:
      return activity::Showing{};
    case catalog::Shown::Navigating:
      return activity::Navigating{};
    case catalog::Shown::Measuring:
      return activity::Measuring{};
    case catalog::Shown::Finding:
      return activity::Finding{found(result)};
    case catalog::Shown::Capturing:
      return activity::Capturing{};
    case catalog::Shown::Exporting: {
      const auto* sheets = command.get<std::vector<std::uint64_t>>("sheets");
      return activity::Exporting{file_name(command.get<std::string>("path")), sheets ? sheets->size() : 0};
    }
    case catalog::Shown::Adjusting:
      return activity::Adjusting{};
  }
  return std::nullopt;
}

std::expected<void, std::string> Presence::admit(const Agent& agent, Clock::time_point now) {
  if (auto valid = agent.validate(); !valid) return valid;
  if (std::ranges::find(disconnected_, agent.session) != disconnected_.end()) {
    return std::unexpected(std::string(kDisconnectedText));
  }
  if (present_ && present_->session == agent.session) {
    present_->seen = now;
    present_->name = agent.name;
    return {};
  }
  present_ = Present{agent.name, agent.session, std::nullopt, {}, now, std::nullopt};
  return {};
}

void Presence::note(const std::optional<Agent>& agent, const Command& command, const nlohmann::json& result,
                    Clock::time_point now) {
  auto activity = activity_of(command, result);
  if (!activity || !agent || !present_ || present_->session != agent->session) return;
  present_->show_until = now + kShown;
  const bool unfinished = result.is_object() && result.value("status", nlohmann::json()) == "loading";
  if (unfinished) {
    present_->activity = std::move(*activity);
    return;
  }
  present_->activity.reset();
  auto& recent = present_->recent;
  if (!recent.empty() && recent.front().activity == *activity) {
    recent.front().finished = now;
    return;
  }
  recent.push_front(Done{std::move(*activity), now});
  while (recent.size() > kRecent) recent.pop_back();
}

std::optional<Status> Presence::status(bool busy, Clock::time_point now) const {
  if (!present_ || now - present_->seen > kVisible) return std::nullopt;
  Status s{present_->name, std::nullopt, present_->recent, std::nullopt};
  const bool shown_for_now = present_->show_until && now < *present_->show_until;
  if (busy || shown_for_now) {
    if (present_->activity) s.activity = present_->activity;
    else if (!present_->recent.empty()) s.activity = present_->recent.front().activity;
  }
  // The first instant past the visible span (exactly at its end still counts).
  s.changes_at = present_->seen + kVisible + Clock::duration(1);
  if (s.activity && shown_for_now && !busy) s.changes_at = std::min(*s.changes_at, *present_->show_until);
  return s;
}

void Presence::disconnect() {
  if (!present_) return;
  disconnected_.push_back(present_->session);
  present_.reset();
  while (disconnected_.size() > kDisconnected) disconnected_.pop_front();
}

}  // namespace vornet::control::exec::presence

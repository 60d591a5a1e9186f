// Window actions and argument checks shared by arms: the content viewport
// request and the grouping of an element summary.
#include <limits>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/snapshot.hpp"

namespace vornet::control::exec::arms {

std::expected<app::element_search::Grouping, std::string> grouping(const GroupBy* group_by,
                                                                           const std::string* group_property) {
  using Kind = app::element_search::Grouping::Kind;
  if (!group_by) {
    if (group_property) return fail("group_property needs group_by property");
    return app::element_search::Grouping{};
  }
  if (*group_by != GroupBy::Property) {
    if (group_property) return fail("group_property needs group_by property");
    const Kind kind = *group_by == GroupBy::Type ? Kind::Type : *group_by == GroupBy::Name ? Kind::Name : Kind::Floor;
    return app::element_search::Grouping{kind, {}};
  }
  if (!group_property) return fail("group_by property needs group_property");
  return app::element_search::Grouping{Kind::Property, *group_property};
}

Outcome viewport(Control& control, const Command& command, Host& host) {
  const auto& size = *command.get<std::vector<std::uint32_t>>("size");
  const std::array<std::uint32_t, 2> wanted{size[0], size[1]};
  for (const auto side : wanted) {
    if (side < 64 || side > 2048)
      return fail(fmt::format("Viewport dimensions must be 64..2048 physical pixels: [{}, {}] asks for {}", wanted[0],
                              wanted[1], side));
  }
  if (!host.resize_window)
    return fail("viewport needs a window: this is the windowless session, whose content viewport stays "
                "as get_state's window_physical says");
  const auto content = realized_viewport(host);
  const std::array<std::uint32_t, 2> window{host.window_width, host.window_height};
  std::array<std::uint32_t, 2> target{};
  for (int i = 0; i < 2; ++i) {
    // The frame around the content keeps its size; the content gets the rest.
    const std::uint64_t frame = window[i] > content[i] ? window[i] - content[i] : 0;
    target[i] = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(wanted[i] + frame, std::numeric_limits<std::uint32_t>::max()));
  }
  host.resize_window(target);
  auto reply = control.record_mutation(host, false, std::nullopt, std::nullopt);
  control.request_viewport(wanted);
  return reply;
}

}  // namespace vornet::control::exec::arms

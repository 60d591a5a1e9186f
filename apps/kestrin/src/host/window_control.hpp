#pragma once
// The control execution served in the window: agent access decides whether a
// control endpoint exists; each frame the control answers queued requests
// against the application (before the interface) and observes the frame's
// state (after it), with the window's facts: its size, the content view, the
// renderer's clock and whether the shown view's detail is complete.
#include <span>
#include <string>
#include <string_view>

#include <vornet-desk/services.hpp>

#include "host/agents.hpp"
#include "vornet-engine/app.hpp"

namespace vornet::host {

struct HostUi;

namespace window_control {

// The wake a control endpoint calls from its thread.
control::exec::Control::Wake wake(engine::World& w);
void poll(HostUi& host, engine::World& w);
// The frame's last observation, which leaves the standing replies for the
// endpoint until `withdraw_standing` at the next frame's beginning.
void observe(HostUi& host, engine::World& w);
void withdraw_standing(HostUi& host);
// The wake of a finished browser preview.
inline constexpr std::string_view kThumbnailWake = "thumbnail";
// A wake between frames: when it came only from the control endpoint, the
// requests that only read are answered from what the last frame left; a
// finished browser preview of a row off screen is stored and the next one
// started. True when that was all and no frame is needed (see
// Control::answer_between_frames, Application::browser_thumbnails_between_frames).
bool quiet_wake(HostUi& host, engine::World& w, std::span<const std::string> causes);
// The frame boundary (last phase): a parked capture asks for this frame's screenshot.
void finish_frame(HostUi& host, engine::World& w);
// The agents panel's requests of this frame, then the panel's new state.
void agents_frame(HostUi& host, engine::World& w);
// What the agents panel shows, from agent access.
ui::AgentPresence presence(const agents::Panel& panel);

}  // namespace window_control
}  // namespace vornet::host

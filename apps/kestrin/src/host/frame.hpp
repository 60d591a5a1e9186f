#pragma once
// The window host's per-frame systems and where they run:
//   startup      host::graphics_errors (GPU watchers, the interface renderer, presentation hooks)
//   first        host::begin_frame (pacing to "frame_limit", frames per second)
//   pre_update   host::input: window icon, visibility, dropped files, keyboard, pointer,
//                then fly-through driving, before the interface reads its input
//   ui_pass      host::draw (the whole viewer once), then host::flight::capture
//   post_update  host::output::schedule_redraw, after the renderer's presentation
//   last         host::stop_on_graphics_error, then host::close
//   render       the renderer's frame; the interface paints over it before the swap
#include "vornet-engine/app.hpp"

namespace vornet::host {

void install_systems(engine::App& app);

}  // namespace vornet::host

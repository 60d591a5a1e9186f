#pragma once
// The sun while a still holds the 3D view. The still traces the view as it
// was when it started, sun included, and any change of that view ends the
// hold and fails a still that is still tracing. The sun study moves the sun
// on its own (once a minute while it follows the clock, every frame while it
// plays back), so while a still holds the view the study's clock and its
// playback wait; they go on from where they were once the still lets go.
#include <chrono>
#include <optional>

#include "viewer/viewer.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::host::still_sun {

// The frame's sunlight tick: the viewer's own tick when no still holds the
// view, else none (the study keeps its sun and its playback position). The
// repaint the clock asks for, if any.
std::optional<std::chrono::nanoseconds> tick(viewer::Viewer& viewer, const sun::DateTime& local, bool focused,
                                             viewer::Instant now, bool still_holds_view);

}  // namespace vornet::host::still_sun

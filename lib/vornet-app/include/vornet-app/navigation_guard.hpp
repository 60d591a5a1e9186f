#pragma once
// Whether the 3D view takes a navigation step now: the one answer the
// application's navigation and the control's navigate command both read, so
// that a step the control accepts is one the application carries out.
#include "vornet-app/application.hpp"

namespace vornet::app::application {

// Whether the shown model can be fitted, panned, orbited, zoomed or reset
// now: not while a project opens, except that a reset also undoes a drawing
// being placed, and not while the model has neither geometry nor a drawing.
[[nodiscard]] bool model_navigable(const State& state, bool reset);

}  // namespace vornet::app::application

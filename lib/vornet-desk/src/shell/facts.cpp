#include "shell/facts.hpp"

#include <algorithm>

namespace vornet::ui::shell {

Facts facts(const app::application::Application& app) {
  const auto& s = app.state();
  const auto& reader = s.reader;
  Facts f;
  f.home = s.home;
  f.project = reader.project().has_value();
  f.pending = reader.sheet_parked() || reader.model_parked();
  f.opening = reader.opening();
  f.loading = reader.loading().has_value() && !(s.model_view && reader.changing_drawing());
  f.navigating = s.pending.has_value();
  f.model_view = s.model_view;
  f.sheet_loaded = reader.shown_sheet() != nullptr;
  if (f.project) {
    const auto& rows = reader.project()->rows;
    f.sheet_rows = std::any_of(rows.begin(), rows.end(),
                               [](const auto& r) { return r.kind == app::reader::Row::Kind::Sheet; });
  }
  f.idle = reader.idle();
  if (const auto& scene = reader.shown_model()) f.drawings = !scene->choices.empty() || scene->section.has_value();
  f.place_index = s.place_index;
  f.places = s.places.size();
  return f;
}

}  // namespace vornet::ui::shell

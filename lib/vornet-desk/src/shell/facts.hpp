#pragma once
// The application facts the shell's rules read, gathered once per use.
#include "vornet-app/application.hpp"

namespace vornet::ui::shell {

struct Facts {
  bool home = false;
  bool project = false;
  bool pending = false;     // a read result waits to be presented
  bool opening = false;     // an open is in progress
  bool loading = false;     // an opening whose content is not accepted yet (not a drawing change: its model stays)
  bool navigating = false;  // a history step or visit is still in progress
  bool model_view = false;
  bool sheet_loaded = false;
  bool sheet_rows = false;
  bool idle = false;
  bool drawings = false;  // the model has drawings or section cuts to offer
  std::size_t place_index = 0, places = 0;

  bool ready() const { return !pending && project; }
  bool can_back() const { return !home && !opening && !navigating && place_index > 0; }
  bool can_forward() const { return !home && !opening && !navigating && place_index + 1 < places; }
};

Facts facts(const app::application::Application& app);

}  // namespace vornet::ui::shell

#pragma once
// The home screen as the desk calls it: the recent-file list with its
// details column, the loading panel and the clear-history confirmation.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/home/illustration.hpp>
#include <vornet-desk/home/preview.hpp>

#include <map>
#include <optional>
#include <string>

#include "vornet-app/status.hpp"

namespace vornet::ui::home {

// The opening progress the loading panel shows; it only moves forward
// within one opening.
struct ShownProgress {
  bool set = false;
  std::uint64_t generation = 0;
  std::optional<app::status::Progress> progress;
  double started = 0;  // interface time the panel first saw this generation
};

// A preview turned into a texture, with the picture it was made from.
struct ReadyTexture {
  std::shared_ptr<const document::Raster> image;
  preview_frame::PreviewTexture texture;
};

struct HomeState {
  bool clear_history_pending = false;  // the confirmation is open; the desk holds its keys
  std::optional<gui::Id> clear_history_return;
  bool focus_cancel = false;  // Cancel takes focus when the confirmation is first drawn
  ShownProgress shown;
  std::map<std::string, ReadyTexture> ready;           // by path bytes
  // Previews that could not become textures, with the picture that failed.
  std::map<std::string, std::pair<std::shared_ptr<const document::Raster>, app::Failure>> texture_failed;
  std::optional<gui::Id> last_clicked;                 // the row last clicked with the pointer
  std::optional<std::pair<gui::Id, double>> last_click;  // for double clicks
  HomeIllustration illustration;                       // the first-start view's picture
};

// Layout rules of the home screen (points).
namespace geometry {
struct Margins {
  float side = 16, top = 16;
};
Margins margins(float width);
// The list column's width for a content width C; C itself when narrow (< 560).
float list_width(float content);
// The details column's preview band height.
float band_height(float content_area_width, float column_width, float column_height);
// The loading card's width for an area W wide.
float card_width(float area_width);
}  // namespace geometry

// The loading panel's progress rules.
namespace loading {
// Phase and counts of a renderer still admitting a waiting model's draws.
app::status::Progress renderer_progress(const std::optional<std::pair<std::uint64_t, std::uint64_t>>& whole_model);
}  // namespace loading

struct HomeParts {
  HomeState& state;
  DeskFrame& desk;

  void panel(gui::Ui& ui, std::uint32_t max_texture_side, bool picker_running);
  void loading_panel(gui::Ui& ui);
  // Every frame after the central area: the loaders' requests and the confirmation.
  void home_history_dialog();

  // The entry the list highlights and details: the selected path when listed, else the first.
  [[nodiscard]] std::optional<std::size_t> current_entry() const;
  [[nodiscard]] const HomePreview* known(const std::string& path) const;

 private:
  void sync_textures(std::uint32_t max_texture_side);
  void list(gui::Ui& ui, gui::Rect area);
  void details(gui::Ui& ui, float width, float height);
  void first_start(gui::Ui& ui, gui::Rect area);
  float feedback(gui::Ui& ui, gui::Rect area);
  void heading(gui::Ui& ui, gui::Rect area);
  void open_file(gui::Ui& ui, float width, bool primary);
};

}  // namespace vornet::ui::home

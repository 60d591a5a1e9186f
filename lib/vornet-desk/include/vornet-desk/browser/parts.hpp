#pragma once
// The content browser as the desk calls it: its list or thumbnail grid with
// the preview pane, its divider, and the previews other panels share.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/home/preview.hpp>
#include <vornet-desk/kit/rows.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vornet::ui::browser {

// One laid-out line of the panel.
struct Band {
  std::optional<std::size_t> saved_view;  // a saved-view row under the model row
  std::vector<std::uint64_t> rows;        // one row (list), up to the column count (grid)
  std::uint64_t depth = 0;                // ancestor folders of the first row, at most 32
  float top = 0, height = 0;
  bool grid = false;
};

// Preview textures by row: made once per picture, kept while the application keeps it.
class BrowserTextures {
 public:
  // The texture to draw for a row; with a picture that cannot become a
  // texture, none, and `refused` is set (the picture is shown as paused).
  const preview_frame::PreviewTexture* texture(std::uint64_t row, const std::shared_ptr<const document::Raster>& image,
                                               const std::shared_ptr<gui::TextureRegistry>& registry, bool* refused);
  // Drops the textures of rows whose preview the application no longer holds.
  void retain(const Application& app);
  void clear() { entries_.clear(); }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    const void* picture = nullptr;  // the picture's pixels, as identity
    std::optional<preview_frame::PreviewTexture> texture;  // none: the picture was refused
  };
  std::map<std::uint64_t, Entry> entries_;
};

struct Previews {
  std::vector<std::uint64_t> drawn;  // rows drawn this frame, taken by `request_thumbnails`
  BrowserTextures textures;
  bool preparing = false;  // a preview was being made or waited last frame
  // Draws a row's preview (or a message) framed in `rect`; returns the picture's rectangle.
  std::optional<gui::Rect> content_preview(DeskFrame& desk, gui::Ui& ui, gui::Rect rect, std::optional<std::uint64_t> row);
};

struct ScrollSlot {
  float offset = 0;
  std::optional<std::uint64_t> selection;
  bool filled = false;
};

struct BrowserView {
  float scroll = 0;
  std::optional<std::uint64_t> session;
  ScrollSlot slots[2];
  std::optional<std::uint64_t> last_selection;
  struct Anchor {
    bool wanted = false;
    std::uint64_t row = 0;
    std::size_t count = 0;
    friend bool operator==(const Anchor&, const Anchor&) = default;
  } anchor;
  std::vector<Band> bands;
  Previews previews;
  std::size_t columns = 0;
  std::set<std::uint64_t> collapsed;
  std::optional<gui::Id> clicked;
  // The row an arrow key selected in the last frame: its cell takes the
  // keyboard once it is drawn. A cell off screen is not drawn in the frame the
  // key moves to it, and the keyboard focus of a widget not drawn is dropped.
  std::optional<std::uint64_t> focus_row;
  std::uint8_t mode = 0;  // 0 list, 1 thumbnails
  bool reveal = true;
  bool dragging = false;
  std::optional<std::pair<gui::Id, double>> last_click;  // for double clicks

  // Resets the view when the project closed or another session opened.
  void sync_session(const app::reader::Reader& reader);
  // Brings the band list up to date for a mode and column count.
  void prepare(const app::reader::Reader& reader, std::uint8_t new_mode, std::size_t column_count);
};

// The paper behind a preview: the drawing background setting, else `fallback`.
gui::Color32 paper(const app::settings::Settings& settings, gui::Color32 fallback);

using kit::labels_of;
using kit::row_label;

// The thumbnail column count for an available width: floor((w + 16) / 172), 1 to 4.
std::size_t columns_for(float width);

struct BrowserParts {
  BrowserView& view;
  DeskFrame& desk;
  // This frame's share of `BrowserView::focus_row`, taken by `index`.
  std::optional<std::uint64_t> focus_row = std::nullopt;

  void index(gui::Ui& ui, float min_width);
  // The draggable edge between the browser and the content.
  void divider(gui::Rect browser);
  // Hands the rows drawn last frame to the application's thumbnail worker.
  void request_thumbnails(bool paused, bool ahead_held = false);

 private:
  void header(gui::Ui& ui);
  void band(gui::Ui& ui, const Band& b, float left, float top, float width);
  void keys(gui::Ui& ui, std::uint64_t row, gui::Id id);
};

}  // namespace vornet::ui::browser

// The explore key reference: the movement grid (W A S D with Space and C),
// the view keys with their meanings, the mode line, and the rows of key caps
// the hint card uses.
#include <vornet-desk/model/explore_keys.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::model::explore_keys {

namespace {

// Draws the key reference for exploring, from single key caps up to the two-column page with
// movement keys on one side and view keys on the other. Rows pair a key face with an optional
// message id, and texts are looked up only while drawing. The functions keep no state: gravity,
// the explore state and the arrow key setting come in through ExploreControls and decide labels
// and rows.
constexpr gui::Layout kKeysTopDownCentred{gui::Direction::TopDown, gui::CrossAlign::Center, false};
constexpr gui::Layout kKeysRowTop{gui::Direction::LeftToRight, gui::CrossAlign::Min, false};

// Rounds to the nearest 1/32, so computed gaps fall on a fixed grid: 10.03 becomes 321 / 32 =
// 10.03125.
float keys_snap(float v) { return std::round(v * 32) / 32; }

gui::Layout keys_row_layout(const gui::Ui& ui) {
  gui::Layout l = kKeysRowTop;
  // Rows run right to left when the surrounding layout does, so the helpers can be used in either
  // direction.
  if (ui.layout().dir == gui::Direction::RightToLeft) l.dir = gui::Direction::RightToLeft;
  return l;
}

// A vertical line in the separator's stroke.
void keys_divider(gui::Ui& ui, float x, float top, float bottom) {
  const auto& w = ui.visuals().widgets.noninteractive;
  ui.painter().line_segment({x, top}, {x, bottom}, w.bg_stroke);
}

}  // namespace

std::string face_text(gui::Context& ctx, const KeyFace& face) {
  switch (face.kind) {
    case KeyFace::Kind::Text: return std::string(face.value);
    case KeyFace::Kind::Message: return message(ctx, msg::Plain{face.value});
    case KeyFace::Kind::Blank: break;
  }
  return {};
}

gui::Response cap(gui::Ui& ui, const KeyFace& face) {
  return help::keycap(ui, face_text(ui.ctx(), face), help::Colours::of(Palette::of(ui)));
}

void key_pairs(gui::Ui& ui, std::span<const Row> rows) {
  ui.spacing().item_spacing.x = 4;
  const gui::FontId label_font{12};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // A labelled key opens a new group with a gap of 24, while an unlabelled one stays close to
    // the key before it, as in W A S D.
    if (i > 0 && row.label) ui.add_space(24);
    cap(ui, row.face);
    if (row.label) {
      ui.add_space(4);
      gui::label(ui, message(ui.ctx(), msg::Plain{*row.label}), std::nullopt, label_font);
    }
  }
}

float key_pairs_width(gui::Context& ctx, std::span<const Row> rows) {
  float w = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Has to match the spacing in key_pairs, or centred rows drift. 28 is the gap of 24 plus the
    // item spacing of 4, and the 8 after a cap is that spacing plus the extra 4. Two caps of 24
    // with labels of 40 give 24 + 48 + 28 + 24 + 48 = 172.
    if (i > 0) w += row.label ? 28 : 4;
    w += help::keycap_width(ctx, face_text(ctx, row.face));
    if (row.label)
      w += ctx.fonts().layout_line(message(ctx, msg::Plain{*row.label}), gui::FontId{12}, gui::Color32::white())->size.x + 8;
  }
  return w;
}

void key_tile(gui::Ui& ui, const Row& row) {
  ui.with_layout(kKeysTopDownCentred, [&](gui::Ui& tile) {
    // Set before the blank check, so that an empty tile still takes its column and W stands above
    // S.
    tile.set_width(74);
    tile.spacing().item_spacing.y = 4;
    if (row.face.kind == KeyFace::Kind::Blank) return;
    cap(tile, row.face);
    if (row.label) help::secondary(tile, msg::Plain{*row.label});
  });
}

void movement_keys(gui::Ui& ui, bool gravity_on) {
  ui.spacing().item_spacing.y = 24;
  const Row grid[2][3] = {
      {{KeyFace{}, std::nullopt}, {KeyFace::text("W"), "ui-move-forward"}, {KeyFace{}, std::nullopt}},
      {{KeyFace::text("A"), "ui-move-left"}, {KeyFace::text("S"), "ui-move-back"}, {KeyFace::text("D"), "ui-move-right"}}};
  for (const auto& line : grid) {
    ui.with_layout(keys_row_layout(ui), [&](gui::Ui& row) {
      row.spacing().item_spacing.x = 0;
      for (const auto& tile : line) key_tile(row, tile);
    });
  }
  const std::array<Row, 2> vertical{Row{KeyFace::message("ui-key-space"), gravity_on ? "ui-jump" : "ui-rise"},
                                    Row{KeyFace::text("C"), gravity_on ? "ui-crouch" : "ui-descend"}};
  ui.with_layout(gui::Layout::left_to_right(), [&](gui::Ui& row) {
    const float width = key_pairs_width(row.ctx(), vertical);
    // Centres the pair by its measured width; if it is wider than the row, it starts at the edge.
    row.add_space(keys_snap(std::max((row.available_width() - width) / 2, 0.0f)));
    key_pairs(row, vertical);
  });
}

void control_row(gui::Ui& ui, const Row& row, std::optional<std::string_view> note) {
  ui.set_min_height(32);
  ui.spacing().item_spacing.x = 8;
  const float left = ui.cursor().x;
  cap(ui, row.face);
  // Starts the texts 70 from the row's left whatever the cap's width: a cap of 40 and the spacing
  // of 8 leave 22 to add. A wider cap simply pushes its text on.
  ui.add_space(keys_snap(std::max(left + 70 - ui.cursor().x, 0.0f)));
  ui.with_layout(gui::Layout::top_down(), [&](gui::Ui& texts) {
    texts.spacing().item_spacing.y = 0;
    if (row.label) gui::label(texts, message(texts.ctx(), msg::Plain{*row.label}));
    if (note) help::secondary(texts, msg::Plain{*note});
  });
}

void view_keys(gui::Ui& ui, const app::application::ExploreControls& controls) {
  ui.spacing().item_spacing.y = 8;
  std::vector<Row> rows{{KeyFace::message("ui-mouse"), "ui-look-around"},
                        {KeyFace::message("ui-wheel"), "ui-change-speed"},
                        {KeyFace::message("ui-shift"), "ui-move-faster-4"}};
  // State 2 is plain flying, where the gravity key is not offered.
  if (controls.state != 2) rows.push_back({KeyFace::text("G"), "ui-toggle-gravity-title"});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::optional<std::string_view> note;
    // The note about the arrow keys belongs to the first row, looking around.
    if (i == 0 && controls.arrows_fly) note = "ui-arrow-keys-also-look-around";
    ui.with_layout(keys_row_layout(ui), [&](gui::Ui& line) { control_row(line, rows[i], note); });
  }
}

void control_columns(gui::Ui& ui, const app::application::ExploreControls& controls) {
  // Two equal columns with 48 between them: 600 gives 276 each, and the divider falls at 276 + 24,
  // the middle of the gap.
  const float c = std::max((ui.available_width() - 48) / 2, 0.0f);
  float left = 0, top = 0, bottom = 0;
  ui.with_layout(keys_row_layout(ui), [&](gui::Ui& row) {
    row.spacing().item_spacing.x = 48;
    left = row.max_rect().min.x;
    top = row.cursor().y;
    row.with_layout(kKeysTopDownCentred, [&](gui::Ui& col) {
      col.set_width(c);
      movement_keys(col, controls.gravity);
    });
    row.with_layout(gui::Layout::top_down(), [&](gui::Ui& col) {
      col.set_width(c);
      view_keys(col, controls);
    });
    bottom = row.min_rect().max.y;
  });
  // Drawn after the row, since its bottom edge is known only once both columns are laid out.
  keys_divider(ui, left + c + 24, top, bottom);
}

void mode_rule(gui::Ui& ui, const MessageId& id) {
  const Palette& p = Palette::of(ui);
  gui::label(ui, message(ui.ctx(), id), p.muted_text);
  const float gap = ui.spacing().item_spacing.y;
  // The layout's own spacing counts towards the 8 above the strip and the 16 below it: with a
  // spacing of 8, nothing is added above and 8 below.
  ui.add_space(keys_snap(std::max(8 - gap, 0.0f)));
  gui::Rect strip = ui.allocate_space({ui.available_width(), 2});
  ui.painter().rect_filled(strip, gui::Rounding::same(1), p.accent);
  ui.add_space(keys_snap(std::max(16 - gap, 0.0f)));
}

}  // namespace vornet::ui::model::explore_keys

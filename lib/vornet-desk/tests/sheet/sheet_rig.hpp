#pragma once
// A desk showing the ground sheet of the kit-built BIMx book (links, labels,
// zones and schedule rows) on the headless harness, with a presenter that
// reports the shown sheet's overview and draws no tiles.
#include "desk_rig.hpp"
#include "kit/app/sheet_book.hpp"

#include <vornet-desk/sheet/parts.hpp>

#include <cmath>
#include <string>

#include "vornet-app/sheet_queries.hpp"

namespace sheet_test {

namespace cmd = vornet::app::application::command;
namespace vm = vornet::view::measure;

class FakeSheets final : public vornet::ui::SheetPresenter {
 public:
  const vornet::app::application::Application* app = nullptr;
  int updates = 0, draws = 0;
  std::optional<vornet::ui::SheetPlacement> drawn;  // where the last frame drew the sheet
  void pause() override {}
  std::optional<vornet::ui::SheetDetail> detail_status() const override { return std::nullopt; }
  bool has_warning() const override { return false; }
  std::string memory_tooltip() const override { return {}; }
  void set_prefetch_rings(std::uint8_t) override {}
  std::optional<std::pair<gui::TextureId, gui::Vec2>> overview() const override {
    if (!app) return std::nullopt;
    const auto& plan = app->state().reader.shown_sheet();
    if (!plan) return std::nullopt;
    const auto size = plan->display_size(0);
    return std::pair{gui::TextureId{42}, gui::Vec2{float(size.width), float(size.height)}};
  }
  std::optional<std::string> update(const vornet::ui::SheetPlacement&) override {
    ++updates;
    return std::nullopt;
  }
  void draw(const gui::Painter&, const vornet::ui::SheetPlacement& placement) override {
    ++draws;
    drawn = placement;
  }
};

struct SheetRig : desk_test::Rig {
  FakeSheets sheets;

  explicit SheetRig(gui::Vec2 size = {1280, 800}, bool browser = true)
      : Rig(desk_test::State{app_test::bc7_reader(app_test::box_models())}, size) {
    services.sheets = &sheets;
    sheets.app = &app();
    // The lobby gets a stamp, so it has a mark on the plan.
    auto book = kit::book::linked_book();
    book.sheets[0].drawings[0].zones[0].stamp_box = "1;4;2;4.5";
    app().dispatch(cmd::BeginOpen{app_test::opener(kit::book::bxpk(book)), "library.bimx"});
    EXPECT_TRUE(app_test::settle(app()));
    if (!browser) app().dispatch(cmd::SetBrowserVisible{false});
    settle();
  }

  // A desk showing the first sheet of what `opener` reads.
  SheetRig(vornet::app::reader::Opener opener, std::string title, gui::Vec2 size = {1280, 800})
      : Rig(desk_test::State{app_test::bc7_reader(app_test::box_models())}, size) {
    services.sheets = &sheets;
    sheets.app = &app();
    app().dispatch(cmd::BeginOpen{std::move(opener), std::move(title)});
    EXPECT_TRUE(app_test::settle(app()));
    settle();
  }

  vornet::app::application::Application& app() { return desk->application(); }
  // The sheet as the canvas places it now.
  vornet::ui::sheet::Placement placement() {
    auto o = sheets.overview();
    return vornet::ui::sheet::place(desk->content_area(), o->second, app().state().sheet_view, 1);
  }
  // A click on the centre of a raster pixel.
  void click_pixel(std::uint32_t x, std::uint32_t y) {
    h.advance(1);  // never a double-click with the click before
    h.click_at(placement().pixel_centre({x, y}));
    settle();
  }
  // A click on paper away from the sheet and its marks, giving the canvas focus.
  void focus_canvas() {
    const auto area = desk->content_area();
    h.click_at({area.max.x - 4, area.max.y - 4});
    settle();
  }
  // The first node whose label reads `label` once the catalog's bidi
  // isolation marks around placed values are removed.
  const gui::AccessNode* node(std::string_view label) const {
    for (const auto& n : h.output().access.nodes)
      if (plain(n.info.label) == label) return &n;
    return nullptr;
  }
  static std::string plain(std::string text) {
    for (std::string_view mark : {"\u2068", "\u2069"})
      for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
    return text;
  }
  void set_unit(vornet::app::settings::MeasurementUnit unit) {
    auto s = app().state().settings;
    s.measurement_unit = unit;
    app().dispatch(cmd::SetSettings{s});
    settle();
  }
};

}  // namespace sheet_test

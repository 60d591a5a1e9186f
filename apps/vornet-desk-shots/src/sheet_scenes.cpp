// Scenes of the 2D view. The project is a BIMx book written by the test kit
// (two sheets with links, labels, zones and schedule rows); the sheet's
// picture is a plain white raster with a faint grid, standing in for the
// presenter's overview so that the marks and measurements read clearly.
#include "scenes.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "kit/linked_book.hpp"
#include "vornet-app/opening.hpp"
#include "vornet-content/session.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace desk_shots {

namespace {

namespace cmd = vornet::app::application::command;
namespace vm = vornet::view::measure;
using vornet::app::application::Application;

// Builds a project in memory, opens it in a desk and leaves it in the state each 2D scene is to
// show. sheet_book() trims and pads the kit's linked book, and open_book() packs it to bytes,
// serves them through an in-memory reader and drives the application by hand until a sheet is
// shown. It then points the services at one shared presenter, whose overview() paints the white
// raster. Each scene calls open_book() first and only then dispatches its own commands, since
// those act on the shown sheet.
class BytesSource final : public vornet::content::source::ReadAt {
 public:
  explicit BytesSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_->size(); }
  vornet::content::Status validate() override { return {}; }
  vornet::content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // The offset is checked first so that the subtraction cannot wrap. With 10 bytes held, a read
    // of 3 at offset 8 fails because only 2 remain, while an empty read at offset 10 succeeds.
    if (offset > bytes_->size() || buffer.size() > bytes_->size() - offset)
      return std::unexpected(vornet::content::Error(vornet::content::ErrorKind::Io, "read past the end"));
    // memcpy must not be given a null pointer even for zero bytes, and an empty span or vector may
    // hold one.
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_->data() + offset, buffer.size());
    return {};
  }

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace

kit::book::Book sheet_book(std::size_t hotspots) {
  namespace book = kit::book;
  // The linked book as the window shows it without its model: one link to the
  // detail drawing and one lost, the published label, one element list and
  // the stamped lobby; then `hotspots` small links in a grid.
  book::Book b = book::linked_book();
  b.models.clear();
  book::Drawing& plan = book::linked::plan(b);
  // Done before the hotspots are appended, while the index still refers to the links as
  // linked_book() laid them out.
  plan.links.erase(plan.links.begin() + book::linked::kWholeSheetLink);
  for (std::size_t i = 0; i < hotspots; ++i) {
    book::LinkSpot spot;
    spot.guid = book::guid(88);
    spot.marker = std::nullopt;
    // 40 columns 0.25 apart and 25 rows 0.3 apart. Spot 41 is column 1, row 1, so its box starts
    // at 0.75;0.8. From spot 1000 on, the grid starts over and boxes lie on top of earlier ones.
    const double x = 0.5 + double(i % 40) * 0.25, y = 0.5 + double(i / 40 % 25) * 0.3;
    spot.box = fmt::format("{};{};{};{}", x, y, x + 0.2, y + 0.2);
    plan.links.push_back(spot);
  }
  plan.labels.resize(1);
  plan.element_links = {{"3;3;5;4", {book::guid(500), book::guid(503)}}};
  plan.zones.resize(1);
  book::linked::lobby(b).number = "001";
  book::linked::lobby(b).stamp_box = "1;4;2;4.5";
  return b;
}

namespace {

// Shows the shown sheet as a white raster with a faint 50-pixel grid.
class PlainSheets final : public vornet::ui::SheetPresenter {
 public:
  // Not owned. It is null until open_book() sets it, and overview() then reports no picture.
  const Application* app = nullptr;
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();

  void pause() override {}
  std::optional<vornet::ui::SheetDetail> detail_status() const override { return std::nullopt; }
  bool has_warning() const override { return false; }
  std::string memory_tooltip() const override { return {}; }
  void set_prefetch_rings(std::uint8_t) override {}
  // Makes the raster on first use and again when the sheet's display size changes; otherwise it
  // hands back the cached texture. The cache members are mutable because this method is const.
  std::optional<std::pair<gui::TextureId, gui::Vec2>> overview() const override {
    if (!app || !app->state().reader.shown_sheet()) return std::nullopt;
    const auto size = app->state().reader.shown_sheet()->display_size(0);
    if (!texture_ || size_ != std::pair{size.width, size.height}) {
      // Four bytes per pixel, all 255, which is opaque white. The cast to size_t keeps the product
      // from overflowing 32 bits on a large sheet.
      std::vector<std::uint8_t> px(std::size_t(size.width) * size.height * 4, 255);
      for (std::uint32_t y = 0; y < size.height; ++y)
        for (std::uint32_t x = 0; x < size.width; ++x)
          if (x % 50 == 0 || y % 50 == 0)
            for (int c = 0; c < 3; ++c) px[(std::size_t(y) * size.width + x) * 4 + std::size_t(c)] = 225;
      texture_ = registry->add_image("sheet-overview", size.width, size.height, std::move(px), gui::TextureFilter::Linear);
      size_ = {size.width, size.height};
    }
    return std::pair{*texture_, gui::Vec2{float(size.width), float(size.height)}};
  }
  // A new registry for a new renderer: the sheet's image is made again.
  void reset() {
    registry = std::make_shared<gui::TextureRegistry>();
    // The old id belongs to the registry just dropped. Clearing it makes overview() upload again
    // even if the size is unchanged.
    texture_.reset();
  }
  std::optional<std::string> update(const vornet::ui::SheetPlacement&) override { return std::nullopt; }
  void draw(const gui::Painter&, const vornet::ui::SheetPlacement&) override {}

 private:
  mutable std::optional<gui::TextureId> texture_;
  mutable std::pair<std::uint32_t, std::uint32_t> size_{0, 0};
};

// One instance serves each scene, because the services keep only a plain pointer to it. Opening
// another book redirects it to that desk's application.
PlainSheets& presenter() {
  static PlainSheets p;
  return p;
}

vornet::app::application::State project_state() {
  return vornet::app::application::State{vornet::app::reader::Reader{}};
}

void measure(Application& app, vm::MeasureEdit edit) { app.dispatch(cmd::Measure{std::move(edit)}); }

}  // namespace

void open_book(vornet::ui::Desk& desk, vornet::ui::Services& services, const kit::book::Book& book) {
  Application& app = desk.application();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(kit::book::bxpk(book));
  // The lambda holds its own share of the bytes, so they stay alive for as long as the application
  // keeps the opener or the source made from it.
  app.dispatch(cmd::BeginOpen{[bytes](const std::atomic<bool>&) {
                                return vornet::app::opening::content_with(std::make_unique<BytesSource>(bytes), nullptr);
                              },
                              "library.bimx"});
  // Nothing draws frames here, so this loop does the work a running window would do between
  // frames. It waits at most 20 seconds and then carries on with whatever state was reached.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const bool parked = app.prepare();
    if (app.state().reader.handover() != 2) app.settle_handover();
    // The reader holds a parked sheet until it is told that the sheet was presented. No presenter
    // does that during this loop, so it is acknowledged here.
    if (parked && app.state().reader.sheet_parked()) app.dispatch(cmd::SheetPresented{});
    if (!parked && app.state().reader.idle() && app.state().reader.shown_sheet()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  app.dispatch(cmd::SetBrowserVisible{false});
  // Reset comes before the registry is handed to the services below; the other way round they
  // would keep the registry that reset() replaces.
  presenter().reset();
  presenter().app = &app;
  services.sheets = &presenter();
  services.textures = presenter().registry;
}

std::vector<Scene> sheet_scenes() {
  return {
      {"sheet-marks", project_state,
       [](vornet::ui::Desk& desk, vornet::ui::Services& s) {
         open_book(desk, s, sheet_book());
         const auto zones = vornet::app::application::sheet_zones(desk.application());
         // front() on an empty list is undefined, so a sheet without zones simply shows no zone
         // information.
         if (!zones.empty()) desk.application().dispatch(cmd::OpenZoneInfo{zones.front()});
       }},
      {"sheet-measuring", project_state,
       [](vornet::ui::Desk& desk, vornet::ui::Services& s) {
         open_book(desk, s, sheet_book());
         Application& app = desk.application();
         // Measuring is switched on before the first point is added. Close follows the first three
         // points; the next three have none after them, so the picture shows both a closed and a
         // still open measurement.
         measure(app, vm::edit::Mode{true});
         measure(app, vm::edit::AddPoint{{80, 250}});
         measure(app, vm::edit::AddPoint{{260, 250}});
         measure(app, vm::edit::AddPoint{{260, 360}});
         measure(app, vm::edit::Close{});
         measure(app, vm::edit::AddPoint{{330, 120}});
         measure(app, vm::edit::AddPoint{{520, 120}});
         measure(app, vm::edit::AddPoint{{520, 300}});
       }},
      {"sheet-link-popup", project_state,
       [](vornet::ui::Desk& desk, vornet::ui::Services& s) {
         open_book(desk, s, sheet_book());
         desk.application().dispatch(cmd::ActivateLink{{0}});
       }},
  };
}

}  // namespace desk_shots

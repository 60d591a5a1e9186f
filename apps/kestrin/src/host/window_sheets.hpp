#pragma once
// The shown sheet in the window: the tiled presenter of the sheet library
// over the open project's session, its tile images uploaded through the GPU
// device and drawn by the interface through the texture registry. The sheet
// panels reach it through the interface's `SheetPresenter`.
//
// Per frame, on the main thread: `follow` before the interface (a changed
// sheet closes the old tiles), `prepare` inside the interface pass before the
// desk draws (the sheet's `update` uploads what it admitted, for its `draw`
// to show in the same frame), `upload` at the end of the pass, `acknowledge`
// after the pass, `release_finished` after the frame's submission.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gui/texture_registry.hpp>
#include <vornet-desk/services.hpp>

#include "vornet-content/memory.hpp"

// The presenter's parts (the sheet library's tiles, overview, magnifier and
// memory) are held behind a pointer and only declared here: a source that
// reaches into them includes their headers.
namespace vornet {
namespace app {
namespace application {
class Application;
}
namespace reader {
struct FirstView;
namespace loaded {
struct Sheet;
}
}  // namespace reader
}  // namespace app
namespace content {
class PreparationBudget;
}
namespace desktop::cache_diagnostics {
struct MemorySnapshot;
}
namespace document {
struct Raster;
}
namespace gpu {
struct Caps;
class Device;
}  // namespace gpu
namespace render {
class GpuCompletion;
namespace sheets {
class Magnifier;
class SheetTexture;
class TextureMemory;
namespace tiles {
class Tiles;
}
}  // namespace sheets
}  // namespace render
namespace view::sheet {
struct TileView;
}
}  // namespace vornet

namespace vornet::host {

class WindowSheets final : public ui::SheetPresenter {
 public:
  WindowSheets(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry, gpu::Caps caps,
               std::shared_ptr<gpu::Device> device, std::function<void()> wake);
  ~WindowSheets() override;
  WindowSheets(const WindowSheets&) = delete;
  WindowSheets& operator=(const WindowSheets&) = delete;

  // Follows the application's shown sheet; false while none is shown. A
  // sheet presented from its read shows that read's picture at once.
  bool follow(const app::application::Application& app);
  // The view the start's read drew its first page's tiles for (the window's
  // first canvas): the first sheet followed takes them from its session then.
  void expect_first_view(app::reader::FirstView view);
  // Makes the read sheet's overview image the picture the sheet shows from
  // its first frame, under the tiles (which wait until the sheet is followed).
  // The failure's text, or none.
  std::optional<std::string> present(gui::Context& ctx, const app::reader::loaded::Sheet& sheet);
  // A new content session: what was presented or shown of the old one goes.
  void change_session(std::uint64_t session);
  // The tiles' part of the memory record; "No sheet" while none is shown.
  [[nodiscard]] desktop::cache_diagnostics::MemorySnapshot memory_record() const;
  // Uploads queued tile images and releases dropped ones (inside the interface pass).
  void prepare(gui::Context& ctx);
  // Uploads what the pass published, at its end, so that tiles made ahead
  // of the view cost no frame of their own.
  void upload(gui::Context& ctx);
  void acknowledge();
  void release_finished();

  // The memory step, once a frame before the reader's: the overview ledger
  // returns what the GPU is done with, then the probe's observation and
  // decision (none: the one recorded before, at first the conservative
  // limits) are admitted through the drawing pool, with the bytes the
  // overview missed, into the tiles' allowances and budgets, and the
  // session's raster cache is limited to what warming may keep. `live`: a
  // sheet is presented and nothing else pends. Without a budget (`set_budget`
  // not called) the tiles keep their defaults and the overview has no lease.
  void set_budget(std::shared_ptr<content::PreparationBudget> budget);
  // `yield`: an export the user asked for is being written, and work ahead
  // (tiles made beyond the view, disk warming, the raster cache) waits: it
  // would hold the content session and the PDF helpers the export reads
  // through.
  void memory_step(std::chrono::nanoseconds time, const content::memory::Observation& observation,
                   const std::optional<content::memory::Decision>& decision, bool live, bool yield = false);
  // What the tiles own, whether they want more memory, and whether a tile ran
  // out of resources since the last call (taken).
  [[nodiscard]] content::memory::Ownership ownership();
  // What the drawing pool holds for the tiles (nothing without a budget).
  [[nodiscard]] content::memory::Bytes drawings() const;
  [[nodiscard]] bool memory_demand() const;
  bool take_pressure();
  [[nodiscard]] const render::sheets::tiles::Tiles& tiles() const;

  // Whether the application shows a sheet the window is to draw (what
  // `follow` will show), before the window has followed it.
  [[nodiscard]] static bool wanted(const app::application::Application& app);
  [[nodiscard]] bool showing() const;
  // The content entry of the sheet on the canvas, while one is shown.
  [[nodiscard]] std::optional<std::uint64_t> shown_entry() const;
  // The tiles the view wants are resident and drawn.
  [[nodiscard]] bool settled() const;
  // A frame was presented: once one showed the sheet with its detail, the
  // work held for it may start (until then it would take the processor from
  // the paint and the swap that show it): the tiles' own work ahead, and
  // whatever asks `holds_work_beside`.
  // A sheet whose detail cannot come (failed, or reduced for memory) counts
  // as shown as it is.
  void presented();
  [[nodiscard]] bool shown_settled() const;
  [[nodiscard]] bool holds_work_beside() const override;
  // Cancelled work, retiring textures or uploads still want frames.
  [[nodiscard]] bool busy() const;
  // Where the sheet was placed last, in physical pixels.
  [[nodiscard]] std::optional<gui::Rect> placed_px() const;
  [[nodiscard]] std::optional<std::string> last_failure() const;

  // The interface's view of the presenter.
  void pause() override;
  [[nodiscard]] std::optional<ui::SheetDetail> detail_status() const override;
  [[nodiscard]] bool has_warning() const override;
  [[nodiscard]] std::string memory_tooltip() const override;
  void set_prefetch_rings(std::uint8_t rings) override;
  // The sheet's place on the canvas at the size of the sheet's finest display
  // level, under the tiles: a small picture of the whole sheet once a worker
  // has made it (started when the sheet is first shown) and it became an
  // overview texture under the texture memory ledger, paper white before.
  [[nodiscard]] std::optional<std::pair<gui::TextureId, gui::Vec2>> overview() const override;
  // Whether the overview is the sheet's picture rather than paper white.
  [[nodiscard]] bool has_picture() const;
  // The shown sheet's overview texture, with its lease.
  [[nodiscard]] const std::optional<render::sheets::SheetTexture>& picture() const;
  // The ledger overview textures are reserved from (none without a budget).
  [[nodiscard]] const std::shared_ptr<render::sheets::TextureMemory>& texture_memory() const;
  std::optional<std::string> update(const ui::SheetPlacement& placement) override;
  void draw(const gui::Painter& painter, const ui::SheetPlacement& placement) override;
  // The measuring magnifier of the shown sheet: the sheet's own pixels around
  // a pixel, read on the magnifier's worker (which wakes the window with each
  // patch) and shown as a small texture; none until its first patch.
  std::optional<MagnifierPatch> magnifier(std::uint32_t x, std::uint32_t y, std::uint32_t radius) override;
  void close_magnifier() override;
  [[nodiscard]] const render::sheets::Magnifier& magnifier_state() const;

 private:
  [[nodiscard]] view::sheet::TileView viewport(const ui::SheetPlacement& placement) const;
  // Lets the shown sheet go: its tiles, its picture and the worker drawing
  // it, the magnifier, its placement and any failure.
  void forget_sheet();
  // Starts the worker that draws the shown sheet's small picture.
  void start_picture();
  // Registers the worker's picture once it is there.
  void take_picture();
  // Makes the overview texture of `picture`; `first`: a budget refusal may be
  // tried once more after the next memory step.
  void make_picture(document::Raster picture, bool first);
  // The overview texture of `picture` under the ledger; a budget refusal is
  // tried once more right after a memory step that leaves what it wanted.
  std::expected<render::sheets::SheetTexture, std::string> overview_texture(gui::Context& ctx,
                                                                           const document::Raster& picture);

  // The presenter's state (window_sheets.cpp).
  struct Parts;
  std::unique_ptr<Parts> p_;
};

}  // namespace vornet::host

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
#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <optional>

#include <gui/context.hpp>
#include <gui/texture_registry.hpp>
#include <vornet-desk/services.hpp>

#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/services.hpp"
#include "vornet-app/application.hpp"
#include "vornet-content/imaging/display.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sheets/magnifier.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/overview.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::host {

class WindowSheets final : public ui::SheetPresenter {
 public:
  WindowSheets(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry, gpu::Caps caps,
               std::shared_ptr<gpu::Device> device, render::sheets::Wake wake);
  ~WindowSheets() override;
  WindowSheets(const WindowSheets&) = delete;
  WindowSheets& operator=(const WindowSheets&) = delete;

  // Follows the application's shown sheet; false while none is shown. A
  // sheet presented from its read shows that read's picture at once.
  bool follow(const app::application::Application& app);
  // The view the start's read drew its first page's tiles for (the window's
  // first canvas): the first sheet followed takes them from its session then.
  void expect_first_view(app::reader::FirstView view) { first_view_ = view; }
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
  void release_finished() { tiles_.release_finished(); }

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
  [[nodiscard]] content::memory::Ownership ownership() { return tiles_.memory_ownership(cache_); }
  // What the drawing pool holds for the tiles (nothing without a budget).
  [[nodiscard]] content::memory::Bytes drawings() const {
    return drawing_ ? drawing_->pool().totals() : content::memory::Bytes{};
  }
  [[nodiscard]] bool memory_demand() const { return showing() && tiles_.memory_demand(); }
  bool take_pressure() { return tiles_.take_batch_stop(); }
  [[nodiscard]] const render::sheets::tiles::Tiles& tiles() const { return tiles_; }

  // Whether the application shows a sheet the window is to draw (what
  // `follow` will show), before the window has followed it.
  [[nodiscard]] static bool wanted(const app::application::Application& app);
  [[nodiscard]] bool showing() const { return target_.has_value(); }
  // The content entry of the sheet on the canvas, while one is shown.
  [[nodiscard]] std::optional<std::uint64_t> shown_entry() const {
    return target_ ? std::optional<std::uint64_t>(target_->sheet) : std::nullopt;
  }
  // The tiles the view wants are resident and drawn.
  [[nodiscard]] bool settled() const { return target_ && placed_ && tiles_.detail_settled(); }
  // A frame was presented: once one showed the sheet with its detail, the
  // work held for it may start (until then it would take the processor from
  // the paint and the swap that show it): the tiles' own work ahead, and
  // whatever asks `holds_work_beside`.
  // A sheet whose detail cannot come (failed, or reduced for memory) counts
  // as shown as it is.
  void presented();
  [[nodiscard]] bool shown_settled() const { return showing() && shown_settled_; }
  [[nodiscard]] bool holds_work_beside() const override { return showing() && !shown_settled_; }
  // Cancelled work, retiring textures or uploads still want frames.
  [[nodiscard]] bool busy() const;
  // Where the sheet was placed last, in physical pixels.
  [[nodiscard]] std::optional<gui::Rect> placed_px() const;
  [[nodiscard]] std::optional<std::string> last_failure() const { return failure_; }

  // The interface's view of the presenter.
  void pause() override;
  [[nodiscard]] std::optional<ui::SheetDetail> detail_status() const override;
  [[nodiscard]] bool has_warning() const override { return tiles_.has_warning(); }
  [[nodiscard]] std::string memory_tooltip() const override { return tiles_.status().value_or(std::string()); }
  void set_prefetch_rings(std::uint8_t rings) override { tiles_.prefetch_rings = rings; }
  // The sheet's place on the canvas at the size of the sheet's finest display
  // level, under the tiles: a small picture of the whole sheet once a worker
  // has made it (started when the sheet is first shown) and it became an
  // overview texture under the texture memory ledger, paper white before.
  [[nodiscard]] std::optional<std::pair<gui::TextureId, gui::Vec2>> overview() const override;
  // Whether the overview is the sheet's picture rather than paper white.
  [[nodiscard]] bool has_picture() const { return picture_.has_value(); }
  // The shown sheet's overview texture, with its lease.
  [[nodiscard]] const std::optional<render::sheets::SheetTexture>& picture() const { return picture_; }
  // The ledger overview textures are reserved from (none without a budget).
  [[nodiscard]] const std::shared_ptr<render::sheets::TextureMemory>& texture_memory() const { return texture_memory_; }
  std::optional<std::string> update(const ui::SheetPlacement& placement) override;
  void draw(const gui::Painter& painter, const ui::SheetPlacement& placement) override;
  // The measuring magnifier of the shown sheet: the sheet's own pixels around
  // a pixel, read on the magnifier's worker (which wakes the window with each
  // patch) and shown as a small texture; none until its first patch.
  std::optional<MagnifierPatch> magnifier(std::uint32_t x, std::uint32_t y, std::uint32_t radius) override;
  void close_magnifier() override { magnifier_.close(); }
  [[nodiscard]] const render::sheets::Magnifier& magnifier_state() const { return magnifier_; }

 private:
  [[nodiscard]] render::sheets::SheetViewport viewport(const ui::SheetPlacement& placement) const;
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

  // The picture worker's answer, shared with the worker thread.
  struct PictureJob {
    std::mutex mutex;
    std::optional<content::Result<content::imaging::InitialImage>> result;
    std::atomic<bool> cancel{false};
  };

  std::shared_ptr<gui::TextureRegistry> registry_;
  gpu::Caps caps_;
  std::shared_ptr<gpu::Device> device_;
  render::sheets::Images images_;
  render::sheets::tiles::Tiles tiles_;
  std::optional<render::sheets::Target> target_;
  gui::RegisteredTexture paper_;  // a few white pixels, stretched over the sheet
  std::optional<render::sheets::SheetTexture> picture_;  // the shown sheet's small picture
  // The picture of a sheet presented from its read, until the sheet is followed.
  struct Presented {
    content::pdf::SharedPlan plan;
    render::sheets::SheetTexture texture;
  };
  std::optional<Presented> presented_;
  bool shown_settled_ = false;  // a presented frame showed the followed sheet settled
  std::optional<app::reader::FirstView> first_view_;  // until the first sheet is followed
  std::optional<std::uint64_t> session_;  // the content session seen last
  // The last memory step's observation, for a step taken again at once.
  std::chrono::nanoseconds observed_at_{0};
  content::memory::Observation observation_;
  bool live_ = false;
  // A picture the ledger refused once: the refusal recorded the bytes it
  // wanted, which the next memory step leaves free, so it is tried once more.
  std::optional<document::Raster> picture_retry_;
  std::shared_ptr<PictureJob> picture_job_;
  std::optional<ui::SheetPlacement> placed_;
  gui::Context* ctx_ = nullptr;  // the interface context of the running pass
  float pixels_per_point_ = 1;
  std::optional<std::string> failure_;
  // What admitting the tiles ready at the frame's start failed with.
  std::optional<std::string> taken_failure_;
  render::sheets::Magnifier magnifier_;
  std::optional<render::sheets::DrawingMemory> drawing_;
  std::shared_ptr<render::sheets::TextureMemory> texture_memory_;
  content::CacheBudget cache_;
  content::memory::Decision decision_{{content::memory::kConservativeHost, content::memory::kConservativeDevice},
                                      false, content::memory::BudgetState::Conservative};
};

// The window's side of the per-frame services: the sheet presenter, the
// interface context its overview textures are made in, and the GPU's
// retirements.
class WindowServices final : public desktop::services::Host {
 public:
  WindowServices(const render::GpuCompletion& completion, WindowSheets* sheets, gui::Context* ctx,
                 const desktop::memory_probe::MemoryProbe* probe)
      : completion_(completion), sheets_(sheets), ctx_(ctx), probe_(probe) {}
  bool sheet_retired(app::application::Application&) override { return completion_.retirements_complete(); }
  bool settling() override { return sheets_ != nullptr && sheets_->busy(); }

  // The sheet tiles' memory step with the probe's whole decision (its state
  // holds warming off under pressure); without a probe, its limits or the
  // ones recorded before.
  void apply_memory(desktop::services::Duration time, const content::memory::Observation& observation,
                    const std::optional<desktop::services::Limits>& limits) override;
  desktop::cache_diagnostics::MemorySnapshot sheet_memory() override;
  // A changed content session drops what the presenter held of the old one.
  void before_reader(app::application::Application& app) override;
  // The parked sheet's overview image becomes its overview texture.
  std::optional<app::Failure> present_sheet(app::application::Application& app) override;
  // The presenter follows the sheet the reader shows now.
  void after_reader(app::application::Application& app) override;
  content::memory::Ownership sheet_ownership() override { return sheets_ ? sheets_->ownership() : content::memory::Ownership{}; }
  content::memory::Bytes sheet_drawings() override { return sheets_ ? sheets_->drawings() : content::memory::Bytes{}; }
  bool memory_demand(const app::application::Application&) override { return sheets_ != nullptr && sheets_->memory_demand(); }
  bool take_pressure() override { return sheets_ != nullptr && sheets_->take_pressure(); }

  bool live = false;  // a sheet is presented and the reader has nothing pending
  bool yielding = false;  // an export is being written: work ahead waits

 private:
  const render::GpuCompletion& completion_;
  WindowSheets* sheets_;
  gui::Context* ctx_;
  const desktop::memory_probe::MemoryProbe* probe_;
};

}  // namespace vornet::host

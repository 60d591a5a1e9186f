#include "host/window_sheets.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include <gui/context.hpp>

#include "vornet-app/application.hpp"
#include "vornet-content/imaging/display.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sheets/magnifier.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/overview.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-base/log.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-content/imaging/sheet.hpp"

namespace vornet::host {

namespace {

namespace sheets = render::sheets;

view::sheet::Box box_of(const gui::Rect& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

// The largest side of the sheet's small picture (the part a preview does not
// cover is paper white).
constexpr std::uint32_t kPictureSide = 1024;

// The preview as RGB over the whole sheet: a preview covering only part of
// its level (a corner tile) sits at the top left of paper-white pixels.
std::expected<document::Raster, std::string> window_sheet_picture(const content::imaging::InitialImage& image) {
  const auto& p = image.preview;
  if (p.width == 0 || p.height == 0) return std::unexpected("Overview exceeds the graphics device texture limit");
  if (p.pixels.size() != std::size_t(p.width) * p.height * 3) return std::unexpected("Invalid overview RGB pixels");
  std::array<std::uint32_t, 2> extent{};
  for (int axis = 0; axis < 2; ++axis) {
    const double covered = std::max<std::uint32_t>(image.covered[axis], 1);
    const double whole = std::max(image.full[axis], image.covered[axis]);
    const double side = std::ceil(double(axis == 0 ? p.width : p.height) * whole / covered);
    extent[axis] = std::uint32_t(std::clamp(side, 1.0, double(kPictureSide)));
  }
  document::Raster out;
  out.width = extent[0];
  out.height = extent[1];
  out.pixels.assign(std::size_t(extent[0]) * extent[1] * 3, 255);
  const std::uint32_t w = std::min(p.width, extent[0]), h = std::min(p.height, extent[1]);
  for (std::uint32_t y = 0; y < h; ++y)
    std::copy_n(&p.pixels[std::size_t(y) * p.width * 3], std::size_t(w) * 3, &out.pixels[std::size_t(y) * extent[0] * 3]);
  return out;
}

}  // namespace

// The presenter's state; its members go in reverse order when it goes.
struct WindowSheets::Parts {
  Parts(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry, gpu::Caps caps,
        std::shared_ptr<gpu::Device> device)
      : registry_(std::move(registry)),
        caps_(std::move(caps)),
        device_(std::move(device)),
        images_(completion, sheets::kMaxBatch) {}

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

WindowSheets::WindowSheets(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry,
                           gpu::Caps caps, std::shared_ptr<gpu::Device> device, std::function<void()> wake)
    : p_(std::make_unique<Parts>(completion, std::move(registry), std::move(caps), std::move(device))) {
  p_->tiles_.completion = completion;
  p_->magnifier_.wake = wake;
  p_->tiles_.wake = std::move(wake);
}

WindowSheets::~WindowSheets() {
  if (p_->picture_job_) p_->picture_job_->cancel.store(true);
  p_->tiles_.close();
  p_->images_.release_all(p_->device_.get(), *p_->registry_);
}

bool WindowSheets::wanted(const app::application::Application& app) {
  const auto& state = app.state();
  const auto& project = state.reader.project();
  return state.reader.shown_sheet() && project && project->session && project->displayed &&
         !project->displayed->model && !state.home && !state.model_view;
}

bool WindowSheets::follow(const app::application::Application& app) {
  const auto& reader = app.state().reader;
  const auto& plan = reader.shown_sheet();
  const auto& project = reader.project();
  if (!wanted(app)) {
    if (!plan) p_->presented_.reset();
    if (p_->target_) forget_sheet();
    return false;
  }
  const auto& session = project->session;
  if (p_->target_ && p_->target_->plan == plan && p_->target_->session == session->number &&
      p_->target_->sheet == project->displayed->index)
    return true;
  p_->magnifier_.close();
  p_->tiles_.close();
  // Tiles for later views and the display cache's copies wait until a frame
  // has shown this sheet (`presented`).
  p_->tiles_.hold_ahead();
  p_->placed_.reset();
  p_->failure_.reset();
  p_->shown_settled_ = false;
  // The project's own session and lock, kept alive by the project's handle.
  std::shared_ptr<view::sheet::SessionShare> shared(session, &session->share());
  p_->target_ = sheets::Target{std::move(shared), plan, session->number, project->displayed->index};
  // The tiles the start's read made for the first view are taken before the
  // interface pass can start other work on the session (the browser's
  // thumbnails take it in the same frame), so that its update shows them.
  if (auto first = std::exchange(p_->first_view_, std::nullopt); first && plan)
    (void)p_->tiles_.take_made_ahead(*p_->target_, app::reader::first_view_tiles(*plan, *first));
  if (p_->presented_ && p_->presented_->plan == plan) {
    // The read brought the sheet's picture: it shows from this frame on.
    if (p_->picture_job_) p_->picture_job_->cancel.store(true);
    p_->picture_job_.reset();
    p_->picture_retry_.reset();
    p_->picture_.emplace(std::move(p_->presented_->texture));
    p_->presented_.reset();
  } else {
    start_picture();
  }
  // The frame's memory step ran before the sheet was shown, so the tiles
  // have no allowance yet: the step is taken again now that they are shown,
  // and the sheet's first frame asks for its tiles rather than the next one.
  memory_step(p_->observed_at_, p_->observation_, std::nullopt, app.state().reader.idle());
  return true;
}

std::optional<std::string> WindowSheets::present(gui::Context& ctx, const app::reader::loaded::Sheet& sheet) {
  p_->presented_.reset();
  auto picture = window_sheet_picture(sheet.overview);
  if (!picture) return picture.error();
  auto texture = overview_texture(ctx, *picture);
  if (!texture) return texture.error();
  p_->presented_.emplace(Parts::Presented{sheet.plan, std::move(*texture)});
  p_->tiles_.pause();
  return std::nullopt;
}

std::expected<sheets::SheetTexture, std::string> WindowSheets::overview_texture(gui::Context& ctx,
                                                                               const document::Raster& picture) {
  if (p_->texture_memory_) p_->texture_memory_->install(ctx);
  const std::uint32_t largest = p_->caps_.max_texture_2d != 0 ? p_->caps_.max_texture_2d : kPictureSide;
  auto made = sheets::SheetTexture::overview(ctx, p_->registry_, picture, largest);
  if (made || !p_->texture_memory_) return made;
  // A budget refusal records what it wanted; a memory step leaves that much
  // free, and the texture is tried once more.
  const auto missed = p_->texture_memory_->wanted();
  if (missed.cpu == 0 && missed.gpu == 0) return made;
  memory_step(p_->observed_at_, p_->observation_, std::nullopt, p_->live_);
  return sheets::SheetTexture::overview(ctx, p_->registry_, picture, largest);
}

void WindowSheets::change_session(std::uint64_t session) {
  if (p_->session_ == session) return;
  p_->session_ = session;
  p_->presented_.reset();
  if (p_->target_ && p_->target_->session != session) forget_sheet();
}

void WindowSheets::forget_sheet() {
  p_->magnifier_.close();
  if (p_->picture_job_) p_->picture_job_->cancel.store(true);
  p_->picture_job_.reset();
  p_->picture_.reset();
  p_->picture_retry_.reset();
  p_->tiles_.close();
  p_->target_.reset();
  p_->placed_.reset();
  p_->failure_.reset();
  p_->shown_settled_ = false;
}

void WindowSheets::presented() {
  if (!showing() || p_->shown_settled_) return;
  const auto status = p_->tiles_.detail_status();
  p_->shown_settled_ = settled() || (p_->placed_ && status && status->kind != sheets::tiles::DetailKind::Loading);
  if (p_->shown_settled_) p_->tiles_.release_ahead();
}

desktop::cache_diagnostics::MemorySnapshot WindowSheets::memory_record() const {
  desktop::cache_diagnostics::MemorySnapshot out;
  const auto s = p_->tiles_.memory_snapshot();
  out.total_gpu = s.resident_bytes;
  out.gpu_budget = s.gpu_budget;
  out.ram_rgb = s.cache_bytes;
  out.ram_budget = s.host_budget;
  out.pending_gpu = s.retiring_gpu;
  out.queued = s.prefetch_missing;
  out.worker_remaining = s.tiles_in_flight;
  out.speculate = s.warming;
  out.deferred_upload = s.deferred_held;
  out.policy = s.budget_state;
  out.rings = s.prefetch_rings > 0;
  out.sheet_gpu_estimate = s.needed_bytes;
  if (s.observed) out.driver = *s.observed;
  if (!p_->target_) return out;
  out.source = fmt::format("session {} sheet {}", p_->target_->session, p_->target_->sheet);
  if (s.progress) {
    out.required_tiles = s.progress->needed;
    out.active_tiles = s.progress->resident;
    out.active_gpu = s.progress->resident_bytes;
  }
  out.sheet_state = s.warming_label.empty() ? std::string("Preparing") : s.warming_label;
  return out;
}

void WindowSheets::start_picture() {
  if (p_->picture_job_) p_->picture_job_->cancel.store(true);
  p_->picture_job_.reset();
  p_->picture_.reset();
  p_->picture_retry_.reset();
  if (!p_->target_ || !p_->target_->content) return;
  auto job = std::make_shared<Parts::PictureJob>();
  try {
    std::thread([job, share = p_->target_->content, entry = p_->target_->sheet, wake = p_->tiles_.wake] {
      set_current_thread_name("vornet-sheet-picture");
      try {
        auto guard = share->lock();
        if (guard && !job->cancel.load()) {
          auto made = content::imaging::initial(**guard, entry, [job] { return job->cancel.load(); });
          std::lock_guard lock(job->mutex);
          job->result = std::move(made);
        }
      } catch (...) {
        // Nothing may leave a worker; the sheet keeps its paper-white place.
      }
      if (wake && !job->cancel.load()) wake();
    }).detach();
  } catch (const std::system_error& e) {
    log_event(LogLevel::Warn, "Sheet picture worker could not start", {{"target", "vornet::host"}, {"error", e.what()}});
    return;
  }
  p_->picture_job_ = std::move(job);
}

void WindowSheets::take_picture() {
  if (p_->picture_retry_ && !p_->picture_ && p_->ctx_ != nullptr) {
    auto raster = std::move(*p_->picture_retry_);
    p_->picture_retry_.reset();
    make_picture(std::move(raster), false);
    return;
  }
  if (!p_->picture_job_ || p_->picture_) return;
  std::optional<content::Result<content::imaging::InitialImage>> result;
  {
    std::lock_guard lock(p_->picture_job_->mutex);
    result = std::move(p_->picture_job_->result);
    p_->picture_job_->result.reset();
  }
  if (!result) {
    if (p_->ctx_ != nullptr) p_->ctx_->request_repaint_after(0.05, "sheet picture");
    return;
  }
  p_->picture_job_.reset();
  if (!*result) {
    log_event(LogLevel::Info, "Sheet picture unavailable", {{"target", "vornet::host"}, {"error", (*result).error().display()}});
    return;
  }
  auto picture = window_sheet_picture(**result);
  if (!picture || p_->ctx_ == nullptr) return;
  make_picture(std::move(*picture), true);
}

void WindowSheets::make_picture(document::Raster picture, bool first) {
  // The overview texture is reserved from the texture memory ledger the
  // context holds (installed by `prepare` when there is a budget).
  const std::uint32_t largest = p_->caps_.max_texture_2d != 0 ? p_->caps_.max_texture_2d : kPictureSide;
  auto made = sheets::SheetTexture::overview(*p_->ctx_, p_->registry_, picture, largest);
  if (made) {
    p_->picture_.emplace(std::move(*made));
    return;
  }
  // A refusal of the budget has recorded what it wanted: the drawing pool
  // leaves that much free in the next memory step, and the picture is tried
  // once more after it. Any other refusal, or a second one, is the failure.
  const auto missed = p_->texture_memory_ ? p_->texture_memory_->wanted() : content::memory::Bytes{};
  if (first && p_->texture_memory_ && (missed.cpu != 0 || missed.gpu != 0)) {
    p_->picture_retry_ = std::move(picture);
    p_->ctx_->request_repaint("sheet overview waiting for memory");
    return;
  }
  p_->failure_ = made.error();
  log_event(LogLevel::Warn, "Sheet overview could not be made", {{"target", "vornet::host"}, {"error", made.error()}});
}

void WindowSheets::prepare(gui::Context& ctx) {
  p_->ctx_ = &ctx;
  p_->pixels_per_point_ = ctx.pixels_per_point();
  if (p_->texture_memory_) p_->texture_memory_->install(ctx);
  // The canvas places the sheet by its overview; a sheet of any size needs
  // only these few pixels, never a picture of its own size.
  if (!p_->paper_) {
    constexpr std::uint32_t kSide = 4;
    if (auto id = p_->registry_->add_image("sheet-paper", kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 255),
                                       gui::TextureFilter::Linear))
      p_->paper_ = gui::RegisteredTexture(p_->registry_, *id);
  }
  take_picture();
  // Tiles ready when the frame starts go up with it, before the status line
  // (laid out ahead of the sheet) reads how complete the detail is.
  // A failure among them is the frame's update's to report.
  if (p_->target_ && p_->placed_)
    if (auto taken = p_->tiles_.take_ready(ctx, *p_->target_); !taken) p_->taken_failure_ = taken.error();
  if (auto prepared = p_->images_.prepare(ctx, p_->caps_, p_->device_.get(), *p_->registry_); !prepared && p_->failure_ != prepared.error()) {
    p_->failure_ = prepared.error();
    log_event(LogLevel::Warn, "Sheet images could not be prepared", {{"target", "vornet::host"}, {"error", *p_->failure_}});
  }
}

void WindowSheets::upload(gui::Context& ctx) {
  // Textures dropped in the pass keep their GPU images until the next frame:
  // what was painted before may still use them.
  if (auto prepared = p_->images_.prepare(ctx, p_->caps_, p_->device_.get(), *p_->registry_, false);
      !prepared && p_->failure_ != prepared.error()) {
    p_->failure_ = prepared.error();
    log_event(LogLevel::Warn, "Sheet images could not be prepared", {{"target", "vornet::host"}, {"error", *p_->failure_}});
  }
}

std::optional<std::pair<gui::TextureId, gui::Vec2>> WindowSheets::overview() const {
  if (!p_->target_ || !p_->target_->plan || !p_->paper_) return std::nullopt;
  const auto size = p_->target_->plan->display_size(0);
  if (size.width == 0 || size.height == 0) return std::nullopt;
  const gui::TextureId id = p_->picture_ ? p_->picture_->id() : p_->paper_.id();
  return std::pair{id, gui::Vec2{static_cast<float>(size.width), static_cast<float>(size.height)}};
}

void WindowSheets::acknowledge() {
  p_->images_.acknowledge();
  p_->ctx_ = nullptr;
}

void WindowSheets::set_budget(std::shared_ptr<content::PreparationBudget> budget) {
  if (budget) {
    p_->texture_memory_ = std::make_shared<sheets::TextureMemory>(budget);
    p_->drawing_.emplace(std::move(budget));
  } else {
    p_->texture_memory_.reset();
    p_->drawing_.reset();
  }
}

void WindowSheets::memory_step(std::chrono::nanoseconds time, const content::memory::Observation& observation,
                               const std::optional<content::memory::Decision>& decision, bool live, bool yield) {
  if (decision) p_->decision_ = *decision;
  p_->observed_at_ = time;
  p_->observation_ = observation;
  p_->live_ = live;
  if (p_->texture_memory_) p_->texture_memory_->update(p_->tiles_.completion);
  p_->tiles_.release_finished();
  if (!p_->drawing_) return;
  const auto missed = p_->texture_memory_ ? p_->texture_memory_->take_wanted() : content::memory::Bytes{};
  const auto admitted = p_->drawing_->admit(live && showing(), p_->tiles_, p_->cache_, p_->decision_, missed);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  const auto nanos = static_cast<std::uint32_t>((time - seconds).count());
  p_->tiles_.apply_memory(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0)), nanos, observation,
                      admitted, p_->cache_);
  if (yield) {
    p_->tiles_.warming = false;
    p_->cache_.set_limit(0);
  }
  if (p_->target_) p_->tiles_.apply_cpu_limit(p_->target_->content);
  p_->tiles_.release_finished();
}

// A running tile batch is no reason to poll: its worker wakes the window for
// what it hands over.
bool WindowSheets::busy() const { return p_->tiles_.busy() || p_->images_.pending() > 0; }

std::optional<gui::Rect> WindowSheets::placed_px() const {
  if (!p_->target_ || !p_->placed_) return std::nullopt;
  const gui::Rect& r = p_->placed_->image;
  const float s = p_->pixels_per_point_;
  return gui::Rect{{r.min.x * s, r.min.y * s}, {r.max.x * s, r.max.y * s}};
}

void WindowSheets::pause() {
  p_->tiles_.pause();
  p_->placed_.reset();
  p_->taken_failure_.reset();
}

std::optional<ui::SheetDetail> WindowSheets::detail_status() const {
  auto status = p_->tiles_.detail_status();
  if (!status) return std::nullopt;
  ui::SheetDetail detail;
  switch (status->kind) {
    case sheets::tiles::DetailKind::Reduced: detail.kind = ui::SheetDetail::Kind::Reduced; break;
    case sheets::tiles::DetailKind::Loading: detail.kind = ui::SheetDetail::Kind::Loading; break;
    case sheets::tiles::DetailKind::Failed:
      detail.kind = ui::SheetDetail::Kind::Error;
      if (status->failure)
        detail.error = app::Failure::from(content::Error(status->failure->kind, status->failure->message));
      break;
  }
  return detail;
}

view::sheet::TileView WindowSheets::viewport(const ui::SheetPlacement& placement) const {
  return sheets::SheetViewport{box_of(placement.image), box_of(placement.canvas), placement.pixels_per_sheet_pixel};
}

std::optional<std::string> WindowSheets::update(const ui::SheetPlacement& placement) {
  if (!p_->target_ || p_->ctx_ == nullptr) return std::nullopt;
  p_->placed_ = placement;
  (void)p_->tiles_.adopt_made_ahead(*p_->ctx_, *p_->target_, viewport(placement));
  auto updated = p_->tiles_.update(*p_->ctx_, *p_->target_, viewport(placement));
  if (!updated) updated = std::exchange(p_->taken_failure_, std::nullopt);
  // The tiles the update admitted go up now: GL completes uploads in order,
  // so the same frame draws them, rather than the next one.
  upload(*p_->ctx_);
  p_->images_.acknowledge();
  return updated;
}

void WindowSheets::draw(const gui::Painter& painter, const ui::SheetPlacement& placement) {
  if (!p_->target_) return;
  p_->tiles_.draw(painter, *p_->target_, viewport(placement));
}

std::optional<ui::SheetPresenter::MagnifierPatch> WindowSheets::magnifier(std::uint32_t x, std::uint32_t y,
                                                                        std::uint32_t radius) {
  if (!p_->target_ || p_->ctx_ == nullptr) return std::nullopt;
  auto shown = p_->magnifier_.show(*p_->ctx_, p_->registry_, *p_->target_, {x, y}, radius);
  if (!shown) return std::nullopt;
  return MagnifierPatch{shown->first, shown->second.x, shown->second.y};
}

void WindowSheets::expect_first_view(app::reader::FirstView view) { p_->first_view_ = view; }

void WindowSheets::release_finished() { p_->tiles_.release_finished(); }

content::memory::Ownership WindowSheets::ownership() { return p_->tiles_.memory_ownership(p_->cache_); }

content::memory::Bytes WindowSheets::drawings() const {
  return p_->drawing_ ? p_->drawing_->pool().totals() : content::memory::Bytes{};
}

bool WindowSheets::memory_demand() const { return showing() && p_->tiles_.memory_demand(); }

bool WindowSheets::take_pressure() { return p_->tiles_.take_batch_stop(); }

const render::sheets::tiles::Tiles& WindowSheets::tiles() const { return p_->tiles_; }

bool WindowSheets::showing() const { return p_->target_.has_value(); }

std::optional<std::uint64_t> WindowSheets::shown_entry() const {
  return p_->target_ ? std::optional<std::uint64_t>(p_->target_->sheet) : std::nullopt;
}

bool WindowSheets::settled() const { return p_->target_ && p_->placed_ && p_->tiles_.detail_settled(); }

bool WindowSheets::shown_settled() const { return showing() && p_->shown_settled_; }

bool WindowSheets::holds_work_beside() const { return showing() && !p_->shown_settled_; }

std::optional<std::string> WindowSheets::last_failure() const { return p_->failure_; }

bool WindowSheets::has_warning() const { return p_->tiles_.has_warning(); }

std::string WindowSheets::memory_tooltip() const { return p_->tiles_.status().value_or(std::string()); }

void WindowSheets::set_prefetch_rings(std::uint8_t rings) { p_->tiles_.prefetch_rings = rings; }

bool WindowSheets::has_picture() const { return p_->picture_.has_value(); }

const std::optional<render::sheets::SheetTexture>& WindowSheets::picture() const { return p_->picture_; }

const std::shared_ptr<render::sheets::TextureMemory>& WindowSheets::texture_memory() const {
  return p_->texture_memory_;
}

void WindowSheets::close_magnifier() { p_->magnifier_.close(); }

const render::sheets::Magnifier& WindowSheets::magnifier_state() const { return p_->magnifier_; }

}  // namespace vornet::host

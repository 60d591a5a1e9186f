#include "host/window_sheets.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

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

WindowSheets::WindowSheets(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry,
                           gpu::Caps caps, std::shared_ptr<gpu::Device> device, sheets::Wake wake)
    : registry_(std::move(registry)),
      caps_(std::move(caps)),
      device_(std::move(device)),
      images_(completion, sheets::kMaxBatch) {
  tiles_.completion = completion;
  magnifier_.wake = wake;
  tiles_.wake = std::move(wake);
}

WindowSheets::~WindowSheets() {
  if (picture_job_) picture_job_->cancel.store(true);
  tiles_.close();
  images_.release_all(device_.get(), *registry_);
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
    if (!plan) presented_.reset();
    if (target_) forget_sheet();
    return false;
  }
  const auto& session = project->session;
  if (target_ && target_->plan == plan && target_->session == session->number &&
      target_->sheet == project->displayed->index)
    return true;
  magnifier_.close();
  tiles_.close();
  // Tiles for later views and the display cache's copies wait until a frame
  // has shown this sheet (`presented`).
  tiles_.hold_ahead();
  placed_.reset();
  failure_.reset();
  shown_settled_ = false;
  // The project's own session and lock, kept alive by the project's handle.
  std::shared_ptr<view::sheet::SessionShare> shared(session, &session->share());
  target_ = sheets::Target{std::move(shared), plan, session->number, project->displayed->index};
  // The tiles the start's read made for the first view are taken before the
  // interface pass can start other work on the session (the browser's
  // thumbnails take it in the same frame), so that its update shows them.
  if (auto first = std::exchange(first_view_, std::nullopt); first && plan)
    (void)tiles_.take_made_ahead(*target_, app::reader::first_view_tiles(*plan, *first));
  if (presented_ && presented_->plan == plan) {
    // The read brought the sheet's picture: it shows from this frame on.
    if (picture_job_) picture_job_->cancel.store(true);
    picture_job_.reset();
    picture_retry_.reset();
    picture_.emplace(std::move(presented_->texture));
    presented_.reset();
  } else {
    start_picture();
  }
  // The frame's memory step ran before the sheet was shown, so the tiles
  // have no allowance yet: the step is taken again now that they are shown,
  // and the sheet's first frame asks for its tiles rather than the next one.
  memory_step(observed_at_, observation_, std::nullopt, app.state().reader.idle());
  return true;
}

std::optional<std::string> WindowSheets::present(gui::Context& ctx, const app::reader::loaded::Sheet& sheet) {
  presented_.reset();
  auto picture = window_sheet_picture(sheet.overview);
  if (!picture) return picture.error();
  auto texture = overview_texture(ctx, *picture);
  if (!texture) return texture.error();
  presented_.emplace(Presented{sheet.plan, std::move(*texture)});
  tiles_.pause();
  return std::nullopt;
}

std::expected<sheets::SheetTexture, std::string> WindowSheets::overview_texture(gui::Context& ctx,
                                                                               const document::Raster& picture) {
  if (texture_memory_) texture_memory_->install(ctx);
  const std::uint32_t largest = caps_.max_texture_2d != 0 ? caps_.max_texture_2d : kPictureSide;
  auto made = sheets::SheetTexture::overview(ctx, registry_, picture, largest);
  if (made || !texture_memory_) return made;
  // A budget refusal records what it wanted; a memory step leaves that much
  // free, and the texture is tried once more.
  const auto missed = texture_memory_->wanted();
  if (missed.cpu == 0 && missed.gpu == 0) return made;
  memory_step(observed_at_, observation_, std::nullopt, live_);
  return sheets::SheetTexture::overview(ctx, registry_, picture, largest);
}

void WindowSheets::change_session(std::uint64_t session) {
  if (session_ == session) return;
  session_ = session;
  presented_.reset();
  if (target_ && target_->session != session) forget_sheet();
}

void WindowSheets::forget_sheet() {
  magnifier_.close();
  if (picture_job_) picture_job_->cancel.store(true);
  picture_job_.reset();
  picture_.reset();
  picture_retry_.reset();
  tiles_.close();
  target_.reset();
  placed_.reset();
  failure_.reset();
  shown_settled_ = false;
}

void WindowSheets::presented() {
  if (!showing() || shown_settled_) return;
  const auto status = tiles_.detail_status();
  shown_settled_ = settled() || (placed_ && status && status->kind != sheets::tiles::DetailKind::Loading);
  if (shown_settled_) tiles_.release_ahead();
}

desktop::cache_diagnostics::MemorySnapshot WindowSheets::memory_record() const {
  desktop::cache_diagnostics::MemorySnapshot out;
  const auto s = tiles_.memory_snapshot();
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
  if (!target_) return out;
  out.source = fmt::format("session {} sheet {}", target_->session, target_->sheet);
  if (s.progress) {
    out.required_tiles = s.progress->needed;
    out.active_tiles = s.progress->resident;
    out.active_gpu = s.progress->resident_bytes;
  }
  out.sheet_state = s.warming_label.empty() ? std::string("Preparing") : s.warming_label;
  return out;
}

void WindowSheets::start_picture() {
  if (picture_job_) picture_job_->cancel.store(true);
  picture_job_.reset();
  picture_.reset();
  picture_retry_.reset();
  if (!target_ || !target_->content) return;
  auto job = std::make_shared<PictureJob>();
  try {
    std::thread([job, share = target_->content, entry = target_->sheet, wake = tiles_.wake] {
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
  picture_job_ = std::move(job);
}

void WindowSheets::take_picture() {
  if (picture_retry_ && !picture_ && ctx_ != nullptr) {
    auto raster = std::move(*picture_retry_);
    picture_retry_.reset();
    make_picture(std::move(raster), false);
    return;
  }
  if (!picture_job_ || picture_) return;
  std::optional<content::Result<content::imaging::InitialImage>> result;
  {
    std::lock_guard lock(picture_job_->mutex);
    result = std::move(picture_job_->result);
    picture_job_->result.reset();
  }
  if (!result) {
    if (ctx_ != nullptr) ctx_->request_repaint_after(0.05, "sheet picture");
    return;
  }
  picture_job_.reset();
  if (!*result) {
    log_event(LogLevel::Info, "Sheet picture unavailable", {{"target", "vornet::host"}, {"error", (*result).error().display()}});
    return;
  }
  auto picture = window_sheet_picture(**result);
  if (!picture || ctx_ == nullptr) return;
  make_picture(std::move(*picture), true);
}

void WindowSheets::make_picture(document::Raster picture, bool first) {
  // The overview texture is reserved from the texture memory ledger the
  // context holds (installed by `prepare` when there is a budget).
  const std::uint32_t largest = caps_.max_texture_2d != 0 ? caps_.max_texture_2d : kPictureSide;
  auto made = sheets::SheetTexture::overview(*ctx_, registry_, picture, largest);
  if (made) {
    picture_.emplace(std::move(*made));
    return;
  }
  // A refusal of the budget has recorded what it wanted: the drawing pool
  // leaves that much free in the next memory step, and the picture is tried
  // once more after it. Any other refusal, or a second one, is the failure.
  const auto missed = texture_memory_ ? texture_memory_->wanted() : content::memory::Bytes{};
  if (first && texture_memory_ && (missed.cpu != 0 || missed.gpu != 0)) {
    picture_retry_ = std::move(picture);
    ctx_->request_repaint("sheet overview waiting for memory");
    return;
  }
  failure_ = made.error();
  log_event(LogLevel::Warn, "Sheet overview could not be made", {{"target", "vornet::host"}, {"error", made.error()}});
}

void WindowSheets::prepare(gui::Context& ctx) {
  ctx_ = &ctx;
  pixels_per_point_ = ctx.pixels_per_point();
  if (texture_memory_) texture_memory_->install(ctx);
  // The canvas places the sheet by its overview; a sheet of any size needs
  // only these few pixels, never a picture of its own size.
  if (!paper_) {
    constexpr std::uint32_t kSide = 4;
    if (auto id = registry_->add_image("sheet-paper", kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 255),
                                       gui::TextureFilter::Linear))
      paper_ = gui::RegisteredTexture(registry_, *id);
  }
  take_picture();
  // Tiles ready when the frame starts go up with it, before the status line
  // (laid out ahead of the sheet) reads how complete the detail is.
  // A failure among them is the frame's update's to report.
  if (target_ && placed_)
    if (auto taken = tiles_.take_ready(ctx, *target_); !taken) taken_failure_ = taken.error();
  if (auto prepared = images_.prepare(ctx, caps_, device_.get(), *registry_); !prepared && failure_ != prepared.error()) {
    failure_ = prepared.error();
    log_event(LogLevel::Warn, "Sheet images could not be prepared", {{"target", "vornet::host"}, {"error", *failure_}});
  }
}

void WindowSheets::upload(gui::Context& ctx) {
  // Textures dropped in the pass keep their GPU images until the next frame:
  // what was painted before may still use them.
  if (auto prepared = images_.prepare(ctx, caps_, device_.get(), *registry_, false);
      !prepared && failure_ != prepared.error()) {
    failure_ = prepared.error();
    log_event(LogLevel::Warn, "Sheet images could not be prepared", {{"target", "vornet::host"}, {"error", *failure_}});
  }
}

std::optional<std::pair<gui::TextureId, gui::Vec2>> WindowSheets::overview() const {
  if (!target_ || !target_->plan || !paper_) return std::nullopt;
  const auto size = target_->plan->display_size(0);
  if (size.width == 0 || size.height == 0) return std::nullopt;
  const gui::TextureId id = picture_ ? picture_->id() : paper_.id();
  return std::pair{id, gui::Vec2{static_cast<float>(size.width), static_cast<float>(size.height)}};
}

void WindowSheets::acknowledge() {
  images_.acknowledge();
  ctx_ = nullptr;
}

void WindowSheets::set_budget(std::shared_ptr<content::PreparationBudget> budget) {
  if (budget) {
    texture_memory_ = std::make_shared<sheets::TextureMemory>(budget);
    drawing_.emplace(std::move(budget));
  } else {
    texture_memory_.reset();
    drawing_.reset();
  }
}

void WindowSheets::memory_step(std::chrono::nanoseconds time, const content::memory::Observation& observation,
                               const std::optional<content::memory::Decision>& decision, bool live, bool yield) {
  if (decision) decision_ = *decision;
  observed_at_ = time;
  observation_ = observation;
  live_ = live;
  if (texture_memory_) texture_memory_->update(tiles_.completion);
  tiles_.release_finished();
  if (!drawing_) return;
  const auto missed = texture_memory_ ? texture_memory_->take_wanted() : content::memory::Bytes{};
  const auto admitted = drawing_->admit(live && showing(), tiles_, cache_, decision_, missed);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  const auto nanos = static_cast<std::uint32_t>((time - seconds).count());
  tiles_.apply_memory(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0)), nanos, observation,
                      admitted, cache_);
  if (yield) {
    tiles_.warming = false;
    cache_.set_limit(0);
  }
  if (target_) tiles_.apply_cpu_limit(target_->content);
  tiles_.release_finished();
}

// A running tile batch is no reason to poll: its worker wakes the window for
// what it hands over.
bool WindowSheets::busy() const { return tiles_.busy() || images_.pending() > 0; }

std::optional<gui::Rect> WindowSheets::placed_px() const {
  if (!target_ || !placed_) return std::nullopt;
  const gui::Rect& r = placed_->image;
  const float s = pixels_per_point_;
  return gui::Rect{{r.min.x * s, r.min.y * s}, {r.max.x * s, r.max.y * s}};
}

void WindowSheets::pause() {
  tiles_.pause();
  placed_.reset();
  taken_failure_.reset();
}

std::optional<ui::SheetDetail> WindowSheets::detail_status() const {
  auto status = tiles_.detail_status();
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

sheets::SheetViewport WindowSheets::viewport(const ui::SheetPlacement& placement) const {
  return sheets::SheetViewport{box_of(placement.image), box_of(placement.canvas), placement.pixels_per_sheet_pixel};
}

std::optional<std::string> WindowSheets::update(const ui::SheetPlacement& placement) {
  if (!target_ || ctx_ == nullptr) return std::nullopt;
  placed_ = placement;
  (void)tiles_.adopt_made_ahead(*ctx_, *target_, viewport(placement));
  auto updated = tiles_.update(*ctx_, *target_, viewport(placement));
  if (!updated) updated = std::exchange(taken_failure_, std::nullopt);
  // The tiles the update admitted go up now: GL completes uploads in order,
  // so the same frame draws them, rather than the next one.
  upload(*ctx_);
  images_.acknowledge();
  return updated;
}

void WindowSheets::draw(const gui::Painter& painter, const ui::SheetPlacement& placement) {
  if (!target_) return;
  tiles_.draw(painter, *target_, viewport(placement));
}

std::optional<ui::SheetPresenter::MagnifierPatch> WindowSheets::magnifier(std::uint32_t x, std::uint32_t y,
                                                                        std::uint32_t radius) {
  if (!target_ || ctx_ == nullptr) return std::nullopt;
  auto shown = magnifier_.show(*ctx_, registry_, *target_, {x, y}, radius);
  if (!shown) return std::nullopt;
  return MagnifierPatch{shown->first, shown->second.x, shown->second.y};
}

void WindowServices::apply_memory(desktop::services::Duration time, const content::memory::Observation& observation,
                                  const std::optional<desktop::services::Limits>& limits) {
  if (sheets_ == nullptr) return;
  std::optional<content::memory::Decision> decision;
  if (probe_ != nullptr) {
    decision = probe_->read().decision;
  } else if (limits) {
    decision = content::memory::Decision{{limits->host, limits->device}, false, content::memory::BudgetState::Conservative};
  }
  sheets_->memory_step(time, observation, decision, live, yielding);
}

desktop::cache_diagnostics::MemorySnapshot WindowServices::sheet_memory() {
  return sheets_ != nullptr ? sheets_->memory_record() : desktop::cache_diagnostics::MemorySnapshot{};
}

void WindowServices::before_reader(app::application::Application& app) {
  if (sheets_ == nullptr) return;
  const auto& project = app.state().reader.project();
  if (project && project->session) sheets_->change_session(project->session->number);
  sheets_->release_finished();
}

std::optional<app::Failure> WindowServices::present_sheet(app::application::Application& app) {
  const auto* sheet = app.state().reader.parked_sheet();
  if (sheets_ == nullptr || ctx_ == nullptr || sheet == nullptr) return std::nullopt;
  if (auto failed = sheets_->present(*ctx_, *sheet))
    return app::Failure(app::FailureCode::ViewerFailed).with_cause(*failed);
  return std::nullopt;
}

void WindowServices::after_reader(app::application::Application& app) {
  if (sheets_ != nullptr) sheets_->follow(app);
}

}  // namespace vornet::host

/*
 * Connects the application's shown sheet to the tile renderer and the interface. `follow` chooses
 * the target sheet, and `prepare` readies the frame's images and remembers the interface context.
 * `update` and `draw` then pass the sheet's placement to the tiles, until `acknowledge` forgets
 * the context again. `memory_step` applies the memory budget to the same tiles and cache. Without
 * a target, most of these calls have nothing to show and return early.
 */
#include "host/window_sheets.hpp"

#include "vornet-base/log.hpp"

namespace vornet::host {

namespace {

namespace sheets = render::sheets;

view::sheet::Box box_of(const gui::Rect& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

}  // namespace

WindowSheets::WindowSheets(render::GpuCompletion completion, std::shared_ptr<gui::TextureRegistry> registry,
                           gpu::Caps caps, std::shared_ptr<gpu::Device> device, sheets::Wake wake)
    : registry_(std::move(registry)), caps_(std::move(caps)), device_(std::move(device)), images_(completion) {
  tiles_.completion = completion;
  tiles_.wake = std::move(wake);
}

// Tiles are closed first, then the images are released while the device and registry members still
// exist.
WindowSheets::~WindowSheets() {
  tiles_.close();
  images_.release_all(device_.get(), *registry_);
}

// Returns whether a sheet is shown. A target counts as the same only if plan, session number and
// entry index all match; then tiles and placement are kept. Any difference closes the tiles and
// clears the placement and failure before a new target is set.
bool WindowSheets::follow(const app::application::Application& app) {
  const auto& state = app.state();
  const auto& reader = state.reader;
  const auto& plan = reader.shown_sheet();
  const auto& project = reader.project();
  const bool shows = plan && project && project->session && project->displayed && !project->displayed->model &&
                     !state.home && !state.model_view;
  if (!shows) {
    // Entered only on the change from shown to not shown, so the tiles are not closed again on
    // each call.
    if (target_) {
      tiles_.close();
      target_.reset();
      placed_.reset();
      failure_.reset();
    }
    return false;
  }
  const auto& session = project->session;
  if (target_ && target_->plan == plan && target_->session == session->number &&
      target_->sheet == project->displayed->index)
    return true;
  tiles_.close();
  placed_.reset();
  failure_.reset();
  auto shared = std::make_shared<view::sheet::SessionShare>(session, session->mutex, session->session);
  target_ = sheets::Target{std::move(shared), plan, session->number, project->displayed->index};
  return true;
}

void WindowSheets::prepare(gui::Context& ctx) {
  // Held until `acknowledge`; `update` refuses to work without it. The scale is kept separately,
  // so `placed_px` still works after the context is dropped.
  ctx_ = &ctx;
  pixels_per_point_ = ctx.pixels_per_point();
  // The canvas places the sheet by its overview; a sheet of any size needs
  // only these few pixels, never a picture of its own size.
  if (!paper_) {
    // 4 * 4 pixels of 4 bytes make 64 bytes of 255, an opaque white square. If registration fails,
    // `paper_` stays empty and the next call tries again.
    constexpr std::uint32_t kSide = 4;
    if (auto id = registry_->add_image("sheet-paper", kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 255),
                                       gui::TextureFilter::Linear))
      paper_ = gui::RegisteredTexture(registry_, *id);
  }
  // Logs a failure only when it differs from the last one, so a lasting fault does not fill the
  // log every frame. `follow` clears it when the target changes.
  if (auto prepared = images_.prepare(ctx, caps_, device_.get(), *registry_); !prepared && failure_ != prepared.error()) {
    failure_ = prepared.error();
    log_event(LogLevel::Warn, "Sheet images could not be prepared", {{"target", "vornet::host"}, {"error", *failure_}});
  }
}

// Pairs the small paper texture with the sheet's level-0 size, so the interface lays out the full
// sheet while the texture stays tiny.
std::optional<std::pair<gui::TextureId, gui::Vec2>> WindowSheets::overview() const {
  if (!target_ || !target_->plan || !paper_) return std::nullopt;
  const auto size = target_->plan->display_size(0);
  if (size.width == 0 || size.height == 0) return std::nullopt;
  return std::pair{paper_.id(), gui::Vec2{static_cast<float>(size.width), static_cast<float>(size.height)}};
}

void WindowSheets::acknowledge() {
  images_.acknowledge();
  ctx_ = nullptr;
}

// A null budget removes the drawing side, after which `memory_step` only keeps the decision and
// releases finished tiles.
void WindowSheets::set_budget(std::shared_ptr<content::PreparationBudget> budget) {
  if (budget) drawing_.emplace(std::move(budget));
  else drawing_.reset();
}

// A decision stays in force until a newer one arrives. Finished tiles are released before
// admission and once more after the limits were applied.
void WindowSheets::memory_step(std::chrono::nanoseconds time, const content::memory::Observation& observation,
                               const std::optional<content::memory::Decision>& decision, bool live) {
  if (decision) decision_ = *decision;
  tiles_.release_finished();
  if (!drawing_) return;
  const auto admitted = drawing_->admit(live && showing(), tiles_, cache_, decision_, {});
  // Splits the time into whole seconds and the rest: 2.5 s becomes 2 and 500000000. Negative
  // seconds are raised to 0 before the unsigned cast.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
  const auto nanos = static_cast<std::uint32_t>((time - seconds).count());
  tiles_.apply_memory(static_cast<std::uint64_t>(std::max<std::int64_t>(seconds.count(), 0)), nanos, observation,
                      admitted, cache_);
  if (target_) tiles_.apply_cpu_limit(target_->content);
  tiles_.release_finished();
}

bool WindowSheets::busy() const { return tiles_.busy() || images_.pending() > 0 || (target_ && tiles_.job.has_value()); }

// Converts the placement from points to pixels: at a scale of 1.5, an edge at 100 points lies at
// 150. Empty until `update` has recorded a placement.
std::optional<gui::Rect> WindowSheets::placed_px() const {
  if (!target_ || !placed_) return std::nullopt;
  const gui::Rect& r = placed_->image;
  const float s = pixels_per_point_;
  return gui::Rect{{r.min.x * s, r.min.y * s}, {r.max.x * s, r.max.y * s}};
}

// Keeps the target, so the next `update` can go on with the same sheet; until then `placed_px`
// gives nothing.
void WindowSheets::pause() {
  tiles_.pause();
  placed_.reset();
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
      // The kind is Error even without failure details; `error` is filled only when the tiles
      // supply them.
      if (status->failure)
        detail.error = app::Failure::from(content::Error(status->failure->kind, status->failure->message));
      break;
  }
  return detail;
}

sheets::SheetViewport WindowSheets::viewport(const ui::SheetPlacement& placement) const {
  return sheets::SheetViewport{box_of(placement.image), box_of(placement.canvas), placement.pixels_per_sheet_pixel};
}

// Outside the span from `prepare` to `acknowledge` this returns nothing, which looks the same as
// an update with no message, and the placement is not recorded.
std::optional<std::string> WindowSheets::update(const ui::SheetPlacement& placement) {
  if (!target_ || ctx_ == nullptr) return std::nullopt;
  placed_ = placement;
  return tiles_.update(*ctx_, *target_, viewport(placement));
}

// Needs only a target, as the painter is passed in. The viewport is built from the placement given
// here, not from the one `update` stored, so pass both the same.
void WindowSheets::draw(const gui::Painter& painter, const ui::SheetPlacement& placement) {
  if (!target_) return;
  tiles_.draw(painter, *target_, viewport(placement));
}

}  // namespace vornet::host

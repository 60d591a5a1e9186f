// Cut-outs of a sheet's rectangle for agents, rendered on a "sheet-cutout" job.
#include <utility>

#include "vornet-app/application.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-content/export/raster.hpp"

namespace vornet::app {

namespace cutout {

// A content error wins and converts directly, so the code string is then ignored. Otherwise only
// the two strings tested below keep a code of their own; any other, an empty one included, ends as
// Internal.
Failure failure_of(const view::sheet::cutout::CutoutFailure& failure) {
  if (failure.content) return Failure::from(*failure.content);
  FailureCode code = FailureCode::Internal;
  if (failure.code == "source.unavailable") code = FailureCode::SourceUnavailable;
  if (failure.code == "cancelled") code = FailureCode::Cancelled;
  Failure out(code);
  if (!failure.cause.empty()) out = std::move(out).with_cause(failure.cause);
  return out;
}

}  // namespace cutout

namespace application {

namespace {
namespace vc = view::sheet::cutout;

// Marks are not part of this comparison; cutout() checks them separately, by presence and key.
bool same_request(const cutout::Request& a, const cutout::Request& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom && a.sheet == b.sheet &&
         a.width == b.width && a.height == b.height;
}

// Paints marks given in paper millimetres (or source pixels without paper) onto the cut-out.
vc::Overlay overlay_of(const document::Plan& plan, const content::marks::Marks& marks) {
  vc::Overlay overlay;
  const auto size = plan.levels.front().size;
  overlay.width = size.width;
  overlay.height = size.height;
  // Paper counts only when both sides are positive; otherwise the pixel size of the first level
  // stands. The factor 1000 brings the paper to the millimetres the marks use, so a width of 0.841
  // becomes 841.
  if (const auto* paper = std::get_if<document::PaperSize>(&plan.paper); paper && paper->width > 0 && paper->height > 0) {
    overlay.width = paper->width * 1000;
    overlay.height = paper->height * 1000;
  }
  // The closure keeps a reference to the marks, so they must outlive the overlay. A returned
  // string is an error message; nullopt means the marks were painted.
  overlay.paint = [&marks](std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                           const vc::Placement& at) -> std::optional<std::string> {
    // The canvas takes a row origin only: move the marks left by the column origin.
    content::marks::Marks moved;
    // Dividing the pixel offset by the scale gives it in mark units: an offset of 200 at scale 4
    // is 50 units, so a point at x = 60 lands at 10.
    const float dx = at.offset_x / at.scale_x;
    // Each mark is taken by value, so the shift changes a copy and the marks behind the reference
    // keep their coordinates.
    for (auto mark : marks.marks()) {
      std::visit(
          [&](auto& m) {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, content::marks::Fill>) {
              for (auto& ring : m.rings)
                for (auto& p : ring) p.x -= dx;
            } else {
              for (auto& p : m.points) p.x -= dx;
            }
          },
          mark);
      if (auto pushed = moved.push(std::move(mark)); !pushed) return pushed.error();
    }
    auto canvas = content::marks::raster::Canvas::make(rgb, width, height, content::marks::raster::Format::Rgb,
                                                       at.scale_x, at.scale_y, at.offset_y);
    if (!canvas) return canvas.error();
    content::marks::raster::paint(moved, *canvas);
    return std::nullopt;
  };
  return overlay;
}

// Runs inside the job. A null plan is read here first. Failures come back as values, and the
// cancel flag is handed on to the renderer as a callback.
std::expected<cutout::Cutout, Failure> render(const reader::Session& session, content::pdf::SharedPlan plan,
                                              const cutout::Request& request,
                                              const std::optional<cutout::Marks>& marks,
                                              const std::atomic<bool>& cancel) {
  if (!plan) {
    // The lock lives only in this block. It has to be gone before rendering starts, because the
    // tile reader below locks the same session again for each tile.
    auto held = session->lock();
    if (!held) return std::unexpected(held.error());
    auto read = (*held)->plan(request.sheet);
    if (!read) return std::unexpected(Failure::from(read.error()));
    plan = std::move(*read);
  }
  // cutout() can validate only a plan it already has, so a plan read by the job gets its first
  // check here.
  if (auto refused = vc::validate(*plan, request)) {
    return std::unexpected(Failure(FailureCode::SourceUnavailable).with_cause(*refused));
  }
  const vc::TileReader tiles = [&session](std::uint64_t sheet, std::uint64_t level, std::uint32_t column,
                                          std::uint32_t row) -> std::expected<document::SharedRaster, vc::CutoutFailure> {
    auto held = session->lock();
    if (!held) {
      return std::unexpected(
          vc::CutoutFailure{std::string(held.error().code()), held.error().cause().value_or(std::string()), std::nullopt});
    }
    auto tile = (*held)->tile(sheet, level, column, row);
    // The content error travels along with an empty code, which lets cutout::failure_of convert
    // the original error instead of falling back to Internal.
    if (!tile) return std::unexpected(vc::CutoutFailure{{}, tile.error().display(), tile.error()});
    return *tile;
  };
  std::optional<vc::Overlay> overlay;
  if (marks) overlay = overlay_of(*plan, marks->marks);
  auto out = vc::render_from(tiles, *plan, request, overlay ? &*overlay : nullptr, [&cancel] { return cancel.load(); });
  if (!out) return std::unexpected(cutout::failure_of(out.error()));
  return std::move(*out);
}
}  // namespace

// Meant to be called repeatedly with the same request: the first call starts a job, later ones
// return Pending until it ends, then its stored answer. There is one slot, so a different request,
// session or mark key replaces the work in progress.
cutout::Answer Application::cutout(const cutout::Request& request, std::optional<cutout::Marks> marks) {
  auto& reader = state_.reader;
  const auto& project = reader.project();
  if (!project) return Failure(FailureCode::SourceUnavailable);
  // The displayed sheet's plan is at hand; another sheet's plan is read by the
  // job, unless a read is still in flight, which may be bringing it.
  content::pdf::SharedPlan plan;
  if (project->displayed && !project->displayed->model && project->displayed->index == request.sheet) {
    plan = reader.shown_sheet();
  }
  if (!plan && reader.opening()) return cutout::Pending{};
  if (plan) {
    // A refused request returns before the slot is touched, so a job running for another request
    // carries on.
    if (auto refused = vc::validate(*plan, request)) return Failure(FailureCode::SourceUnavailable).with_cause(*refused);
  }
  auto& slot = cutouts_;
  // A finished slot matches too, which is why repeating a request gives the kept answer, or the
  // kept failure, without rendering again.
  const bool matches = (slot.job || slot.done) && slot.session == project->session->number &&
                       same_request(slot.request, request) && slot.marked == marks.has_value() &&
                       (!marks || slot.key == marks->key);
  if (!matches) {
    if (slot.job) slot.job->cancel();
    slot = cutout::Slot{};
    slot.marked = marks.has_value();
    slot.key = marks ? marks->key : 0;
    slot.session = project->session->number;
    slot.request = request;
    std::error_code error;
    auto job = Job<std::expected<cutout::Cutout, Failure>>::spawn(
        "sheet-cutout",
        [session = project->session, plan, request, marks = std::move(marks)](const std::atomic<bool>& cancel) {
          return render(session, plan, request, marks, cancel);
        },
        reader.wake(), error);
    if (!job) {
      // The spawn error is stored as the answer, so repeats of this request report it rather than
      // trying to start a job each time.
      slot.done = Failure(FailureCode::ViewerFailed).with_cause(error);
    } else {
      slot.job = std::move(*job);
    }
  }
  if (slot.job) {
    if (!slot.job->finished()) return cutout::Pending{};
    auto result = slot.job->join();
    slot.job.reset();
    // An empty result means the job ended without delivering a value, which is different from a
    // render that returned a Failure.
    if (!result) {
      slot.done = Failure(FailureCode::ViewerFailed);
    } else if (*result) {
      slot.done = std::make_shared<const cutout::Cutout>(std::move(**result));
    } else {
      slot.done = std::move(result->error());
    }
  }
  // done is set by now: a matching slot holds a job or an answer, a failed spawn stores one, and a
  // finished job has just been turned into one.
  if (auto* shared = std::get_if<cutout::Shared>(&*slot.done)) return *shared;
  return std::get<Failure>(*slot.done);
}

}  // namespace application
}  // namespace vornet::app

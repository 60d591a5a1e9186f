/*
 * Reads the shown sheet into one RGBA image on a worker thread and queues it as a texture for the
 * renderer. `poll` drives everything: it notices a changed plan, starts a worker, and later
 * collects the result. Worker and owner meet only in a `Shared` block, with a cancel flag, a done
 * flag and a mutex-guarded result. `stop` must run before another worker is started, since it
 * joins the old one.
 */
#include "host/sheet_overview.hpp"

#include <algorithm>

#include "vornet-content/pdf.hpp"

namespace vornet::host {

namespace {

// The coarsest display level that still covers the sheet fitted into the
// target, within the side limit.
std::uint32_t choose_level(const document::Plan& plan, std::array<std::uint32_t, 2> target, std::uint32_t max_side) {
  // For example, with levels 8000, 4000, 2000 and 1000 wide, a need of 1500 and a side limit of
  // 4096: level 0 is too large and sets 1, level 1 keeps 1, level 2 sets 2, and level 3 is too
  // narrow and ends the loop, giving 2.
  const auto full = plan.display_size(0);
  if (full.width == 0 || full.height == 0) return 0;
  const double fit = std::min(static_cast<double>(target[0]) / full.width, static_cast<double>(target[1]) / full.height);
  const double need = fit * full.width;
  std::uint32_t best = 0;
  for (std::uint32_t level = 0; level <= document::Plan::kMaxDisplayLevel; ++level) {
    const auto size = plan.display_size(level);
    if (size.width == 0 || size.height == 0) break;
    if (size.width > max_side || size.height > max_side) {
      best = level + 1;
      continue;
    }
    if (size.width < need) break;
    best = level;
  }
  return std::min(best, document::Plan::kMaxDisplayLevel);
}

}  // namespace

SheetOverview::~SheetOverview() { stop(); }

// Cancels, then waits; the worker looks at the flag before each tile, so the wait can last for the
// tile in hand. Dropping `shared_` also makes `loading` false.
void SheetOverview::stop() {
  if (shared_) shared_->cancel = true;
  if (worker_.joinable()) worker_.join();
  shared_.reset();
}

bool SheetOverview::loading() const { return shared_ != nullptr; }

void SheetOverview::poll(const app::application::Application& app, std::array<std::uint32_t, 2> target,
                         std::uint32_t max_side, const std::function<void()>& wake) {
  const auto& reader = app.state().reader;
  const auto& plan = reader.shown_sheet();
  const auto& project = reader.project();
  const bool shows_sheet = plan && project && project->displayed && !project->displayed->model && !app.state().home &&
                           !app.state().model_view;
  if (!shows_sheet) {
    // The teardown runs once, when the sheet goes away; with `plan_` null, later calls fall
    // through.
    if (plan_ != nullptr) {
      stop();
      plan_ = nullptr;
      shown_.reset();
      failure_.reset();
      if (has_texture_) frees_.push_back(kTexture);
      has_texture_ = false;
    }
    return;
  }
  // A changed plan starts over. The old texture is not freed, because the new image is uploaded
  // under the same id, but `ready` is false until then.
  if (plan.get() != plan_) {
    stop();
    plan_ = plan.get();
    shown_.reset();
    failure_.reset();
    const auto size = plan->display_size(0);
    content_ = {static_cast<float>(size.width), static_cast<float>(size.height)};
    const std::uint32_t level = choose_level(*plan, target, max_side);
    shared_ = std::make_shared<Shared>();
    // Captures copies of the shared pointers and of `wake`, not `this`, so session, plan and
    // result block live as long as the worker needs them.
    worker_ = std::thread([shared = shared_, session = project->session, entry = project->displayed->index,
                           sheet = plan, level, wake] {
      std::expected<Image, std::string> result = std::unexpected(std::string("Sheet image was not read"));
      try {
        const auto size = sheet->display_size(level);
        // Filled with 255, so alpha is opaque and pixels no tile covers stay white.
        Image image{size.width, size.height, std::vector<std::uint8_t>(std::size_t{size.width} * size.height * 4, 255)};
        // Rounds up to include a partial last tile: a width of two tiles plus one pixel gives
        // three columns.
        const std::uint32_t columns = (size.width + content::pdf::kTile - 1) / content::pdf::kTile;
        const std::uint32_t rows = (size.height + content::pdf::kTile - 1) / content::pdf::kTile;
        result = image;
        for (std::uint32_t row = 0; row < rows && result; ++row)
          for (std::uint32_t column = 0; column < columns && result; ++column) {
            // A cancelled worker leaves without a result, without `done` and without waking
            // anyone.
            if (shared->cancel) return;
            content::Result<document::SharedRaster> tile = [&] {
              // Locked per tile, so other users of the session can get in between tiles.
              std::lock_guard lock(session->mutex);
              return session->session.tile(entry, level, column, row);
            }();
            if (!tile || !*tile) {
              result = std::unexpected(tile ? std::string("Sheet tile missing") : tile.error().display());
              break;
            }
            const auto& t = **tile;
            const std::uint32_t x0 = column * content::pdf::kTile, y0 = row * content::pdf::kTile;
            for (std::uint32_t y = 0; y < t.height && y0 + y < size.height; ++y)
              for (std::uint32_t x = 0; x < t.width && x0 + x < size.width; ++x) {
                // Three bytes per pixel in, four out: in a tile 10 wide, pixel (2, 1) starts at (1
                // * 10 + 2) * 3 = 36. The loop bounds clip tiles that reach past the image.
                const std::size_t from = (std::size_t{y} * t.width + x) * 3;
                const std::size_t to = ((std::size_t{y0} + y) * size.width + x0 + x) * 4;
                result->rgba[to] = t.pixels[from];
                result->rgba[to + 1] = t.pixels[from + 1];
                result->rgba[to + 2] = t.pixels[from + 2];
              }
          }
      } catch (const std::exception& e) {
        // An exception leaving the thread function would end the process, so it becomes the
        // result's error.
        result = std::unexpected(std::string(e.what()));
      }
      {
        std::lock_guard lock(shared->mutex);
        shared->result = std::move(result);
      }
      // Set after the result is stored, so a `poll` that sees `done` finds the result in place.
      shared->done = true;
      if (wake) wake();
    });
    return;
  }
  if (shared_ && shared_->done) {
    std::optional<std::expected<Image, std::string>> result;
    {
      std::lock_guard lock(shared_->mutex);
      result = std::move(shared_->result);
    }
    // The result was moved out first because this drops the shared block. After a failure `plan_`
    // stays set, so the same sheet is not read again until the shown plan changes.
    stop();
    if (result && *result) {
      gui::TextureDelta delta;
      delta.id = kTexture;
      delta.width = (*result)->width;
      delta.height = (*result)->height;
      delta.format = gui::TextureFormat::Rgba8;
      delta.pixels = std::move((*result)->rgba);
      uploads_.push_back(std::move(delta));
      has_texture_ = true;
      shown_ = reinterpret_cast<std::uintptr_t>(plan_);
    } else if (result) {
      failure_ = result->error();
    }
  }
}

std::vector<gui::TextureDelta> SheetOverview::take_uploads() { return std::exchange(uploads_, {}); }
std::vector<gui::TextureId> SheetOverview::take_frees() { return std::exchange(frees_, {}); }

}  // namespace vornet::host

// Cut-outs for agents: a PNG of any rectangle of any sheet from its finest
// source pixels, sized so a vision model sees it without rescaling, with the
// sheet's finished measurements drawn in on request. The application renders
// it on its "sheet-cutout" job; the arm polls.
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "control_state.hpp"
#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/cutout.hpp"
#include "vornet-app/sheet_queries.hpp"
#include "vornet-base/base64.hpp"
#include "vornet-content/export/text.hpp"
#include "vornet-image/png.hpp"

namespace vornet::control::exec {

namespace cutout {

namespace {

// Turns a rectangle of a sheet into a base64 PNG inside a JSON reply. The arm takes the output
// size from the command or from fit, builds measurement marks on request and hands both to the
// application. While the application has the image pending, the reply says loading and the caller
// has to ask again; once pixels arrive, encode turns them into text. The label fonts needed for
// the marks are made once and kept in the control's state.
constexpr std::uint64_t kTile = 28;
// Serves as two limits in acceptable: the padded length of a side in pixels, which allows 56 tiles
// of 28, and the number of tiles in the whole image.
constexpr std::uint64_t kTiles = 1568;

std::uint64_t saturating_32x(std::uint64_t v) {
  // The product is formed in 64 bits, so a 32-bit side cannot wrap before the cap applies.
  return std::min<std::uint64_t>(v * 32, std::numeric_limits<std::uint32_t>::max());
}

// Scales the long side by the ratio and rounds: 5 at 0.5 gives 2 and 7 at 0.5 gives 4, as ties go
// to even. The floor of 1 keeps a very thin rectangle from losing its short side.
std::uint64_t short_side(std::uint64_t n, double ratio) {
  const double v = std::nearbyint(static_cast<double>(n) * ratio);  // ties to even in the default mode
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(v), 1);
}

bool acceptable(std::uint64_t n, std::uint64_t e) {
  // Rounds up, so a partly filled tile counts in full: 28 pixels make one tile and 29 make two.
  const auto tiles = [](std::uint64_t side) { return (side + kTile - 1) / kTile; };
  return tiles(n) * kTile <= kTiles && tiles(e) * kTile <= kTiles && tiles(n) * tiles(e) <= kTiles;
}

}  // namespace

// Finds the largest size of the same shape that acceptable allows, enlarging at most 32 times. A
// 1000 by 500 rectangle gives 1568 by 784, which is 56 by 28 tiles and exactly the limit; a 10 by
// 10 one stops at 320 by 320. Zero sides are raised to 1.
std::array<std::uint32_t, 2> fit(std::uint64_t width, std::uint64_t height) {
  width = std::max<std::uint64_t>(width, 1);
  height = std::max<std::uint64_t>(height, 1);
  if (width < height) {
    // The search assumes the first side is the longer one, so a tall rectangle is solved on its
    // side and the result turned back.
    const auto swapped = fit(height, width);
    return {swapped[1], swapped[0]};
  }
  const std::uint64_t longer = width, shorter = height;
  const double ratio = static_cast<double>(shorter) / static_cast<double>(longer);
  const std::uint64_t limit = std::min<std::uint64_t>(saturating_32x(longer), kTiles);
  // The search keeps low acceptable and high out of reach. It works because both sides only grow
  // with mid, so once a size fails, the larger ones fail too.
  std::uint64_t low = 1, high = limit + 1;
  while (high > low + 1) {
    const std::uint64_t mid = (low + high) / 2;
    if (acceptable(mid, short_side(mid, ratio))) low = mid;
    else high = mid;
  }
  const std::uint64_t e = std::min(short_side(low, ratio), saturating_32x(shorter));
  return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(e)};
}

std::string MetricLabels::length(double metres) { return fmt::format("{:.3f} m", metres); }
std::string MetricLabels::total(double metres) { return fmt::format("Σ {:.3f} m", metres); }
std::string MetricLabels::area(double square_metres) { return fmt::format("{:.2f} m²", square_metres); }
std::string MetricLabels::angle(double degrees) { return fmt::format("{:.1f}°", degrees); }

std::expected<std::string, std::string> encode(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                               std::uint32_t height) {
  // Widened before multiplying, so large sizes do not wrap at 32 bits. The length check that
  // follows keeps the loop from reading past the pixels.
  const std::size_t count = static_cast<std::size_t>(width) * height;
  if (rgb.size() != count * 3) return std::unexpected(std::string("cut-out pixels do not match the image size"));
  std::vector<std::uint8_t> rgba(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    rgba[i * 4] = rgb[i * 3];
    rgba[i * 4 + 1] = rgb[i * 3 + 1];
    rgba[i * 4 + 2] = rgb[i * 3 + 2];
    // The source has no alpha, so every pixel is made opaque.
    rgba[i * 4 + 3] = 255;
  }
  auto png = image::encode_png(rgba, width, height, 4);
  if (!png) return std::unexpected(png.error());
  return base64_encode(*png);
}

std::expected<Measured, std::string> measured(Control& control, const application::Application& app,
                                              std::uint64_t sheet) {
  const auto finished = application::finished_measurements(app, sheet);
  // Having nothing to draw is a success with a count of zero, and it returns before any fonts are
  // loaded.
  if (!finished || finished->measurements.empty()) return Measured{};
  auto fonts = control.fonts();
  if (!fonts) return std::unexpected(fonts.error());
  view::measure::SheetMeasurements record;
  record.measurements = finished->measurements;
  MetricLabels labels;
  const view::measure::MeasuredSheet drawn(record, finished->geometry, finished->scale, labels);
  auto marks = drawn.marks(finished->geometry, *fonts);
  if (!marks) return std::unexpected(marks.error());
  return Measured{std::move(*marks), drawn.items().size()};
}

}  // namespace cutout

// Only a success is kept, so after a failure the next call tries again. Callers share ownership of
// the one set of fonts.
std::expected<std::shared_ptr<const content::marks::text::LabelFonts>, std::string> Control::fonts() {
  if (state_->fonts_) return state_->fonts_;
  auto made = content::marks::text::LabelFonts::system();
  if (!made) return std::unexpected(made.error());
  state_->fonts_ = *made;
  return state_->fonts_;
}

namespace arms {

// Session, occurrence, rect and measurements are dereferenced unchecked, so the command must
// already carry them, with four numbers in rect; only size may be absent.
Outcome cutout(Control& control, const Command& command, Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  if (!row_at(host.app, sheet))
    return fail("No such sheet: " + entry_mismatch(host.app, sheet, app::reader::Row::Kind::Sheet).value_or(""));
  const auto& rect = *command.get<std::vector<std::uint32_t>>("rect");
  std::array<std::uint32_t, 2> size{};
  if (const auto* given = command.get<std::vector<std::uint32_t>>("size")) {
    size = {(*given)[0], (*given)[1]};
  } else {
    // A reversed rectangle counts as zero here, because the unsigned subtraction would otherwise
    // wrap to a huge side.
    size = cutout::fit(rect[2] > rect[0] ? rect[2] - rect[0] : 0, rect[3] > rect[1] ? rect[3] - rect[1] : 0);
  }
  std::optional<app::cutout::Marks> overlay;
  std::size_t drawn = 0;
  if (*command.get<bool>("measurements")) {
    auto measured = cutout::measured(control, host.app, sheet);
    if (!measured) return fail(measured.error());
    if (measured->count > 0) {
      // The marks travel with the current revision, which ties them to the state they were drawn
      // from.
      overlay = app::cutout::Marks{control.revision(), std::move(measured->marks)};
      drawn = measured->count;
    }
  }
  const app::cutout::Request request{rect[0], rect[1], rect[2], rect[3], sheet, size[0], size[1]};
  auto answer = host.app.cutout(request, std::move(overlay));
  if (const auto* failed = std::get_if<app::Failure>(&answer)) return fail(failed->text());
  if (std::holds_alternative<app::cutout::Pending>(answer)) return nlohmann::json{{"status", "loading"}};
  const auto& image = *std::get<app::cutout::Shared>(answer);
  auto png = cutout::encode(image.pixels, image.width, image.height);
  if (!png) return fail(png.error());
  return nlohmann::json{
      {"mapping",
       "source_x = left + (image_x + 0.5) × source_px_per_image_px[0], and likewise y; measurement points are whole "
       "source pixels"},
      {"measurements_drawn", drawn},
      {"png_base64", std::move(*png)},
      {"rect", rect},
      {"size", {image.width, image.height}},
      {"source_px_per_image_px",
       {static_cast<double>(rect[2] - rect[0]) / image.width, static_cast<double>(rect[3] - rect[1]) / image.height}},
      {"status", "ready"}};
}

}  // namespace arms

}  // namespace vornet::control::exec

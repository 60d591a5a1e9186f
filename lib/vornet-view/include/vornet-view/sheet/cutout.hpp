#pragma once
// Cut-outs: an RGB image of a rectangle of a drawing's finest source level at a
// chosen output size, averaged (or repeated, when enlarging) from the source
// tiles, optionally with marks painted over it. Runs on a worker thread and
// holds the content session only while one source tile is read.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "vornet-content/error.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-view/sheet/demand.hpp"

namespace vornet::view::sheet::cutout {

inline constexpr std::uint32_t kMaxSide = 4'096;
inline constexpr std::uint64_t kMaxSourcePixels = 67'108'864;
inline constexpr double kMaxMagnification = 32;

struct CutoutRequest {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // source pixels, right and bottom exclusive
  std::uint64_t sheet = 0;
  std::uint32_t width = 0, height = 0;
};

// Where marks given over the whole drawing land on the cut-out.
struct Placement {
  float scale_x = 1, scale_y = 1;
  float offset_x = 0, offset_y = 0;
};

// Marks to paint: the size of the space they are given in (the whole drawing)
// and the painter, which draws onto RGB pixels and answers an error text.
struct Overlay {
  double width = 0, height = 0;
  std::function<std::optional<std::string>(std::span<std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                           const Placement& placement)>
      paint;
};

struct Cutout {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
};

// The application turns this into its failure: `code` is "source.unavailable",
// "cancelled" or "internal" with `cause`, or the content error of a tile.
struct CutoutFailure {
  std::string code;
  std::string cause;
  std::optional<content::Error> content;
};

// Nothing, or the reason the request cannot be served.
std::optional<std::string> validate(const document::Plan& plan, const CutoutRequest& request);

// Reads one source tile; the session form locks the shared session per tile.
using TileReader = std::function<std::expected<document::SharedRaster, CutoutFailure>(
    std::uint64_t sheet, std::uint64_t level, std::uint32_t column, std::uint32_t row)>;

std::expected<Cutout, CutoutFailure> render_from(const TileReader& tiles, const document::Plan& plan,
                                                 const CutoutRequest& request, const Overlay* overlay,
                                                 const CancelCheck& cancel);
std::expected<Cutout, CutoutFailure> render(const SharedSession& session, const document::Plan& plan,
                                            const CutoutRequest& request, const Overlay* overlay,
                                            const CancelCheck& cancel);

}  // namespace vornet::view::sheet::cutout

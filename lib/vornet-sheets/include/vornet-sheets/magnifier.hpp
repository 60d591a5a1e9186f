#pragma once
// The measuring magnifier: the sheet's source pixels around the pointer, read
// from the plan's first (largest) source level on the thread
// "vornet-measure-magnifier" and shown as a small nearest-filtered texture.
// The interface thread only sends the newest request and takes the newest
// patch; it never waits.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/context.hpp"
#include "gui/texture_registry.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets {

inline constexpr std::uint32_t kMaxMagnifierRadius = 7;

// A pixel of the first source level.
struct RasterPoint {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const RasterPoint&, const RasterPoint&) = default;
};

struct Patch {
  std::vector<std::optional<std::array<std::uint8_t, 3>>> pixels;  // (2r+1)^2, rows from the top
  std::uint64_t plan = 0;
  RasterPoint centre;
  std::uint32_t radius = 0;
};

// The worker's source-tile cache: at most 4 tiles, least recently used first.
using PatchCache = std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, document::SharedRaster>>;

// The patch around `point` (runs on the worker thread).
std::expected<Patch, std::string> patch(const Target& target, RasterPoint point, std::uint32_t radius,
                                        PatchCache& cache);

class Magnifier {
 public:
  Magnifier() = default;
  ~Magnifier() { close(); }
  Magnifier(const Magnifier&) = delete;
  Magnifier& operator=(const Magnifier&) = delete;

  // Every frame while measuring with the magnifier on. Returns the texture
  // showing the newest patch of this sheet and mode, and the patch's centre.
  std::optional<std::pair<gui::TextureId, RasterPoint>> show(gui::Context& ctx,
                                                              const std::shared_ptr<gui::TextureRegistry>& registry,
                                                              const Target& target, RasterPoint point,
                                                              std::uint32_t radius);
  void close();

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }
  [[nodiscard]] const std::optional<Patch>& current() const { return patch_; }
  [[nodiscard]] bool running() const { return channel_.has_value(); }

  Wake wake;

 private:
  using Request = std::pair<RasterPoint, std::uint32_t>;
  using Result = std::variant<Patch, std::string>;
  struct Channels {
    Sender<Request> requests;
    Receiver<Result> results;
  };
  struct Source {
    std::uint64_t session = 0, sheet = 0, plan = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };
  gui::RegisteredTexture texture_;
  std::optional<Channels> channel_;
  std::optional<Source> source_;
  std::optional<Patch> patch_;
  std::optional<std::string> error_;
  std::optional<std::array<std::uint32_t, 3>> last_request_;
};

}  // namespace vornet::render::sheets

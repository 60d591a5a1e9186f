#pragma once
// A PDF engine behind the helper protocol. The loop, not the engine, owns the
// rules of the conversation and every bound that protects the viewer: one
// successful Open first, page indices inside the document, scale, tile and
// page-pixel limits, label length and the clean-up of link rectangles.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornet-pdf/io.hpp"
#include "vornet-pdf/protocol.hpp"

namespace vornet_pdf::serve {

using protocol::Failure;
using protocol::PageInfo;
using protocol::PageLink;

// Where the tile lies on the page: the bitmap to produce is tile_width x
// tile_height; the page's top-left corner sits at (left, top) relative to the
// bitmap (never positive); the whole page is page_width x page_height pixels.
struct Placement {
  std::int32_t tile_width = 0, tile_height = 0;
  std::int32_t left = 0, top = 0;
  std::int32_t page_width = 0, page_height = 0;
  bool operator==(const Placement&) const = default;
};

// Every operation may change the engine's caches; the loop calls one at a time.
class Engine {
 public:
  virtual ~Engine() = default;
  // Keeps the bytes for as long as the document is open.
  virtual std::expected<std::uint32_t, Failure> open(Bytes document) = 0;
  virtual std::expected<PageInfo, Failure> page(std::uint32_t index) = 0;
  // No label is not a failure.
  virtual std::expected<std::optional<std::string>, Failure> label(std::uint32_t index) = 0;
  // tile_width x tile_height x 4 bytes: blue, green, red, alpha, rows top to bottom.
  virtual std::expected<std::vector<std::uint8_t>, Failure> render(std::uint32_t index, const Placement& placement) = 0;
  // The same tile drawn into `out`, exactly tile_width x tile_height x 4 bytes
  // whose values are unspecified on entry. By default through render(); an
  // engine that can draw in place saves the copy.
  virtual std::expected<void, Failure> render_into(std::uint32_t index, const Placement& placement,
                                                   std::span<std::uint8_t> out);
  // The engine's own order and coordinates; the loop checks and cleans them.
  virtual std::expected<std::vector<PageLink>, Failure> links(std::uint32_t index) = 0;
  // What the open document says about itself. By default: nothing, and read
  // as it stands.
  virtual std::expected<protocol::DocumentInfo, Failure> info();
};

inline constexpr std::uint32_t kPageCountLimit = 10000;
inline constexpr double kScaleLimit = 64.0;
// The largest tile side: a view's tiles are 512, a block of them drawn at once
// for the display cache up to this.
inline constexpr std::uint32_t kTileLimit = 2048;
inline constexpr double kPagePixelLimit = 262144.0;

// The conversation error that ends the loop without a reply.
inline constexpr const char* kOrderError = "requests must follow exactly one open";

// Serves until the request stream ends cleanly between frames (success) or an
// error ends the conversation. Both streams are released when it returns.
std::expected<void, IoError> serve(Engine& engine, std::unique_ptr<ByteReader> requests,
                                   std::unique_ptr<ByteWriter> replies);

// The steps of the loop, each checking what the engine says.
std::expected<PageInfo, Failure> page(Engine& engine, std::uint32_t index, std::uint32_t page_count);
std::expected<std::vector<std::string>, Failure> labels(Engine& engine, std::uint32_t page_count);
std::expected<std::vector<PageLink>, Failure> links(Engine& engine, std::uint32_t index, std::uint32_t page_count);
// The engine's description with each text cut to 256 bytes on a character boundary.
std::expected<protocol::DocumentInfo, Failure> info(Engine& engine);
std::expected<protocol::response::Pixels, Failure> render(Engine& engine, std::uint32_t index,
                                                          std::uint32_t page_count, const protocol::request::Render& tile);
// The same steps with the pixels drawn into `storage` from `room_before` on;
// it grows to hold them when it is smaller and is kept for the next tile.
// Gives the tile's bytes.
std::expected<std::span<const std::uint8_t>, Failure> render_into(Engine& engine, std::uint32_t index,
                                                                  std::uint32_t page_count,
                                                                  const protocol::request::Render& tile,
                                                                  Bytes& storage, std::size_t room_before);

// The tile checks shared by the loop and the viewer's reader: the scale, the
// tile size, the page's size in pixels and the tile origin, in that order.
// On success gives the whole page's size in pixels.
struct PagePixels {
  std::int32_t width = 0, height = 0;
};
std::expected<PagePixels, Failure> check_tile(const PageInfo& info, const protocol::request::Render& tile);

}  // namespace vornet_pdf::serve

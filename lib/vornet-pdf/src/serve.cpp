#include "vornet-pdf/serve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

namespace vornet_pdf::serve {

namespace {

// An engine that throws is treated as one that failed: out of memory is a
// resource limit, anything else an internal fault. The loop itself goes on.
template <typename F>
auto guarded(F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure::ResourceLimit);
  } catch (...) {
    return std::unexpected(Failure::Internal);
  }
}

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

// Room in front of a tile's pixels for the reply's header; the pixels start
// on a 16-byte boundary.
constexpr std::size_t kFrameRoom = 16;
// The tile buffer kept from one request to the next: a 1024 x 1024 tile.
constexpr std::size_t kKeptTileStorage = kFrameRoom + protocol::kMappedPixelsFrom;

}  // namespace

std::expected<PageInfo, Failure> page(Engine& engine, std::uint32_t index, std::uint32_t page_count) {
  if (index >= page_count) return std::unexpected(Failure::InvalidRequest);
  auto info = guarded([&] { return engine.page(index); });
  if (!info) return info;
  if (!positive_finite(info->width) || !positive_finite(info->height) || !positive_finite(info->user_unit) ||
      info->rotation >= 4) {
    return std::unexpected(Failure::Malformed);
  }
  return info;
}

std::expected<std::vector<std::string>, Failure> labels(Engine& engine, std::uint32_t page_count) {
  std::vector<std::string> out;
  out.reserve(page_count);
  for (std::uint32_t i = 0; i < page_count; ++i) {
    auto label = guarded([&] { return engine.label(i); });
    if (!label) return std::unexpected(label.error());
    out.emplace_back(*label ? protocol::bounded_label(**label) : std::string_view());
  }
  return out;
}

std::expected<std::vector<PageLink>, Failure> links(Engine& engine, std::uint32_t index, std::uint32_t page_count) {
  auto info = page(engine, index, page_count);
  if (!info) return std::unexpected(info.error());
  auto raw = guarded([&] { return engine.links(index); });
  if (!raw) return raw;
  std::vector<PageLink> kept;
  for (const PageLink& link : *raw) {
    if (kept.size() >= protocol::kLinkCountLimit) break;
    if (!std::isfinite(link.x0) || !std::isfinite(link.y0) || !std::isfinite(link.x1) || !std::isfinite(link.y1)) {
      continue;
    }
    float left = std::clamp(std::min(link.x0, link.x1), 0.0f, info->width);
    float right = std::clamp(std::max(link.x0, link.x1), 0.0f, info->width);
    float top = std::clamp(std::min(link.y0, link.y1), 0.0f, info->height);
    float bottom = std::clamp(std::max(link.y0, link.y1), 0.0f, info->height);
    if (!(right > left) || !(bottom > top)) continue;
    PageLink clean{left, top, right, bottom, std::nullopt};
    if (link.target && *link.target < page_count) clean.target = link.target;
    kept.push_back(clean);
  }
  return kept;
}

std::expected<protocol::DocumentInfo, Failure> Engine::info() { return protocol::DocumentInfo{}; }

std::expected<protocol::DocumentInfo, Failure> info(Engine& engine) {
  auto described = guarded([&] { return engine.info(); });
  if (!described) return described;
  for (std::string* text : {&described->title, &described->author}) {
    text->resize(protocol::bounded_label(*text).size());
  }
  return described;
}

std::expected<PagePixels, Failure> check_tile(const PageInfo& info, const protocol::request::Render& tile) {
  if (!std::isfinite(tile.scale) || !(tile.scale > 0.0) || tile.scale > kScaleLimit) {
    return std::unexpected(Failure::ResourceLimit);
  }
  if (tile.width == 0 || tile.height == 0) return std::unexpected(Failure::InvalidRequest);
  if (tile.width > kTileLimit || tile.height > kTileLimit) return std::unexpected(Failure::ResourceLimit);
  // std::round rounds halves away from zero, as the page size must be.
  double w = std::round(static_cast<double>(info.width) * tile.scale);
  double h = std::round(static_cast<double>(info.height) * tile.scale);
  for (double side : {w, h}) {
    if (!std::isfinite(side) || side < 1.0 || side > kPagePixelLimit) return std::unexpected(Failure::ResourceLimit);
  }
  if (tile.x >= w || tile.y >= h) return std::unexpected(Failure::InvalidRequest);
  return PagePixels{static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

std::expected<void, Failure> Engine::render_into(std::uint32_t index, const Placement& placement,
                                                std::span<std::uint8_t> out) {
  auto bytes = render(index, placement);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() != out.size()) return std::unexpected(Failure::Internal);
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

std::expected<std::span<const std::uint8_t>, Failure> render_into(Engine& engine, std::uint32_t index,
                                                                  std::uint32_t page_count,
                                                                  const protocol::request::Render& tile,
                                                                  Bytes& storage, std::size_t room_before) {
  auto info = page(engine, index, page_count);
  if (!info) return std::unexpected(info.error());
  auto size = check_tile(*info, tile);
  if (!size) return std::unexpected(size.error());
  // x < W <= 262144 and the tile is at most 2048, so every field fits an i32.
  Placement placement{static_cast<std::int32_t>(tile.width), static_cast<std::int32_t>(tile.height),
                      -static_cast<std::int32_t>(tile.x), -static_cast<std::int32_t>(tile.y), size->width,
                      size->height};
  const std::size_t bytes = static_cast<std::size_t>(tile.width) * tile.height * 4;
  auto drawn = guarded([&]() -> std::expected<void, Failure> {
    if (storage.size() < room_before + bytes) {
      storage = Bytes();
      // Beyond a view's tiles (a block drawn at once) the buffer has a
      // mapping of its own, which goes back to the system when it is dropped.
      const std::size_t size = room_before + bytes;
      storage = size > kKeptTileStorage ? Bytes::mapped(size) : Bytes::uninitialised(size);
    }
    return engine.render_into(index, placement, storage.span().subspan(room_before, bytes));
  });
  if (!drawn) return std::unexpected(drawn.error());
  return storage.view().subspan(room_before, bytes);
}

std::expected<protocol::response::Pixels, Failure> render(Engine& engine, std::uint32_t index,
                                                          std::uint32_t page_count,
                                                          const protocol::request::Render& tile) {
  Bytes pixels;
  auto drawn = render_into(engine, index, page_count, tile, pixels, 0);
  if (!drawn) return std::unexpected(drawn.error());
  return protocol::response::Pixels{tile.width, tile.height, std::move(pixels)};
}

std::expected<void, IoError> serve(Engine& engine, std::unique_ptr<ByteReader> requests,
                                   std::unique_ptr<ByteWriter> replies) {
  using namespace protocol;
  bool opened = false;
  std::uint32_t page_count = 0;
  // Tiles are drawn into one buffer kept from tile to tile: its pages stay
  // mapped, and nothing clears it before the engine draws. The reply is built
  // in place, its header just in front of the pixels, and leaves in one write.
  // A buffer whose bytes the reply stream may still be lending to the reader
  // is set aside, untouched, until the reader has taken them.
  Bytes tile_storage;
  std::vector<Bytes> lent;
  // A request's head and its few fields come in one read.
  BufferedReader in(std::move(requests));
  auto reply_of = [](auto result, auto make) -> Response {
    if (!result) return response::Failure{result.error()};
    return make(std::move(*result));
  };
  for (;;) {
    auto next = read_request(in);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    Request& request = **next;
    if (auto* open = std::get_if<request::Open>(&request)) {
      if (opened) return std::unexpected(invalid_data(kOrderError));
      auto count = guarded([&] { return engine.open(std::move(open->document)); });
      Response reply;
      if (!count) {
        reply = response::Failure{count.error()};
      } else if (*count > kPageCountLimit) {
        reply = response::Failure{Failure::ResourceLimit};
      } else {
        opened = true;
        page_count = *count;
        reply = response::Opened{*count};
      }
      if (auto w = write_response(*replies, reply); !w) return w;
      continue;
    }
    if (!opened) return std::unexpected(invalid_data(kOrderError));
    if (const auto* tile = std::get_if<request::Render>(&request)) {
      if (!replies->lends_unread_bytes()) {
        lent.clear();
      } else if (!tile_storage.empty()) {
        lent.push_back(std::move(tile_storage));
        tile_storage = Bytes();
      }
      auto pixels = render_into(engine, tile->page, page_count, *tile, tile_storage, kFrameRoom);
      std::expected<void, IoError> written;
      if (pixels) {
        const auto head = tile_storage.span().subspan(kFrameRoom - kPixelsHeadBytes, kPixelsHeadBytes);
        pixels_head(head.first<kPixelsHeadBytes>(), tile->width, tile->height, pixels->size());
        written = replies->write_all_lent(
            tile_storage.view().subspan(kFrameRoom - kPixelsHeadBytes, kPixelsHeadBytes + pixels->size()));
        if (written) written = replies->flush();
      } else {
        written = write_response(*replies, response::Failure{pixels.error()});
      }
      if (!written) return written;
      // A buffer larger than a view's tiles need goes at once, rather than
      // stay with the helper: a mapping may be unmapped while the pipe still
      // refers to its pages.
      if (tile_storage.size() > kKeptTileStorage) tile_storage = Bytes();
      continue;
    }
    Response reply = std::visit(
        [&](auto& r) -> Response {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, request::Page>) {
            return reply_of(page(engine, r.page, page_count), [](PageInfo i) { return response::Page{i}; });
          } else if constexpr (std::is_same_v<R, request::Labels>) {
            return reply_of(labels(engine, page_count),
                            [](std::vector<std::string> l) { return response::Labels{std::move(l)}; });
          } else if constexpr (std::is_same_v<R, request::Info>) {
            return reply_of(info(engine), [](protocol::DocumentInfo i) { return response::Info{std::move(i)}; });
          } else if constexpr (std::is_same_v<R, request::Links>) {
            return reply_of(links(engine, r.page, page_count),
                            [](std::vector<PageLink> l) { return response::Links{std::move(l)}; });
          } else {
            return response::Failure{Failure::Internal};  // Open and Render were handled above
          }
        },
        request);
    if (auto w = write_response(*replies, reply); !w) return w;
  }
}

}  // namespace vornet_pdf::serve

// The measuring magnifier: newest request to the worker, newest patch back.
#include "vornet-sheets/magnifier.hpp"
#include "vornet-content/session.hpp"

#include <algorithm>

namespace vornet::render::sheets {

namespace {
// Side in pixels of one source tile. patch divides by it to pick a tile and uses the remainder
// inside that tile, so it has to equal the tile size the content session serves.
constexpr std::uint32_t kSourceTile = 512;
// A patch across a tile corner reads four tiles: centre (512, 512) with radius 8 needs (0,0),
// (1,0), (0,1) and (1,1). Four entries keep them all for the next request.
constexpr std::size_t kCachedTiles = 4;
constexpr std::size_t kQueue = 1024;
}  // namespace

// Copies a square of 2r+1 pixels a side from the plan's first level. Pixels outside the sheet stay
// empty, while one failed tile fetch gives up the whole patch.
std::expected<Patch, std::string> patch(const Target& target, RasterPoint point, std::uint32_t radius,
                                        PatchCache& cache) {
  if (!target.plan || target.plan->levels.empty()) return std::unexpected("Drawing has no source level");
  const document::Level& level = target.plan->levels.front();
  // show applies the same clamp before it compares radii; if the two differed, a finished patch
  // would never match.
  const std::uint32_t r = std::min(radius, kMaxMagnifierRadius);
  const std::uint32_t n = 2 * r + 1;
  Patch out;
  out.plan = target.plan->index;
  out.centre = point;
  out.radius = r;
  out.pixels.resize(std::size_t(n) * n);
  for (std::uint32_t dy = 0; dy < n; ++dy) {
    // Signed 64-bit arithmetic lets positions before the edge come out negative: point.y 1, radius
    // 3 and dy 0 give -2, which is skipped.
    const std::int64_t y = std::int64_t(point.y) + dy - r;
    if (y < 0 || y >= level.size.height) continue;
    for (std::uint32_t dx = 0; dx < n; ++dx) {
      const std::int64_t x = std::int64_t(point.x) + dx - r;
      if (x < 0 || x >= level.size.width) continue;
      const std::pair<std::uint32_t, std::uint32_t> tile{std::uint32_t(x / kSourceTile), std::uint32_t(y / kSourceTile)};
      auto hit = std::find_if(cache.begin(), cache.end(), [&](const auto& e) { return e.first == tile; });
      document::SharedRaster raster;
      if (hit != cache.end()) {
        raster = hit->second;
        // Moves the hit to the back, so the front entry is the least recently used and is the one
        // evicted. The raster is copied first because hit points at another entry after the
        // rotation.
        std::rotate(hit, hit + 1, cache.end());
      } else {
        // The content lock is taken only for a tile missing from the cache and is held across its
        // fetch.
        auto guard = target.content->lock();
        if (!guard) return std::unexpected("poisoned lock: another task failed inside");
        auto fetched = (*guard)->tile(target.sheet, level.id, tile.first, tile.second);
        if (!fetched) return std::unexpected(fetched.error().display());
        raster = *fetched;
        if (cache.size() >= kCachedTiles) cache.erase(cache.begin());
        cache.emplace_back(tile, raster);
      }
      // Three bytes per pixel, with the raster's own width as the stride so that a narrower tile
      // is still indexed correctly. For x 515, y 513 and width 512 this is (1 * 512 + 3) * 3 =
      // 1545.
      const std::size_t offset =
          (std::size_t(y % kSourceTile) * raster->width + std::size_t(x % kSourceTile)) * 3;
      if (offset + 3 <= raster->pixels.size())
        out.pixels[std::size_t(dy) * n + dx] = {raster->pixels[offset], raster->pixels[offset + 1], raster->pixels[offset + 2]};
    }
  }
  return out;
}

void Magnifier::close() {
  // Dropping the channel ends is what stops the worker: its receive comes back empty or its send
  // fails, and it returns.
  channel_.reset();
  source_.reset();
  patch_.reset();
  texture_ = {};
  error_.reset();
  // Forgetting the last request makes show send the point again to the next worker, even if it has
  // not moved.
  last_request_.reset();
}

std::optional<std::pair<gui::TextureId, RasterPoint>> Magnifier::show(
    gui::Context&, const std::shared_ptr<gui::TextureRegistry>& registry, const Target& target, RasterPoint point,
    std::uint32_t radius) {
  const Source source{target.session, target.sheet, target.plan ? target.plan->index : 0};
  if (!channel_ || source_ != source) {
    close();
    auto requests = bounded_channel<Request>(kQueue);
    auto results = bounded_channel<Result>(kQueue);
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto inbox = std::make_shared<Receiver<Request>>(std::move(requests.receiver));
    auto worker = spawn_named("vornet-measure-magnifier", [started, inbox, sender = std::move(results.sender), target,
                                                           wake = wake]() mutable {
      started->store(true);
      Receiver<Request>& receiver = *inbox;
      PatchCache cache;
      while (true) {
        auto request = receiver.recv();
        if (!request) return;
        while (auto newer = receiver.try_recv()) request = std::move(newer);
        auto made = patch(target, request->first, request->second, cache);
        Result result = made ? Result(std::move(*made)) : Result(std::move(made.error()));
        if (!sender.try_send(std::move(result))) return;
        if (wake) wake();
      }
    });
    // Finished without having set started means the thread body never ran. channel_ then stays
    // empty and the next call tries again.
    if (!(worker.is_finished() && !started->load())) {
      channel_.emplace(Channels{std::move(requests.sender), std::move(results.receiver)});
      source_ = source;
    }
  }
  const std::uint32_t r = std::min(radius, kMaxMagnifierRadius);
  if (channel_) {
    const std::array<std::uint32_t, 3> request{point.x, point.y, r};
    if (last_request_ != request) {
      // Recorded only once queued, so a request refused by a full queue is sent again on the next
      // call.
      if (channel_->requests.try_send({point, r})) last_request_ = request;
    }
    std::optional<Result> newest;
    while (auto got = channel_->results.try_recv()) newest = std::move(*got);
    if (newest) {
      if (auto* text = std::get_if<std::string>(&*newest)) {
        // The earlier patch and texture stay, so show can go on returning them after an error.
        error_ = *text;
      } else {
        Patch& p = std::get<Patch>(*newest);
        const std::uint32_t n = 2 * p.radius + 1;
        // Zero filled, so pixels outside the sheet stay fully transparent.
        std::vector<std::uint8_t> rgba(std::size_t(n) * n * 4, 0);
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
          if (!p.pixels[i]) continue;
          rgba[i * 4] = (*p.pixels[i])[0];
          rgba[i * 4 + 1] = (*p.pixels[i])[1];
          rgba[i * 4 + 2] = (*p.pixels[i])[2];
          rgba[i * 4 + 3] = 255;
        }
        if (!texture_) {
          if (auto id = registry->add_image("measure-magnifier", n, n, std::move(rgba), gui::TextureFilter::Nearest))
            texture_ = gui::RegisteredTexture(registry, *id);
        } else {
          registry->update_image(texture_.id(), n, n, std::move(rgba));
        }
        patch_ = std::move(p);
        error_.reset();
      }
    }
  }
  // The centre is not compared: a patch for an earlier point is still shown, returned with its own
  // centre, until the newer one arrives. A changed plan or radius hides it.
  if (patch_ && texture_ && target.plan && patch_->plan == target.plan->index && patch_->radius == r)
    return std::make_pair(texture_.id(), patch_->centre);
  return std::nullopt;
}

}  // namespace vornet::render::sheets

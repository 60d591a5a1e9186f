// The tile batch worker: prepares each tile through the content session
// (holding it for one tile at a time) and, for rasterizers that sample block
// compression slowly, decodes the image to RGBA8 after letting go of the
// session, so that the main thread only uploads.
#include <system_error>

#include "vornet-sheets/tiles.hpp"

namespace vornet::render::sheets::tiles {

std::expected<std::thread, std::string> spawn_tile_images(const view::sheet::Preparation& preparation,
                                                          std::vector<view::sheet::Position> tiles, image::Format format,
                                                          bool pixels, Sender<TileResult> results,
                                                          std::function<void()> wake) {
  try {
    return std::thread([prep = preparation, tiles = std::move(tiles), format, pixels, results = std::move(results),
                        wake = std::move(wake)]() mutable {
      set_current_thread_name("vornet-sheet-image");
      try {
        prep.expect(tiles);
        for (std::size_t i = 0; i < tiles.size() && i < view::sheet::kBatch; ++i) {
          view::sheet::TileResult prepared = prep.image(tiles[i], format);
          TileResult result = prepared ? TileResult(TileImage(std::move(*prepared)))
                                       : TileResult(std::unexpected(std::move(prepared.error())));
          if (result && pixels && !prep.canceled->load(std::memory_order_acquire)) {
            // A tile that does not decode here is decoded (or refused) at upload.
            if (auto rgba = upload_pixels(result->image)) result->pixels = std::move(*rgba);
          }
          if (!results.send(std::move(result))) break;
          if (wake) wake();
          if (prep.canceled->load(std::memory_order_acquire)) break;
        }
      } catch (...) {
        // Nothing may leave a worker; the presenter sees the batch end early.
      }
      try {
        prep.expect({});
      } catch (...) {
      }
      tiles.clear();
      prep = view::sheet::Preparation{};
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("Cannot start sheet image worker: ") + e.code().message());
  }
}

}  // namespace vornet::render::sheets::tiles

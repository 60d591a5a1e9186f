#pragma once
// Sheet image textures: a prepared tile image (one block-compressed level of at
// most 258 x 258 pixels) becomes a GPU texture the interface can draw.
//
// The tile code publishes an image and at once holds a `Texture`; once a
// frame, before the sheet is drawn, `Images::prepare` releases the GPU images
// of dropped textures and uploads every queued image through the GPU device,
// registering it with the interface's texture registry; right after it (GL
// uploads complete in order) `Images::acknowledge` marks the new textures as
// existing on the GPU and stamps them with a retirement generation of the GPU
// completion clock, from which the tile code tells when upload memory and
// evicted textures are free.
//
// Threading: `Images` is a cheap handle to one mutex-protected state; every
// call locks it. All calls happen on the main thread in this program. Each
// entry's interface id has a lock of its own, taken after the state lock.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "gui/texture_registry.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-render/completion.hpp"

namespace vornet::render::sheets {

inline constexpr std::size_t kMaxPendingUploads = 32;

// The compression the adapter offers, best first: ASTC, then BC7, then ETC2;
// on a software rasterizer BC7 first (the cheapest to encode, as every format
// is decoded at upload there).
std::optional<image::Format> texture_format(const gpu::Caps& features);
// Whether the adapter is a software rasterizer, which samples block-compressed
// textures far slower than plain ones: tile images are then decoded once as
// they are uploaded.
bool samples_blocks_slowly(const gpu::Caps& features);
// The RGBA8 pixels (aligned size) a compressed tile image is uploaded as when
// the adapter samples blocks slowly; none when the blocks do not decode.
std::optional<std::vector<std::uint8_t>> upload_pixels(const image::SheetImage& image);

// Buffers for tile pixels, given back once uploaded and taken again for the
// next tiles. Memory the allocator hands out fresh costs a page fault for
// every 4 KiB the tile worker fills, which on a virtual machine costs more
// than decoding the tile; at most kKeptPixelBuffers are kept.
namespace pixel_buffers {
inline constexpr std::size_t kKeptPixelBuffers = 48;
// `bytes` bytes whose contents are left to the caller to write.
std::vector<std::uint8_t> take(std::size_t bytes);
void give(std::vector<std::uint8_t> buffer);
// Lets go of every kept buffer.
void clear();
// How many buffers are kept now.
std::size_t kept();
}  // namespace pixel_buffers

// A prepared tile on its way to the GPU: the compressed image and, where the
// adapter samples blocks slowly, its RGBA8 pixels at the aligned size,
// decoded by the worker that prepared it so that the main thread only
// uploads. Without pixels the upload decodes (or sends the blocks as they
// are). A tile made from reduced pixels ahead of its compressed image carries
// only the image's sizes and format, and its pixels.
struct TileImage {
  image::SheetImage image;
  std::vector<std::uint8_t> pixels;

  TileImage() = default;
  TileImage(image::SheetImage compressed) : image(std::move(compressed)) {}  // NOLINT: implicit by design
  TileImage(image::SheetImage compressed, std::vector<std::uint8_t> rgba)
      : image(std::move(compressed)), pixels(std::move(rgba)) {}
  // The tile of `width` x `height` RGB pixels (rows packed) before its
  // `format` image exists; its RGBA8 pixels are padded to multiples of 4 by
  // repeating the last column and row, as the encoder pads. None when the
  // sizes are not those of a sheet image.
  static std::optional<TileImage> from_reduced(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                               std::uint32_t height, image::Format format);
  // Whether `pixels` holds the whole aligned image.
  [[nodiscard]] bool decoded() const {
    return !pixels.empty() && pixels.size() == std::size_t(image.aligned_width) * image.aligned_height * 4;
  }
  // A whole compressed image (with or without its decoded pixels), or the
  // sizes of one with the whole decoded pixels.
  [[nodiscard]] bool valid() const;
  // The compressed size, which the budgets count whether or not the blocks
  // are here.
  [[nodiscard]] std::uint64_t bytes() const { return image::format::bytes(image.width, image.height); }
  // Host bytes held until the upload.
  [[nodiscard]] std::uint64_t held_bytes() const { return image.data.size() + pixels.size(); }
};
// The adapter features of the windowless session: BC compression only.
gpu::Caps windowless_features();

// One published image, shared by its `Texture` handles, the upload queue and
// (weakly) the live list.
struct Entry {
  explicit Entry(GpuCompletion clock) : completion(std::move(clock)) {}
  GpuCompletion completion;
  std::mutex id_mutex;
  std::optional<gui::TextureId> texture_id;  // set when registered
  std::atomic<std::uint64_t> generation{0};  // retire generation stamped at acknowledgement
  std::atomic<bool> acknowledged{false};
};

// The tile code's handle of one uploaded image.
struct Texture {
  std::shared_ptr<Entry> entry;
  std::uint64_t bytes = 0;         // compressed data length
  std::uint64_t upload_bytes = 0;  // host memory charged while the upload is pending
  float uv[2] = {1, 1};            // image size / texture size
  image::Format format = image::Format::Bc7;

  // The interface id to draw it by; none until registered.
  [[nodiscard]] std::optional<gui::TextureId> id() const;
  [[nodiscard]] bool acknowledged() const { return entry && entry->acknowledged.load(); }
  // Whether the upload memory is released: acknowledged with a generation the
  // GPU has passed.
  [[nodiscard]] bool upload_released() const;
};

// Host memory charged for uploading a `width` x `height` texture (multiples of
// 4) of `data_bytes`: data + 256-aligned block rows + 4096.
std::uint64_t upload_bytes(std::uint64_t data_bytes, std::uint32_t texture_width, std::uint32_t texture_height);

class Images {
 public:
  // At most `queue_limit` images wait for upload at once. A host that uploads
  // right after the sheet's update may let one frame take a whole batch (see
  // `tiles::kMaxBatch`).
  explicit Images(GpuCompletion completion, std::size_t queue_limit = kMaxPendingUploads);

  // The format tile images must be encoded in, from the handle kept in the
  // interface context by the last `prepare`.
  static std::expected<image::Format, std::string> format(gui::Context& ctx);
  // Whether the last `prepare` found an adapter that samples blocks slowly, so
  // that tile workers should hand over decoded pixels.
  static bool wants_pixels(gui::Context& ctx);
  // Queues an image for upload (consumed in every case). Host memory charged
  // for the upload includes decoded pixels it carries.
  static std::expected<Texture, std::string> publish(gui::Context& ctx, TileImage image);
  // How many more images the upload queue takes before the next `prepare`
  // (0 without a store).
  static std::size_t upload_room(gui::Context& ctx);

  // Once a frame before the sheet is drawn, and again at the end of the
  // frame's interface pass, so that what the frame published goes up (and is
  // acknowledged) in the same frame, without a frame of its own. `device` may
  // be null (windowless): then textures get no GPU image and no interface id.
  // Without `release`, the GPU images of dropped textures stay until the next
  // call that releases (after the frame's painting, which may still use them).
  std::expected<void, std::string> prepare(gui::Context& ctx, const gpu::Caps& features, gpu::Device* device,
                                           gui::TextureRegistry& registry, bool release = true);
  // After the frame's uploads: marks live textures that have a GPU image.
  void acknowledge();
  // Windowless form: every live texture counts as existing.
  void acknowledge_windowless();

  // Live GPU images and queued uploads (tests and diagnostics).
  [[nodiscard]] std::size_t live() const;
  [[nodiscard]] std::size_t pending() const;
  [[nodiscard]] std::optional<image::Format> current_format() const;
  // Releases every GPU image at once (the device is going away).
  void release_all(gpu::Device* device, gui::TextureRegistry& registry);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vornet::render::sheets

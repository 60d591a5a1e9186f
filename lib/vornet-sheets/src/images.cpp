// The sheet image store: publish queue, per-frame upload and release, and
// acknowledgement at the GPU completion clock.
#include "vornet-sheets/images.hpp"

#include <algorithm>
#include <limits>

#include "gui/id.hpp"
#include "vornet-image/blocks.hpp"

namespace vornet::render::sheets {

namespace {

const gui::Id kStoreId = gui::Id::from("native-sheet-images");

constexpr const char* kNoFormat =
    "Detailed sheets require GPU ASTC, BC7 or ETC2 compression; update the graphics driver or use a supported GPU";

gpu::TextureFormat gpu_format(image::Format format) {
  switch (format) {
    case image::Format::Astc: return gpu::TextureFormat::Astc4x4Srgb;
    case image::Format::Etc2: return gpu::TextureFormat::Etc2Rgba8Srgb;
    case image::Format::Bc7: return gpu::TextureFormat::Bc7Srgb;
  }
  return gpu::TextureFormat::Bc7Srgb;
}

}  // namespace

struct Images::State {
  std::mutex mutex;
  struct Pending {
    TileImage image;
    std::shared_ptr<Entry> entry;
  };
  struct Live {
    gpu::TextureHandle texture;  // null without a device
    std::optional<gui::TextureId> id;
    std::weak_ptr<Entry> entry;
  };
  std::vector<Pending> pending;
  std::vector<Live> live;
  GpuCompletion completion;
  std::optional<image::Format> format;
  bool wants_pixels = false;
  std::size_t queue_limit = kMaxPendingUploads;

  void release(Live& record, gpu::Device* device, gui::TextureRegistry& registry) {
    if (record.id) registry.remove(*record.id);
    if (device != nullptr && record.texture) device->destroy(record.texture);
  }
};

std::optional<image::Format> texture_format(const gpu::Caps& features) {
  // A software rasterizer gets every tile decoded at upload, so the format
  // only decides the encoding time on the way to the screen: BC7 encodes
  // several times faster than ASTC here.
  if (features.bc && samples_blocks_slowly(features)) return image::Format::Bc7;
  if (features.astc) return image::Format::Astc;
  if (features.bc) return image::Format::Bc7;
  if (features.etc2) return image::Format::Etc2;
  return std::nullopt;
}

bool samples_blocks_slowly(const gpu::Caps& features) {
  const std::string_view renderer = features.renderer;
  return renderer.starts_with("llvmpipe") || renderer.starts_with("softpipe");
}

gpu::Caps windowless_features() {
  gpu::Caps caps;
  caps.bc = true;
  return caps;
}

std::uint64_t upload_bytes(std::uint64_t data_bytes, std::uint32_t texture_width, std::uint32_t texture_height) {
  const std::uint64_t row = (std::uint64_t(texture_width) / 4 * 16 + 255) / 256 * 256;
  return data_bytes + row * (texture_height / 4) + 4096;
}

std::optional<gui::TextureId> Texture::id() const {
  if (!entry) return std::nullopt;
  std::lock_guard lock(entry->id_mutex);
  return entry->texture_id;
}

bool Texture::upload_released() const {
  if (!entry) return false;
  const std::uint64_t generation = entry->generation.load();
  return generation != 0 && entry->completion.released(generation);
}

Images::Images(GpuCompletion completion, std::size_t queue_limit) : state_(std::make_shared<State>()) {
  state_->completion = std::move(completion);
  state_->queue_limit = queue_limit;
}

std::size_t Images::upload_room(gui::Context& ctx) {
  auto* images = ctx.memory().get<Images>(kStoreId);
  if (images == nullptr) return 0;
  std::lock_guard lock(images->state_->mutex);
  const State& s = *images->state_;
  return s.pending.size() >= s.queue_limit ? 0 : s.queue_limit - s.pending.size();
}

std::expected<image::Format, std::string> Images::format(gui::Context& ctx) {
  if (auto* images = ctx.memory().get<Images>(kStoreId)) {
    std::lock_guard lock(images->state_->mutex);
    if (images->state_->format) return *images->state_->format;
  }
  return std::unexpected(kNoFormat);
}

bool Images::wants_pixels(gui::Context& ctx) {
  if (auto* images = ctx.memory().get<Images>(kStoreId)) {
    std::lock_guard lock(images->state_->mutex);
    return images->state_->wants_pixels;
  }
  return false;
}

std::expected<Texture, std::string> Images::publish(gui::Context& ctx, TileImage tile) {
  const image::SheetImage& image = tile.image;
  if (!tile.valid()) return std::unexpected("Invalid sheet image upload");
  auto* images = ctx.memory().get<Images>(kStoreId);
  if (images == nullptr) return std::unexpected("Native sheet host unavailable");
  State& s = *images->state_;
  std::lock_guard lock(s.mutex);
  if (s.pending.size() >= s.queue_limit) return std::unexpected("Sheet upload queue full");
  auto entry = std::make_shared<Entry>(s.completion);
  if (!s.format || *s.format != image.format)
    return std::unexpected("Sheet image does not match the enabled GPU compression format");
  Texture texture;
  texture.entry = entry;
  texture.bytes = tile.bytes();
  texture.upload_bytes = upload_bytes(tile.bytes(), image.aligned_width, image.aligned_height) + tile.pixels.size();
  texture.uv[0] = float(image.width) / float(image.aligned_width);
  texture.uv[1] = float(image.height) / float(image.aligned_height);
  texture.format = image.format;
  s.pending.push_back({std::move(tile), std::move(entry)});
  return texture;
}

std::expected<void, std::string> Images::prepare(gui::Context& ctx, const gpu::Caps& features, gpu::Device* device,
                                                 gui::TextureRegistry& registry, bool release) {
  ctx.memory().insert<Images>(kStoreId, *this);
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  s.format = texture_format(features);
  const bool decode = samples_blocks_slowly(features);
  s.wants_pixels = decode;

  // Textures nobody holds any more give their GPU images back.
  if (release) {
    std::erase_if(s.live, [&](State::Live& record) {
      if (!record.entry.expired()) return false;
      s.release(record, device, registry);
      return true;
    });
  }

  auto pending = std::move(s.pending);
  s.pending.clear();
  for (auto& [tile, entry] : pending) {
    if (entry.use_count() == 1) continue;  // dropped before its upload
    image::SheetImage& image = tile.image;
    State::Live record{{}, std::nullopt, entry};
    if (device != nullptr) {
      gpu::TextureDesc desc;
      desc.width = image.aligned_width;
      desc.height = image.aligned_height;
      desc.format = gpu_format(image.format);
      desc.repeat = false;
      desc.linear = true;
      desc.label = "sheet tile";
      // A software rasterizer decodes a block for every texel it samples,
      // which makes each frame of compressed tiles cost a large part of a
      // second; decoded once (by the tile worker, or here for an image that
      // came without pixels), the same pixels draw at plain texture speed. A
      // tile that came as pixels alone goes up as them on any adapter.
      std::optional<std::vector<std::uint8_t>> decoded;
      if ((decode || image.data.empty()) && tile.decoded()) decoded = std::move(tile.pixels);
      else if (decode) decoded = upload_pixels(image);
      if (decoded) desc.format = gpu::TextureFormat::Rgba8Srgb;
      const std::span<const std::uint8_t> bytes = decoded ? std::span<const std::uint8_t>(*decoded) : image.data;
      auto texture = device->create_texture(desc, std::as_bytes(bytes));
      if (decoded) pixel_buffers::give(std::move(*decoded));
      if (texture) {
        record.texture = *texture;
        const std::uint32_t name = device->native_texture(*texture);
        if (name != 0) record.id = registry.add_native({name, desc.width, desc.height});
      }
      if (record.id) {
        std::lock_guard id_lock(entry->id_mutex);
        entry->texture_id = record.id;
      }
    }
    image.data = {};
    pixel_buffers::give(std::move(tile.pixels));
    s.live.push_back(std::move(record));
  }

  // No frame is asked for here: an upload the view shows asks for its own
  // when it is drawn before its acknowledgement, and one made ahead for a
  // later view changes nothing on screen.
  return {};
}

namespace {
// The upload's host memory counts until the GPU has passed the frame after
// the one that used it first. No frames are asked for that: the frames that
// come anyway (the next tile batch's, the next input's) release it, and a
// texture made ahead of the view changes nothing on screen.
void stamp(Entry& entry) {
  if (entry.acknowledged.exchange(true)) return;
  const std::uint64_t submitted = entry.completion.submitted();
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  entry.generation.store(submitted > top - 2 ? top : submitted + 2);
}
}  // namespace

void Images::acknowledge() {
  std::lock_guard lock(state_->mutex);
  for (const auto& record : state_->live) {
    if (!record.texture) continue;
    if (auto entry = record.entry.lock()) stamp(*entry);
  }
}

void Images::acknowledge_windowless() {
  std::lock_guard lock(state_->mutex);
  for (const auto& record : state_->live)
    if (auto entry = record.entry.lock()) stamp(*entry);
}

std::size_t Images::live() const {
  std::lock_guard lock(state_->mutex);
  return state_->live.size();
}

std::size_t Images::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}

std::optional<image::Format> Images::current_format() const {
  std::lock_guard lock(state_->mutex);
  return state_->format;
}

void Images::release_all(gpu::Device* device, gui::TextureRegistry& registry) {
  std::lock_guard lock(state_->mutex);
  for (auto& record : state_->live) state_->release(record, device, registry);
  state_->live.clear();
  state_->pending.clear();
  pixel_buffers::clear();
}

}  // namespace vornet::render::sheets

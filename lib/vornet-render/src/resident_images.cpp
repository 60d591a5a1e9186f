/*
 * Turns a texture whose stored mip levels are block-compressed or plain RGBA into an image asset
 * with its memory accounted for. The kind picks a format, the settings pick which levels stay, and
 * the repacked bytes enter the image assets under a new id. Publishing ties that id to an upload
 * receipt and to budget reservations, which the returned object holds. Its owner then polls
 * `finish` until the completion clock covers the receipt, and calls `retire` when the image is to
 * go.
 */
#include "vornet-render/resident_images.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vornet::render {

// Kinds without a case, 6 among them, give nullopt, which callers turn into a refusal before they
// reserve or copy anything.
std::optional<gpu::TextureFormat> resident_format(std::uint8_t kind) {
  switch (kind) {
    case 0: return gpu::TextureFormat::Astc4x4Srgb;
    case 1: return gpu::TextureFormat::Etc2Rgba8Srgb;
    case 2: return gpu::TextureFormat::Bc7Srgb;
    case 3: return gpu::TextureFormat::Bc1Srgb;
    case 4: return gpu::TextureFormat::Bc3Srgb;
    case 5: return gpu::TextureFormat::Etc2Rgb8Srgb;
    case 7: return gpu::TextureFormat::Rgba8Srgb;
    default: return std::nullopt;
  }
}

// Works out the shape from the header fields alone, without looking at the stored bytes or the
// device limit, so a shape here does not promise that `repack` succeeds. The skip, level and
// rounding arithmetic is repeated in `repack` and `publish_resident`; change all three together.
std::optional<ResidentShape> resident_shape(const ResidentTexture& t, const ResidentSettings& settings) {
  auto format = resident_format(t.kind);
  if (!format || t.levels > UINT32_MAX) return std::nullopt;
  const gpu::FormatInfo info = gpu::format_info(*format);
  const auto levels = static_cast<std::uint32_t>(t.levels);
  ResidentShape out;
  // At least the last level survives: 3 levels with a mip_skip of 5 skip 2 and keep 1. The zero
  // test keeps `levels - 1` from wrapping around.
  out.skip = levels == 0 ? 0 : std::min(levels - 1, settings.mip_skip);
  out.levels = settings.keep_mips ? std::max<std::uint32_t>(levels - out.skip, 1) : 1;
  auto round = [](std::uint32_t v, std::uint32_t block) { return (v + block - 1) / block * block; };
  // The shift can reach zero on a thin texture, hence the floor of 1. With 4x4 blocks, a width of
  // 100 and a skip of 1 gives 50, rounded up to 52.
  out.width = round(std::max<std::uint32_t>(t.width >> out.skip, 1), info.block_width);
  out.height = round(std::max<std::uint32_t>(t.height >> out.skip, 1), info.block_height);
  return out;
}

// Appends the kept levels to one buffer, largest first and without padding between them, each laid
// out for the rounded extent rather than the source's own.
Outcome<Repacked> repack(const ResidentTexture& t, const ResidentSettings& settings) {
  if (t.levels > UINT32_MAX) return std::unexpected("Image mip count overflow");
  auto format = resident_format(t.kind);
  if (!format) return std::unexpected("Unsupported stream texture format");
  gpu::FormatInfo info = gpu::format_info(*format);
  std::uint32_t levels = static_cast<std::uint32_t>(t.levels);
  std::uint32_t s = levels == 0 ? 0 : std::min(levels - 1, settings.mip_skip);
  std::uint32_t n = settings.keep_mips ? std::max<std::uint32_t>(levels - s, 1) : 1;
  auto round = [&](std::uint32_t v, std::uint32_t block) { return (v + block - 1) / block * block; };
  std::uint32_t w = round(std::max<std::uint32_t>(t.width >> s, 1), info.block_width);
  std::uint32_t h = round(std::max<std::uint32_t>(t.height >> s, 1), info.block_height);
  // The limit applies to what is left after skipping, so a larger mip_skip can bring an oversized
  // texture under it.
  if (w > settings.max_dimension || h > settings.max_dimension)
    return std::unexpected(fmt::format("Texture extent [{}, {}] exceeds device limit {}", w, h, settings.max_dimension));
  Repacked out;
  out.desc = {.width = w, .height = h, .levels = n, .format = *format, .anisotropy = 8};
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t source_level = s + i;
    // The declared level count may exceed the levels stored. A count of zero still needs one
    // stored level, since n is then 1.
    if (source_level >= t.stored.size()) return std::unexpected("Missing source mip");
    const auto& src = t.stored[source_level];
    auto blocks = [&](std::uint32_t side, std::uint32_t block) { return (std::max<std::uint32_t>(side, 1) + block - 1) / block; };
    // Halving the rounded base can need more blocks than the source level has: width 9 becomes 12,
    // so level 1 is 6 wide and takes two 4-wide blocks, while the source's 4 takes one.
    std::uint32_t dst_across = blocks(w >> i, info.block_width), dst_down = blocks(h >> i, info.block_height);
    std::uint32_t src_across = blocks(t.width >> source_level, info.block_width);
    std::uint32_t src_down = blocks(t.height >> source_level, info.block_height);
    std::size_t row = std::size_t{src_across} * info.block_bytes;
    // The exact size match keeps the row copies below inside the source.
    if (src.size() != row * src_down || dst_across < src_across || dst_down < src_down)
      return std::unexpected("Invalid source mip layout");
    for (std::uint32_t y = 0; y < dst_down; ++y) {
      // Rows past the source's last repeat that last row of blocks.
      const std::uint8_t* from = src.data() + std::min(y, src_down - 1) * row;
      std::size_t at = out.bytes.size();
      out.bytes.resize(at + std::size_t{dst_across} * info.block_bytes);
      std::memcpy(out.bytes.data() + at, from, row);
      for (std::uint32_t x = src_across; x < dst_across; ++x)  // widen with the last block
        std::memcpy(out.bytes.data() + at + std::size_t{x} * info.block_bytes, from + row - info.block_bytes, info.block_bytes);
    }
  }
  return out;
}

// Reserves budget and receipt before inserting the image, so a failure up to there leaves the
// image assets untouched; later failures must remove the id again.
Outcome<std::pair<ImageId, ResidentImage>> publish_resident(const ResidentTexture& texture,
                                                            const ResidentSettings& settings, ImageAssets& images,
                                                            UploadReceipts& receipts,
                                                            const std::shared_ptr<content::PreparationBudget>& budget) {
  if (texture.levels > UINT32_MAX) return std::unexpected("Image mip count overflow");
  auto format = resident_format(texture.kind);
  if (!format) return std::unexpected("Unsupported stream texture format");
  // Extent and byte count come first, so a refusal reserves nothing.
  std::uint32_t levels = static_cast<std::uint32_t>(texture.levels);
  std::uint32_t s = levels == 0 ? 0 : std::min(levels - 1, settings.mip_skip);
  gpu::FormatInfo info = gpu::format_info(*format);
  std::uint32_t w = (std::max<std::uint32_t>(texture.width >> s, 1) + info.block_width - 1) / info.block_width * info.block_width;
  std::uint32_t h = (std::max<std::uint32_t>(texture.height >> s, 1) + info.block_height - 1) / info.block_height * info.block_height;
  if (w > settings.max_dimension || h > settings.max_dimension)
    return std::unexpected(fmt::format("Texture extent [{}, {}] exceeds device limit {}", w, h, settings.max_dimension));
  std::uint32_t n = settings.keep_mips ? std::max<std::uint32_t>(levels - s, 1) : 1;
  auto gpu_bytes = gpu::chain_bytes(*format, w, h, n);
  if (!gpu_bytes) return std::unexpected(gpu_bytes.error().detail);
  // Staging is reserved from the computed chain size before `repack` allocates its buffer.
  auto host = budget->reserve_resource(content::ResourceClass::Staging, *gpu_bytes, 0);
  if (!host) return std::unexpected(host.error().detail);
  auto repacked = repack(texture, settings);
  if (!repacked) return std::unexpected(repacked.error());
  auto admission = ImageAdmission::reserve_layout(budget, repacked->desc, 1, repacked->bytes.size());
  if (!admission) return std::unexpected(admission.error());
  auto receipt = UploadReceipt::reserve(1, budget);
  if (!receipt) return std::unexpected(receipt.error());
  // The receipt can only be finished once the id exists, so the insert has to come first.
  ImageId id = images.insert(ImageData{repacked->desc, std::move(repacked->bytes)});
  auto finished = UploadReceipt::finish(std::move(*receipt), {}, {id});
  if (!finished) {
    images.remove(id);
    return std::unexpected(finished.error());
  }
  if (auto reg = receipts.register_receipt(*finished); !reg) {
    images.remove(id);
    return std::unexpected(reg.error());
  }
  return std::pair{id, ResidentImage(std::move(admission->image), *finished, std::move(*host), std::move(admission->upload))};
}

// Success also covers "nothing to do" and "not complete yet", so it does not tell that the upload
// is done. If the phase change fails, the receipt stays and the next call tries again.
Outcome<void> ResidentImage::finish(const GpuCompletion& clock) {
  if (!receipt_ || !receipt_->complete(clock)) return {};
  if (auto moved = image_.phase(content::ReservationPhase::Allocated); !moved) return std::unexpected(moved.error().detail);
  // An empty receipt marks the upload as done and turns later calls into no-ops; the image's own
  // reservation stays held.
  receipt_.reset();
  host_.reset();
  upload_.reset();
  return {};
}

void ResidentImage::retire() {
  (void)image_.phase(content::ReservationPhase::PendingRelease);
  // Staging and upload reservations matter only while the receipt is outstanding, as `finish`
  // drops them together with it.
  if (receipt_) {
    if (host_) (void)host_->phase(content::ReservationPhase::PendingRelease);
    if (upload_) (void)upload_->reservation.phase(content::ReservationPhase::PendingRelease);
  }
}

}  // namespace vornet::render

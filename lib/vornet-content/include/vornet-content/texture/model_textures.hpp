#pragma once
// Model textures made ready for the GPU: each source texture handed over by a
// model reader ends up as a binding into one prepared image, either blocks the
// GPU samples as stored, blocks transcoded or encoded into the device's
// preferred format, or plain RGBA. Every byte held is reserved from the
// preparation budget (class Textures) and given back when the set is dropped.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-content/error.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-model/appearance.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-texture/source.hpp"

namespace vornet::content::textures {

using texture::Origin;
using texture::Size;
using texture::SourceTexture;

// The format of every level of a prepared image.
struct Format {
  enum class Kind : std::uint8_t { Bc1, Bc3, EtcRgb, Encoded, Rgba8 };
  Kind kind = Kind::Rgba8;
  image::Format encoded = image::Format::Bc7;  // meaningful for Encoded only

  static constexpr Format bc1() { return {Kind::Bc1, image::Format::Bc7}; }
  static constexpr Format bc3() { return {Kind::Bc3, image::Format::Bc7}; }
  static constexpr Format etc_rgb() { return {Kind::EtcRgb, image::Format::Bc7}; }
  static constexpr Format rgba8() { return {Kind::Rgba8, image::Format::Bc7}; }
  static constexpr Format sheet(image::Format f) { return {Kind::Encoded, f}; }

  // Bytes of one 4x4 block: 8 (Bc1, EtcRgb), 16 (Bc3, Encoded); 0 for Rgba8.
  [[nodiscard]] std::uint32_t block_bytes() const;
  // "Bc1", "Bc3", "EtcRgb", "Encoded", "Rgba8".
  [[nodiscard]] const char* name() const;

  friend bool operator==(const Format& a, const Format& b) {
    return a.kind == b.kind && (a.kind != Kind::Encoded || a.encoded == b.encoded);
  }
};

// The part of a parent image one prepared image holds: its level-0 size and
// where each of its levels lies in the parent's level of the same index.
struct TextureRegion {
  Size size;
  std::vector<Origin> placements;
};

inline constexpr std::uint32_t kFlagSwappedSource = 1;   // source encoding 4 or 5 (red and blue exchanged)
inline constexpr std::uint32_t kFlagBc1Transparent = 2;  // a copied BC1 block marks a pixel transparent

struct PreparedImage {
  std::vector<std::vector<std::uint8_t>> levels;  // level 0 first, each in `format`
  Reservation reservation;
  Size extent;
  std::uint32_t flags = 0;
  Format format;
};

// Where one model texture lives among the prepared images.
struct TextureBinding {
  std::optional<std::vector<std::uint8_t>> alpha;  // level-0 coverage, kept only when not fully opaque
  Reservation reservation;                         // the coverage bytes plus 256
  std::size_t image = 0;                           // index into `images`
  Origin offset;                                   // level-0 position inside that image
  Size size;                                       // the texture's own level-0 size
  std::uint32_t levels = 0;
};

// What the GPU samples: BC1/BC3 and ETC RGB as stored, and the format to
// encode everything else into (ASTC, else BC7, else ETC2; absent for none).
struct ModelTextureCapabilities {
  bool bc = false;
  bool etc_rgb = false;
  std::optional<image::Format> encoded;
};

// The formats a model read prepares its textures for: known at the start,
// or asked for only when the textures are reached, so that a window's GPU
// can come up while the geometry is read. Asking may wait, and fails when
// the formats will not come (the read is cancelled, the GPU never made).
class TextureFormats {
 public:
  using Later = std::function<Result<ModelTextureCapabilities>()>;
  TextureFormats(const ModelTextureCapabilities& known) : known_(known) {}  // NOLINT: a known set is the usual case
  explicit TextureFormats(Later later) : later_(std::move(later)) {}
  [[nodiscard]] Result<ModelTextureCapabilities> get() const { return later_ ? later_() : Result<ModelTextureCapabilities>(known_); }

 private:
  ModelTextureCapabilities known_;
  Later later_;
};

// How a texture is brought to a material's colour: shifted (each pixel moves
// by the distance of the texture's average to the colour, keeping the
// texture's own hues apart) or colourised (every pixel takes the colour's hue
// and saturation and keeps its lightness relative to the average).
enum class ShiftMode : std::uint8_t { Shift, Colorize };

struct ColorShift {
  std::array<std::uint8_t, 3> target{};  // red, green, blue
  ShiftMode mode = ShiftMode::Shift;
  ColorShift() = default;
  ColorShift(std::array<std::uint8_t, 3> rgb, ShiftMode m = ShiftMode::Shift) : target(rgb), mode(m) {}  // NOLINT
};

// Target colour and kind of shift per texture identity.
using ColorShifts = std::map<model::ModelId, ColorShift>;

inline constexpr std::size_t kMaxWarnings = 32;

struct ModelTextures;
using Prepared = std::pair<ModelTextures, std::vector<model::ModelTexture>>;

struct ModelTextures {
  std::vector<PreparedImage> images;
  std::vector<TextureBinding> bindings;
  std::vector<std::string> warnings;  // at most kMaxWarnings

  // Prepares the textures (reader order) for a device with `capabilities`.
  // Returns the set and one ModelTexture record per binding (same order). A
  // texture group that cannot be prepared is dropped with a warning; only
  // Cancelled, Io, SourceChanged and ResourceLimit end the whole call, and then
  // nothing stays reserved. Groups are prepared on `threads` threads
  // at once (0: as many as the processors and the budget's free bytes allow),
  // with the result of preparing them one after the other.
  static Result<Prepared> prepare_with_color_shifts(std::span<const SourceTexture> textures,
                                                    const ColorShifts& color_shifts,
                                                    const ModelTextureCapabilities& capabilities,
                                                    const std::shared_ptr<PreparationBudget>& budget,
                                                    const CancelCheck& cancel, std::size_t threads = 0);

  // Adds a later batch: its bindings are renumbered to follow this set's images;
  // warnings are kept up to kMaxWarnings in all.
  void append(ModelTextures other);
};

// Level size on the GPU: each side shifted right by `level`, at least 1, rounded
// up to a multiple of 4. `level` must be below 32.
Size gpu_extent(Size size, std::uint32_t level);

// GPU bytes of one level (chain false) or of every level from `level` to the
// last (chain true), measured from the block-rounded extent of the start level.
std::uint64_t gpu_bytes(Format format, Size size, std::uint32_t mip_count, std::uint32_t level, bool chain);

}  // namespace vornet::content::textures

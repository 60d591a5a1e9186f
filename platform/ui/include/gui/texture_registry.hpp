#pragma once
// Textures the interface draws that the toolkit does not make itself:
// - native textures, owned by a GPU device that shares the renderer's GL
//   context (the 3D view's target, sheet tiles, the still preview), drawn by
//   their GL name under an interface texture id;
// - host images: RGBA pixels the host hands over by id (sheet overviews, the
//   measuring magnifier), uploaded and freed by the renderer at its next frame.
//
// Threading: every call locks the registry, so any thread may register or
// forget a texture; the renderer reads it on its own thread while painting.
// Ids are never reused: a replaced image gets a new id.
#include <gui/shape.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace gui {

enum class TextureFilter : std::uint8_t { Linear, Nearest };

// A GL 2D texture owned elsewhere. Its texels are drawn as stored: an sRGB
// format is not decoded, as the interface blends in the encoded space.
struct NativeTexture {
  std::uint32_t gl_name = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TextureFilter filter = TextureFilter::Linear;
};

class TextureRegistry {
 public:
  // Registered ids start here, far above the toolkit's own.
  static constexpr TextureId kFirstId = TextureId{1} << 40;

  // Maps a native texture to a new id; none for a zero name or empty size.
  std::optional<TextureId> add_native(const NativeTexture& texture);
  // A host image of `width` x `height` RGBA8 pixels (rows packed); none when
  // the pixel count does not match.
  std::optional<TextureId> add_image(std::string name, std::uint32_t width, std::uint32_t height,
                                     std::vector<std::uint8_t> rgba, TextureFilter filter);
  // Replaces a host image's pixels (any size); false for an unknown id or
  // pixels that do not match the size.
  bool update_image(TextureId id, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rgba);
  // Forgets the id; a host image is freed by the renderer at its next frame.
  void remove(TextureId id);

  [[nodiscard]] std::optional<NativeTexture> native(TextureId id) const;
  [[nodiscard]] bool contains(TextureId id) const;
  [[nodiscard]] std::optional<TextureFilter> filter(TextureId id) const;
  [[nodiscard]] std::optional<std::string> name(TextureId id) const;
  // Live registrations (native and host images).
  [[nodiscard]] std::size_t size() const;
  // Changes with every registration, replaced image and removal: a frame
  // drawn at another generation may show other texels under the same ids.
  [[nodiscard]] std::uint64_t generation() const;

  // For the renderer: host-image uploads and frees since the last call.
  struct Pending {
    std::vector<TextureDelta> set;
    std::vector<TextureId> free;
  };
  Pending take_pending();

 private:
  struct Entry {
    std::optional<NativeTexture> native;
    std::string name;
    TextureFilter filter = TextureFilter::Linear;
  };
  mutable std::mutex mutex_;
  std::unordered_map<TextureId, Entry> entries_;
  Pending pending_;
  TextureId next_ = kFirstId;
  std::uint64_t generation_ = 0;
};

// A registration that forgets its id when the last copy is dropped.
class RegisteredTexture {
 public:
  RegisteredTexture() = default;
  RegisteredTexture(std::shared_ptr<TextureRegistry> registry, TextureId id);

  [[nodiscard]] TextureId id() const { return state_ ? state_->id : 0; }
  [[nodiscard]] explicit operator bool() const { return state_ != nullptr; }
  [[nodiscard]] const std::shared_ptr<TextureRegistry>& registry() const;

 private:
  struct State {
    std::shared_ptr<TextureRegistry> registry;
    TextureId id = 0;
    ~State();
  };
  std::shared_ptr<State> state_;
};

}  // namespace gui

/*
 * Hands out ids for textures and queues pixel uploads and frees for a renderer to collect. Native
 * textures are recorded by handle and never enter the queue; images leave their pixels in
 * `pending_`, which `take_pending` empties. One mutex guards entries, queue and generation
 * counter, and each successful add, update or removal raises the counter, so a caller can detect
 * change by comparing numbers. `RegisteredTexture` ties an id's lifetime to shared state whose
 * destructor removes it.
 */
#include <gui/texture_registry.hpp>

namespace gui {

namespace {
bool pixels_fit(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  // Widening before the multiplication keeps large sizes from wrapping in 32 bits. The match must
  // be exact: a 2 by 3 image needs 24 bytes.
  return width > 0 && height > 0 && rgba.size() == std::size_t(width) * height * 4;
}
}  // namespace

std::optional<TextureId> TextureRegistry::add_native(const NativeTexture& texture) {
  if (texture.gl_name == 0 || texture.width == 0 || texture.height == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  const TextureId id = next_++;
  entries_[id] = Entry{texture, {}, texture.filter};
  ++generation_;
  return id;
}

std::optional<TextureId> TextureRegistry::add_image(std::string name, std::uint32_t width, std::uint32_t height,
                                                    std::vector<std::uint8_t> rgba, TextureFilter filter) {
  if (!pixels_fit(width, height, rgba)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const TextureId id = next_++;
  entries_[id] = Entry{std::nullopt, std::move(name), filter};
  pending_.set.push_back(TextureDelta{id, false, 0, 0, width, height, TextureFormat::Rgba8, std::move(rgba)});
  ++generation_;
  return id;
}

bool TextureRegistry::update_image(TextureId id, std::uint32_t width, std::uint32_t height,
                                   std::vector<std::uint8_t> rgba) {
  if (!pixels_fit(width, height, rgba)) return false;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.native) return false;
  // Queued as a full replacement at the origin, so the size may differ from before. Earlier
  // uploads for this id stay queued ahead of it, so order matters when they are applied.
  pending_.set.push_back(TextureDelta{id, false, 0, 0, width, height, TextureFormat::Rgba8, std::move(rgba)});
  ++generation_;
  return true;
}

void TextureRegistry::remove(TextureId id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (!it->second.native) {
    // An upload still waiting is dropped with the id.
    std::erase_if(pending_.set, [id](const TextureDelta& d) { return d.id == id; });
    // Queued even if the upload was never collected. Native textures skip this, so their GL name
    // is not released here.
    pending_.free.push_back(id);
  }
  entries_.erase(it);
  ++generation_;
}

std::optional<NativeTexture> TextureRegistry::native(TextureId id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // Empty for an image as well as for an unknown id; `contains` tells the two apart.
  return it->second.native;
}

bool TextureRegistry::contains(TextureId id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

std::optional<TextureFilter> TextureRegistry::filter(TextureId id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.filter;
}

std::optional<std::string> TextureRegistry::name(TextureId id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.name;
}

std::uint64_t TextureRegistry::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::size_t TextureRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

TextureRegistry::Pending TextureRegistry::take_pending() {
  std::lock_guard lock(mutex_);
  Pending out = std::move(pending_);
  pending_ = {};
  return out;
}

RegisteredTexture::RegisteredTexture(std::shared_ptr<TextureRegistry> registry, TextureId id)
    : state_(std::make_shared<State>()) {
  state_->registry = std::move(registry);
  state_->id = id;
}

const std::shared_ptr<TextureRegistry>& RegisteredTexture::registry() const {
  static const std::shared_ptr<TextureRegistry> none;
  // The result is a reference, so a handle without state needs a static null pointer to refer to.
  return state_ ? state_->registry : none;
}

RegisteredTexture::State::~State() {
  if (registry) registry->remove(id);
}

}  // namespace gui

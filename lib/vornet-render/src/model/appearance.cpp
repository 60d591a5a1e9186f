/*
 * Turns a model's textures and materials into renderer assets over several calls.
 * upload_appearance takes plain pixel textures and native_upload takes prepared pages; both
 * continue at the current length of the image list, answer false when the batch is used up, and
 * end in build_materials once the images are in place. After that apply_lighting and
 * set_resolution edit the assets under their existing ids. clear_appearance removes them, passes
 * their memory to lists that wait for the GPU, and resets the progress so that an upload can start
 * again.
 */
#include "appearance.hpp"

#include <cmath>
#include <cstring>

namespace vornet::render::model {

void build_materials(Appearance& a, const vornet::model::ModelAppearance& source, MainState& main, bool unlit,
                     const ResidentTexturePlan* plan);

namespace {
constexpr std::size_t kBatchImages = 128;

// Null for a material without a texture and also for an index past the end, so callers treat both
// as untextured.
const vornet::model::ModelTexture* texture_of(const vornet::model::ModelAppearance& source,
                                              const vornet::model::ModelMaterial& m) {
  if (!m.texture || *m.texture >= source.textures.size()) return nullptr;
  return &source.textures[*m.texture];
}

bool has_highlight(const vornet::model::ModelMaterial& m) {
  return m.specular && m.specular->strength() > 0 && m.rgba[3] >= 1;
}
}  // namespace

// Input outside 0 to 1 is clamped first. The fallback grey of 0.7 comes out at about 0.448.
float srgb_to_linear(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// Drops up to two top levels by moving the start of the copy past them, and only where bytes exist
// beyond the dropped ones. A 256 x 256 texture with 9 levels at reduction 2 starts at byte 262,144
// + 65,536 = 327,680 and becomes a 64 x 64 image with 7 levels.
ImageData texture_image(const vornet::model::ModelTexture& t, std::uint8_t reduction, bool mipmaps) {
  std::uint32_t levels = std::max<std::uint32_t>(t.mips, 1);
  std::uint32_t s = t.mips == 0 ? 0 : std::min<std::uint32_t>(t.mips - 1, reduction);
  std::uint64_t start = 0;
  std::uint32_t w = t.width, h = t.height;
  std::uint64_t top = std::uint64_t{t.width} * t.height * 4;
  if (s > 0 && t.pixels.size() > top) {
    std::uint32_t w1 = std::max<std::uint32_t>(1, t.width / 2), h1 = std::max<std::uint32_t>(1, t.height / 2);
    start = top;
    w = w1;
    h = h1;
    levels -= 1;
    if (s == 2 && t.pixels.size() > (std::uint64_t{t.width} * t.height + std::uint64_t{w1} * h1) * 4) {
      start += std::uint64_t{w1} * h1 * 4;
      w = std::max<std::uint32_t>(1, w1 / 2);
      h = std::max<std::uint32_t>(1, h1 / 2);
      levels -= 1;
    }
  }
  ImageData image;
  image.desc.width = w;
  image.desc.height = h;
  image.desc.format = gpu::TextureFormat::Rgba8Srgb;
  image.desc.anisotropy = 8;
  // Keep only the levels whose bytes are present.
  std::uint32_t kept = mipmaps ? levels : 1;
  std::uint64_t have = t.pixels.size() - std::min<std::uint64_t>(start, t.pixels.size());
  std::uint64_t need = 0;
  std::uint32_t usable = 0;
  // Stops at the first level that is cut short, since later levels lie behind it. If even the
  // first does not fit, the byte array stays empty, which upload_appearance reads as a texture
  // without usable pixels.
  for (std::uint32_t i = 0; i < kept; ++i) {
    std::uint64_t lw = std::max<std::uint32_t>(w >> i, 1), lh = std::max<std::uint32_t>(h >> i, 1);
    if (need + lw * lh * 4 > have) break;
    need += lw * lh * 4;
    ++usable;
  }
  image.desc.levels = std::max<std::uint32_t>(usable, 1);
  image.bytes.resize(usable == 0 ? 0 : need);
  if (!image.bytes.empty()) std::memcpy(image.bytes.data(), t.pixels.data() + start, need);
  return image;
}

Outcome<bool> upload_appearance(Appearance& a, const vornet::model::ModelAppearance& source, MainState& main,
                                const std::shared_ptr<content::PreparationBudget>& budget, bool unlit) {
  std::uint64_t bytes = 0;
  std::size_t batch = 0;
  while (a.images.size() < source.textures.size()) {
    const auto& t = source.textures[a.images.size()];
    std::uint64_t size = t.pixels.size();
    // The first texture of a call is taken whatever its size; otherwise one larger than the batch
    // would never be uploaded. The bytes counted are those of the source, before any reduction.
    if (batch > 0 && (batch >= kBatchImages || bytes + size > kBatchBytes)) return false;
    ImageData image = texture_image(t, a.reduction, a.mipmaps);
    // The empty slot keeps image i matched to texture i, which the material and resolution code
    // rely on. The list of reservations gets no entry here, so its indices do not follow the
    // textures.
    if (image.bytes.empty() || image.desc.width == 0 || image.desc.height == 0) {
      a.images.emplace_back(std::nullopt);  // a texture without usable pixels draws untextured
    } else {
      auto admitted = ImageAdmission::reserve_layout(budget, image.desc, 1, image.bytes.size());
      if (!admitted) return std::unexpected(admitted.error());
      a.image_memory.push_back(std::move(admitted->image));
      a.images.emplace_back(main.image_assets.insert(std::move(image)));
    }
    bytes += size;
    ++batch;
  }
  build_materials(a, source, main, unlit, nullptr);
  return true;
}

// Scales the texture's place on the page down to the level where the published image starts. With
// one level skipped, origin (512, 256) and size 256 x 128 become (256, 128) and 128 x 64. No
// region is returned for a bad page index or a page without a shape either.
std::optional<AtlasRegion> atlas_region(const ResidentTexturePlan& plan, const ResidentPlacement& entry,
                                        const ResidentSettings& settings) {
  if (entry.page >= plan.pages.size()) return std::nullopt;
  const ResidentTexture& page = plan.pages[entry.page];
  const auto shape = resident_shape(page, settings);
  if (!shape) return std::nullopt;
  // The page's image starts at its level `skip`, so the rectangle is that
  // level's; a texture with fewer levels than the page still lies in it there.
  const std::uint32_t d = std::min<std::uint32_t>(shape->skip, 31);
  AtlasRegion region;
  region.rect = {entry.origin[0] >> d, entry.origin[1] >> d, std::max<std::uint32_t>(entry.size[0] >> d, 1),
                 std::max<std::uint32_t>(entry.size[1] >> d, 1)};
  const std::uint32_t levels = std::max<std::uint32_t>(entry.levels, 1);
  // The skipped levels come off the texture's own count, but at least one stays and the page's
  // count is the ceiling: 5 levels with 1 skipped give 4, or 1 when mips are not kept.
  region.levels = std::min(settings.keep_mips ? std::max<std::uint32_t>(levels > d ? levels - d : 1, 1) : 1, shape->levels);
  region.sampling = page.sampling;
  // A texture that is exactly its page's image samples it plainly.
  const bool alone = page.sampling == 0 && region.rect[0] == 0 && region.rect[1] == 0 &&
                     region.rect[2] == shape->width && region.rect[3] == shape->height &&
                     region.levels == shape->levels;
  if (alone) return std::nullopt;
  return region;
}

// Runs once until clear_appearance resets the flag. The material pairs, blend variants and atlas
// regions each get one entry per source material, so one index serves them together. Without a
// plan a texture's index is also its image's index; with one, the texture leads to its page and
// the page to the image.
void build_materials(Appearance& a, const vornet::model::ModelAppearance& source, MainState& main, bool unlit,
                     const ResidentTexturePlan* plan) {
  if (!a.materials_built) {
    const ResidentSettings settings{a.mip_skip, a.keep_mips, UINT32_MAX};
    for (const auto& m : source.materials) {
      Material base;
      for (int i = 0; i < 3; ++i) base.base_color[i] = srgb_to_linear(m.rgba[i]);
      base.base_color[3] = m.rgba[3];
      base.double_sided = m.double_sided;
      base.unlit = unlit;
      base.alpha = m.rgba[3] < 1 ? AlphaMode::Blend : AlphaMode::Opaque;
      Material textured = base;
      std::optional<MaterialId> blend;
      std::optional<AtlasRegion> region;
      const auto* t = texture_of(source, m);
      // The image the texture is read from: its own, or its page.
      std::optional<ImageId> image;
      if (t != nullptr && plan != nullptr) {
        if (*m.texture < plan->entries.size()) {
          const ResidentPlacement& entry = plan->entries[*m.texture];
          if (entry.page < a.images.size() && a.images[entry.page]) {
            image = *a.images[entry.page];
            region = atlas_region(*plan, entry, settings);
          }
        }
      } else if (t != nullptr && *m.texture < a.images.size()) {
        image = a.images[*m.texture];
      }
      if (image) {
        textured.texture = *image;
        // White leaves the texture's colours untinted by the material's colour, while the
        // material's own alpha is kept.
        textured.base_color = {1, 1, 1, m.rgba[3]};
        // The texture's alpha counts where the material lets it: blended
        // alpha blends, cut-out alpha becomes the samples each pixel covers.
        AlphaMode from_texture = AlphaMode::Opaque;
        if (m.alpha_mask) from_texture = t->has_translucency ? AlphaMode::Blend
                                         : t->has_alpha      ? AlphaMode::Coverage
                                                             : AlphaMode::Opaque;
        textured.alpha = m.rgba[3] < 1 ? AlphaMode::Blend : from_texture;
        // An opaque material whose masked texture is translucent is split in two. The copy is
        // taken before the mode changes, so it stays blended while the main material becomes a
        // mask with cutoff 0.9. A material with alpha 0.5 blends as a whole and gets no second
        // material.
        if (m.rgba[3] >= 1 && textured.alpha == AlphaMode::Blend) {
          // Opaque core masked high, plus a blended pass for the soft edge.
          Material soft = textured;
          blend = main.material_assets.insert(soft);
          textured.alpha = AlphaMode::Mask;
          textured.alpha_cutoff = 0.9f;
        }
      }
      a.materials.emplace_back(main.material_assets.insert(base), main.material_assets.insert(textured));
      a.blend_variants.push_back(blend);
      a.atlas_regions.push_back(region);
    }
    Material fallback;
    fallback.base_color = {srgb_to_linear(0.7f), srgb_to_linear(0.7f), srgb_to_linear(0.7f), 1};
    a.fallback = main.material_assets.insert(fallback);
    a.materials_built = true;
  }
}

// A scene without an appearance still uploads its pages and ends up with just the fallback
// material.
Outcome<bool> native_upload(Appearance& a, const ModelScene& scene, MainState& main, const ModelBridge& bridge,
                            bool unlit) {
  static const vornet::model::ModelAppearance kEmpty;
  const auto& source = scene.appearance ? *scene.appearance : kEmpty;
  if (!scene.resident_textures) return std::unexpected("Missing resident texture plan");
  const auto& plan = *scene.resident_textures;
  // One image per page, however many textures share it; a frame publishes
  // pages up to the batch's bytes, keeping receipt slots for the geometry.
  std::uint64_t bytes = 0;
  while (a.images.size() < plan.pages.size()) {
    if (plan.pages[a.images.size()].stored.empty()) {
      a.images.emplace_back(std::nullopt);  // a page that could not be prepared: its textures draw untextured
      continue;
    }
    // Tested before a page is published, so the last page of a call may run past the limit. Pages
    // with nothing stored are handled above this and cost nothing.
    if (bytes > kBatchBytes - 1 || main.receipts.free_slots() < 2) return false;
    ResidentSettings settings{a.mip_skip, a.keep_mips, bridge.max_texture_dimension};
    auto published =
        publish_resident(plan.pages[a.images.size()], settings, main.image_assets, main.receipts, bridge.budget);
    if (!published) {
      // A publication still under way may free room when it finishes, so the refusal then means
      // waiting for a later call. With none under way waiting would change nothing, and the
      // refusal becomes the error.
      bool pending = std::any_of(a.resident.begin(), a.resident.end(), [](const auto& r) { return r.publishing(); });
      if (pending) return false;
      return std::unexpected("Resident model texture cannot be admitted: " + published.error());
    }
    if (const ImageData* image = main.image_assets.get(published->first)) bytes += image->bytes.size();
    a.images.emplace_back(published->first);
    a.resident.push_back(std::move(published->second));
  }
  build_materials(a, source, main, unlit, &plan);
  return true;
}

// The first image that fails to finish ends the call, and the retired images are then left for a
// later one.
Outcome<void> finish_images(Appearance& a, const GpuCompletion& clock) {
  for (auto& r : a.resident)
    if (auto f = r.finish(clock); !f) return f;
  std::erase_if(a.retiring_images, [&](const auto& e) { return clock.released(e.first); });
  return {};
}

// Changed settings restart the rebuild from the first image, even halfway through an earlier one;
// calls with the same settings carry on from the stored position. Images are rewritten under their
// ids, so the materials that use them need no change.
bool set_resolution(Appearance& a, const vornet::model::ModelAppearance& source, ImageAssets& images,
                    std::uint8_t reduction, bool mipmaps) {
  if (reduction != a.reduction || mipmaps != a.mipmaps) {
    a.reduction = reduction;
    a.mipmaps = mipmaps;
    a.rebuild_next = 0;
  } else if (a.rebuild_next >= a.images.size()) {
    return true;
  }
  std::uint64_t bytes = 0;
  std::size_t batch = 0;
  while (a.rebuild_next < a.images.size()) {
    std::size_t i = a.rebuild_next;
    if (batch > 0 && (batch >= kBatchImages || bytes > kBatchBytes)) return false;
    if (a.images[i] && i < source.textures.size())
      if (ImageData* image = images.get_mut(*a.images[i])) {
        *image = texture_image(source.textures[i], reduction, mipmaps);
        a.image_revision = a.image_revision == UINT64_MAX ? a.image_revision : a.image_revision + 1;
        bytes += source.textures[i].pixels.size();
        ++batch;
      }
    a.rebuild_next = i + 1;
  }
  return true;
}

void apply_lighting(Appearance& a, const vornet::model::ModelAppearance& source, MaterialAssets& materials, bool unlit,
                    bool enhanced) {
  float cap = enhanced ? 0.7f : 0.9f;
  float floor = enhanced ? 0.5f : 0.0f;
  auto write = [&](MaterialId id, float roughness, float reflectance) {
    // Looks before it writes, so a material whose values already match is not opened for change on
    // each frame.
    const Material* m = materials.get(id);
    if (m == nullptr || (m->roughness == roughness && m->reflectance == reflectance && m->unlit == unlit)) return;
    Material* w = materials.get_mut(id);
    w->roughness = roughness;
    w->reflectance = reflectance;
    w->unlit = unlit;
  };
  // Before the materials are built these lists are empty, so the loop does nothing then.
  std::size_t n = std::min({source.materials.size(), a.materials.size(), a.blend_variants.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const auto& m = source.materials[i];
    float roughness = m.roughness.value_or(cap);
    float reflectance = floor;
    if (has_highlight(m)) {
      // A higher exponent gives a smoother surface: 30 gives (2 / 32)^0.25 = 0.5. An exponent
      // below -2 yields NaN, which std::min would pass through, so it is replaced by the cap.
      float r = std::pow(2.0f / (m.specular->exponent + 2.0f), 0.25f);
      if (!m.roughness) roughness = std::isnan(r) ? cap : std::min(r, cap);
      // Fits the strength between the floor and 1: a strength of 0.4 gives 0.7 with the enhanced
      // floor of 0.5 and stays 0.4 without it.
      reflectance = m.specular->strength() * (1 - floor) + floor;
    }
    write(a.materials[i].first, roughness, reflectance);
    write(a.materials[i].second, roughness, reflectance);
    if (a.blend_variants[i]) write(*a.blend_variants[i], roughness, reflectance);
  }
  if (a.fallback) write(*a.fallback, cap, floor);
}

// The assets go at once, but their memory stays counted until the clock releases the marker taken
// here. The chosen reduction and mipmap settings are kept for the next upload.
void clear_appearance(Appearance& a, MainState& main, const GpuCompletion& clock) {
  for (const auto& image : a.images)
    if (image) main.image_assets.remove(*image);
  if (!a.image_memory.empty()) {
    std::uint64_t marker = clock.retire();
    for (auto& r : a.image_memory)
      if (r.phase(content::ReservationPhase::PendingRelease)) main.upload.retiring.emplace_back(marker, std::move(r));
  }
  a.image_memory.clear();
  // The resident images retire as one group under one marker, and finish_images drops the group
  // later, so it has to go on being called after a clear.
  if (!a.resident.empty()) {
    for (auto& r : a.resident) r.retire();
    a.retiring_images.emplace_back(clock.retire(), std::move(a.resident));
    a.resident.clear();
  }
  for (auto [plain, textured] : a.materials) {
    main.material_assets.remove(plain);
    main.material_assets.remove(textured);
  }
  for (const auto& blend : a.blend_variants)
    if (blend) main.material_assets.remove(*blend);
  if (a.fallback) main.material_assets.remove(*a.fallback);
  a.images.clear();
  a.materials.clear();
  a.blend_variants.clear();
  a.atlas_regions.clear();
  a.fallback.reset();
  a.rebuild_next = 0;
  a.materials_built = false;
}

// Lists the pairs in material order, then the blend variants that exist, then the fallback.
std::vector<MaterialId> material_ids(const Appearance& a) {
  std::vector<MaterialId> out;
  for (auto [plain, textured] : a.materials) {
    out.push_back(plain);
    out.push_back(textured);
  }
  for (const auto& b : a.blend_variants)
    if (b) out.push_back(*b);
  if (a.fallback) out.push_back(*a.fallback);
  return out;
}

}  // namespace vornet::render::model

#pragma once
// The paper the sheet lies on: a fine grain over the paper colour, and an
// embossed picture pressed into the paper in the middle of the canvas. Both
// come from two pictures carried inside the program, decoded once. The grain
// is small and decoded where it is first painted; the emboss picture is large
// (a 1792 by 2000 mask) and only shown once the sheet is zoomed away from its
// fitted view, so it is decoded on a worker thread and the frame that wants it
// before it is ready paints the paper without it.
#include <gui/context.hpp>
#include <gui/texture_registry.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vornet::ui::surround {

struct ComposeKey {
  float offset[2] = {0, 0};
  std::uint16_t size[2] = {0, 0};
  gui::Color32 paper;
  float art[2] = {0, 0};
  bool operator==(const ComposeKey& o) const;
};

struct EmbossArt {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> mask;   // alpha of the emboss picture
  std::vector<std::uint8_t> grain;  // 256 x 256 RGBA
  std::mutex mutex;                 // guards `recent`
  std::deque<std::pair<ComposeKey, std::vector<std::uint8_t>>> recent;  // newest first, at most 4
};

// The grain (256 x 256 RGBA), decoded on the first call on the calling thread.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> grain();
// Starts decoding the pictures on a worker thread unless that has begun.
void warm();
// The pictures when the worker has decoded them; none while it runs or after
// it failed (the first call starts it). Never waits.
std::shared_ptr<EmbossArt> emboss_ready();
// Both pictures, waiting for the worker; every later call shares the result.
std::expected<std::shared_ptr<EmbossArt>, std::string> art();
// The thread that decoded the pictures, once it has.
std::optional<std::thread::id> art_decoder();
// Runs first on the decoding worker, before it reads either picture; set
// before the first `warm`. The worker is left to run to its end on its own,
// past the session that started it and into the program's exit: tests hold
// it here to order it against them.
void set_decoder_gate(std::function<void()> gate);

// The per-channel mix of both: (w * over + (255 - w) * base + 127) / 255.
gui::Color32 blend(gui::Color32 base, gui::Color32 over, std::uint8_t weight);
// The grain weight of a texel: its alpha times 0.65, rounded down.
inline std::uint8_t grain_weight(std::uint8_t alpha) { return std::uint8_t((std::uint32_t(alpha) * 340795u) >> 19); }

// The emboss image of `w` x `h` pixels for an art rectangle of `art_size`
// points at `offset` from the canvas corner over the paper (RGBA rows).
std::vector<std::uint8_t> compose(const EmbossArt& art, std::uint32_t w, std::uint32_t h, gui::Vec2 offset,
                                  gui::Vec2 art_size, gui::Color32 paper);
// Resamples a one-channel image with a separable Lanczos filter of radius 3.
std::vector<std::uint8_t> lanczos(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                                  std::uint32_t dw, std::uint32_t dh);

// Paints the grain, opaque, over the whole of `rect` and answers true; paints
// nothing and answers false without a texture registry or grain picture.
bool paint_material(const gui::Painter& painter, gui::TextureRegistry* textures, gui::Rect rect, gui::Color32 paper);
// Paints the emboss in the middle of `rect`; nothing without a texture registry.
void paint_emboss(const gui::Painter& painter, gui::TextureRegistry* textures, gui::Rect rect, gui::Color32 paper);

}  // namespace vornet::ui::surround

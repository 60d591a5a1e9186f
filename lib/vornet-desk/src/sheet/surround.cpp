// The plan surround: decoding the embedded pictures, recolouring the grain
// for the paper, and composing the emboss on the processor at the exact pixel
// size, with the last four compositions kept.
#include "sheet/surround.hpp"

#include <vornet-desk/sheet/parts.hpp>

#include <vornet-base/thread.hpp>
#include <vornet-image/png.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <numbers>
#include <span>

// Paints the paper around a plan: a tiled grain tinted to the paper colour, and over it an
// embossed picture composed at display size. The grain is decoded on first use, while the emboss
// is decoded by one worker thread that leaves its result in a shared, locked state. Painting asks
// for that result without waiting and does without the emboss until it is there; art() is the call
// that waits. Each picture has one uploaded texture, which is rebuilt when the registry, the paper
// or, for the emboss, the size or place changes.
extern "C" const char kestrin_surround_grain_begin[];
extern "C" const char kestrin_surround_grain_end[];
extern "C" const char kestrin_surround_emboss_begin[];
extern "C" const char kestrin_surround_emboss_end[];

namespace vornet::ui::surround {

namespace surround_detail {
// The emboss's full size in points. It is shrunk to fit a smaller area but never enlarged.
constexpr float kArtWidth = 560, kArtHeight = 625;
constexpr std::uint32_t kGrainSide = 256;
constexpr std::uint32_t kMaxSide = 2048;

using Decoded = std::expected<std::shared_ptr<EmbossArt>, std::string>;

// The picture's decoded rows, eight bits a channel, with their layout.
struct DecodedRows {
  std::vector<std::uint8_t> raw;
  // The rows are stepped through by this length and not by width times channels.
  std::size_t row_bytes = 0;
  std::size_t channels = 0;
};

// The width and height are written only when decoding succeeds.
std::expected<DecodedRows, std::string> decode_rows(const char* begin, const char* end, std::uint32_t& w,
                                                    std::uint32_t& h) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(begin), std::size_t(end - begin));
  auto reader = image::PngReader::open(bytes, 64u << 20, image::PngOutput::Expanded8);
  if (!reader) return std::unexpected(reader.error().text);
  const auto& hd = (*reader)->header();
  DecodedRows rows{std::vector<std::uint8_t>(hd.row_bytes * hd.height), hd.row_bytes, std::size_t(hd.out_channels)};
  if (auto r = (*reader)->read(rows.raw); !r) return std::unexpected(r.error().text);
  w = hd.width;
  h = hd.height;
  return rows;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_rgba(const char* begin, const char* end, std::uint32_t& w,
                                                                   std::uint32_t& h) {
  auto rows = decode_rows(begin, end, w, h);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::size_t c = rows->channels;
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* s = rows->raw.data() + y * rows->row_bytes + x * c;
      std::uint8_t* d = out.data() + (y * w + x) * 4;
      // One channel is grey, two are grey with alpha, three are colour and four are colour with
      // alpha. Grey is copied to all three colours, and a missing alpha becomes 255.
      const bool gray = c <= 2;
      d[0] = s[0];
      d[1] = gray ? s[0] : s[1];
      d[2] = gray ? s[0] : s[2];
      d[3] = c == 4 ? s[3] : c == 2 ? s[1] : 255;
    }
  return out;
}

// Only the coverage of the emboss picture is kept: its alpha, or its grey
// level when it carries none, read straight from the decoded rows.
std::expected<std::vector<std::uint8_t>, std::string> decode_alpha(const char* begin, const char* end,
                                                                    std::uint32_t& w, std::uint32_t& h) {
  auto rows = decode_rows(begin, end, w, h);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const std::size_t c = rows->channels;
  const std::size_t at = c == 4 ? 3 : c == 2 ? 1 : 0;
  std::vector<std::uint8_t> mask(std::size_t(w) * h);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = rows->raw.data() + y * rows->row_bytes;
    std::uint8_t* out = mask.data() + y * w;
    // A three-channel picture has neither alpha nor a grey level, so it counts as fully covered.
    for (std::size_t x = 0; x < w; ++x) out[x] = c == 3 ? 255 : row[x * c + at];
  }
  return mask;
}

// The worker's state: started once, its result kept for the whole process.
// Allocated once and never freed, so a worker still running at exit never
// touches a destroyed object.
struct Loader {
  // Guards all the fields below, which the worker and the callers share.
  std::mutex mutex;
  std::condition_variable done;
  bool started = false;
  // Empty until the worker answers; after that it holds either the art or the reason it could not
  // be read.
  std::optional<Decoded> result;
  std::optional<std::thread::id> decoder;
  // Run on the worker before it decodes. It is copied when the worker is started, so a gate set
  // later has no effect.
  std::function<void()> gate;
};
Loader& loader() {
  static Loader* l = new Loader;
  return *l;
}

// Whether the worker has started and not yet answered.
bool decoding() {
  auto& l = loader();
  std::lock_guard lock(l.mutex);
  return l.started && !l.result;
}

Decoded decode_art() {
  auto a = std::make_shared<EmbossArt>();
  auto mask = decode_alpha(kestrin_surround_emboss_begin, kestrin_surround_emboss_end, a->width, a->height);
  if (!mask) return std::unexpected("Cannot read embedded emboss: " + mask.error());
  a->mask = std::move(*mask);
  auto g = grain();
  if (!g) return std::unexpected(g.error());
  // The art keeps its own copy of the grain, so compose needs nothing beyond the art it is given.
  a->grain = **g;
  return a;
}

// The index counts texels, not bytes: texel 2 starts at byte 8.
gui::Color32 texel(const std::vector<std::uint8_t>& grain, std::size_t i) {
  return {grain[i * 4], grain[i * 4 + 1], grain[i * 4 + 2], grain[i * 4 + 3]};
}

double lanczos3(double x) {
  // The formula would divide zero by zero here; its limit is 1.
  if (x == 0) return 1;
  if (std::fabs(x) >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// One pass along rows (`stride` 1) or columns over a float image.
std::vector<float> pass(const std::vector<float>& src, std::uint32_t sn, std::uint32_t dn, std::uint32_t lines,
                        bool along_rows, std::uint32_t width) {
  // When shrinking, the kernel widens with the scale so that every source pixel counts: 1000 to
  // 250 has scale 4 and reaches 12 pixels each way. When enlarging, it stays at 3.
  const double scale = double(sn) / dn, support = 3 * std::max(scale, 1.0), stretch = std::max(scale, 1.0);
  std::vector<float> out(std::size_t(dn) * lines);
  for (std::uint32_t d = 0; d < dn; ++d) {
    // Lines up pixel centres: going from 4 to 2 pixels, output 0 sits at 0.5, midway between
    // sources 0 and 1.
    const double centre = (d + 0.5) * scale - 0.5;
    const long lo = long(std::floor(centre - support)) + 1, hi = long(std::floor(centre + support));
    std::vector<std::pair<long, double>> taps;
    double sum = 0;
    for (long s = lo; s <= hi; ++s) {
      const double wgt = lanczos3((double(s) - centre) / stretch);
      if (wgt == 0) continue;
      // Beyond the border the edge pixel is repeated, so one source index can appear in several
      // taps.
      taps.push_back({std::clamp(s, 0L, long(sn) - 1), wgt});
      sum += wgt;
    }
    // Scaled to a sum of 1, so that an even area keeps its level.
    for (auto& t : taps) t.second /= sum == 0 ? 1 : sum;
    for (std::uint32_t l = 0; l < lines; ++l) {
      double acc = 0;
      for (const auto& [s, wgt] : taps)
        acc += wgt * (along_rows ? src[std::size_t(l) * sn + std::size_t(s)] : src[std::size_t(s) * width + l]);
      if (along_rows) out[std::size_t(l) * dn + d] = float(acc);
      else out[std::size_t(d) * width + l] = float(acc);
    }
  }
  return out;
}

struct Uploaded {
  gui::TextureRegistry* registry = nullptr;
  std::optional<gui::TextureId> id;
  // The grain texture records the paper it was made for, the emboss texture its whole key.
  std::optional<gui::Color32> paper;
  std::optional<ComposeKey> key;
};
Uploaded& grain_texture() {
  static Uploaded u;
  return u;
}
Uploaded& emboss_texture() {
  static Uploaded u;
  return u;
}

void upload(Uploaded& u, gui::TextureRegistry* registry, const char* name, std::uint32_t w, std::uint32_t h,
            std::vector<std::uint8_t> rgba) {
  // An id belongs to the registry that issued it, so a change of registry drops the old id along
  // with the paper and key.
  if (u.registry != registry) u = Uploaded{registry};
  // The existing texture is updated in place where possible; a new one is added only if there is
  // none or the update is refused.
  if (u.id && registry->update_image(*u.id, w, h, rgba)) return;
  u.id = registry->add_image(name, w, h, std::move(rgba), gui::TextureFilter::Linear);
}
}  // namespace surround_detail

namespace sd = surround_detail;

bool ComposeKey::operator==(const ComposeKey& o) const {
  // The float fields are compared byte by byte, so only exactly equal values match; 0.0 and -0.0
  // count as different, which costs just another composition.
  return std::memcmp(offset, o.offset, sizeof offset) == 0 && size[0] == o.size[0] && size[1] == o.size[1] &&
         paper == o.paper && std::memcmp(art, o.art, sizeof art) == 0;
}

// Decoded once for the whole process. A failure is kept too and returned to every later caller.
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> grain() {
  using Grain = std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string>;
  // Never freed, like the emboss worker's state: that worker reads the grain
  // and may still be running while the program's exit destroys its statics.
  static const Grain* const decoded = new Grain([]() -> Grain {
    std::uint32_t gw = 0, gh = 0;
    auto g = sd::decode_rgba(kestrin_surround_grain_begin, kestrin_surround_grain_end, gw, gh);
    if (!g) return std::unexpected("Cannot read embedded drawing material: " + g.error());
    // The tiling and the lookups in compose use a fixed side of 256, so a picture of any other
    // size would be indexed wrongly.
    if (gw != sd::kGrainSide || gh != sd::kGrainSide)
      return std::unexpected(std::string("Cannot read embedded drawing material: not 256 by 256 pixels"));
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*g));
  }());
  return *decoded;
}

void warm() {
  auto& l = sd::loader();
  std::function<void()> gate;
  {
    std::lock_guard lock(l.mutex);
    if (l.started) return;
    // Set under the same lock that tested it, so of several callers at once only one goes on to
    // start the worker.
    l.started = true;
    gate = l.gate;
  }
  // Holds the loader by reference, which stays valid because the loader is never freed.
  auto finish = [&l](sd::Decoded result) {
    std::lock_guard lock(l.mutex);
    l.result = std::move(result);
    l.decoder = std::this_thread::get_id();
    l.done.notify_all();
  };
  auto worker = spawn_named("kestrin-surround", [finish, gate = std::move(gate)] {
    try {
      if (gate) gate();
      finish(sd::decode_art());
    } catch (...) {
      // An exception must also leave a result, or a caller waiting in art() would never wake.
      finish(std::unexpected(std::string("Cannot read embedded emboss: decoding stopped")));
    }
  });
  // A worker that could not start leaves the pictures absent for good.
  if (worker.is_finished() && !worker.join()) {
    std::lock_guard lock(l.mutex);
    // An answer the worker has already given is not overwritten.
    if (!l.result) {
      l.result = std::unexpected(std::string("Cannot read embedded emboss: no worker thread"));
      l.done.notify_all();
    }
  }
}

// Starts the worker if need be but does not wait for decoding. Null means either not ready or
// failed; decoding() tells the two apart.
std::shared_ptr<EmbossArt> emboss_ready() {
  warm();
  auto& l = sd::loader();
  std::lock_guard lock(l.mutex);
  if (!l.result || !*l.result) return nullptr;
  return **l.result;
}

// Blocks until the worker has answered. It must not be called on the worker itself, from the gate
// for instance, as it would wait for its own result.
std::expected<std::shared_ptr<EmbossArt>, std::string> art() {
  warm();
  auto& l = sd::loader();
  std::unique_lock lock(l.mutex);
  l.done.wait(lock, [&l] { return l.result.has_value(); });
  return *l.result;
}

// Must come before the first call that starts the worker.
void set_decoder_gate(std::function<void()> gate) {
  auto& l = sd::loader();
  std::lock_guard lock(l.mutex);
  l.gate = std::move(gate);
}

std::optional<std::thread::id> art_decoder() {
  auto& l = sd::loader();
  std::lock_guard lock(l.mutex);
  return l.decoder;
}

gui::Color32 blend(gui::Color32 base, gui::Color32 over, std::uint8_t w) {
  auto mix = [w](std::uint8_t b, std::uint8_t o) {
    // A weight of 0 gives the base and 255 the other colour; the 127 rounds to nearest. Base 200,
    // over 100 and weight 128 give 38327 / 255, which is 150.
    return std::uint8_t((unsigned(w) * o + (255u - w) * b + 127u) / 255u);
  };
  return {mix(base.r, over.r), mix(base.g, over.g), mix(base.b, over.b), mix(base.a, over.a)};
}

std::vector<std::uint8_t> lanczos(const std::vector<std::uint8_t>& src, std::uint32_t sw, std::uint32_t sh,
                                  std::uint32_t dw, std::uint32_t dh) {
  // An empty source yields an all-zero mask of the wanted size, so the caller can index it as
  // usual.
  if (src.empty() || sw == 0 || sh == 0) return std::vector<std::uint8_t>(std::size_t(dw) * dh, 0);
  if (sw == dw && sh == dh) return src;
  std::vector<float> f(src.begin(), src.end());
  // Columns go first, so the picture between the passes is `sw` wide and `dh` high, which is what
  // the row pass expects.
  f = sd::pass(f, sh, dh, sw, false, sw);  // columns: sw lines, sh -> dh
  f = sd::pass(f, sw, dw, dh, true, dw);   // rows
  std::vector<std::uint8_t> out(f.size());
  // The kernel has negative parts, so results can fall below 0 or exceed 255 beside sharp edges
  // and must be clamped.
  for (std::size_t i = 0; i < f.size(); ++i) out[i] = std::uint8_t(std::clamp(std::lround(f[i]), 0L, 255L));
  return out;
}

std::vector<std::uint8_t> compose(const EmbossArt& art, std::uint32_t w, std::uint32_t h, gui::Vec2 offset,
                                  gui::Vec2 art_size, gui::Color32 paper) {
  const auto mask = lanczos(art.mask, art.width, art.height, w, h);
  // The brightest channel decides: light paper has little room above it and is raised by 3, dark
  // paper by 16.
  const std::uint8_t lift = std::max({paper.r, paper.g, paper.b}) >= 128 ? 3 : 16;
  auto add = [](std::uint8_t c, int d) { return std::uint8_t(std::clamp(int(c) + d, 0, 255)); };
  const gui::Color32 light{add(paper.r, lift), add(paper.g, lift), add(paper.b, lift), add(paper.a, lift)};
  const gui::Color32 dark{add(paper.r, -24), add(paper.g, -24), add(paper.b, -24), add(paper.a, -24)};
  // One point in picture pixels, at least 1: a picture 1120 pixels wide over 560 points gives 2.
  const std::uint32_t s = std::uint32_t(std::clamp(std::lround(double(w) / art_size.x), 1L, 2048L));
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto wrap = [](double v) { return std::min(std::uint32_t(std::fmod(std::fmod(v, 256.0) + 256.0, 256.0)), 255u); };
      // The offset is the art's place within the painted area, so the grain here continues the
      // tiles that start at that area's corner. The wrap also handles negatives: -3 becomes 253.
      const std::uint32_t gx = wrap(double(x) * art_size.x / w + offset.x), gy = wrap(double(y) * art_size.y / h + offset.y);
      const gui::Color32 t = sd::texel(art.grain, std::size_t(gy) * sd::kGrainSide + gx);
      gui::Color32 base = blend(paper, t, grain_weight(t.a));
      // The light edge is the mask moved `s` pixels right and down, and the test keeps the
      // unsigned subtraction from going below zero. The dark tone goes on second and wins where
      // both cover. Halving the mask limits each to about half strength.
      if (x >= s && y >= s) base = blend(base, light, std::uint8_t(mask[std::size_t(y - s) * w + (x - s)] / 2));
      base = blend(base, dark, std::uint8_t(mask[std::size_t(y) * w + x] / 2));
      std::uint8_t* d = out.data() + (std::size_t(y) * w + x) * 4;
      d[0] = base.r;
      d[1] = base.g;
      d[2] = base.b;
      // Opaque, because paper and grain are already mixed in and the picture replaces what lies
      // beneath it.
      d[3] = 255;
    }
  return out;
}

bool paint_material(const gui::Painter& painter, gui::TextureRegistry* textures, gui::Rect rect, gui::Color32 paper) {
  if (!textures) return false;
  auto g = grain();
  if (!g) return false;
  auto& u = sd::grain_texture();
  // The 65,536 texels are tinted again only when the registry or the paper has changed.
  if (u.registry != textures || !u.id || u.paper != paper) {
    std::vector<std::uint8_t> img(std::size_t(sd::kGrainSide) * sd::kGrainSide * 4);
    for (std::size_t i = 0; i < std::size_t(sd::kGrainSide) * sd::kGrainSide; ++i) {
      const gui::Color32 t = sd::texel(**g, i);
      const gui::Color32 c = blend(paper, t, grain_weight(t.a));
      img[i * 4] = c.r;
      img[i * 4 + 1] = c.g;
      img[i * 4 + 2] = c.b;
      img[i * 4 + 3] = 255;
    }
    sd::upload(u, textures, "drawing-micrograin", sd::kGrainSide, sd::kGrainSide, std::move(img));
    // Set after the upload, which may reset the whole record when the registry is new.
    u.paper = paper;
  }
  if (!u.id) return false;
  // One texel per point, repeating every 256 points from the corner: whole
  // tiles, and the last ones cut with their texture coordinates.
  const float side = float(sd::kGrainSide);
  for (float y = rect.min.y; y < rect.max.y; y += side)
    for (float x = rect.min.x; x < rect.max.x; x += side) {
      // An area 600 points wide gets tiles of 256, 256 and 88, the last showing 88 / 256 of the
      // picture's width.
      const gui::Rect tile{{x, y}, {std::min(x + side, rect.max.x), std::min(y + side, rect.max.y)}};
      painter.add(gui::ImageShape{tile, *u.id, {{0, 0}, {tile.width() / side, tile.height() / side}}});
    }
  return true;
}

void paint_emboss(const gui::Painter& painter, gui::TextureRegistry* textures, gui::Rect r, gui::Color32 paper) {
  if (!textures) return;
  // Until the worker has the picture, the paper goes without the emboss and
  // the interface looks again shortly.
  auto a = emboss_ready();
  if (!a) {
    if (sd::decoding()) painter.ctx().request_repaint_after(0.05, "surround emboss decoding");
    return;
  }
  float k = 1;
  for (float f : {r.width() / sd::kArtWidth, r.height() / sd::kArtHeight})
    if (!std::isnan(f)) k = std::min(k, f);
  const gui::Rect art_rect = gui::Rect::from_center_size(r.center(), {sd::kArtWidth * k, sd::kArtHeight * k});
  if (!art_rect.is_positive()) return;
  const float ppp = painter.ctx().pixels_per_point();
  // Keeps the size between 1 and 2048 pixels: 560 points at 2 pixels per point make 1120, while at
  // 4 the 2240 are cut to 2048 and the texture is stretched.
  auto px = [&](float v) { return std::uint16_t(std::clamp(std::lround(v * ppp), 1L, long(sd::kMaxSide))); };
  ComposeKey key{{art_rect.min.x - r.min.x, art_rect.min.y - r.min.y},
                 {px(art_rect.width()), px(art_rect.height())},
                 paper,
                 {art_rect.width(), art_rect.height()}};
  auto& u = sd::emboss_texture();
  if (u.registry != textures || !u.id || !u.key || !(*u.key == key)) {
    std::vector<std::uint8_t> img;
    {
      // Held while composing as well, so another caller with the same key waits and then finds the
      // finished picture.
      std::lock_guard lock(a->mutex);
      auto& recent = a->recent;
      auto hit = std::find_if(recent.begin(), recent.end(), [&](const auto& e) { return e.first == key; });
      // A hit is copied and not moved to the front, so the oldest composition leaves first,
      // however recently it was used.
      if (hit != recent.end()) {
        img = hit->second;
      } else {
        img = compose(*a, key.size[0], key.size[1], {key.offset[0], key.offset[1]}, art_rect.size(), paper);
        recent.emplace_front(key, img);
        while (recent.size() > 4) recent.pop_back();
      }
    }
    sd::upload(u, textures, "drawing-emboss", key.size[0], key.size[1], std::move(img));
    u.key = key;
  }
  if (u.id) painter.add(gui::ImageShape{art_rect, *u.id});
}

}  // namespace vornet::ui::surround

namespace vornet::ui::sheet {
// Decodes the grain ahead of the first paint, which then finds it ready. A failure is ignored here
// because grain() keeps it and paint_material checks for it.
void prepare_paper() { (void)surround::grain(); }
}  // namespace vornet::ui::sheet

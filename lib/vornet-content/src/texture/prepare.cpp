/*
 * Turns source textures into images, bindings and records, choosing for each a form the device can
 * sample. Textures are grouped by second_id; a block-compressed group is one piece of work, which
 * may share a single image of the parent, while an encoded member is a piece by itself. Pieces may
 * be prepared on several threads, each into its own result, and are then merged in order. Image
 * indices are local to a piece until the merge adds the number of images already taken. A failed
 * group costs a warning or, for the errors in fatal, the whole call.
 */
#include "texture/prepare.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "texture/alpha.hpp"
#include "texture/building.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::content::textures {

namespace {

using texture::MipEncoding;

constexpr std::uint64_t kCoverageOverhead = 256;

// Errors after which a plainer format is worth trying: the format may not be available, or its
// scratch may not fit the budget where another's would.
bool fallback(const Error& e) { return e.kind == ErrorKind::Unsupported || e.kind == ErrorKind::ResourceLimit; }

// Errors that end the whole preparation. Malformed and Unsupported are absent, so they drop a
// single group with a warning. ResourceLimit is also in fallback: it becomes fatal once there is
// no other format left to try.
bool fatal(const Error& e) {
  return e.kind == ErrorKind::Cancelled || e.kind == ErrorKind::Io || e.kind == ErrorKind::SourceChanged ||
         e.kind == ErrorKind::ResourceLimit;
}

std::uint32_t count(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFF'FFFFU)); }

// The native format of a block encoding on this device, if any.
std::optional<Format> native_format(MipEncoding encoding, const ModelTextureCapabilities& caps) {
  switch (encoding) {
    case MipEncoding::EtcRgb:
      if (caps.etc_rgb) return Format::etc_rgb();
      break;
    case MipEncoding::Bc1:
    case MipEncoding::Bc1Swapped:
      if (caps.bc) return Format::bc1();
      break;
    case MipEncoding::Bc3:
    case MipEncoding::Bc3Swapped:
      if (caps.bc) return Format::bc3();
      break;
    default:
      break;
  }
  return std::nullopt;
}

Format decoded_format(const ModelTextureCapabilities& caps) {
  return caps.encoded ? Format::sheet(*caps.encoded) : Format::rgba8();
}

texture::TranscodeTarget target_of(image::Format f) {
  switch (f) {
    case image::Format::Astc: return texture::TranscodeTarget::Astc4x4Rgba;
    case image::Format::Bc7: return texture::TranscodeTarget::Bc7Rgba;
    case image::Format::Etc2: return texture::TranscodeTarget::Etc2Rgba;
  }
  return texture::TranscodeTarget::Bc7Rgba;
}

// Converts the whole parent and ignores the placements' coordinates, so the caller must have
// checked that they are all (0, 0) and that the parent's size is known. The region supplies just
// the number of levels.
Result<PreparedImage> transcode(const SourceTexture& texture, const TextureRegion& region, image::Format target,
                                const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel) {
  const Size parent = *texture.parent_size().first;
  std::uint64_t g = 0;
  for (std::size_t i = 0; i < region.placements.size(); ++i) {
    g = add_sat(g, level_bytes(Format::sheet(target), level_of(parent, i)));
  }
  auto held = reserve(budget, add_sat(g, kImageOverhead));
  if (!held) return std::unexpected(held.error());
  // Working room on top of the output: four times the output bytes plus 1 MiB.
  auto scratch = reserve(budget, add_sat(mul_sat(g, 4), 1'048'576));
  if (!scratch) return std::unexpected(scratch.error());
  PreparedImage image{{}, std::move(*held), parent, 0, Format::sheet(target)};
  try {
    image.levels.reserve(region.placements.size());
    for (std::size_t i = 0; i < region.placements.size(); ++i) {
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
      auto level = texture.transcode(i, target_of(target), cancel);
      if (!level) return std::unexpected(from_texture(level.error()));
      // The reservation was computed from these sizes, so a level of any other length is refused.
      if (level->size() != level_bytes(Format::sheet(target), level_of(parent, i))) {
        return std::unexpected(Error{ErrorKind::Malformed, "Invalid transcoded mip extent"});
      }
      image.levels.push_back(std::move(*level));
    }
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  }
  if (auto a = allocated(image.reservation); !a) return std::unexpected(a.error());
  return image;
}

}  // namespace

// Whether the texture can be drawn straight from its parent's image with one level-0 offset. Its
// origins must halve from level to level as the parent does. With exact the parent's blocks are
// used as stored and alignment does not matter; without it each rectangle must also lie on block
// boundaries or end at the parent's edge.
bool preparation::sampleable(const SourceTexture& texture, bool exact) {
  const std::size_t n = texture.origins.size();
  const std::size_t parent_levels = texture.layout.mips.size();
  // At least three levels are wanted, or all of the parent's if it has fewer.
  if (n == 0 || n < std::min<std::size_t>(parent_levels, 3)) return false;
  const Origin first = texture.origins[0];
  const auto parent = texture.parent_size().first.value_or(Size{});
  for (std::size_t i = 0; i < n; ++i) {
    const auto shift = static_cast<std::uint32_t>(std::min<std::size_t>(i, 31));
    const Origin at = texture.origins[i];
    // An origin of 12 must be 6 at level 1 and 3 at level 2. That passes with exact; without it,
    // level 1 already fails because 6 is not a multiple of 4.
    if (at.x != first.x >> shift || at.y != first.y >> shift) return false;
    if (exact) continue;
    const Size w = level_of(texture.size, i);
    const Size p = level_of(parent, i);
    if (at.x % 4 != 0 || at.y % 4 != 0) return false;
    if (w.width % 4 != 0 && static_cast<std::uint64_t>(at.x) + w.width != p.width) return false;
    if (w.height % 4 != 0 && static_cast<std::uint64_t>(at.y) + w.height != p.height) return false;
  }
  return true;
}

// Tries the forms from the cheapest to the plainest: native blocks or a whole-parent transcode,
// then decoding into the device's encoded format, then RGBA8. Each step gives way just on the
// errors that another form could avoid; others are returned at once.
Result<PreparedImage> preparation::image(const SourceTexture& texture, const TextureRegion& region,
                                         const ModelTextureCapabilities& capabilities, bool own,
                                         const std::shared_ptr<PreparationBudget>& budget,
                                         const CancelCheck& cancel) {
  const MipEncoding encoding = texture.layout.encoding;
  if (auto native = native_format(encoding, capabilities)) {
    auto copied = native::image(texture, region, *native, budget, cancel);
    // Unsupported means that the rectangle cuts through blocks, which decoding can solve. A budget
    // refusal is returned here without trying the decoded forms.
    if (copied || copied.error().kind != ErrorKind::Unsupported) return copied;
  } else if (encoding == MipEncoding::Uastc && capabilities.encoded) {
    const auto parent = texture.parent_size().first;
    // transcode works on complete parent levels, so a region qualifies just when it is the parent
    // itself with every placement at the origin.
    const bool whole = parent && region.size == *parent &&
                       std::all_of(region.placements.begin(), region.placements.end(),
                                   [](const Origin& o) { return o.x == 0 && o.y == 0; });
    if (whole) {
      auto transcoded = transcode(texture, region, *capabilities.encoded, budget, cancel);
      if (transcoded || !fallback(transcoded.error())) return transcoded;
    }
  }
  if (capabilities.encoded) {
    auto encoded = pixels::image(texture, region, own, budget, cancel, Format::sheet(*capabilities.encoded));
    if (encoded || !fallback(encoded.error())) return encoded;
  }
  // The last resort: its error goes to the caller as it is.
  return pixels::image(texture, region, own, budget, cancel, Format::rgba8());
}

namespace {

using Entry = std::pair<TextureBinding, model::ModelTexture>;
using Store = std::map<texture::TextureId, Entry>;

// Prepares one piece of work at a time. It holds references to the caller's shifts, capabilities,
// budget and cancel check, so it must not outlive them. Results go to the out and store passed in,
// which lets several threads use one Preparer as long as each call gets its own pair.
class Preparer {
 public:
  Preparer(const ColorShifts& shifts, const ModelTextureCapabilities& caps,
           const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel)
      : shifts_(shifts), caps_(caps), budget_(budget), cancel_(cancel) {}

  // Prepares one group into `out.images` and `store`.
  Status group(const std::vector<const SourceTexture*>& members, ModelTextures& out, Store& store) {
    // Depends on the order of the enumerators: Png and those after it are encoded images, those
    // before it are block formats. A new encoding has to be placed accordingly. A group has at
    // least one member, so front is valid.
    if (members.front()->layout.encoding >= MipEncoding::Png) {
      for (const SourceTexture* m : members) {
        if (auto s = encoded_member(*m, out, store); !s) return s;
      }
      return {};
    }
    return block_group(members, out, store);
  }

  // Whether a group's members are encoded images, each prepared on its own.
  static bool encoded(const std::vector<const SourceTexture*>& members) {
    return members.front()->layout.encoding >= MipEncoding::Png;
  }

  // Decodes the image, shifts its colour if a shift is set for its id, and builds a full mip
  // chain, in the encoded format if possible and otherwise in RGBA8. The shift has to come before
  // the chain, so that the smaller levels are reduced from the shifted pixels.
  Status encoded_member(const SourceTexture& t, ModelTextures& out, Store& store) {
    const auto shift = shifts_.find(model::ModelId{t.id});
    auto decoded_bytes = reserve(budget_, mul_sat(mul_sat(t.size.width, t.size.height), 4));
    if (!decoded_bytes) return std::unexpected(decoded_bytes.error());
    auto decoded = t.decode_mip(0, cancel_);
    if (!decoded) return std::unexpected(from_texture(decoded.error()));
    if (shift != shifts_.end()) {
      if (auto s = color_shift::apply(decoded->pixels, shift->second, cancel_); !s) return s;
    }
    alpha::Analysis analysis;
    // Other encodings skip the scan and keep the empty analysis, so they are recorded as having no
    // alpha.
    if (t.layout.encoding == MipEncoding::Png) analysis = alpha::analyse(decoded->pixels);
    auto coverage = reserve(budget_, add_sat(mul_sat(t.size.width, t.size.height), kCoverageOverhead));
    if (!coverage) return std::unexpected(coverage.error());
    // Stays empty when there is no encoded format or when it failed with a fallback error; the
    // RGBA8 chain below then fills it.
    std::optional<PreparedImage> built;
    if (caps_.encoded) {
      auto encoded = pixels::chain(decoded->pixels, decoded->size, Format::sheet(*caps_.encoded), budget_, cancel_);
      if (encoded) {
        built.emplace(std::move(*encoded));
      } else if (!fallback(encoded.error())) {
        return std::unexpected(encoded.error());
      }
    }
    if (!built) {
      auto plain = pixels::chain(decoded->pixels, decoded->size, Format::rgba8(), budget_, cancel_);
      if (!plain) return std::unexpected(plain.error());
      built.emplace(std::move(*plain));
    }
    decoded->pixels = {};
    const std::uint64_t keep = add_sat(analysis.coverage ? analysis.coverage->capacity() : 0, kCoverageOverhead);
    // The reservation was made for one byte per pixel. An opaque image gives nearly all of it back
    // and keeps the overhead.
    if (keep < coverage->host()) {
      if (auto r = coverage->reduce_to(keep, 0); !r) return std::unexpected(limit(r.error()));
    }
    if (auto a = allocated(*coverage); !a) return a;
    { const Reservation pixels_done = std::move(*decoded_bytes); }
    // Read before built is moved into the list on the next line.
    const std::uint32_t levels = count(built->levels.size());
    out.images.push_back(std::move(*built));
    model::ModelTexture record;
    record.source_id = model::ModelId{t.id};
    record.width = t.size.width;
    record.height = t.size.height;
    record.mips = levels;
    // The record takes its flags from the analysis before the binding below moves the coverage
    // out.
    record.has_alpha = analysis.coverage.has_value();
    record.has_translucency = analysis.translucent;
    TextureBinding binding{std::move(analysis.coverage), std::move(*coverage), out.images.size() - 1, Origin{},
                           t.size, levels};
    store.insert_or_assign(t.id, Entry{std::move(binding), std::move(record)});
    return {};
  }

 private:
  // Decides whether the members draw from one image of their parent or get images of their own.
  // Members that sampleable rejects get their own in either case. first can stand for the group
  // when the parent is built, because all members have the same second_id.
  Status block_group(const std::vector<const SourceTexture*>& members, ModelTextures& out, Store& store) {
    const SourceTexture& first = *members.front();
    const auto native = native_format(first.layout.encoding, caps_);
    // True when the parent's blocks can be used without cutting them, either as they are or
    // transcoded whole.
    const bool in_place = native.has_value() || (first.layout.encoding == MipEncoding::Uastc && caps_.encoded);
    const Format format = native ? *native : decoded_format(caps_);
    std::vector<const SourceTexture*> sharers;
    std::uint32_t shared_levels = 0;
    for (const SourceTexture* m : members) {
      if (!preparation::sampleable(*m, in_place)) continue;
      sharers.push_back(m);
      shared_levels = std::max(shared_levels, count(m->origins.size()));
    }
    // A member off the block grid cannot be cut out by copying blocks and would have to be
    // decoded. One such member is enough to share the parent without comparing costs.
    const bool must_share =
        in_place && std::any_of(sharers.begin(), sharers.end(),
                                [](const SourceTexture* m) { return !preparation::sampleable(*m, false); });
    std::uint32_t s = 0;
    if (must_share) {
      // The shared image gets as many levels as the sharer with the most.
      s = shared_levels;
    } else if (sharers.size() >= 2) {
      s = cheaper_shared(sharers, format, shared_levels) ? shared_levels : 0;
    }
    std::optional<std::size_t> shared;
    if (s > 0) {
      const auto parent = first.parent_size().first;
      if (!parent) return std::unexpected(Error{ErrorKind::Malformed, "Missing source mip"});
      TextureRegion region{*parent, std::vector<Origin>(s, Origin{})};
      // Passed as not own, so that a parent with one level keeps that one level and no chain is
      // built from it.
      auto image = preparation::image(first, region, caps_, false, budget_, cancel_);
      if (!image) return std::unexpected(image.error());
      out.images.push_back(std::move(*image));
      shared = out.images.size() - 1;
    }
    for (const SourceTexture* m : members) {
      auto entry = alpha::binding(*m, budget_, cancel_);
      if (!entry) return std::unexpected(entry.error());
      auto& [binding, record] = *entry;
      // The same test as in the search for sharers above, so exactly those members are bound to
      // the shared image, each at its level-0 origin in the parent.
      if (shared && preparation::sampleable(*m, in_place)) {
        binding.image = *shared;
        binding.offset = m->origins.empty() ? Origin{} : m->origins[0];
        binding.levels = count(m->origins.size());
      } else {
        TextureRegion region{m->size, m->origins};
        auto image = preparation::image(*m, region, caps_, true, budget_, cancel_);
        if (!image) return std::unexpected(image.error());
        const std::uint32_t levels = count(image->levels.size());
        out.images.push_back(std::move(*image));
        binding.image = out.images.size() - 1;
        binding.offset = Origin{};
        // An own image made from a single level has a full chain, so it can have more levels than
        // the source: a 64 by 64 texture with one level ends with 7.
        binding.levels = std::max(binding.levels, levels);
        record.mips = std::max(record.mips, levels);
      }
      store.insert_or_assign(m->id, std::move(*entry));
    }
    return {};
  }

  // Sharing the parent must save GPU bytes at start levels 0, 1 and 2, for
  // the single level and for the chain from there.
  static bool cheaper_shared(const std::vector<const SourceTexture*>& sharers, Format format, std::uint32_t levels) {
    const Size parent = sharers.front()->parent_size().first.value_or(Size{});
    for (std::uint32_t r = 0; r < 3; ++r) {
      for (bool chain : {false, true}) {
        std::uint64_t own = 0;
        for (const SourceTexture* m : sharers) {
          own = add_sat(own, gpu_bytes(format, m->size, count(m->origins.size()), r, chain));
        }
        if (gpu_bytes(format, parent, levels, r, chain) >= own) return false;
      }
    }
    return true;
  }

  const ColorShifts& shifts_;
  const ModelTextureCapabilities& caps_;
  const std::shared_ptr<PreparationBudget>& budget_;
  const CancelCheck& cancel_;
};

}  // namespace

namespace {

// What preparing one group gave: its images and entries, or why it failed.
struct GroupResult {
  ModelTextures out;
  Store store;
  Status done;
};

// The bytes one piece of preparation may hold at once: its decoded source
// and the level reduced from it, their coverage, the encoder's scratch for
// the top level and the blocks it makes.
std::uint64_t piece_bytes(Size size, const ModelTextureCapabilities& caps) {
  const std::uint64_t pixels = mul_sat(size.width, size.height);
  std::uint64_t bytes = mul_sat(pixels, 11);
  if (caps.encoded) bytes = add_sat(bytes, image::format::scratch(*caps.encoded, size.width, size.height));
  return add_sat(bytes, 1u << 20);
}

// How many pieces may be prepared at once: one per processor but the one
// the viewer draws on, as far as the budget's free bytes leave room for the
// largest piece in each, so that preparing them side by side never makes a
// refusal (or a plainer image) of what one at a time would have fitted.
std::size_t preparation_threads(PreparationBudget& budget, std::size_t pieces, std::uint64_t largest) {
  const auto usage = budget.usage();
  // An empty size would make the division below fail, and fewer than two pieces leave nothing to
  // run side by side.
  if (!usage || pieces < 2 || largest == 0) return 1;
  // A pool shared by the graphics device counts its bytes against the host's.
  const std::uint64_t used = usage->unified ? add_sat(usage->host_used, usage->device_used) : usage->host_used;
  const std::uint64_t room = usage->host_limit > used ? (usage->host_limit - used) / largest : 0;
  // hardware_concurrency may return 0 when the count is unknown; raising it to 2 first leaves one
  // thread. With 8 processors and room for 3 pieces the result is 3, with room for 20 it is 7.
  const std::size_t processors = std::max<std::size_t>(std::thread::hardware_concurrency(), 2) - 1;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(std::min<std::uint64_t>(room, processors), 1, pieces));
}

}  // namespace

// Returns bindings and records side by side, in the order of the input and without the textures
// that failed. A max_threads of 0 leaves the number of threads to the budget and the processors.
Result<Prepared> ModelTextures::prepare_with_color_shifts(std::span<const SourceTexture> textures,
                                                          const ColorShifts& color_shifts,
                                                          const ModelTextureCapabilities& capabilities,
                                                          const std::shared_ptr<PreparationBudget>& budget,
                                                          const CancelCheck& cancel, std::size_t max_threads) {
  try {
    std::map<texture::TextureId, std::vector<const SourceTexture*>> groups;
    // The map sorts the groups by id, so the order of images and warnings does not depend on the
    // order of the input.
    for (const SourceTexture& t : textures) groups[t.second_id].push_back(&t);
    std::vector<std::pair<texture::TextureId, const std::vector<const SourceTexture*>*>> order;
    // The pointers into the map stay valid because groups is not changed after this.
    for (const auto& [group, members] : groups) order.emplace_back(group, &members);
    Preparer preparer(color_shifts, capabilities, budget, cancel);
    // The pieces of work: a group of block-compressed members as a whole, an
    // encoded (PNG or JPEG) member on its own. They are prepared side by side
    // (each decodes and block-compresses its own images, the costly part of
    // opening a model with many textures) and then taken in order, so the
    // result is the one preparing them one after the other gives.
    struct Piece {
      std::size_t group;
      std::optional<std::size_t> member;
    };
    std::vector<Piece> pieces;
    // The pieces of one group lie next to each other, and the merge below relies on that to find
    // where a group ends.
    for (std::size_t g = 0; g < order.size(); ++g) {
      const auto& members = *order[g].second;
      if (!Preparer::encoded(members)) {
        pieces.push_back({g, std::nullopt});
        continue;
      }
      for (std::size_t m = 0; m < members.size(); ++m) pieces.push_back({g, m});
    }
    // Sized once before any thread starts, so that references to its elements hold while the
    // pieces are prepared.
    std::vector<GroupResult> results(pieces.size());
    auto prepare = [&](std::size_t i) {
      GroupResult& r = results[i];
      const auto& members = *order[pieces[i].group].second;
      r.done = pieces[i].member ? preparer.encoded_member(*members[*pieces[i].member], r.out, r.store)
                                : preparer.group(members, r.out, r.store);
    };
    std::uint64_t largest = 0;
    for (const Piece& piece : pieces) {
      const auto& members = *order[piece.group].second;
      for (std::size_t m = piece.member.value_or(0); m < (piece.member ? *piece.member + 1 : members.size()); ++m) {
        // The parent's size is used where it is known, because decoding a member can mean decoding
        // whole parent levels.
        const Size size = members[m]->parent_size().first.value_or(members[m]->size);
        largest = std::max(largest, piece_bytes(size, capabilities));
      }
    }
    std::size_t threads = budget ? preparation_threads(*budget, pieces.size(), largest) : 1;
    // A nonzero max_threads replaces the estimate, limited by the number of pieces alone. With 1,
    // no worker starts and the merge loop does the work.
    if (max_threads != 0) threads = std::min(max_threads, pieces.size());
    std::vector<bool> side_by_side(pieces.size(), false);
    if (threads > 1) {
      std::atomic<std::size_t> next{0};
      auto work = [&] {
        // The atomic increment hands each index to one thread, and a thread that finishes early
        // simply takes the next piece.
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
          // Stops quietly; the cancel check after the join is what reports it.
          if (!check_cancel(cancel)) return;
          try {
            prepare(i);
          } catch (const std::bad_alloc& e) {
            results[i].done = std::unexpected(allocation_error(e));
          }
          side_by_side[i] = true;
        }
      };
      std::vector<std::thread> workers;
      // Counting starts at 1 because the calling thread takes part as well, which also means that
      // the pieces get done when no helper could be started.
      for (std::size_t t = 1; t < threads; ++t) {
        try {
          workers.emplace_back([&work] {
            set_current_thread_name("vornet-texture-prep");
            work();
          });
        } catch (const std::system_error&) {
          break;  // fewer helpers: the pieces left wait for the ones there are
        }
      }
      work();
      // The helpers use next, work and results by reference, so they must all have ended before
      // this block is left.
      for (auto& w : workers) w.join();
      if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
    }
    ModelTextures out;
    Store store;
    // Each round handles one whole group. With a single thread the results are still blank here
    // and the pieces are prepared in this loop, one after the other.
    for (std::size_t first = 0; first < pieces.size();) {
      const std::size_t g = pieces[first].group;
      std::size_t end = first;
      while (end < pieces.size() && pieces[end].group == g) ++end;
      // A group fails with its first failing piece, as one after the other
      // it would have stopped there; a piece prepared beside others that the
      // budget refused is prepared again alone, as it would have been.
      Status done;
      for (std::size_t i = first; i < end && done; ++i) {
        GroupResult& r = results[i];
        if (!side_by_side[i] || (!r.done && r.done.error().kind == ErrorKind::ResourceLimit)) {
          // Drops what the failed attempt left behind before the piece is prepared afresh.
          r = GroupResult{};
          prepare(i);
        }
        done = r.done;
      }
      if (!done) {
        // Returning here discards the groups merged so far too. Other errors leave the group's
        // textures without binding or record and go on with the next group.
        if (fatal(done.error())) return std::unexpected(done.error());
        if (out.warnings.size() < kMaxWarnings) {
          out.warnings.push_back(
              fmt::format("Texture {}: {}. Source color used.", model::ModelId{order[g].first}.to_string(), done.error().detail));
        }
      } else {
        for (std::size_t i = first; i < end; ++i) {
          GroupResult& r = results[i];
          // Taken before the piece's images are appended. With 5 images already in the list, a
          // binding to the piece's image 1 becomes 6.
          const std::size_t base = out.images.size();
          std::move(r.out.images.begin(), r.out.images.end(), std::back_inserter(out.images));
          for (auto& [id, entry] : r.store) {
            entry.first.image += base;
            store.insert_or_assign(id, std::move(entry));
          }
        }
      }
      // Clears the group's results before the next group is handled, which for a failed group
      // drops the images its other pieces had made.
      for (std::size_t i = first; i < end; ++i) results[i] = GroupResult{};
      first = end;
    }
    std::vector<model::ModelTexture> records;
    // Goes by the input once more because the store is sorted by id. Both lists grow together, so
    // equal indices belong together, but a skipped texture shifts them against the input.
    for (const SourceTexture& t : textures) {
      auto found = store.find(t.id);
      if (found == store.end()) continue;
      out.bindings.push_back(std::move(found->second.first));
      records.push_back(std::move(found->second.second));
      // If the input repeats an id, its first occurrence takes the entry and later ones find
      // nothing.
      store.erase(found);
    }
    return Prepared{std::move(out), std::move(records)};
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  }
}

// Adds another set behind this one. Its bindings are moved up by the number of images held here
// before the append: with 3 images, its image 0 becomes 3. Warnings beyond kMaxWarnings are
// dropped.
void ModelTextures::append(ModelTextures other) {
  const std::size_t base = images.size();
  for (TextureBinding& b : other.bindings) b.image += base;
  std::move(other.images.begin(), other.images.end(), std::back_inserter(images));
  std::move(other.bindings.begin(), other.bindings.end(), std::back_inserter(bindings));
  for (std::string& w : other.warnings) {
    if (warnings.size() >= kMaxWarnings) break;
    warnings.push_back(std::move(w));
  }
}

}  // namespace vornet::content::textures

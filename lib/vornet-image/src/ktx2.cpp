#include "vornet-image/ktx2.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace vornet::image::ktx2 {

namespace {

constexpr std::uint8_t kIdentifier[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kHeaderEnd = 80;  // identifier, header and section index
constexpr std::size_t kLevelEntry = 24;
constexpr std::string_view kWriter = "Kestrin vornet-image";

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void store(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint64_t>(get32(b, at)) | (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

bool inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// Basic data format descriptor of a 4x4 block format with 16-byte blocks, sRGB.
std::vector<std::uint8_t> descriptor(BlockModel model) {
  struct Sample {
    std::uint32_t offset, length, channel;
  };
  std::uint32_t colour_model = 0;
  std::vector<Sample> samples;
  switch (model) {
    case BlockModel::Bc7:
      colour_model = 134;  // BC7
      samples = {{0, 128, 0}};
      break;
    case BlockModel::Astc4x4:
      colour_model = 162;  // ASTC
      samples = {{0, 128, 0}};
      break;
    case BlockModel::Etc2Rgba:
      colour_model = 161;  // ETC2
      samples = {{0, 64, 15}, {64, 64, 2}};  // EAC alpha, then ETC2 colour
      break;
  }
  const auto block_size = static_cast<std::uint32_t>(24 + 16 * samples.size());
  std::vector<std::uint8_t> out;
  put32(out, 4 + block_size);                   // dfdTotalSize
  put32(out, 0);                                // vendor Khronos, descriptor type basic
  put32(out, 2U | (block_size << 16));          // version 1.3, block size
  put32(out, colour_model | (1U << 8) | (2U << 16));  // BT.709 primaries, sRGB transfer, straight alpha
  put32(out, 3U | (3U << 8));                   // 4x4x1x1 texel block
  put32(out, 16);                               // bytes in plane 0
  put32(out, 0);
  for (const Sample& s : samples) {
    put32(out, s.offset | ((s.length - 1) << 16) | (s.channel << 24));
    put32(out, 0);            // sample position
    put32(out, 0);            // lower
    put32(out, 0xFFFFFFFFU);  // upper
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> write_blocks(std::uint32_t vk_format, BlockModel model, std::uint32_t width,
                                       std::uint32_t height, std::span<const std::uint8_t> blocks,
                                       std::span<const KeyValue> extra) {
  const std::vector<std::uint8_t> dfd = descriptor(model);
  // Key/value entries, "KTXwriter" first, each padded to four bytes.
  std::vector<std::uint8_t> kvd;
  auto add_entry = [&kvd](std::string_view key, std::span<const std::uint8_t> value) {
    const std::size_t at = kvd.size();
    const std::size_t length = key.size() + 1 + value.size();
    kvd.resize(at + (4 + length + 3) / 4 * 4, 0);
    store(kvd, at, length, 4);
    std::memcpy(kvd.data() + at + 4, key.data(), key.size());
    if (!value.empty()) std::memcpy(kvd.data() + at + 4 + key.size() + 1, value.data(), value.size());
  };
  const std::string writer = std::string(kWriter) + '\0';
  add_entry("KTXwriter", std::span(reinterpret_cast<const std::uint8_t*>(writer.data()), writer.size()));
  for (const KeyValue& entry : extra) add_entry(entry.key, entry.value);

  const std::uint64_t dfd_offset = kHeaderEnd + kLevelEntry;
  const std::uint64_t kvd_offset = dfd_offset + dfd.size();
  std::uint64_t data_offset = kvd_offset + kvd.size();
  data_offset = (data_offset + 15) / 16 * 16;  // level data aligned to the 16-byte block

  // The whole file is sized first and filled in place.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(data_offset) + blocks.size(), 0);
  std::copy(std::begin(kIdentifier), std::end(kIdentifier), out.begin());
  const std::uint32_t header[] = {vk_format, 1, width, height, 0, 0, 1, 1, 0,  // typeSize 1, one face, one level
                                  static_cast<std::uint32_t>(dfd_offset), static_cast<std::uint32_t>(dfd.size()),
                                  static_cast<std::uint32_t>(kvd_offset), static_cast<std::uint32_t>(kvd.size())};
  std::size_t at = sizeof kIdentifier;
  for (std::uint32_t v : header) {
    store(out, at, v, 4);
    at += 4;
  }
  const std::uint64_t tail[] = {0, 0, data_offset, blocks.size(), blocks.size()};  // no global data; the level
  for (std::uint64_t v : tail) {
    store(out, at, v, 8);
    at += 8;
  }
  std::copy(dfd.begin(), dfd.end(), out.begin() + static_cast<std::ptrdiff_t>(dfd_offset));
  std::copy(kvd.begin(), kvd.end(), out.begin() + static_cast<std::ptrdiff_t>(kvd_offset));
  std::copy(blocks.begin(), blocks.end(), out.begin() + static_cast<std::ptrdiff_t>(data_offset));
  return out;
}

std::optional<Parsed> parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderEnd || std::memcmp(bytes.data(), kIdentifier, sizeof kIdentifier) != 0) return std::nullopt;
  Parsed p;
  Header& h = p.header;
  h.vk_format = get32(bytes, 12);
  h.type_size = get32(bytes, 16);
  h.pixel_width = get32(bytes, 20);
  h.pixel_height = get32(bytes, 24);
  h.pixel_depth = get32(bytes, 28);
  h.layer_count = get32(bytes, 32);
  h.face_count = get32(bytes, 36);
  h.level_count = get32(bytes, 40);
  h.supercompression = get32(bytes, 44);
  const std::uint64_t size = bytes.size();
  const std::uint64_t levels = std::max<std::uint32_t>(h.level_count, 1);
  if (levels > (size - kHeaderEnd) / kLevelEntry) return std::nullopt;
  if (!inside(get32(bytes, 48), get32(bytes, 52), size) || !inside(get32(bytes, 56), get32(bytes, 60), size) ||
      !inside(get64(bytes, 64), get64(bytes, 72), size)) {
    return std::nullopt;
  }
  p.levels.reserve(static_cast<std::size_t>(levels));
  for (std::uint64_t i = 0; i < levels; ++i) {
    const std::size_t at = kHeaderEnd + static_cast<std::size_t>(i) * kLevelEntry;
    Level l{get64(bytes, at), get64(bytes, at + 8), get64(bytes, at + 16)};
    if (!inside(l.offset, l.length, size)) return std::nullopt;
    p.levels.push_back(l);
  }
  p.kvd_offset = get32(bytes, 56);
  p.kvd_length = get32(bytes, 60);
  return p;
}

std::optional<std::span<const std::uint8_t>> value(std::span<const std::uint8_t> bytes, const Parsed& parsed,
                                                   std::string_view key) {
  if (!inside(parsed.kvd_offset, parsed.kvd_length, bytes.size())) return std::nullopt;
  const auto kvd = bytes.subspan(static_cast<std::size_t>(parsed.kvd_offset), static_cast<std::size_t>(parsed.kvd_length));
  std::size_t at = 0;
  while (at + 4 <= kvd.size()) {
    const std::uint64_t length = get32(kvd, at);
    if (!inside(at + 4, length, kvd.size())) return std::nullopt;
    const auto entry = kvd.subspan(at + 4, static_cast<std::size_t>(length));
    const auto nul = std::find(entry.begin(), entry.end(), std::uint8_t{0});
    if (nul == entry.end()) return std::nullopt;
    const auto key_length = static_cast<std::size_t>(nul - entry.begin());
    if (std::string_view(reinterpret_cast<const char*>(entry.data()), key_length) == key)
      return entry.subspan(key_length + 1);
    at += 4 + static_cast<std::size_t>((length + 3) / 4 * 4);
  }
  return std::nullopt;
}

}  // namespace vornet::image::ktx2

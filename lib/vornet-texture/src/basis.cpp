// The slice table of a Basis Universal file holding one 2D UASTC image.
#include <algorithm>

#include "vornet-texture/layout.hpp"

namespace vornet::texture {

namespace {

constexpr const char* kCancelled = "Model mip loading canceled";

// Reads `width` bytes, at most 4, lowest byte first, by walking down from the last one: bytes 10
// 01 (hex) give (0x01 << 8) | 0x10 = 272. There is no bounds check here, so callers must first
// establish that at + width lies within the span.
std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

Result<std::vector<std::uint8_t>> basis_mips::read(std::span<const std::uint8_t> file, std::uint64_t offset,
                                                   std::uint32_t count, const CancelCheck& cancel) {
  if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kCancelled);
  const std::uint64_t length = static_cast<std::uint64_t>(count) * kSlice;
  // The offset is compared with the file size before the subtraction, so file.size() - offset
  // cannot wrap, and offset + length is never formed for values that fail. With offset 77 and
  // count 2 the table takes 46 bytes, so the file needs at least 123.
  if (offset < kHeader || offset > file.size() || length > file.size() - offset) {
    return fail(ErrorKind::Malformed, "Basis metadata outside source extent");
  }
  return std::vector<std::uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                   file.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Result<Mip> basis_mips::slice(std::span<const std::uint8_t> table, std::uint32_t index, Size declared,
                              std::uint64_t table_end, std::uint64_t file_length) {
  const std::uint64_t at = static_cast<std::uint64_t>(index) * kSlice;
  // The first test keeps table.size() - at from wrapping when the index is far past the table.
  if (at > table.size() || table.size() - at < kSlice) return fail(ErrorKind::Malformed, "Truncated Basis slice field");
  const auto d = table.subspan(static_cast<std::size_t>(at), kSlice);
  const Size level = level_size(declared, index);
  const std::uint32_t across = (level.width + 3) / 4;
  const std::uint32_t down = (level.height + 3) / 4;
  // The stored fields must agree with what the declared size predicts. For 10x6 declared and index
  // 1 the level is 5x3, which rounds up to 2x1 blocks. Requiring d[3] to equal the index also
  // fixes the descriptors in level order, so mips[i] describes level i.
  if (le(d, 0, 3) != 0 || d[3] != index || le(d, 5, 2) != level.width || le(d, 7, 2) != level.height ||
      le(d, 9, 2) != across || le(d, 11, 2) != down) {
    return fail(ErrorKind::Malformed, "Invalid Basis image/mip/block dimensions");
  }
  const std::uint64_t offset = le(d, 13, 4);
  const std::uint64_t length = le(d, 17, 4);
  // A UASTC block takes 16 bytes, so the 2x1 blocks above need exactly 32. The data must start at
  // or after the end of the slice table, and the last two tests are ordered so that the
  // subtraction cannot wrap.
  if (length != static_cast<std::uint64_t>(across) * down * 16 || offset < table_end || offset > file_length ||
      length > file_length - offset) {
    return fail(ErrorKind::Malformed, "Invalid UASTC slice range");
  }
  return Mip{offset, offset + length, level.width, level.height};
}

Result<MipLayout> MipLayout::basis(std::span<const std::uint8_t> file, Size declared, const CancelCheck& cancel) {
  if (cancelled(cancel)) return fail(ErrorKind::Cancelled, kCancelled);
  // At least 77 bytes are needed before the fixed header reads below, which reach up to byte 68.
  if (file.size() <= 76) return fail(ErrorKind::Malformed, "Basis metadata outside source extent");
  if (le(file, 0, 4) != 0x00134273U || le(file, 4, 2) != basis_mips::kHeader || le(file, 17, 3) != 1 ||
      file[20] != 1 || file[23] != 0) {
    return fail(ErrorKind::Unsupported, "Unsupported Basis profile (requires single 2D UASTC LDR image)");
  }
  const std::uint64_t data_size = le(file, 8, 4);
  // The bound keeps the whole file within 8 MiB: 8,388,531 + 77 = 8,388,608. The sum must equal
  // the file size exactly, so trailing bytes are refused as well as missing ones.
  if (data_size >= 8'388'532 || data_size + basis_mips::kHeader != file.size()) {
    return fail(ErrorKind::Malformed, "Basis extent differs from source descriptor");
  }
  const std::uint32_t slices = le(file, 14, 3);
  if (slices < 1 || slices > 12) return fail(ErrorKind::Malformed, "Invalid Basis mip count");
  // Both computed byte counts are discarded; the calls serve to reject a bad side length or a
  // level count that does not suit the declared size.
  if (auto s = size(declared.width, declared.height); !s) return fail(ErrorKind::Malformed, s.error());
  if (auto m = mip_bytes(declared, slices); !m) return fail(ErrorKind::Malformed, m.error());
  const std::uint64_t table = le(file, 65, 4);
  const std::uint64_t table_bytes = static_cast<std::uint64_t>(slices) * basis_mips::kSlice;
  if (table < basis_mips::kHeader || table > file.size() || table_bytes > file.size() - table) {
    return fail(ErrorKind::Malformed, "Invalid Basis slice table range");
  }
  auto copy = basis_mips::read(file, table, slices, cancel);
  if (!copy) return std::unexpected(copy.error());
  MipLayout layout;
  layout.encoding = MipEncoding::Uastc;
  for (std::uint32_t i = 0; i < slices; ++i) {
    // Passing the end of the table as the lower bound keeps level data from overlapping the header
    // or the table.
    auto mip = basis_mips::slice(*copy, i, declared, table + table_bytes, file.size());
    if (!mip) return std::unexpected(mip.error());
    layout.mips.push_back(*mip);
  }
  return layout;
}

}  // namespace vornet::texture

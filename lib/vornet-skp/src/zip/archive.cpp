// The archive behind the "VFF" marker: the central directory indexed in place,
// entries sorted by case-folded name, metadata and extraction.

#include <algorithm>
#include <new>

#include "le.hpp"
#include "vornet-skp/header.hpp"
#include "vornet-skp/zip.hpp"
#include "zip/crc32.hpp"

namespace vornet_skp::zip {

namespace {

// A 32-bit size or offset with this value means that the real one sits in the entry's zip64 extra
// field. open leaves such sizes out of its checks, and stat puts the 64-bit value in their place.
constexpr std::uint32_t kMarker32 = 0xFFFFFFFFu;
// The limit is inclusive: a signature that starts at 4095 is still taken, one that starts at 4096
// is not.
constexpr std::uint64_t kContainerSearchEnd = 4095;  // last file offset tried for the archive start

// Folds ASCII letters only. Bytes from 0x80 up are compared as they are, so names that differ in
// the case of an accented letter stay different names.
std::uint8_t fold(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c + 32) : c; }

// Stored names and queries both end at their first zero byte, so a stored "a.txt" followed by a
// zero and more bytes is found as "a.txt". Without a zero the whole name counts.
Bytes until_zero(Bytes name) {
  auto zero = std::find(name.begin(), name.end(), std::uint8_t{0});
  return name.first(static_cast<std::size_t>(zero - name.begin()));
}

// Compares unsigned bytes after folding, and a name that is a prefix of another comes first. The
// sort in open and the binary search in locate must share this order, or lookups would miss
// entries that exist.
int compare_folded(Bytes a, Bytes b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t x = fold(a[i]);
    const std::uint8_t y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Walks the extra fields; reports the zip64 field's data when there is one.
ZipResult<std::optional<Bytes>> zip64_field(Bytes extra) {
  std::optional<Bytes> found;
  while (!extra.empty()) {
    if (extra.size() < 4) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    const std::uint16_t id = le::u16(extra, 0);
    const std::uint16_t size = le::u16(extra, 2);
    // The size counts only the data after the 4-byte field header: with 10 bytes left, a size of 6
    // fits and 7 is refused.
    if (size > extra.size() - 4) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    // The first zip64 field wins, but the walk goes on to the end, so a damaged field after it
    // still fails the entry.
    if (id == 1 && !found) found = extra.subspan(4, size);
    extra = extra.subspan(4 + size);
  }
  return found;
}

}  // namespace

// Needs the marker at the body offset, then hands everything from the first local header signature
// to the end of the file to open. Offsets inside the archive therefore count from that signature
// and not from the start of the file.
ZipResult<ZipArchive> ZipArchive::from_vff(const header::Header& header) {
  const Bytes file = header.bytes;
  const std::uint64_t o = header.body_offset;
  // The size tests come first so that the subtraction cannot wrap and the three marker bytes are
  // in range before they are read.
  if (o > file.size() || file.size() - o < 3 || file[o] != 'V' || file[o + 1] != 'F' || file[o + 2] != 'F' ||
      o + 3 > kContainerSearchEnd) {
    return std::unexpected(ZipError::MissingContainer);
  }
  // The first match decides: if open rejects the archive there, its error is returned and no later
  // position is tried.
  for (std::uint64_t p = o + 3; p <= kContainerSearchEnd && p + 4 <= file.size(); ++p) {
    if (le::sig(file, p, 0x03, 0x04)) return open(file.subspan(p));
  }
  return std::unexpected(ZipError::MissingContainer);
}

// Checks every central header once, notes where each begins, then sorts their indices by name. One
// bad entry fails the whole archive, which lets the later methods rely on the recorded offsets.
ZipResult<ZipArchive> ZipArchive::open(Bytes archive) {
  auto dir = directory::Directory::read(archive);
  if (!dir) return std::unexpected(dir.error());
  if (dir->central_directory_end > archive.size()) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  ZipArchive zip;
  zip.archive_ = archive;
  zip.central_directory_offset_ = dir->central_directory_offset;
  zip.central_directory_ = archive.subspan(dir->central_directory_offset,
                                           dir->central_directory_end - dir->central_directory_offset);
  // Directory::read has already required 46 directory bytes for each entry, so the count reserved
  // here is bounded by the size of the archive. A failed allocation becomes an error value instead
  // of an exception.
  try {
    zip.entry_offsets_.reserve(dir->entry_count);
  } catch (const std::exception&) {
    return std::unexpected(ZipError::TooManyFiles);
  }
  const Bytes cd = zip.central_directory_;
  std::uint64_t pos = 0;
  bool zip64_seen = false;
  for (std::uint32_t i = 0; i < dir->entry_count; ++i) {
    // pos moves only by totals already checked against the remaining bytes, so this subtraction
    // cannot wrap. 46 is the fixed part of a central header, and all the reads below stay within
    // it.
    if (cd.size() - pos < 46 || !le::sig(cd, pos, 0x01, 0x02)) {
      return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    }
    const std::uint16_t flags = le::u16(cd, pos + 8);
    const std::uint16_t method = le::u16(cd, pos + 10);
    const std::uint32_t csize = le::u32(cd, pos + 20);
    const std::uint32_t usize = le::u32(cd, pos + 24);
    const std::uint16_t name_len = le::u16(cd, pos + 28);
    const std::uint16_t extra_len = le::u16(cd, pos + 30);
    const std::uint16_t comment_len = le::u16(cd, pos + 32);
    const std::uint16_t disk_start = le::u16(cd, pos + 34);
    const std::uint32_t local_offset = le::u32(cd, pos + 42);
    // Extra fields are parsed here only until one zip64 field has turned up; stat parses the field
    // again for the entry it is asked about.
    if (!zip64_seen && extra_len != 0 &&
        (csize == kMarker32 || usize == kMarker32 || local_offset == kMarker32)) {
      const std::uint64_t at = pos + 46 + name_len;
      Bytes extra;
      // An extra field that runs past the directory is read from the archive itself. Such an entry
      // fails the check of its total length below in any case, so this branch affects only which
      // error is returned.
      if (at + extra_len <= cd.size()) {
        extra = cd.subspan(at, extra_len);
      } else {
        const std::uint64_t in_archive = zip.central_directory_offset_ + at;
        if (in_archive > archive.size() || archive.size() - in_archive < extra_len) {
          return std::unexpected(ZipError::FileReadFailed);
        }
        extra = archive.subspan(in_archive, extra_len);
      }
      auto field = zip64_field(extra);
      if (!field) return std::unexpected(field.error());
      if (*field) zip64_seen = true;
    }
    // With plain 32-bit sizes, a stored entry must have equal sizes, and no entry may promise
    // output from zero packed bytes. Stored 10 against 12 fails; deflated 2 against 0 passes.
    if (csize != kMarker32 && usize != kMarker32) {
      if ((method == 0 && csize != usize) || (usize != 0 && csize == 0)) {
        return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
      }
    }
    if (disk_start == 0xFFFF || (disk_start != 1 && disk_start != dir->disk_number)) {
      return std::unexpected(ZipError::UnsupportedMultidisk);
    }
    // This is a lower bound with the fixed 30-byte local header; extract later adds the local name
    // and extra lengths. The sum is widened to 64 bits so that it cannot wrap.
    if (csize != kMarker32 && std::uint64_t{local_offset} + 30 + csize > archive.size()) {
      return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    }
    if (flags & 0x2000) return std::unexpected(ZipError::UnsupportedEncryption);
    const std::uint64_t total = 46ULL + name_len + extra_len + comment_len;
    // The length is checked before the offset is stored, so each recorded offset has its full
    // header, name, extra field and comment inside the directory.
    if (total > cd.size() - pos) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    zip.entry_offsets_.push_back(pos);
    pos += total;
  }

  try {
    zip.name_order_.resize(zip.entry_offsets_.size());
  } catch (const std::exception&) {
    return std::unexpected(ZipError::TooManyFiles);
  }
  for (std::uint32_t i = 0; i < zip.name_order_.size(); ++i) zip.name_order_[i] = i;
  // Heap sort by folded name: no allocation, and a deterministic order for equal names.
  auto less = [&zip](std::uint32_t a, std::uint32_t b) {
    bool inside = true;
    return compare_folded(zip.entry_name(a, inside), zip.entry_name(b, inside)) < 0;
  };
  auto& order = zip.name_order_;
  // Restores the max-heap below root within the first end slots by swapping it with its larger
  // child until neither child is larger. Slot 1 has its children in slots 3 and 4.
  auto sift_down = [&](std::size_t root, std::size_t end) {
    for (;;) {
      std::size_t child = 2 * root + 1;
      if (child >= end) break;
      if (child + 1 < end && less(order[child], order[child + 1])) ++child;
      if (!less(order[root], order[child])) break;
      std::swap(order[root], order[child]);
      root = child;
    }
  };
  const std::size_t count = order.size();
  if (count > 1) {
    // Starts at the last slot that has a child: with 5 entries that is slot 1, then slot 0.
    for (std::size_t i = count / 2; i-- > 0;) sift_down(i, count);
    // Moves the largest remaining name behind the shrinking heap, which leaves the indices in
    // ascending order as locate needs them.
    for (std::size_t end = count - 1; end > 0; --end) {
      std::swap(order[0], order[end]);
      sift_down(0, end);
    }
  }
  return zip;
}

// Clears inside when the header or name does not fit but never sets it to true, so the caller must
// do that first. The index itself is not checked.
Bytes ZipArchive::entry_name(std::uint32_t index, bool& inside) const {
  const Bytes cd = central_directory_;
  const std::uint64_t at = entry_offsets_[index];
  if (at > cd.size() || cd.size() - at < 46) {
    inside = false;
    return {};
  }
  const std::uint16_t name_len = le::u16(cd, at + 28);
  if (cd.size() - at - 46 < name_len) {
    inside = false;
    return {};
  }
  return until_zero(cd.subspan(at + 46, name_len));
}

// Returns the entry's position in the central directory, which is what stat and extract take, and
// not its rank by name. Among names equal after folding, the first one probed wins: of three equal
// entries alone in an archive, that is the middle one.
std::optional<std::uint32_t> ZipArchive::locate(Bytes name) const {
  const Bytes query = until_zero(name);
  std::size_t lo = 0;
  std::size_t hi = name_order_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    bool inside = true;
    const Bytes entry = entry_name(name_order_[mid], inside);
    if (!inside) return std::nullopt;
    const int c = compare_folded(entry, query);
    if (c == 0) return name_order_[mid];
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ZipArchive::locate(std::string_view name) const {
  return locate(Bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

ZipResult<ZipFileStat> ZipArchive::stat(std::uint32_t index) const {
  const Bytes cd = central_directory_;
  if (index >= entry_offsets_.size() || entry_offsets_[index] > cd.size()) {
    return std::unexpected(ZipError::InvalidParameter);
  }
  const std::uint64_t at = entry_offsets_[index];
  const std::uint64_t remaining = cd.size() - at;
  if (remaining < 30) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  const std::uint16_t name_len = le::u16(cd, at + 28);
  if (remaining < 46ULL + name_len) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  ZipFileStat st;
  st.flags = le::u16(cd, at + 8);
  st.method = le::u16(cd, at + 10);
  st.crc32 = le::u32(cd, at + 16);
  const std::uint32_t csize = le::u32(cd, at + 20);
  const std::uint32_t usize = le::u32(cd, at + 24);
  const std::uint16_t extra_len = le::u16(cd, at + 30);
  const std::uint32_t external = le::u32(cd, at + 38);
  const std::uint32_t local_offset = le::u32(cd, at + 42);
  st.compressed_size = csize;
  st.uncompressed_size = usize;
  st.local_header_offset = local_offset;
  const Bytes raw_name = cd.subspan(at + 46, name_len);
  // Only the reported name is cut to 511 bytes; sorting and lookup use its full length.
  const Bytes name = until_zero(raw_name).first(std::min<std::size_t>(until_zero(raw_name).size(), 511));
  st.name.assign(name.begin(), name.end());
  // The slash is looked for at the end of the raw name, before it is cut at a zero byte. Bit 0x10
  // is the DOS directory attribute.
  st.is_directory = (name_len != 0 && raw_name.back() == '/') || (external & 0x10) != 0;
  if (extra_len != 0 && (csize == kMarker32 || usize == kMarker32 || local_offset == kMarker32)) {
    if (remaining - 46 - name_len < extra_len) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    auto field = zip64_field(cd.subspan(at + 46 + name_len, extra_len));
    if (!field) return std::unexpected(field.error());
    // Without a zip64 field the marker values stand as real sizes or offsets.
    if (*field) {
      Bytes data = **field;
      auto take = [&data](std::uint64_t& value) -> bool {
        if (data.size() < 8) return false;
        value = le::u64(data, 0);
        data = data.subspan(8);
        return true;
      };
      // The field holds only the values whose 32-bit form is the marker, in this fixed order. If
      // just the packed size and the offset are marked, the first 8 bytes are the packed size and
      // the next 8 the offset.
      if (usize == kMarker32 && !take(st.uncompressed_size)) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
      if (csize == kMarker32 && !take(st.compressed_size)) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
      if (local_offset == kMarker32 && !take(st.local_header_offset)) {
        return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
      }
    }
  }
  return st;
}

ZipResult<ByteBuf> ZipArchive::extract(std::uint32_t index, ExtractContext& context) const {
  if (cancelled(context.cancel)) return std::unexpected(ZipError::Cancelled);
  auto st = stat(index);
  if (!st) return std::unexpected(st.error());
  // Directories and empty entries return here, before the local header, the method or the CRC is
  // looked at.
  if (st->compressed_size == 0 || st->is_directory) {
    if (st->uncompressed_size != 0) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
    return ByteBuf{};
  }
  if (st->flags & 0x61) return std::unexpected(ZipError::UnsupportedEncryption);
  const Bytes a = archive_;
  if (central_directory_offset_ > a.size()) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  const std::uint64_t lho = st->local_header_offset;
  if (lho > central_directory_offset_ || central_directory_offset_ - lho < 30) {
    return std::unexpected(ZipError::FileReadFailed);
  }
  if (!le::sig(a, lho, 0x03, 0x04)) return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  // The local header has its own name and extra lengths, which may differ from the central ones. A
  // header at 0 with lengths 8 and 20 puts the data at 58.
  const std::uint64_t data_start = lho + 30 + le::u16(a, lho + 26) + le::u16(a, lho + 28);
  if (data_start > central_directory_offset_ || central_directory_offset_ - data_start < st->compressed_size) {
    return std::unexpected(ZipError::InvalidHeaderOrCorrupted);
  }
  // Small outputs are exempt from the ratio limit. 2,000,000 bytes from 2,000 give exactly 1000
  // and pass; from 1,998 they give 1001 and are refused. The packed size cannot be zero here
  // because of the early return above.
  if (st->uncompressed_size > 1'048'575 && st->uncompressed_size / st->compressed_size > 1000) {
    return std::unexpected(ZipError::OutputLimit);
  }
  if (context.remaining < st->uncompressed_size) return std::unexpected(ZipError::OutputLimit);
  // The shared budget is charged before decoding and is not given back if decoding or the CRC
  // check fails.
  context.remaining -= st->uncompressed_size;
  const Bytes data = a.subspan(data_start, st->compressed_size);
  ZipResult<ByteBuf> out;
  if (st->method == 0) {
    out = extraction::stored(data, st->uncompressed_size);
  } else if (st->method == 8) {
    out = extraction::deflated(data, st->uncompressed_size, context.cancel);
  } else {
    return std::unexpected(ZipError::UnsupportedMethod);
  }
  if (!out) return out;
  if (cancelled(context.cancel)) return std::unexpected(ZipError::Cancelled);
  const std::uint32_t crc = crc32(0, *out);
  if (crc != st->crc32) return std::unexpected(ZipError::CrcCheckFailed);
  return out;
}

}  // namespace vornet_skp::zip

#include "kit/zip_writer.hpp"

#include <zlib.h>

#include <stdexcept>

namespace kit {

namespace {

void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v & 0xFF));
  out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(ByteVec& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void append(ByteVec& out, const ByteVec& more) { out.insert(out.end(), more.begin(), more.end()); }
void append(ByteVec& out, std::string_view more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

ByteVec deflate_raw(const ByteVec& data) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  ByteVec out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(s.total_out);
  return out;
}

ZipEntry& ZipWriter::add(std::string name, ByteVec data, std::uint16_t method) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  entries_.push_back(std::move(entry));
  return entries_.back();
}

ZipWriter& ZipWriter::archive_comment(ByteVec comment) {
  comment_ = std::move(comment);
  return *this;
}
ZipWriter& ZipWriter::zip64_end(bool on) {
  zip64_ = on;
  return *this;
}
ZipWriter& ZipWriter::entries_on_disk(std::uint16_t count) {
  entries_on_disk_ = count;
  return *this;
}
ZipWriter& ZipWriter::directory_size(std::uint32_t size) {
  directory_size_ = size;
  return *this;
}
ZipWriter& ZipWriter::trailing(ByteVec bytes) {
  trailing_ = std::move(bytes);
  return *this;
}

ByteVec ZipWriter::finish() const {
  ByteVec out;
  ByteVec directory;
  for (const ZipEntry& e : entries_) {
    ByteVec stored;
    if (e.compressed_override) {
      stored = *e.compressed_override;
    } else if (e.method == 8) {
      stored = deflate_raw(e.data);
    } else {
      stored = e.data;
    }
    const auto crc = e.crc.value_or(static_cast<std::uint32_t>(crc32_z(0, e.data.data(), e.data.size())));
    const std::uint64_t usize = e.declared_size.value_or(e.data.size());
    const std::uint64_t csize = stored.size();
    const auto offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(csize));
    put32(out, static_cast<std::uint32_t>(usize));
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    append(out, e.name);
    append(out, stored);

    ByteVec extra;
    if (e.zip64_extra) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, csize);
      put64(extra, offset);
    }
    const std::uint32_t marker = 0xFFFFFFFF;
    put32(directory, 0x02014B50);
    put16(directory, 45);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, e.zip64_extra ? marker : static_cast<std::uint32_t>(csize));
    put32(directory, e.zip64_extra ? marker : static_cast<std::uint32_t>(usize));
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, static_cast<std::uint32_t>(e.comment.size()));
    put16(directory, e.disk_start);
    put16(directory, 0);
    put32(directory, e.external_attributes);
    put32(directory, e.zip64_extra ? marker : offset);
    append(directory, e.name);
    append(directory, extra);
    append(directory, e.comment);
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  append(out, directory);
  const auto count = static_cast<std::uint32_t>(entries_.size());
  const std::uint32_t size = directory_size_.value_or(static_cast<std::uint32_t>(directory.size()));
  if (zip64_) {
    const auto record_offset = static_cast<std::uint64_t>(out.size());
    put32(out, 0x06064B50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries_on_disk_.value_or(count));
    put64(out, count);
    put64(out, size);
    put64(out, directory_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64_ ? 0xFFFF : entries_on_disk_.value_or(static_cast<std::uint16_t>(count)));
  put16(out, zip64_ ? 0xFFFF : count);
  put32(out, zip64_ ? 0xFFFFFFFF : size);
  put32(out, zip64_ ? 0xFFFFFFFF : directory_offset);
  put16(out, static_cast<std::uint32_t>(comment_.size()));
  append(out, comment_);
  append(out, trailing_);
  return out;
}

ByteVec mfc_string(std::u16string_view text) {
  ByteVec out{0xFF, 0xFE, 0xFF, static_cast<unsigned char>(text.size())};
  for (char16_t c : text) put16(out, c);
  return out;
}

ByteVec skp_header(std::string_view version) {
  ByteVec out = mfc_string(u"SketchUp Model");
  std::u16string braced = u"{";
  for (char c : version) braced.push_back(static_cast<char16_t>(c));
  braced.push_back(u'}');
  append(out, mfc_string(braced));
  return out;
}

ByteVec vff_file(std::string_view version, const ByteVec& archive, std::size_t gap) {
  ByteVec out = skp_header(version);
  append(out, std::string_view("VFF"));
  out.insert(out.end(), gap, 0x00);
  append(out, archive);
  return out;
}

}  // namespace kit

#include "kit/bxcn_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kit/qlz_encoder.hpp"

namespace kit::bxcn {

namespace {

void put(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_f64(std::vector<std::uint8_t>& out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  put(out, bits, 8);
}

}  // namespace

std::array<std::uint8_t, 12> StreamRef::bytes() const {
  std::array<std::uint8_t, 12> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(map_page >> (8 * i));
  for (std::size_t i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return out;
}

Writer::Writer(std::uint32_t page_size) : page_size_(page_size) { pages_.emplace_back(page_size, 0); }

std::uint32_t Writer::allocate(std::uint32_t count) {
  const auto first = page_count();
  for (std::uint32_t i = 0; i < count; ++i) pages_.emplace_back(page_size_, 0);
  return first;
}

void Writer::put32(std::uint32_t p, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) page(p).at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void Writer::put64(std::uint32_t p, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) page(p).at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::pair<std::uint32_t, std::vector<std::uint32_t>> Writer::chain(std::span<const std::uint8_t> payload) {
  std::vector<std::uint32_t> used{allocate()};
  const std::uint32_t first = used[0];
  page(first)[0] = 1;
  put64(first, 1, payload.size());
  std::size_t at = std::min<std::size_t>(payload.size(), page_size_ - 13);
  std::copy_n(payload.begin(), at, page(first).begin() + 13);
  std::uint32_t prev = first;
  std::size_t link_at = 9;
  while (at < payload.size()) {
    const std::uint32_t p = allocate();
    used.push_back(p);
    put32(prev, link_at, p);
    const std::size_t n = std::min<std::size_t>(payload.size() - at, page_size_ - 4);
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), n, page(p).begin() + 4);
    at += n;
    prev = p;
    link_at = 0;
  }
  return {first, used};
}

StreamRef Writer::stream_with_map(std::uint64_t length, const std::vector<std::uint32_t>& data_pages) {
  std::vector<std::uint8_t> map;
  for (auto p : data_pages) put(map, p, 4);
  return StreamRef{chain(map).first, length};
}

StreamRef Writer::stream(std::span<const std::uint8_t> data) {
  const auto count = static_cast<std::uint32_t>((data.size() + page_size_ - 1) / page_size_);
  const std::uint32_t first = count ? allocate(count) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * page_size_;
    const std::size_t n = std::min<std::size_t>(page_size_, data.size() - at);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, page(first + i).begin());
  }
  std::vector<std::uint32_t> pages;
  for (std::uint32_t i = 0; i < count; ++i) pages.push_back(first + i);
  return stream_with_map(data.size(), pages);
}

std::vector<std::uint8_t> Writer::item(const Identity& id, const std::vector<DirectoryRecord>& records) {
  std::vector<std::uint8_t> dir;
  for (const auto& r : records) {
    for (std::size_t i = 0; i < 3; ++i) dir.push_back(i < r.tag.size() ? static_cast<std::uint8_t>(r.tag[i]) : 0);
    dir.push_back(r.version);
    const auto ref = r.stream.bytes();
    dir.insert(dir.end(), ref.begin(), ref.end());
    dir.insert(dir.end(), 20, 0);
  }
  const StreamRef d = stream(dir);
  std::vector<std::uint8_t> record(id.begin(), id.end());
  const auto ref = d.bytes();
  record.insert(record.end(), ref.begin(), ref.end());
  record.insert(record.end(), 40, 0);
  return record;
}

void Writer::publish(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> table, order;
  for (std::size_t i = 0; i < records.size(); ++i) {
    table.insert(table.end(), records[i].begin(), records[i].end());
    order.insert(order.end(), records[i].begin(), records[i].begin() + 16);
    put(order, i, 4);
  }
  index = stream(table);
  directory_page = chain(order).first;
}

std::vector<std::uint8_t> Writer::build() const {
  std::vector<std::uint8_t> out;
  out.reserve(pages_.size() * page_size_);
  std::vector<std::uint8_t> header = pages_[0];
  std::memcpy(header.data(), "BXCN", 4);
  header[4] = version;
  const std::uint32_t ps = header_page_size.value_or(page_size_);
  for (std::size_t i = 0; i < 4; ++i) header[5 + i] = static_cast<std::uint8_t>(ps >> (8 * i));
  const auto ref = index.bytes();
  std::copy(ref.begin(), ref.end(), header.begin() + 85);
  for (std::size_t i = 0; i < 4; ++i) header[97 + i] = static_cast<std::uint8_t>(directory_page >> (8 * i));
  out.insert(out.end(), header.begin(), header.end());
  for (std::size_t p = 1; p < pages_.size(); ++p) out.insert(out.end(), pages_[p].begin(), pages_[p].end());
  return out;
}

std::vector<std::uint8_t> metadata_pool(const Metadata& m) {
  std::vector<std::uint8_t> pool;
  for (const auto& s : m.strings) {
    pool.push_back(0);
    put(pool, s.size(), 4);
    pool.insert(pool.end(), s.begin(), s.end());
  }
  if (m.resolutions) {
    pool.push_back(2);
    put(pool, m.resolutions->size() * 8, 4);
    for (double d : *m.resolutions) put_f64(pool, d);
  }
  return pool;
}

std::vector<std::vector<std::uint8_t>> profile_records(const Metadata& m) {
  std::vector<std::vector<std::uint8_t>> r;
  r.emplace_back(83, 0);
  r.emplace_back(36, 0);
  for (int i = 0; i < 6; ++i) r.emplace_back(4, 0);
  std::vector<std::uint8_t> eight(84, 0);
  for (std::size_t i = 0; i < 4; ++i) {
    eight[16 + i] = static_cast<std::uint8_t>(m.ref16 >> (8 * i));
    eight[20 + i] = static_cast<std::uint8_t>(m.ref20 >> (8 * i));
  }
  r.push_back(std::move(eight));
  if (m.canvas) {
    std::vector<std::uint8_t> canvas;
    put_f64(canvas, m.canvas->first);
    put_f64(canvas, m.canvas->second);
    canvas.insert(canvas.end(), 4, 0);
    r.push_back(std::move(canvas));
  }
  return r;
}

std::vector<std::uint8_t> record_area(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> area;
  for (const auto& r : records) {
    put(area, r.size(), 2);
    area.insert(area.end(), r.begin(), r.end());
  }
  return area;
}

std::vector<std::uint8_t> metadata_stream(const Metadata& m) {
  std::vector<std::uint8_t> out;
  put(out, m.wrapper, 4);
  const auto pool = metadata_pool(m);
  qlz::BlockOptions options;
  options.stored = m.stored_block;
  options.wide_header = m.wide_block;
  const auto block = qlz::encode(pool, options);
  out.insert(out.end(), block.begin(), block.end());
  const auto area = record_area(m.records.empty() ? profile_records(m) : m.records);
  out.insert(out.end(), area.begin(), area.end());
  return out;
}

std::vector<std::uint8_t> tile_stream(const std::vector<Tile>& tiles, std::optional<std::uint32_t> count) {
  std::vector<std::uint8_t> out;
  put(out, count.value_or(static_cast<std::uint32_t>(tiles.size())), 4);
  std::uint64_t at = 4 + 24 * static_cast<std::uint64_t>(tiles.size());
  for (const auto& t : tiles) {
    put(out, t.page, 4);
    put(out, t.column, 4);
    put(out, t.row, 4);
    put(out, t.offset.value_or(at), 8);
    put(out, t.length.value_or(static_cast<std::uint32_t>(t.png.size())), 4);
    at += t.png.size();
  }
  for (const auto& t : tiles) out.insert(out.end(), t.png.begin(), t.png.end());
  return out;
}

Identity identity(std::uint8_t seed) {
  Identity id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed * 17 + i);
  return id;
}

}  // namespace kit::bxcn

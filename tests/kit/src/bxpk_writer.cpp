#include "kit/bxpk_writer.hpp"

namespace kit::bxpk {

namespace {

void put(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> text(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

Writer& Writer::add(std::string name, std::vector<std::uint8_t> payload) {
  Member m;
  m.name = std::move(name);
  m.payload = std::move(payload);
  return add(std::move(m));
}

Writer& Writer::add(Member member) {
  members_.push_back(std::move(member));
  return *this;
}

Writer& Writer::add_nested(std::string name, const Writer& inner) { return add(std::move(name), inner.build()); }

std::vector<std::uint8_t> Writer::build() const {
  std::vector<std::uint8_t> out(lead_, 0xEE);
  std::vector<std::uint8_t> index;
  for (const auto& m : members_) {
    out.insert(out.end(), m.gap_before, 0xEE);
    const std::uint64_t offset = out.size();
    out.insert(out.end(), m.payload.begin(), m.payload.end());
    put(index, m.name_len.value_or(static_cast<std::uint32_t>(m.name.size())), 4);
    index.insert(index.end(), m.name.begin(), m.name.end());
    if (m.cut_record) continue;
    index.insert(index.end(), m.head.begin(), m.head.end());
    put(index, m.length.value_or(m.payload.size()), 8);
    put(index, m.offset.value_or(offset), 8);
    index.insert(index.end(), m.tail.begin(), m.tail.end());
  }
  index.insert(index.end(), trailer.index_extra.begin(), trailer.index_extra.end());
  out.insert(out.end(), index.begin(), index.end());
  put(out, trailer.member_count.value_or(static_cast<std::uint32_t>(members_.size())), 4);
  put(out, trailer.index_size.value_or(static_cast<std::uint32_t>(index.size())), 4);
  put(out, trailer.version.value_or(1), 4);
  const std::array<char, 4> tag = trailer.tag.value_or(std::array<char, 4>{'K', 'P', 'X', 'B'});
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace kit::bxpk

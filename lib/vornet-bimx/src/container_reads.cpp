/*
 * Learns what kind each container member is with few reads. The EndReads constructor reads
 * nothing: it turns every non-empty record into a head range and a tail range, sorts them and
 * joins neighbours into planned reads. make carries out one planned read, copies the end bytes
 * into ends_ and decides whether the buffer stays for members lying wholly inside it. A member
 * needs a successful need before its kind is asked, and done after its turn, so that a kept buffer
 * is let go.
 */
#include "container_reads.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace vornet::bimx::container::detail {

// The order settles members that match twice: a KPXB tail wins over any head, while a ZRES tail
// counts only once the XML, PNG and ADS. heads have failed.
MemberKind sniff(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (equals(tail, "KPXB")) return MemberKind::Bxpk;
  if (head.size() >= 5 && starts_with(head, "<?xml")) return MemberKind::Xml;
  if (head.size() == 8 && std::equal(head.begin(), head.end(), kPng)) return MemberKind::Png;
  if (head.size() >= 4 && starts_with(head, "ADS.")) return MemberKind::Sda;
  if (equals(tail, "ZRES")) return MemberKind::Zres;
  if (head.size() >= 3 && starts_with(head, "QLZ")) return MemberKind::Qlz;
  return MemberKind::Opaque;
}

EndReads::EndReads(source::ReadAt& src, std::uint64_t start, const std::vector<Record>& parsed, const Whole& whole,
                   bool keep_xml)
    : src_(src), whole_(whole), keep_xml_(keep_xml), ends_(parsed.size()), head_(parsed.size(), kNone),
      tail_(parsed.size(), kNone), waits_(parsed.size(), 0) {
  std::vector<Want> wants;
  wants.reserve(2 * parsed.size());
  for (std::uint32_t i = 0; i < parsed.size(); ++i) {
    const Record& r = parsed[i];
    if (r.length == 0) continue;
    // In range: each member lies inside the payload, which ends before the index.
    const std::uint64_t at = start + r.offset, stop = at + r.length;
    wants.push_back({at, at + std::min<std::uint64_t>(r.length, 8), i, true});
    // The two ranges may overlap: a 6-byte member at 100 wants 100 to 106 and 102 to 106.
    wants.push_back({stop - std::min<std::uint64_t>(r.length, 4), stop, i, false});
  }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.from < b.from; });
  for (std::size_t first = 0; first < wants.size();) {
    std::size_t past = first + 1;
    std::uint64_t to = wants[first].to;
    // Each read takes at least one want, so the loop always advances. The maximum is needed
    // because a later start may have an earlier end when members overlap.
    while (past < wants.size() && std::max(to, wants[past].to) - wants[first].from <= kEndsWindow) {
      to = std::max(to, wants[past].to);
      ++past;
    }
    // The size before the emplace below is the index the new read will get.
    for (std::size_t k = first; k < past; ++k) (wants[k].head ? head_ : tail_)[wants[k].member] = reads_.size();
    Read& read = reads_.emplace_back();
    read.from = wants[first].from;
    read.to = to;
    read.first = first;
    read.past = past;
    first = past;
  }
  wants_ = std::move(wants);
}

Status EndReads::make(std::size_t index) {
  Read& r = reads_[index];
  if (whole_.held) {
    r.view = whole_.view.subspan(r.from - whole_.start, r.to - r.from);
  } else {
    // Buffers of reads let go serve again, so that reads made between the
    // walk's own small allocations do not each take fresh memory.
    if (!spare_.empty()) {
      r.owned = std::move(spare_.back());
      spare_.pop_back();
    }
    // On failure made stays false, so a later need tries this read again.
    if (auto ok = source::read_into(src_, r.from, r.to, kEndsWindow, r.owned); !ok) return ok;
    r.view = r.owned;
  }
  r.made = true;
  const std::span<const Want> wants(wants_.data() + r.first, r.past - r.first);
  for (const Want& w : wants) {
    const auto n = static_cast<std::uint8_t>(w.to - w.from);
    const auto at = r.view.subspan(w.from - r.from, n);
    Ends& e = ends_[w.member];
    std::copy(at.begin(), at.end(), w.head ? e.head.begin() : e.last.begin());
    (w.head ? e.head_size : e.last_size) = n;
  }
  // Kept only while it holds a member the walk will want whole, and within bounds.
  const bool room = whole_.held || r.owned.size() <= kHeldBytes - held_;
  // A second pass, since kind() needs both ends copied. A tail whose head lies in the same read
  // proves that the whole member does, and going by tails counts it once.
  for (const Want& w : wants) {
    if (!room || w.head || head_[w.member] != index) continue;
    const MemberKind kind = ends_[w.member].kind();
    if (kind != MemberKind::Bxpk && !(keep_xml_ && kind == MemberKind::Xml)) continue;
    waits_[w.member] = 1;
    ++r.waiting;
  }
  if (r.waiting == 0) {
    r.view = {};
    spare(r.owned);
  } else {
    // Reached only with room or with nothing owned, so held_ stays within kHeldBytes and the
    // subtraction above cannot wrap.
    held_ += r.owned.size();
  }
  return {};
}

}  // namespace vornet::bimx::container::detail

/*
 * Opens a container whose directory sits at its end and hands out its resources whole or in
 * pieces. Archive::open validates trailer, slots and ranges once, so the stored members hold
 * absolute source positions that later calls use directly. Both read and plan_spool charge the
 * caller's Budget through admit_member before any full payload is loaded; a spool plan then
 * decodes without touching the budget again. A payload is either stored as is or wrapped in a
 * four-byte QLZ prefix, and both routes skip that prefix.
 */
#include "vornet-zres/archive.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "vornet-base/text.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::zres {

namespace {

// Folds only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through unchanged and
// the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Changes only the message of its own copy, so callers can still branch on the error's kind.
Error named(const Member& m, Error e) {
  e.message = "ZRES resource " + debug_quote(m.name) + ": " + e.message;
  return e;
}

}  // namespace

namespace binary {

// Does no bounds check: the caller must have four readable bytes at p. Each byte is widened to
// unsigned before shifting, because a promoted int shifted by 24 could run into the sign bit.
// Bytes 01 02 00 00 give 1 + 512 = 513.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The result may be NaN or infinite, so callers that need real numbers must test it.
float f32(const std::uint8_t* p) {
  const std::uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

Result<std::span<const std::uint8_t>> bytes(std::span<const std::uint8_t> record, std::uint64_t offset,
                                            std::uint64_t length) {
  // The first test keeps the sum from wrapping; without it a huge offset could come out small and
  // pass the size test. An empty range at the very end of the record is accepted.
  if (offset > UINT64_MAX - length || offset + length > record.size())
    return error::malformed("truncated legacy geometry record");
  return record.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

Result<std::uint32_t> u32_at(std::span<const std::uint8_t> record, std::uint64_t offset) {
  auto b = bytes(record, offset, 4);
  if (!b) return std::unexpected(b.error());
  return le32(b->data());
}

}  // namespace binary

// Caps both allowances, so a caller can ask for less than the built-in limits but never for more.
Budget Budget::make(std::uint64_t encoded, std::uint64_t decoded) {
  return Budget{std::min(encoded, kMaxEncoded), std::min(decoded, kMaxDecoded)};
}

ResourceKind directory::resource_kind(std::string_view name) {
  const std::string l = lower(name);
  if (l == "settings.bin") return ResourceKind::Settings;
  if (l == "export.bin") return ResourceKind::Export;
  if (l == "offsets.bin") return ResourceKind::Offsets;
  if (l == "pvrtex.bin") return ResourceKind::Textures;
  if (l == "gallery") return ResourceKind::Gallery;
  return ResourceKind::Other;
}

// Works backwards from the end: an eight-byte trailer, the slot table just before it, and the
// payload between start and that table. Members come back in slot order with empty slots dropped,
// so a member's index can be lower than its slot number.
Result<std::vector<Member>> directory::read(source::ReadAt& src, std::uint64_t start, std::uint64_t end,
                                            const Cancel& cancel) {
  if (auto ok = source::check(src, cancel); !ok) return std::unexpected(ok.error());
  // Testing end < 8 first keeps end - 8 from wrapping below zero in the next comparison.
  if (end < 8 || end - 8 < start || end > src.length())
    return error::malformed("ZRES member range outside source or truncated trailer");
  std::uint8_t trailer[8];
  if (auto ok = src.read_exact_at(end - 8, trailer); !ok) return std::unexpected(ok.error());
  if (std::memcmp(trailer + 4, "ZRES", 4) != 0) return error::fail(ErrorKind::Unsupported, "need ZRES trailer");
  const std::uint32_t n = binary::le32(trailer);
  // Bounding the count before the table is read keeps a forged or damaged trailer from causing a
  // huge allocation.
  if (n > kMaxSlots) return error::limit("ZRES directory slot budget exceeded");
  const std::uint64_t dir_bytes = kSlotSize * n;
  if (end - 8 < dir_bytes || end - 8 - dir_bytes < start) return error::malformed("ZRES directory outside member");
  const std::uint64_t dir_start = end - 8 - dir_bytes;
  auto dir = source::read(src, dir_start, end - 8, cancel);
  if (!dir) return std::unexpected(dir.error());
  std::vector<Member> members;
  std::set<std::string> names;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (auto ok = source::cancel(cancel); !ok) return std::unexpected(ok.error());
    const std::uint8_t* slot = dir->data() + kSlotSize * i;
    // An all-zero slot is unused and may appear anywhere in the table, not just at its tail.
    if (std::all_of(slot, slot + kSlotSize, [](std::uint8_t b) { return b == 0; })) continue;
    // The name field is 512 bytes and must hold a terminator, so the longest name is 511 bytes.
    const auto* zero = std::find(slot, slot + 512, std::uint8_t{0});
    if (zero == slot + 512) return error::malformed("unterminated ZRES resource name");
    if (zero == slot || !std::all_of(zero, slot + 512, [](std::uint8_t b) { return b == 0; }))
      return error::malformed("empty or invalid zero-padded ZRES name");
    std::string name(reinterpret_cast<const char*>(slot), static_cast<std::size_t>(zero - slot));
    if (!is_valid_utf8(name)) return error::fail(ErrorKind::Unsupported, "ZRES resource name is not UTF-8");
    // Uniqueness is judged on the folded name, so "A.bin" and "a.BIN" collide, while the member
    // keeps its original spelling.
    if (!names.insert(lower(name)).second) return error::malformed("duplicate ZRES resource name");
    const std::uint64_t offset = binary::le32(slot + 512);
    const std::uint64_t size = binary::le32(slot + 516);
    // Stored offsets are relative to start. With start 1000, offset 20 and size 30, the member
    // covers 1020 up to but not including 1050. Both additions are tested for wrapping first.
    if (start > UINT64_MAX - offset) return error::malformed("ZRES member offset overflow");
    const std::uint64_t m_start = start + offset;
    if (m_start > UINT64_MAX - size || m_start + size > dir_start)
      return error::malformed("ZRES resource extends outside payload");
    const ResourceKind kind = resource_kind(name);
    members.push_back(Member{std::move(name), m_start, m_start + size, kind});
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  // Empty members are left out because one placed inside another's range would fail the overlap
  // test although it occupies no bytes.
  for (const Member& m : members)
    if (m.end > m.start) ranges.emplace_back(m.start, m.end);
  std::sort(ranges.begin(), ranges.end());
  // After sorting, comparing each start with the preceding end is enough. Ranges 0-10 and 10-20
  // pass, 0-10 and 9-20 fail, and gaps are allowed.
  std::uint64_t previous = start;
  for (const auto& [s, e] : ranges) {
    if (s < previous) return error::malformed("overlapping ZRES resources");
    previous = e;
  }
  if (auto ok = source::check(src, cancel); !ok) return std::unexpected(ok.error());
  return members;
}

// The archive keeps reading through src after this returns, so src must outlive it.
Result<Archive> Archive::open(source::ReadAt& src, std::uint64_t start, std::uint64_t end, const Cancel& cancel) {
  auto members = directory::read(src, start, end, cancel);
  if (!members) return std::unexpected(members.error());
  return Archive(src, std::move(*members));
}

// Finds the output size from at most 13 leading bytes, without decoding the payload. A member
// without the QLZ tag, including one shorter than three bytes, decodes to its own size.
Result<Admitted> Archive::member_size(source::ReadAt& src, std::uint64_t start, std::uint64_t end,
                                      const Cancel& cancel) {
  const std::uint64_t size = end > start ? end - start : 0;
  if (size > kMaxEncoded) return error::limit("ZRES encoded resource limit exceeded");
  auto head = source::read(src, start, start + std::min<std::uint64_t>(size, 13), cancel);
  if (!head) return std::unexpected(head.error());
  if (head->size() < 3 || std::memcmp(head->data(), "QLZ", 3) != 0) return Admitted{size, false};
  if (head->size() < 4 || (*head)[3] != 1)
    return error::fail(ErrorKind::Unsupported, "unsupported QLZ wrapper; need version 1");
  // At least four bytes were read, so size is at least 4 and size - 4 cannot wrap.
  auto decoded = qlz::decoded_size(std::span(*head).subspan(4), size - 4, kMaxDecoded);
  if (!decoded) return std::unexpected(error::from_qlz(decoded.error()));
  return Admitted{*decoded, true};
}

// Charges the encoded size first and gives nothing back on failure. With 100 encoded and 500
// decoded bytes left, a member of 40 encoded and 600 decoded bytes is refused, leaving 60 and 500.
Result<Admitted> Archive::admit_member(source::ReadAt& src, std::uint64_t start, std::uint64_t end, Budget& budget,
                                       const Cancel& cancel) {
  const std::uint64_t encoded = end > start ? end - start : 0;
  if (encoded > budget.encoded) return error::limit("ZRES cumulative encoded budget exhausted");
  budget.encoded -= encoded;
  auto size = member_size(src, start, end, cancel);
  if (!size) return std::unexpected(size.error());
  if (size->decoded > budget.decoded) return error::limit("ZRES cumulative decoded budget exhausted");
  budget.decoded -= size->decoded;
  return *size;
}

Result<std::vector<std::uint8_t>> Archive::read(std::size_t index, Budget& budget, const Cancel& cancel) const {
  if (auto ok = source::check(*source_, cancel); !ok) return std::unexpected(ok.error());
  if (index >= members_.size()) return error::fail(ErrorKind::Missing, "ZRES resource index outside inventory");
  const Member& m = members_[index];
  // Gathering the steps in one lambda lets every failure inside it receive the resource name at a
  // single place.
  auto inner = [&]() -> Result<std::vector<std::uint8_t>> {
    auto admitted = admit_member(*source_, m.start, m.end, budget, cancel);
    if (!admitted) return std::unexpected(admitted.error());
    auto bytes = source::read(*source_, m.start, m.end, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    if (!admitted->wrapped) return bytes;
    if (bytes->size() <= 3) return error::malformed("truncated QLZ wrapper");
    return qlz::decode_checked<Error>(
        std::span(*bytes).subspan(4), admitted->decoded, [&]() { return source::check(*source_, cancel); },
        [](const qlz::Error& e) { return error::from_qlz(e); });
  };
  auto out = inner();
  if (!out) return std::unexpected(named(m, out.error()));
  return out;
}

// The budget is charged here, even if the plan is never decoded. The plan holds the source
// pointer, so the source must outlive it as well.
Result<SpoolPlan> Archive::plan_spool(std::size_t index, Budget& budget, const Cancel& cancel) const {
  if (auto ok = source::check(*source_, cancel); !ok) return std::unexpected(ok.error());
  if (index >= members_.size()) return error::fail(ErrorKind::Missing, "ZRES resource index outside inventory");
  const Member& m = members_[index];
  auto admitted = admit_member(*source_, m.start, m.end, budget, cancel);
  if (!admitted) return std::unexpected(named(m, admitted.error()));
  return SpoolPlan{source_, m, admitted->decoded, admitted->wrapped};
}

namespace {

// Buffered reads of the payload range in chunks of at most 64 KiB.
class Input {
 public:
  // Keeps references to the source and the cancel callback, and needs start <= end because later
  // code subtracts them unsigned.
  Input(source::ReadAt& src, std::uint64_t start, std::uint64_t end, const Cancel& cancel)
      : src_(src), next_(start), end_(end), cancel_(cancel) {}

  // Reserves the largest chunk that will be needed, so an allocation failure surfaces here as an
  // error and later resizes stay within capacity.
  Status init() {
    try {
      buffer_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, source::kChunk)));
    } catch (const std::exception& e) {
      return error::limit(e.what());
    }
    return {};
  }

  // Fills the whole output or fails. If 100 bytes remain buffered and 300 are wanted, it copies
  // 100, refills, then copies the other 200.
  Status read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      if (cursor_ > buffer_.size()) return error::malformed("invalid spool cursor");
      if (cursor_ == buffer_.size()) {
        if (auto ok = source::check(src_, cancel_); !ok) return ok;
        if (next_ >= end_) return error::malformed("truncated ZRES spool input");
        const std::uint64_t n = std::min(end_ - next_, source::kChunk);
        buffer_.resize(static_cast<std::size_t>(n));
        if (auto ok = src_.read_exact_at(next_, buffer_); !ok) return ok;
        next_ += n;
        cursor_ = 0;
        if (auto ok = source::check(src_, cancel_); !ok) return ok;
      }
      const std::size_t take = std::min(out.size() - done, buffer_.size() - cursor_);
      std::memcpy(out.data() + done, buffer_.data() + cursor_, take);
      cursor_ += take;
      done += take;
    }
    return {};
  }

 private:
  source::ReadAt& src_;
  // Source position of the first byte not yet buffered.
  std::uint64_t next_;
  std::uint64_t end_;
  const Cancel& cancel_;
  std::vector<std::uint8_t> buffer_;
  // Starting equal to the empty buffer's size makes the first read trigger a refill.
  std::size_t cursor_ = 0;
};

}  // namespace

// Returns the decoded byte count. The sink receives output as it is produced, so after an error it
// may already hold a partial result that the caller must discard.
Result<std::uint64_t> SpoolPlan::decode(const Sink& sink, const Cancel& cancel) const {
  auto inner = [&]() -> Result<std::uint64_t> {
    const std::uint64_t start = member.start + (wrapped ? 4 : 0);
    if (start > member.end) return error::malformed("truncated QLZ wrapper");
    Input input(*source, start, member.end, cancel);
    if (auto ok = input.init(); !ok) return std::unexpected(ok.error());
    if (wrapped) {
      auto got = qlz::stream::decode_to<Error>(
          member.end - start, decoded, [&](std::span<std::uint8_t> b) { return input.read(b); },
          [&](source::Bytes window) -> Status {
            if (auto ok = sink(window); !ok) return ok;
            return source::check(*source, cancel);
          },
          [&]() { return source::cancel(cancel); }, [](const qlz::Error& e) { return error::from_qlz(e); });
      if (!got) return std::unexpected(got.error());
    } else {
      // A zero-length member gives an empty chunk, but the loop below then never runs, so its step
      // of zero does no harm.
      std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(decoded, 4096)));
      for (std::uint64_t at = 0; at < decoded; at += chunk.size()) {
        // The last piece may be short: 10000 bytes go out as 4096, 4096 and 1808.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), decoded - at));
        if (auto ok = source::cancel(cancel); !ok) return std::unexpected(ok.error());
        if (auto ok = input.read(std::span(chunk).first(n)); !ok) return std::unexpected(ok.error());
        if (auto ok = sink(std::span(chunk).first(n)); !ok) return std::unexpected(ok.error());
        if (auto ok = source::check(*source, cancel); !ok) return std::unexpected(ok.error());
      }
    }
    if (auto ok = source::check(*source, cancel); !ok) return std::unexpected(ok.error());
    return decoded;
  };
  auto out = inner();
  if (!out) return std::unexpected(named(member, out.error()));
  return out;
}

}  // namespace vornet::zres

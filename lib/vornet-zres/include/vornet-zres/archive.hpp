#pragma once
// The ZRES container: trailer, member directory, the "QLZ" wrapper, cumulative
// member budgets, whole-member reads and a streaming spool for large members.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vornet-zres/source.hpp"

namespace vornet::zres {

enum class ResourceKind : std::uint8_t { Settings, Export, Offsets, Textures, Gallery, Other };

struct Member {
  std::string name;  // as stored
  std::uint64_t start = 0;  // source coordinates
  std::uint64_t end = 0;
  ResourceKind kind = ResourceKind::Other;
  bool operator==(const Member&) const = default;
};

inline constexpr std::uint32_t kMaxSlots = 16'000;
inline constexpr std::uint64_t kSlotSize = 520;
inline constexpr std::uint64_t kMaxEncoded = 134'217'728;
inline constexpr std::uint64_t kMaxDecoded = 1'073'741'824;

struct Budget {
  std::uint64_t encoded = 0;
  std::uint64_t decoded = 0;
  // Clamped to 128 MiB encoded and 1 GiB decoded.
  static Budget make(std::uint64_t encoded, std::uint64_t decoded);
};

struct Admitted {
  std::uint64_t decoded = 0;
  bool wrapped = false;
};

using Sink = std::function<Status(source::Bytes)>;

struct SpoolPlan {
  source::ReadAt* source = nullptr;
  Member member;
  std::uint64_t decoded = 0;
  bool wrapped = false;
  // Delivers the decoded member to `sink` in order; the number of bytes delivered.
  Result<std::uint64_t> decode(const Sink& sink, const Cancel& cancel) const;
};

namespace directory {
ResourceKind resource_kind(std::string_view name);
Result<std::vector<Member>> read(source::ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& cancel);
}  // namespace directory

class Archive {
 public:
  static Result<Archive> open(source::ReadAt& source, std::uint64_t start, std::uint64_t end, const Cancel& cancel);
  static Result<Admitted> member_size(source::ReadAt& source, std::uint64_t start, std::uint64_t end,
                                      const Cancel& cancel);
  static Result<Admitted> admit_member(source::ReadAt& source, std::uint64_t start, std::uint64_t end, Budget& budget,
                                       const Cancel& cancel);

  [[nodiscard]] const std::vector<Member>& members() const { return members_; }
  [[nodiscard]] source::ReadAt& source() const { return *source_; }

  Result<std::vector<std::uint8_t>> read(std::size_t index, Budget& budget, const Cancel& cancel) const;
  Result<SpoolPlan> plan_spool(std::size_t index, Budget& budget, const Cancel& cancel) const;

 private:
  Archive(source::ReadAt& source, std::vector<Member> members) : source_(&source), members_(std::move(members)) {}
  source::ReadAt* source_;
  std::vector<Member> members_;
};

namespace binary {
Result<std::span<const std::uint8_t>> bytes(std::span<const std::uint8_t> record, std::uint64_t offset,
                                            std::uint64_t length);
Result<std::uint32_t> u32_at(std::span<const std::uint8_t> record, std::uint64_t offset);
// Little-endian readers that assume the bytes are present.
std::uint32_t le32(const std::uint8_t* p);
std::uint16_t le16(const std::uint8_t* p);
float f32(const std::uint8_t* p);
}  // namespace binary

}  // namespace vornet::zres

#pragma once
// The records of a package catalog that the container readers already produce:
// publishing entries with their kind, the member references they hold, and
// their issues. The catalog itself builds on these.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-bimx/issue.hpp"

namespace vornet::bimx {

// The 16 bytes of an item, element or model identity in stored order.
using Identity = std::array<std::uint8_t, 16>;

// The 8-4-4-4-12 lower-case hexadecimal text of an identity.
[[nodiscard]] std::string identity_text(const Identity& id);

namespace catalog {

// A member looked up by model id and extension.
struct Reference {
  struct Missing {};
  struct One {
    std::size_t member = 0;
  };
  struct Ambiguous {
    std::shared_ptr<const std::vector<std::size_t>> members;
  };
  std::variant<Missing, One, Ambiguous> value = Missing{};

  [[nodiscard]] static Reference missing() { return Reference{}; }
  [[nodiscard]] static Reference one(std::size_t member) { return Reference{One{member}}; }
  [[nodiscard]] std::optional<std::size_t> single() const {
    if (const auto* o = std::get_if<One>(&value)) return o->member;
    return std::nullopt;
  }
};

struct Folder {};

struct Sheet {
  std::optional<std::size_t> layout;
  Reference layout_xml;
  Reference package;
  Reference preview;
  std::uint64_t page = 1;
  std::uint64_t pages = 1;
  bool tileset = false;
};

enum class PayloadKind : std::uint8_t { None = 0, Sda = 1, Legacy = 2 };

struct Model {
  Reference sda;
  Reference legacy;
  Reference mdp;
  Reference preview;
  PayloadKind selected = PayloadKind::None;
};

struct Unsupported {};

using EntryKind = std::variant<Folder, Sheet, Model, Unsupported>;

struct Entry {
  std::optional<std::size_t> parent;
  EntryKind kind = Unsupported{};
  std::vector<Issue> issues;
  std::optional<std::string> id;
  std::optional<std::string> title;
  ByteRange range;
  std::optional<Identity> model_id;
};

}  // namespace catalog
}  // namespace vornet::bimx

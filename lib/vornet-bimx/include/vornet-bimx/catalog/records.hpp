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
#include "vornet-model/model_id.hpp"

namespace vornet::bimx::catalog {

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
  std::optional<model::ModelId> model_id;
};

}  // namespace vornet::bimx::catalog

#pragma once
// `Command`: one of the 44 control operations with the values of its
// members, decoded and written through the declarative member table.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornet-control/choices.hpp"
#include "vornet-control/content.hpp"
#include "vornet-control/measure.hpp"
#include "vornet-control/navigation.hpp"
#include "vornet-control/options.hpp"
#include "vornet-control/table.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/viewpoint.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

namespace catalog {
struct Operation;
}

// The value of one member. `std::monostate` stands for an optional member
// that was not given; members with defaults always hold a value once decoded.
// Unsigned identities and indexes are uint64, `floor` and `instant` int64,
// fixed arrays of u32 (size, rect) vector<uint32>, `sun` vector<float>,
// lists of indexes vector<uint64>.
using Value = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, std::string, std::vector<std::uint64_t>,
                           std::vector<std::uint32_t>, std::vector<float>, Target, Navigation, View, Viewpoint,
                           MeasureAction, StillOptions, Background, ExportFormat, GroupBy, ShadowQuality>;

struct Command {
  Op op = Op::State;
  std::vector<Value> values;  // one per declared member, in declared order

  bool operator==(const Command&) const = default;

  [[nodiscard]] std::string_view tag() const { return table::tag(op); }
  [[nodiscard]] const table::OpSpec& definition() const { return table::definition(op); }

  // The value of a declared member, or null when the name is not declared.
  [[nodiscard]] const Value* find(std::string_view member) const;
  // The member's value when it holds a T.
  template <typename T>
  [[nodiscard]] const T* get(std::string_view member) const {
    const Value* v = find(member);
    return v ? std::get_if<T>(v) : nullptr;
  }

  // The four preferences of a `render_options` command.
  [[nodiscard]] RenderOptions render_options() const;

  // Whether carrying the command out changes the viewer.
  [[nodiscard]] bool mutates() const;
  // The catalog entry of the command's operation (never null for a decoded command).
  [[nodiscard]] const catalog::Operation* operation() const;

  // A command of `op` with every member absent or at its default.
  static Command make(Op op);
  // Sets a member; false when `op` declares no such member.
  bool set(std::string_view member, Value value);
};

// Reads a command from a value (object or positional array). Messages carry
// no position; the request reader adds it.
std::expected<Command, std::string> read_command(const Content& v);
std::expected<Command, std::string> read_command(const nlohmann::json& v);

// Decodes the members of `op` (an object without "op", or the array of the
// values after the tag).
std::expected<Command, std::string> read_members(Op op, Content body);

// The operation whose tag is the given value, read as the command's "op".
std::expected<Op, std::string> read_tag(const Content& v);
std::expected<Op, std::string> op_from_tag(std::string_view tag);

// "op" first, then the members in declared order. Optional members without
// a value are written as null, except those a request leaves out (the
// element filters, a cutout's size and empty still options).
void write(Writer& w, const Command& v);

}  // namespace vornet::control

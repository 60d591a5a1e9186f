#pragma once
// The declarative table of the 44 operations and their members. The
// command decoder, the command writers, the JSON Schema and (through the
// schema) the command-line options and MCP tools all read this one table.
#include <cstdint>
#include <span>
#include <string_view>

namespace vornet::control {

enum class Op : std::uint8_t {
  Capabilities, State, List, Open, Activate, Navigate, ViewSet, Viewpoint, ViewpointSet, Viewport,
  RenderOptions, Lighting, Environment, Sunlight, Home, Operation, Cancel, Capture, RenderStill, StillStatus,
  StillCancel, Diagnostics, Drawings, Drawing, LinkModels, ShowLinkIn3d, Measurements, Measure, SheetLinks,
  OpenSheetLink, ActivateSheetLink, SheetZones, Cutout, ExportSheets, SheetLabels, ActivateSheetLabel, SheetRows,
  ActivateSheetRow, ShowElementIn3d, FindElements, SummarizeElements, ProjectInfo, Element, Appearance,
};

inline constexpr std::size_t op_count = 44;

namespace table {

enum class Kind : std::uint8_t {
  U64,    // unsigned 64-bit identity (session, operation, job)
  Index,  // unsigned of machine-word width (indexes, offsets, limits)
  U32,
  I32,
  I64,
  F32,
  Bool,
  Text,
  Fixed,  // array of exactly `length` items of kind `item`
  List,   // array of items of kind `item`
  Named,  // a value type with its own reader, writer and schema definition
};

enum class Named : std::uint8_t {
  Target, Navigation, View, Viewpoint, MeasureAction, StillOptions, Background, ExportFormat, GroupBy, ShadowQuality,
};

struct Shape {
  Kind kind = Kind::U64;
  Kind item = Kind::U64;
  std::uint8_t length = 0;
  Named named = Named::Target;
};

enum class Presence : std::uint8_t {
  Required,   // must be given; null refused
  Nullable,   // null or absent (object form) means none; the positional form must give it
  Optional,   // may be left out in both forms; null means none
  Defaulted,  // may be left out in both forms and takes its default; null refused
};

enum class Default : std::uint8_t { None, Zero, Hundred, False, Null, Empty };

struct MemberSpec {
  std::string_view name;
  Shape shape;
  Presence presence = Presence::Required;
  Default fallback = Default::None;  // the default taken, and published when it is a literal
  bool listed_required = false;       // a nullable member the schema still lists as required
  std::string_view description;
};

struct OpSpec {
  Op op;
  std::string_view tag;
  std::string_view variant;
  std::span<const MemberSpec> members;
  std::string_view description;
  bool flattened = false;  // members stand in the command object as one flattened record
};

// The 44 operations in variant order.
std::span<const OpSpec> ops();
const OpSpec& definition(Op op);
std::string_view tag(Op op);

// The operation with exactly this tag (compared by length, then bytes).
const OpSpec* find_tag(std::string_view tag);

// Whether the schema lists the member under "required".
bool schema_required(const MemberSpec& m);
// Whether the positional form must give the member.
bool positional_required(const MemberSpec& m);

}  // namespace table
}  // namespace vornet::control

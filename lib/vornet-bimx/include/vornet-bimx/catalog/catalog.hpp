#pragma once
// The catalog of an opened package: its members, its publishing entries in
// browser order, the layout records of its sheets and the package's own
// warnings; with the helpers that the catalog builder, the layout reader and
// the model entry reader share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-bimx/catalog/records.hpp"
#include "vornet-bimx/member.hpp"
#include "vornet-bimx/source.hpp"
#include "vornet-bimx/xml.hpp"
#include "vornet-model/model_id.hpp"

namespace vornet::bimx::catalog {

// A sheet's layout descriptor.
struct Layout {
  std::string item_id;   // PublisherItem id, as written
  std::string sheet_id;  // Layout/View id, as written
  std::string name;
  std::string number;
  model::ModelId item;
  model::ModelId sheet;
  double width = 0;   // metres
  double height = 0;
  std::uint32_t pages = 1;
  bool view = false;  // the sheet node is a View
  friend bool operator==(const Layout&, const Layout&) = default;
};

// What the catalog read of one layout XML member.
struct LayoutRecord {
  std::vector<Issue> issues;
  std::optional<std::string> xml;  // the whole text whenever it could be read as UTF-8
  std::optional<Layout> layout;    // only when every test passed
  std::size_t member = 0;
};

namespace form {
struct Index {
  std::string text;  // the whole "index.xml"
};
struct Standalone {};
struct Bxcn {};
}  // namespace form
using Form = std::variant<form::Index, form::Standalone, form::Bxcn>;

struct Catalog {
  std::vector<Member> members;
  std::vector<Entry> entries;
  std::vector<LayoutRecord> layouts;
  std::vector<Issue> issues;
  Form form = form::Bxcn{};
};

// The names the content layer reads the catalog by.
namespace data {
using catalog::Entry;
using catalog::EntryKind;
using catalog::Folder;
using catalog::Layout;
using catalog::LayoutRecord;
using catalog::Model;
using catalog::PayloadKind;
using catalog::Reference;
using catalog::Sheet;
using catalog::Unsupported;
}  // namespace data

inline constexpr std::size_t kMaxEntries = 4'096;
inline constexpr std::size_t kMaxLayouts = 1'024;
inline constexpr std::uint64_t kXmlBudget = 16'777'216;
inline constexpr std::uint64_t kIndexReadLimit = 65'536;
inline constexpr std::uint64_t kLayoutLimit = 1'048'576;

// Recognises the container and builds its catalog, or the one issue that
// leaves no usable catalog.
[[nodiscard]] Result<Catalog> inspect_source(source::ReadAt& source);

// --- shared helpers -------------------------------------------------------

[[nodiscard]] Issue issue(IssueKind kind, const Path& path, std::optional<ByteRange> range, std::string message);
[[nodiscard]] bool named(const xml::Node& node, std::string_view name);
// The attribute's value, or "<element> missing required <name>".
[[nodiscard]] std::expected<std::string, std::string> required(const xml::Node& element, std::string_view name);
// The one child element in no namespace named `name` (Missing / Ambiguous otherwise).
[[nodiscard]] Result<xml::Node> single(const xml::Node& element, std::string_view name);
// bimxFile_FormatVersion 1.0 or 1.1.
[[nodiscard]] std::expected<void, std::string> profile(const xml::Node& element);

using ReferenceMap = std::map<std::pair<model::ModelId, std::string>, Reference>;
[[nodiscard]] ReferenceMap lookup(const std::vector<Member>& members);
[[nodiscard]] Reference resolve(const std::optional<model::ModelId>& id, std::string_view extension,
                                const ReferenceMap& map);

struct Payload {
  PayloadKind kind = PayloadKind::None;
  std::size_t member = 0;
};
// The member that carries a model entry's geometry.
[[nodiscard]] Result<Payload> selected_payload(const Model& model, const std::vector<Member>& members);

// Whether a sheet entry passes the catalog's readiness test (no raster read).
[[nodiscard]] bool ready(const Catalog& catalog, const Entry& entry);

// The first member whose path is exactly `path`.
[[nodiscard]] std::optional<std::size_t> find_member(const std::vector<Member>& members, const Path& path);

namespace layout {
[[nodiscard]] LayoutRecord layout_record(source::ReadAt& source, const Member& member, std::size_t index,
                                         const model::ModelId& expected);
// The same from the member's payload as read (or the failure of that read).
[[nodiscard]] LayoutRecord layout_record(Result<source::Bytes> bytes, const Member& member, std::size_t index,
                                         const model::ModelId& expected);
[[nodiscard]] Result<Layout> parse_descriptor(std::string_view bytes, const model::ModelId& expected);
struct Described {
  Layout layout;
  xml::Node sheet;
};
[[nodiscard]] Result<Described> describe(const xml::Node& root, const model::ModelId& expected);
[[nodiscard]] Result<xml::Node> sheet_node(const xml::Node& root);
[[nodiscard]] std::expected<Layout, std::string> descriptor(const xml::Node& root, const xml::Node& sheet,
                                                            const model::ModelId& expected);
}  // namespace layout

namespace models {
inline constexpr const char* kNotice =
    "3D catalog references do not validate payloads; load model geometry explicitly; wider profiles and metadata "
    "semantics remain unsupported";
[[nodiscard]] std::vector<Entry> models(Entry entry, ByteRange range, const ReferenceMap& map,
                                        const std::vector<Member>& members);
void diagnose(Entry& entry, ByteRange range, const std::vector<Member>& members, const Reference& reference,
              std::string_view label, MemberKind expected);
}  // namespace models

namespace standalone {
[[nodiscard]] Catalog catalog(std::uint64_t length);
}  // namespace standalone

}  // namespace vornet::bimx::catalog

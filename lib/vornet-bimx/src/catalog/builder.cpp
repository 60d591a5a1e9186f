// The catalog of a BXPK package: a walk over the publishing tree of
// "index.xml" that turns folders, sheets (one entry per raster page) and models
// into entries with references to the members that carry them.
#include <fmt/core.h>

#include "vornet-base/text.hpp"
#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/catalog/catalog.hpp"
#include "vornet-bimx/container.hpp"
#include "vornet-bimx/format.hpp"
#include "vornet-bimx/raster/profile.hpp"

namespace vornet::bimx::catalog {

// Declared ahead of the unnamed namespace so that it keeps external linkage.
Result<Catalog> inspect_bxcn(source::ReadAt& source);

namespace {

const Path kIndex{"index.xml"};

using WalkError = std::string;
using Walk = std::expected<void, WalkError>;

ByteRange range_of(const xml::Node& node) {
  const auto r = node.range();
  return ByteRange{r.start, r.end};
}

// A member's payload under `limit`: the copy the container walk kept, or a read
// of its own.
Result<source::Bytes> payload_of(source::ReadAt& source, container::KeptPayloads& kept, const Member& member,
                                 std::size_t index, std::uint64_t limit) {
  // A kept copy is used only if the member fits the limit; a larger one goes to source::member,
  // which is handed the limit itself.
  if (member.length <= limit)
    if (auto bytes = kept.take(index)) return std::move(*bytes);
  return source::member(source, member, limit);
}

bool blank_text(const xml::Node& node) {
  return node.is_text() && node.text().find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Walks the publishing tree depth first and appends entries to the catalog in document order. The
// catalog's member list must not change while a Builder exists, because paths_ points into it.
// Layouts and page counts are cached by member index, so a member shared by several sheets is read
// and charged once.
class Builder {
 public:
  // The caller must have checked that index_length is within kXmlBudget; otherwise both unsigned
  // budgets would wrap to huge values.
  Builder(source::ReadAt& source, container::KeptPayloads& kept, Catalog& catalog, std::uint64_t index_length)
      : source_(source),
        kept_(kept),
        catalog_(catalog),
        map_(lookup(catalog.members)),
        xml_budget_(kXmlBudget - index_length),
        layout_budget_(kXmlBudget - index_length) {
    // emplace keeps the existing key, so for duplicate paths the lowest member index wins.
    for (std::size_t i = 0; i < catalog.members.size(); ++i) paths_.emplace(&catalog.members[i].path, i);
  }

  // Defects of a single node become issues on its entry, and the walk goes on. An error return is
  // for limits and bad member indexes, and it ends the whole catalog. Parents are given as indexes
  // because the entry vector may reallocate while it grows.
  Walk walk(const xml::Node& parent_node, std::optional<std::size_t> parent) {
    for (auto child = parent_node.first_child(); child; child = child->next_sibling()) {
      const auto kind = child->kind();
      if (kind == vornet::xml::NodeKind::Comment || kind == vornet::xml::NodeKind::ProcessingInstruction) continue;
      if (blank_text(*child)) continue;
      if (catalog_.entries.size() >= kMaxEntries) return std::unexpected("publishing entry resource limit exceeded");
      const ByteRange range = range_of(*child);
      Entry entry;
      entry.parent = parent;
      // Stands unless one of the branches below recognises the node.
      entry.kind = Unsupported{};
      entry.range = range;
      if (child->is_element()) {
        if (auto id = xml::attribute(*child, "id")) entry.id = std::string(*id);
        if (auto title = xml::attribute(*child, "title")) entry.title = std::string(*title);
      }
      // An entry without a usable id is still listed; it carries the issue and no model_id.
      if (auto id = required(*child, "id"); !id) {
        entry.issues.push_back(issue(IssueKind::Malformed, kIndex, range, id.error()));
      } else if (auto parsed = model::ModelId::parse(*id); !parsed) {
        entry.issues.push_back(issue(IssueKind::Malformed, kIndex, range, parsed.error()));
      } else {
        entry.model_id = *parsed;
      }
      if (!child->is_element() || !xml::attribute(*child, "title"))
        entry.issues.push_back(issue(IssueKind::Malformed, kIndex, range, "missing publishing title"));

      const auto type = child->is_element() ? xml::attribute(*child, "type") : std::nullopt;
      bool folder = false;
      if (named(*child, "Item") && !type) {
        // An Item without a type is a sheet. That this branch is tested first is also what makes
        // reading *type in the next one valid.
        if (auto ok = sheet(*child, entry); !ok) return ok;
      } else if (named(*child, "Item") && *type == "3D") {
        // One 3D item can yield several entries. They are appended here directly and skip
        // push_pages, which is concerned with raster pages.
        auto made = models::models(std::move(entry), range, map_, catalog_.members);
        // Subtracting is fine because the check at the top of the loop left at least one free
        // slot; adding the sizes is avoided.
        if (kMaxEntries - catalog_.entries.size() < made.size())
          return std::unexpected("publishing entry resource limit exceeded");
        for (auto& e : made) catalog_.entries.push_back(std::move(e));
        continue;
      } else if (named(*child, "Folder")) {
        entry.kind = Folder{};
        folder = true;
      } else {
        std::string name(child->name());
        // Doubled braces print literal ones, so namespace a and name b show as {a}b.
        if (child->is_element() && !child->ns().empty()) name = fmt::format("{{{}}}{}", child->ns(), child->name());
        const std::string shown = type ? fmt::format("Some({})", debug_quote(*type)) : "None";
        entry.issues.push_back(issue(IssueKind::Unsupported, kIndex, range,
                                     fmt::format("unsupported publishing entry {}, type {}", name, shown)));
      }
      if (auto ok = push_pages(std::move(entry)); !ok) return ok;
      // A folder isn't a sheet, so push_pages added exactly one entry and the last index is the
      // folder itself, the parent of what follows.
      if (folder)
        if (auto ok = walk(*child, catalog_.entries.size() - 1); !ok) return ok;
    }
    return {};
  }

 private:
  // A reference to one member adds nothing. Missing and ambiguous ones are reported against the
  // entry's range in index.xml, and the concern says which part of the sheet is affected.
  void reference_issue(Entry& entry, const Reference& reference, const char* label, IssueConcern concern) {
    std::optional<Issue> problem;
    if (std::holds_alternative<Reference::Missing>(reference.value))
      problem = issue(IssueKind::Missing, kIndex, entry.range, fmt::format("missing {} member", label));
    else if (const auto* many = std::get_if<Reference::Ambiguous>(&reference.value))
      problem = issue(IssueKind::Ambiguous, kIndex, entry.range,
                      fmt::format("ambiguous {}: {} members; no candidate selected", label, many->members->size()));
    if (!problem) return;
    problem->concern = concern;
    entry.issues.push_back(std::move(*problem));
  }

  // Looks up layout, package and preview by the entry's id and a file extension. Unresolved
  // references are only noted, so the sheet is kept with whatever was found.
  Walk sheet(const xml::Node& element, Entry& entry) {
    Sheet sheet;
    sheet.layout_xml = resolve(entry.model_id, "xml", map_);
    sheet.package = resolve(entry.model_id, "bxp", map_);
    sheet.preview = resolve(entry.model_id, "png", map_);
    reference_issue(entry, sheet.layout_xml, "layout XML", IssueConcern::Layout);
    reference_issue(entry, sheet.package, "sheet package", IssueConcern::Package);
    reference_issue(entry, sheet.preview, "item preview (optional)", IssueConcern::Preview);
    if (const auto member = sheet.layout_xml.single(); member && entry.model_id) {
      auto known = layout_of_.find(*member);
      // Another sheet already brought in this layout member, so its record is shared.
      if (known != layout_of_.end()) {
        sheet.layout = known->second;
      } else {
        if (catalog_.layouts.size() >= kMaxLayouts) return std::unexpected("layout count resource limit exceeded");
        if (*member >= catalog_.members.size()) return std::unexpected("invalid catalog member");
        const Member& m = catalog_.members[*member];
        LayoutRecord record;
        record.member = *member;
        // A layout that is too large or no longer fits the budget is not read. Its record is still
        // stored with just the member index, so sheet.layout stays valid and later sheets don't
        // try again.
        if (m.length <= kLayoutLimit && m.length <= layout_budget_) {
          // Charged before the read, whether or not parsing succeeds.
          layout_budget_ -= m.length;
          record = layout::layout_record(payload_of(source_, kept_, m, *member, kLayoutLimit), m, *member,
                                         *entry.model_id);
          for (const auto& i : record.issues)
            if (i.kind == IssueKind::ResourceLimit) {
              // Drops everything gathered and leaves the same bare record as for a layout that was
              // not read. The break has to follow at once, because the assignment replaces the
              // issue list being looped over.
              record = LayoutRecord{};
              record.member = *member;
              break;
            }
        }
        sheet.layout = catalog_.layouts.size();
        // Both indexes are taken before the push, so they name the record appended next.
        layout_of_.emplace(*member, catalog_.layouts.size());
        catalog_.layouts.push_back(std::move(record));
      }
    }
    if (const auto package = sheet.package.single();
        package && *package < catalog_.members.size() && catalog_.members[*package].kind != MemberKind::Bxpk)
      entry.issues.push_back(issue(IssueKind::Unsupported, catalog_.members[*package].path, std::nullopt,
                                   "sheet package is not the supported BXPK container"));
    // Comments and white space don't count as content, and the scan stops at the first node that
    // does.
    bool nested = false;
    for (auto child = element.first_child(); child && !nested; child = child->next_sibling())
      nested = child->is_element() || (child->is_text() && !blank_text(*child));
    if (nested)
      entry.issues.push_back(
          issue(IssueKind::Unsupported, kIndex, entry.range, "nested sheet entry content is unsupported; source retained"));
    entry.kind = std::move(sheet);
    return {};
  }

  // Adds the entry once, or once per raster page when it is a sheet whose tileset lists several.
  // Entries that are not sheets count as one copy.
  Walk push_pages(Entry entry) {
    std::optional<std::uint64_t> count;
    Sheet* sheet = std::get_if<Sheet>(&entry.kind);
    std::string package_name;
    if (sheet)
      if (const auto package = sheet->package.single()) {
        if (*package >= catalog_.members.size()) return std::unexpected("invalid sheet package");
        package_name = catalog_.members[*package].path.front();
        // A package without a usable page count is cached too, so its issue and its budget charge
        // occur only once.
        auto cached = pages_.find(*package);
        if (cached == pages_.end()) {
          auto read = page_count(package_name);
          if (!read) return std::unexpected(read.error());
          cached = pages_.emplace(*package, *read).first;
        }
        count = cached->second;
      }
    const std::uint64_t copies = count.value_or(1);
    // Tested before copying starts, so a large page count read from the file cannot fill memory
    // first.
    if (kMaxEntries - catalog_.entries.size() < copies)
      return std::unexpected("publishing entry resource limit exceeded");
    if (sheet) {
      sheet->pages = copies;
      // True only if the page count was really read; the fallback of one page leaves it false.
      sheet->tileset = count.has_value();
      if (sheet->layout) {
        const LayoutRecord& record = catalog_.layouts[*sheet->layout];
        // The tileset's count decides how many entries are made; a differing publisher count is
        // only reported, on the catalog and not on the entry.
        if (record.layout && record.layout->pages != copies)
          catalog_.issues.push_back(issue(IssueKind::Malformed, kIndex, entry.range,
                                          "publisher page count differs from tileset; raster pages use tileset order"));
      }
    }
    // A single page keeps the preview found through the entry's id.
    if (copies == 1) {
      catalog_.entries.push_back(std::move(entry));
      return {};
    }
    for (std::uint64_t p = 1; p <= copies; ++p) {
      Entry copy = entry;
      // The preview issue concerned the item's shared image, which each page replaces with its own
      // thumbnail.
      std::erase_if(copy.issues, [](const Issue& i) { return i.concern == IssueConcern::Preview; });
      Sheet& s = std::get<Sheet>(copy.kind);
      s.page = p;
      // Pages count from one, so page 2 looks for thumb_2_.png inside the package. Without such a
      // member the page's preview is marked missing and no new issue is added.
      auto thumb = paths_.find(Path{package_name, fmt::format("thumb_{}_.png", p)});
      s.preview = thumb == paths_.end() ? Reference::missing() : Reference::one(thumb->second);
      catalog_.entries.push_back(std::move(copy));
    }
    return {};
  }

  // The page count of a sheet package from its tileset, or nothing.
  std::expected<std::optional<std::uint64_t>, WalkError> page_count(const std::string& package_name) {
    auto tileset = paths_.find(Path{package_name, "tileset.xml"});
    if (tileset == paths_.end()) return std::nullopt;
    const Member& member = catalog_.members[tileset->second];
    // Running out of budget ends the whole walk. A tileset that is absent, unreadable or malformed
    // only yields no count, so the sheet stays listed as one page.
    if (xml_budget_ < member.length) return std::unexpected("aggregate XML byte resource limit exceeded");
    xml_budget_ -= member.length;
    auto bytes = payload_of(source_, kept_, member, tileset->second, raster::kTilesetLimit);
    // A failed read is put into the same result type as a failed parse, so both are reported below
    // with the tileset's path.
    Result<std::uint64_t> count = bytes ? raster::sheet_profile::page_count(std::string_view(
                                              reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                                        : std::unexpected(std::move(bytes.error()));
    if (count) return *count;
    catalog_.issues.push_back(error::at(std::move(count.error()), member.path));
    return std::nullopt;
  }

  source::ReadAt& source_;
  container::KeptPayloads& kept_;
  Catalog& catalog_;
  ReferenceMap map_;
  // Orders paths held elsewhere (the members' own) and looks up any path.
  struct PathOrder {
    using is_transparent = void;
    static const Path& of(const Path* p) { return *p; }
    static const Path& of(const Path& p) { return p; }
    // Compares the paths, not the pointer addresses. Being transparent, the order lets find() take
    // a temporary Path without an entry in the member list.
    bool operator()(const auto& a, const auto& b) const { return of(a) < of(b); }
  };
  std::map<const Path*, std::size_t, PathOrder> paths_;  // first member of each path
  // From member index to position in the catalog's layouts.
  std::map<std::size_t, std::size_t> layout_of_;
  // By package member index; an empty value means the count was tried and could not be had.
  std::map<std::size_t, std::optional<std::uint64_t>> pages_;
  // Spent on tilesets alone. Layouts draw on layout_budget_, so neither kind can use up the
  // other's share.
  std::uint64_t xml_budget_;
  std::uint64_t layout_budget_;
};

// Problems up to and including the HyperDocument lookup fail the call, since there is no tree to
// list without it. From then on defects are collected as issues, and only an error from the walk
// is still fatal.
Result<Catalog> inspect_bxpk(source::ReadAt& source) {
  container::KeptPayloads kept;
  auto members = container::inspect_source(source, &kept);
  if (!members) return std::unexpected(std::move(members.error()));
  Catalog catalog;
  catalog.members = std::move(*members);
  const auto index = find_member(catalog.members, kIndex);
  if (!index) return std::unexpected(issue(IssueKind::Missing, kIndex, std::nullopt, "missing root index.xml"));
  const Member& member = catalog.members[*index];
  // Also guards the Builder, which subtracts this length from kXmlBudget.
  if (member.length > kXmlBudget)
    return std::unexpected(
        issue(IssueKind::ResourceLimit, kIndex, std::nullopt, "aggregate XML byte resource limit exceeded"));
  auto bytes = payload_of(source, kept, member, *index, kIndexReadLimit);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::string text(bytes->begin(), bytes->end());
  auto doc = xml::bounded(text, vornet::xml::kSmall);
  if (!doc) return std::unexpected(issue(doc.error().kind, kIndex, std::nullopt, std::move(doc.error().message)));
  const xml::Node root = doc->root();
  const ByteRange root_range = range_of(root);
  if (!named(root, "Metadata"))
    return std::unexpected(issue(IssueKind::Unsupported, kIndex, root_range, "need Metadata XML root"));
  if (auto ok = profile(root); !ok) return std::unexpected(issue(IssueKind::Unsupported, kIndex, root_range, ok.error()));
  auto hyper = single(root, "HyperDocument");
  if (!hyper) return std::unexpected(issue(hyper.error().kind, kIndex, root_range, std::move(hyper.error().message)));
  const ByteRange hyper_range = range_of(*hyper);

  // Copied before the walk, so container issues precede those of the publishing tree.
  for (const Member& m : catalog.members)
    for (const Issue& i : m.issues) catalog.issues.push_back(i);
  const std::uint64_t index_length = member.length;
  Builder builder(source, kept, catalog, index_length);
  // The walk's errors are plain strings, and each is reported as a resource limit on the
  // HyperDocument range.
  if (auto ok = builder.walk(*hyper, std::nullopt); !ok)
    return std::unexpected(issue(IssueKind::ResourceLimit, kIndex, hyper_range, std::move(ok.error())));
  // A catalog without a ready entry is still returned, with an issue that says so.
  bool any_ready = false;
  for (const Entry& e : catalog.entries) any_ready = any_ready || ready(catalog, e);
  if (!any_ready)
    catalog.issues.push_back(
        issue(IssueKind::Missing, kIndex, hyper_range, "no catalog-ready sheets; raster readability is not checked"));
  // Moved out last, after the final use of the tree parsed from this text.
  catalog.form = form::Index{std::move(text)};
  return catalog;
}

}  // namespace

// Picks the reader by detected format. A Zres file is cataloged from its length alone, and formats
// without a case here leave the switch and end as unsupported.
Result<Catalog> inspect_source(source::ReadAt& source) {
  auto format = format::detect(source);
  if (!format) return std::unexpected(std::move(format.error()));
  switch (*format) {
    case format::ContainerFormat::Bxpk: return inspect_bxpk(source);
    case format::ContainerFormat::Bxcn: return inspect_bxcn(source);
    case format::ContainerFormat::Zres: return standalone::catalog(source.length());
  }
  return error::fail(IssueKind::Unsupported, "SketchUp and PDF files are not BIMx documents");
}

}  // namespace vornet::bimx::catalog

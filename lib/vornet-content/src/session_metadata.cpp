// The session's entry and model queries: BIMx documents answer from their
// metadata readers; SketchUp and PDF documents answer empty values or a fixed
// refusal where they have nothing to offer.
#include "bimx_adapter.hpp"
#include "vornet-content/session.hpp"

namespace vornet::content {

namespace {

Error refused(std::string_view text) { return Error(ErrorKind::Unsupported, std::string(text)); }

Error unprepared() { return Error(ErrorKind::Missing, "SketchUp model has not been prepared; activate it first"); }

// The element table of the prepared SketchUp model, held for the whole query.
Result<std::shared_ptr<const vornet_skp::elements::Elements>> prepared_elements(const sketchup::Document& doc,
                                                                               std::uint64_t entry,
                                                                               std::string_view unprepared_text) {
  if (entry != 0) return std::unexpected(Error(ErrorKind::Missing, std::string(sketchup::kOneModel)));
  auto table = doc.elements();
  if (!table) return std::unexpected(Error(ErrorKind::Missing, std::string(unprepared_text)));
  return table;
}

// Tag, then definition and placements, then the element's own material.
std::vector<Fact> sketchup_facts(const vornet_skp::elements::Element& e) {
  std::vector<Fact> out;
  out.push_back(Fact::named(Fact::Kind::Tag, e.layer == "Layer0" ? std::nullopt : std::optional(e.layer)));
  if (!e.definition_name.empty()) {
    out.push_back(Fact::named(Fact::Kind::Definition, e.definition_name));
    out.push_back(Fact::placements(e.instance_count));
  }
  if (!e.material.empty()) out.push_back(Fact::named(Fact::Kind::Material, e.material));
  return out;
}

ElementInformation sketchup_information(const model::ModelId& id, const vornet_skp::elements::Element& e) {
  ElementInformation info;
  info.element.id = id;
  info.element.title = e.name.empty() ? e.definition_name : e.name;
  for (const auto& d : e.dictionaries) {
    document::Block block{d.name, {}};
    for (const auto& [key, value] : d.entries) block.properties.push_back({key, value, ""});
    info.element.blocks.push_back(std::move(block));
  }
  info.facts = sketchup_facts(e);
  return info;
}

template <class T>
using Answer = Result<T>;

}  // namespace

// Runs `bimx` for a BIMx document, else answers the format's refusal.
#define KESTRIN_BIMX_ONLY(T, call)                                                          \
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->call; \
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_))                 \
    return std::unexpected(refused(kSketchUpRefusal));                                         \
  return std::unexpected(refused(kPdfRefusal))

Result<const bimx::BimxDocument*> ContentSession::bimx_document() const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return &(*doc)->reader();
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_))
    return std::unexpected(refused(kSketchUpRefusal));
  return std::unexpected(refused(kPdfRefusal));
}

std::vector<Story> ContentSession::stories(std::uint64_t entry) const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->stories(entry);
  return {};
}

Result<double> ContentSession::story_level(std::uint64_t entry, std::int64_t story) const {
  KESTRIN_BIMX_ONLY(double, story_level(entry, story));
}

Result<ElementModels> ContentSession::element_models(const std::vector<model::ModelId>& ids,
                                                     const CancelCheck& cancel) const {
  KESTRIN_BIMX_ONLY(ElementModels, element_models(ids, cancel));
}

Result<ElementIds> ContentSession::element_ids(std::uint64_t entry, const CancelCheck& cancel) const {
  if (std::holds_alternative<std::unique_ptr<pdf::Document>>(document_)) return ElementIds{};
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_)) {
    auto table = prepared_elements(*std::get<std::unique_ptr<sketchup::Document>>(document_), entry,
                                   unprepared().detail);
    if (!table) return std::unexpected(table.error());
    ElementIds ids{{}, true};
    for (const auto& entry_id : (*table)->elements) ids.ids.insert(entry_id.first);
    return ids;
  }
  auto read = std::get<std::unique_ptr<bimx_doc::Document>>(document_)->element_ids(entry, cancel);
  if (!read) return std::unexpected(read.error());
  return ElementIds{{read->ids.begin(), read->ids.end()}, read->complete};
}

Result<ElementInformation> ContentSession::element_properties(std::uint64_t entry, const model::ModelId& id,
                                                              const CancelCheck& cancel) const {
  if (auto* doc = std::get_if<std::unique_ptr<sketchup::Document>>(&document_)) {
    auto table = prepared_elements(**doc, entry, "SketchUp model has not been prepared");
    if (!table) return std::unexpected(table.error());
    const auto found = (*table)->elements.find(id);
    if (found == (*table)->elements.end()) {
      return std::unexpected(Error(ErrorKind::Missing, "No SketchUp element with this identity"));
    }
    return sketchup_information(id, found->second);
  }
  KESTRIN_BIMX_ONLY(ElementInformation, element_properties(entry, id, cancel));
}

Result<ModelBounds> ContentSession::model_bounds(std::uint64_t entry) const {
  KESTRIN_BIMX_ONLY(ModelBounds, model_bounds(entry));
}

Result<model::SourceElementKinds> ContentSession::model_element_kinds(std::uint64_t entry,
                                                                      const CancelCheck& cancel) const {
  KESTRIN_BIMX_ONLY(model::SourceElementKinds, model_element_kinds(entry, cancel));
}

Result<model::HomeCamera> ContentSession::home_camera(std::uint64_t entry) const {
  KESTRIN_BIMX_ONLY(model::HomeCamera, home_camera(entry));
}

Result<model::Environment> ContentSession::environment(std::uint64_t entry) const {
  KESTRIN_BIMX_ONLY(model::Environment, environment(entry));
}

Result<document::ProjectMetadata> ContentSession::project_metadata() const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->project_metadata();
  if (auto* pdf = std::get_if<std::unique_ptr<pdf::Document>>(&document_)) return (*pdf)->project_metadata();
  return document::ProjectMetadata{};
}

Result<model::ProjectLocation> ContentSession::project_location() const {
  if (auto* doc = std::get_if<std::unique_ptr<bimx_doc::Document>>(&document_)) return (*doc)->project_location();
  // PDF files have none; a SketchUp file's comes with its prepared model.
  if (auto* skp = std::get_if<std::unique_ptr<sketchup::Document>>(&document_); skp && (*skp)->location()) {
    return *(*skp)->location();
  }
  return model::ProjectLocation{};
}

const std::vector<saved_views::SavedView>& ContentSession::saved_views() const {
  static const std::vector<saved_views::SavedView> none;
  if (auto* skp = std::get_if<std::unique_ptr<sketchup::Document>>(&document_)) return (*skp)->saved_views();
  return none;
}

const saved_views::ModelTags& ContentSession::model_tags() const {
  static const saved_views::ModelTags none;
  if (auto* skp = std::get_if<std::unique_ptr<sketchup::Document>>(&document_)) return (*skp)->tags();
  return none;
}

const std::optional<saved_views::Plane>& ContentSession::active_cut() const {
  static const std::optional<saved_views::Plane> none;
  if (auto* skp = std::get_if<std::unique_ptr<sketchup::Document>>(&document_)) return (*skp)->active_cut();
  return none;
}

Result<BrowserMetadata> ContentSession::browser_metadata(std::uint64_t entry) const {
  KESTRIN_BIMX_ONLY(BrowserMetadata, browser_metadata(entry));
}

Result<SheetElements> ContentSession::sheet_elements(std::uint64_t entry, const CancelCheck& cancel) const {
  KESTRIN_BIMX_ONLY(SheetElements, sheet_elements(entry, cancel));
}

Result<SheetDrawings> ContentSession::drawings(std::uint64_t entry, const CancelCheck& cancel) const {
  KESTRIN_BIMX_ONLY(SheetDrawings, drawings(entry, cancel));
}

#undef KESTRIN_BIMX_ONLY

}  // namespace vornet::content

// The session's entry and model queries: BIMx documents answer from their
// metadata readers; SketchUp and PDF documents answer empty values or a fixed
// refusal where they have nothing to offer.
#include "bimx_adapter.hpp"
#include "vornet-content/session.hpp"

namespace vornet::content {

namespace {

Error refused(std::string_view text) { return Error(ErrorKind::Unsupported, std::string(text)); }

Error unprepared() { return Error(ErrorKind::Missing, "SketchUp model has not been prepared; activate it first"); }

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
    if (entry != 0) return std::unexpected(Error(ErrorKind::Missing, std::string(sketchup::kOneModel)));
    // Element identities come from the prepared model, which this build does not make.
    return std::unexpected(unprepared());
  }
  auto read = std::get<std::unique_ptr<bimx_doc::Document>>(document_)->element_ids(entry, cancel);
  if (!read) return std::unexpected(read.error());
  return ElementIds{{read->ids.begin(), read->ids.end()}, read->complete};
}

Result<ElementInformation> ContentSession::element_properties(std::uint64_t entry, const model::ModelId& id,
                                                              const CancelCheck& cancel) const {
  if (std::holds_alternative<std::unique_ptr<sketchup::Document>>(document_)) return std::unexpected(unprepared());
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

// The metadata queries of a BIMx document, answered by the package's metadata
// readers and converted into the viewer's records.
#include <limits>

#include "bimx_adapter.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-content/issue.hpp"

namespace vornet::content {

namespace meta = bimx::metadata;

// The failure leaves as text, so callers get a message and no longer the issue's kind.
std::expected<meta::drawings::WorldPlacement, std::string> DrawingPlacement::world(
    double width, double height, std::optional<double> elevation) const {
  auto w = placement.world(width, height, elevation);
  if (!w) return std::unexpected(bimx::to_string(w.error()));
  return *w;
}

// Reports failure as text in the same way as world().
std::expected<meta::drawings::WorldBox, std::string> DrawingPlacement::region(double width, double height) const {
  auto r = placement.region(width, height);
  if (!r) return std::unexpected(bimx::to_string(r.error()));
  return *r;
}

namespace bimx_doc {

namespace {


// The page is filled in for every destination, the drawing only when the reader names one. A
// caller must therefore be ready for a target that is just a page.
document::links::Destination destination(const meta::Destination& d) {
  document::links::Destination out{{d.page.entry, d.page.page}};
  if (d.drawing) {
    document::links::DestinationDrawing drawing;
    // A frame that could not be worked out is kept as its issue's text, so the link still leads to
    // its page. The else branch relies on the frame being either four numbers or an Issue;
    // std::get throws for any other alternative.
    if (const auto* frame = std::get_if<std::array<double, 4>>(&d.drawing->frame)) drawing.frame = *frame;
    else drawing.frame = bimx::to_string(std::get<bimx::Issue>(d.drawing->frame));
    drawing.name = d.drawing->name;
    drawing.index = d.drawing->index;
    drawing.paper = {d.drawing->width, d.drawing->height};
    out.drawing = std::move(drawing);
  }
  return out;
}

}  // namespace

// A failed read fails the whole call, but a drawing whose placement failed stays in the list with
// the reason as text. Its name, index and ids remain usable, and the order is the reader's.
Result<SheetDrawings> Document::drawings(std::uint64_t entry, const CancelCheck& cancel) const {
  auto read = meta::drawings::read(document_, static_cast<std::size_t>(entry), cancel);
  if (!read) return fail<SheetDrawings>(read.error());
  SheetDrawings out;
  out.occurrence = read->occurrence;
  out.width = read->layout.width;
  out.height = read->layout.height;
  out.drawings.reserve(read->drawings.size());
  // Taken by non-const reference so that placements and names can be moved out; the read result is
  // local and is dropped on return.
  for (auto& d : read->drawings) {
    SheetDrawing s;
    if (auto* p = std::get_if<meta::drawings::Placement>(&d.placement)) s.placement = DrawingPlacement{std::move(*p)};
    else s.placement = bimx::to_string(std::get<bimx::Issue>(d.placement));
    s.name = std::move(d.name);
    s.index = d.index;
    s.id = d.id;
    s.view_point_id = d.view_point_id;
    out.drawings.push_back(std::move(s));
  }
  return out;
}

Result<SheetElements> Document::sheet_elements(std::uint64_t entry, const CancelCheck& cancel) const {
  auto read = meta::sheet_elements::read(document_, static_cast<std::size_t>(entry), cancel);
  if (!read) return fail<SheetElements>(read.error());
  SheetElements out;
  out.labels = std::move(read->labels);
  out.links = std::move(read->element_links);
  out.zones.reserve(read->zones.size());
  for (auto& z : read->zones) {
    // Filled by position, so the order must match the fields of SheetZone. The empty braces stand
    // for the properties, which the loop below adds one by one.
    SheetZone zone{z.id, std::move(z.name), std::move(z.number), std::move(z.category), std::move(z.box),
                   std::move(z.stamp_box), {}, z.drawing};
    for (auto& p : z.properties) zone.properties.push_back({std::move(p.name), std::move(p.value)});
    out.zones.push_back(std::move(zone));
  }
  // Issues found along the way do not fail the call. They travel with the result as plain
  // messages, without their kind.
  for (auto& issue : read->issues) out.issues.push_back(std::move(issue.message));
  out.page = read->page;
  out.source = read->source;
  return out;
}

// Although const, this hands the mutable links_ to the reader, which keeps its link target index
// there between calls. Calls on one document therefore share state and belong on one thread at a
// time.
Result<document::links::SheetLinks> Document::sheet_links(std::uint64_t entry, const CancelCheck& cancel) const {
  auto read = meta::book_sheet_links(document_, links_, static_cast<std::size_t>(entry), cancel);
  if (!read) return fail<document::links::SheetLinks>(read.error());
  document::links::SheetLinks out;
  // The names change over here: the reader's source becomes the page index and its page becomes
  // the page number. Swapping the two would still compile.
  out.page_index = read->source;
  out.page_number = read->page;
  out.paper = document::PaperSize{read->width, read->height};
  for (auto& link : read->links) {
    document::links::Link l;
    // A link whose main destination failed is kept as Unfollowable with the issue's message, so
    // its region and any other destinations still reach the caller.
    if (const auto* d = std::get_if<meta::Destination>(&link.destination)) l.primary = destination(*d);
    else l.primary = document::links::Unfollowable{std::get<bimx::Issue>(link.destination).message};
    for (const auto& d : link.others) l.others.push_back(destination(d));
    for (const auto& p : link.region) l.region.push_back({p.x, p.y});
    l.centre = {link.center.x, link.center.y};
    out.links.push_back(std::move(l));
  }
  for (auto& issue : read->issues) out.issues.push_back(std::move(issue.message));
  return out;
}

Result<meta::ElementIdList> Document::element_ids(std::uint64_t entry, const CancelCheck& cancel) const {
  auto read = meta::model_metadata::element_ids(document_, static_cast<std::size_t>(entry), cancel);
  if (!read) return fail<meta::ElementIdList>(read.error());
  // Only the error type differs between the two results, so the value is moved into a new one
  // instead of returning the read result itself.
  return std::move(*read);
}

// Looks up each id in turn through the shared identity index. An empty list of ids gives an empty
// result.
Result<ElementModels> Document::element_models(const std::vector<model::ModelId>& ids, const CancelCheck& cancel) const {
  ElementModels out;
  for (const auto& id : ids) {
    auto models = meta::model_metadata::element_models(document_, identities_, id, cancel);
    if (!models) {
      const auto kind = models.error().kind;
      // An id that is missing or ambiguous is left out without an error: for A, B and C with B
      // ambiguous, the result holds A and C. A caller must treat an absent id as having no answer.
      // Any other failure ends the call and drops what was gathered.
      if (kind == bimx::IssueKind::Missing || kind == bimx::IssueKind::Ambiguous) continue;
      return fail<ElementModels>(models.error());
    }
    // Copied element by element to turn the reader's entry numbers into 64-bit ones. A repeated id
    // writes to the same key again and adds no second record.
    out[id] = std::vector<std::uint64_t>(models->begin(), models->end());
  }
  return out;
}

Result<ElementInformation> Document::element_properties(std::uint64_t entry, const model::ModelId& id,
                                                        const CancelCheck& cancel) const {
  auto read = meta::properties::element_properties(document_, identities_, static_cast<std::size_t>(entry), id, cancel);
  if (!read) return fail<ElementInformation>(read.error());
  ElementInformation out;
  // One read feeds both halves: the name, id and property blocks go to the element, the type,
  // floor number and layer to the record. The id is the one the reader returned, not the argument.
  out.element = document::Element{std::move(read->name), read->id, std::move(read->blocks)};
  out.record = ElementRecord{std::move(read->type), read->floornum, read->layer};
  return out;
}

Result<model::SourceElementKinds> Document::model_element_kinds(std::uint64_t entry, const CancelCheck& cancel) const {
  auto read = meta::model_metadata::model_element_kinds(document_, identities_, static_cast<std::size_t>(entry), cancel);
  if (!read) return fail<model::SourceElementKinds>(read.error());
  return std::move(*read);
}

Result<ModelBounds> Document::model_bounds(std::uint64_t entry) const {
  auto box = meta::model_bounds(document_, identities_, static_cast<std::size_t>(entry));
  if (!box) return fail<ModelBounds>(box.error());
  // The reader gives six numbers in a row: 0 to 2 make the first point and 3 to 5 the second.
  return ModelBounds{{(*box)[0], (*box)[1], (*box)[2]}, {(*box)[3], (*box)[4], (*box)[5]}};
}

Result<model::HomeCamera> Document::home_camera(std::uint64_t entry) const {
  auto read = meta::home_camera(document_, identities_, static_cast<std::size_t>(entry));
  if (!read) return fail<model::HomeCamera>(read.error());
  model::HomeCamera out;
  // The field of view is set only when the reader marks it as given; otherwise it keeps the
  // default of HomeCamera, while eye and direction are set regardless.
  if (read->state == meta::camera::FieldOfView::Given) out.field_of_view = read->field_of_view;
  out.eye = read->position;
  out.direction = read->direction;
  return out;
}

Result<model::Environment> Document::environment(std::uint64_t entry) const {
  auto read = meta::environment_of(document_, identities_, static_cast<std::size_t>(entry));
  if (!read) return fail<model::Environment>(read.error());
  return std::move(*read);
}

Result<double> Document::story_level(std::uint64_t entry, std::int64_t story) const {
  // The reader takes a 32-bit story number, so the range is checked before the cast. Without this,
  // 2147483648 would wrap to -2147483648 and ask for a different story.
  if (story < std::numeric_limits<std::int32_t>::min() || story > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(Error(ErrorKind::Unsupported, "Missing drawing story number"));
  auto level = meta::story_level(document_, identities_, static_cast<std::size_t>(entry), static_cast<std::int32_t>(story));
  if (!level) return fail<double>(level.error());
  return *level;
}

std::vector<Story> Document::stories(std::uint64_t entry) const {
  std::vector<Story> out;
  auto read = meta::publication_metadata(document_, identities_, static_cast<std::size_t>(entry));
  // A failed read gives an empty list, as does a model without stories; callers cannot tell the
  // two apart here.
  if (!read) return out;
  for (auto& s : read->stories) out.push_back({std::move(s.name), s.number});
  return out;
}

Result<BrowserMetadata> Document::browser_metadata(std::uint64_t entry) const {
  auto read = meta::browser_metadata(document_, identities_, static_cast<std::size_t>(entry));
  if (!read) return fail<BrowserMetadata>(read.error());
  return std::move(*read);
}

Result<document::ProjectMetadata> Document::project_metadata() const {
  // Answered from the catalog for the whole project, so it takes no entry number and leaves the
  // identity index alone.
  auto read = meta::project_metadata(document_.catalog());
  if (!read) return fail<document::ProjectMetadata>(read.error());
  return std::move(*read);
}

Result<model::ProjectLocation> Document::project_location() const {
  // Like project_metadata, this needs only the catalog, but it fails separately, so one can
  // succeed without the other.
  auto read = meta::project_location(document_.catalog());
  if (!read) return fail<model::ProjectLocation>(read.error());
  return std::move(*read);
}

}  // namespace bimx_doc
}  // namespace vornet::content

// What a sheet publishes for navigation: link regions, zones, element labels
// and schedule rows, listed for any sheet without displaying it, and acted on
// for the displayed sheet as a click or Enter would.
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "json_fill.hpp"
#include "vornet-app/element_info.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
namespace links = view::sheet::links;
namespace elements = view::sheet::elements;
using nlohmann::json;
using fill::put;

// Caps the regions, zones, labels and rows in one reply; the `total` beside them still counts
// everything. The elements inside a single row are not capped by it.
constexpr std::size_t kListed = 100;
// The refusal text in activate_sheet_link spells this number out, so change both together.
constexpr std::size_t kActivatedRegions = 64;

// The order is left, top-of-range and right, end-of-range as stored: min x, min y, max x, max y.
json rect_json(const view::sheet::DisplayRect& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

// Here an empty string means absent and becomes null. The overload below tells absence by the
// optional alone, so a present but empty string stays an empty string.
json optional_text(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Turns the reason code of an unfollowable link into the word clients see, both in listings and in
// the refusal of open_sheet_link. Codes without a case of their own read as unsupported.
const char* unresolved_reason(std::uint8_t reason) {
  switch (reason) {
    case 0: return "not_published";
    case 1: return "ambiguous";
    case links::kNotDisplayable: return "unavailable";
    default: return "unsupported";
  }
}

// The two kinds of destination give objects of different shape, so a client must read `kind`
// first: `unresolved` has a reason and detail, `sheet` has an entry, a page and perhaps a drawing.
json destination_json(const links::Destination& d) {
  if (const auto* u = std::get_if<links::Unfollowable>(&d)) {
    return {{"detail", u->text}, {"kind", "unresolved"}, {"reason", unresolved_reason(u->reason)}};
  }
  const auto& to = std::get<document::links::Destination>(d);
  json drawing = nullptr;
  if (to.drawing) {
    // The frame holds either four coordinates or a text saying what is wrong with it, so at most
    // one of `frame_paper_m` and `issue` is set.
    const auto* frame = std::get_if<std::array<double, 4>>(&to.drawing->frame);
    const auto* issue = std::get_if<std::string>(&to.drawing->frame);
    drawing = {{"frame_paper_m", frame ? json(*frame) : json(nullptr)},
               {"issue", issue ? json(*issue) : json(nullptr)},
               {"ordinal", to.drawing->index}};
  }
  return {{"drawing", std::move(drawing)}, {"kind", "sheet"}, {"occurrence", to.page.entry}, {"page", to.page.page}};
}

// `index` is the region's position in the sheet's full list, the same number open_sheet_link and
// activate_sheet_link take.
json region_json(std::size_t index, const links::Region& region) {
  json others = json::array();
  for (const auto& o : region.others) {
    // Other destinations that cannot be followed are dropped, so `other_sheets` may be shorter
    // than the region's own list.
    if (const auto* to = std::get_if<document::links::Destination>(&o)) others.push_back(to->page.entry);
  }
  return {{"bounds_source_px", rect_json(region.bounds)},
          {"destination", destination_json(region.destination)},
          {"index", index},
          {"other_sheets", std::move(others)}};
}

json area_json(const std::optional<elements::Area>& area) {
  if (!area) return nullptr;
  json vertices = json::array();
  for (const auto& p : area->points) vertices.push_back({p.x, p.y});
  return {{"bounds_source_px", rect_json(area->bounds)}, {"vertices_source_px", std::move(vertices)}};
}

// A published zero is still passed on as it stands, with a note beside it so that the client does
// not take it for a measurement.
json zone_property(const std::string& key, const std::string& value) {
  json p = {{"key", key}, {"value", value}};
  if (elements::zero_area(value)) {
    p["unavailable"] = "The file publishes zero here, not the measured area; read the area from the zone stamp with a cutout";
  }
  return p;
}

// `area` and `stamp` are separate outlines and either may be null. The id, name, number and
// category may also be null, which leaves `index` as the one identifier each zone has.
json zone_json(std::size_t index, const elements::Zone& zone) {
  json properties = json::array();
  for (const auto& [key, value] : zone.fields.properties) properties.push_back(zone_property(key, value));
  json z = json::object();
  put(z, "area", area_json(zone.area));
  put(z, "category", optional_text(zone.fields.category));
  put(z, "index", index);
  put(z, "name", optional_text(zone.fields.name));
  put(z, "number", optional_text(zone.fields.number));
  put(z, "properties", std::move(properties));
  put(z, "stamp", area_json(zone.stamp));
  put(z, "zone", zone.fields.id ? json(zone.fields.id->to_string()) : json(nullptr));
  return z;
}

// The element's own name, else its library part's.
json element_name(const elements::PublishedElement& e) {
  if (auto name = elements::published_property(e.blocks, "Name")) return *name;
  return optional_text(e.name);
}

// Gives nothing for an index past the end or a label whose element the sheet does not describe;
// `listed` then leaves the label out.
std::optional<json> label_json(const elements::SheetElements& sheet, std::size_t index) {
  if (index >= sheet.labels.size()) return std::nullopt;
  const auto& label = sheet.labels[index];
  const auto* e = sheet.find(label.element);
  if (!e) return std::nullopt;
  json l = json::object();
  put(l, "bounds_source_px", rect_json(label.area.bounds));
  put(l, "element", label.element.to_string());
  put(l, "index", index);
  put(l, "models", e->models);
  put(l, "name", element_name(*e));
  put(l, "type", optional_text(e->type));
  return l;
}

// Only an index past the end drops the row. A linked element that the sheet does not describe is
// skipped inside it, so a row can be listed with an empty `elements`.
std::optional<json> row_json(const elements::SheetElements& sheet, std::size_t index) {
  if (index >= sheet.element_links.size()) return std::nullopt;
  const auto& row = sheet.element_links[index];
  json listed = json::array();
  for (const auto& entry : app::schedule_rows::row_entries(sheet, index)) {
    const auto* e = sheet.find(entry.element);
    if (!e) continue;
    json element = json::object();
    put(element, "element", entry.element.to_string());
    put(element, "library_part", optional_text(e->name));
    put(element, "models", e->models);
    put(element, "name", element_name(*e));
    // The ordinal is sent only where the entry is marked to show it; otherwise it is null, not 0.
    put(element, "ordinal", entry.ordinal_shown ? json(entry.ordinal) : json(nullptr));
    put(element, "type", optional_text(e->type));
    listed.push_back(std::move(element));
  }
  // `linked` counts the row's own links, not the elements that passed the lookup above, so it can
  // be larger than the length of `elements`.
  return json{{"bounds_source_px", rect_json(row.area.bounds)},
              {"elements", std::move(listed)},
              {"index", index},
              {"linked", row.elements.size()}};
}

// The sheet's data once read; none while it is read.
std::expected<app::sheet_data::Shared, std::string> sheet_read(const Command& command, Host& host) {
  // The result has three states: an error, a null pointer while the data is being read, and the
  // data. Callers must test `!data` before `!*data`, since the second test reads the value.
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  const auto occurrence = *command.get<std::uint64_t>("occurrence");
  // A mismatch is refused here only if there is no row at that occurrence either. If the row
  // exists, the request goes on and sheet_data_of decides the answer.
  if (auto wrong = entry_mismatch(host.app, occurrence, app::reader::Row::Kind::Sheet); wrong && !row_at(host.app, occurrence))
    return fail("No such sheet: " + *wrong);
  auto answer = application::sheet_data_of(host.app, *command.get<std::uint64_t>("occurrence"));
  if (const auto* failed = std::get_if<app::Failure>(&answer)) return fail(failed->text());
  if (std::holds_alternative<app::sheet_data::Pending>(answer)) return nullptr;
  return std::get<app::sheet_data::Shared>(answer);
}

// A successful reply rather than an error: the client is meant to ask again.
const json kLoading = {{"status", "loading"}};

// The listed items of `indices` (at most the first 100) that have an object.
template <class Build>
json listed(const std::vector<std::size_t>& indices, Build build) {
  // The cap counts indices, not built items, and skipped ones are not replaced. If 3 of the first
  // 100 indices have no object, 97 items are returned even when more indices follow.
  json out = json::array();
  for (std::size_t i = 0; i < indices.size() && i < kListed; ++i) {
    if (auto item = build(indices[i])) out.push_back(std::move(*item));
  }
  return out;
}

// Records a change that stays on the named sheet and is already complete. The `false` in the
// selection marks the entry as a sheet, not a model.
Outcome record_on_sheet(Control& control, const Command& command, Host& host) {
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  return control.record_mutation(host, false, app::reader::EntrySelection{false, sheet},
                                 *command.get<std::uint64_t>("session"));
}

}  // namespace

// Stricter than sheet_read: listing works for any sheet, but acting on links, labels or rows needs
// the sheet to be the one displayed. The commands below call this before they dispatch anything.
std::expected<void, std::string> active_sheet(const application::Application& app, std::uint64_t session,
                                              std::uint64_t occurrence) {
  if (auto ok = guard(app, session); !ok) return fail(ok.error());
  const auto& state = app.state();
  const auto place = state.displayed_place();
  if (state.home || state.model_view || !state.reader.shown_sheet() || !place || place->model ||
      place->entry != occurrence) {
    return fail(fmt::format("Sheet links need the active sheet occurrence: links, labels and rows act on the "
                            "displayed sheet, and {} while the request names entry {}; activate_entry that sheet first",
                            shown_now(app), occurrence));
  }
  return {};
}

// Regions come in stored order, so each `index` matches its place in the list. If the data has
// arrived but holds no links object, the reply is an empty list with a total of 0 and a null
// issue.
Outcome sheet_links(const Command& command, Host& host) {
  auto data = sheet_read(command, host);
  if (!data) return fail(data.error());
  if (!*data) return kLoading;
  json regions = json::array();
  // A plain pointer into what `data` holds, so `data` must stay in scope until the reply is built.
  const auto* l = (*data)->links.get();
  const std::size_t total = l ? l->regions.size() : 0;
  for (std::size_t i = 0; i < total && i < kListed; ++i) regions.push_back(region_json(i, l->regions[i]));
  return json{{"issue", l ? optional_text(l->warning) : json(nullptr)}, {"regions", std::move(regions)}, {"total", total}};
}

// Works as sheet_links does, but reads the zones from the elements part of the sheet's data.
Outcome sheet_zones(const Command& command, Host& host) {
  auto data = sheet_read(command, host);
  if (!data) return fail(data.error());
  if (!*data) return kLoading;
  json zones = json::array();
  const auto* e = (*data)->elements.get();
  const std::size_t total = e ? e->zones.size() : 0;
  for (std::size_t i = 0; i < total && i < kListed; ++i) zones.push_back(zone_json(i, e->zones[i]));
  return json{{"issue", e ? optional_text(e->warning) : json(nullptr)}, {"total", total}, {"zones", std::move(zones)}};
}

// `shown` counts the labels published_labels picks, before the cap of 100; `total` counts all
// labels of the sheet.
Outcome sheet_labels(const Command& command, Host& host) {
  auto data = sheet_read(command, host);
  if (!data) return fail(data.error());
  if (!*data) return kLoading;
  const auto* e = (*data)->elements.get();
  if (!e) return json{{"issue", nullptr}, {"labels", json::array()}, {"shown", 0}, {"total", 0}};
  const auto shown = app::element_info::published_labels(*e);
  // Each label keeps its index in the full list, not its place in the reply. If the picked indices
  // are 0, 2 and 5, the third item says 5, and that is the number activate_sheet_label expects.
  return json{{"issue", optional_text(e->warning)},
              {"labels", listed(shown, [&](std::size_t i) { return label_json(*e, i); })},
              {"shown", shown.size()},
              {"total", e->labels.size()}};
}

// Follows the same pattern as sheet_labels, with listed_rows picking the rows. The `index` in each
// item is the number activate_sheet_row takes as `row`.
Outcome sheet_rows(const Command& command, Host& host) {
  auto data = sheet_read(command, host);
  if (!data) return fail(data.error());
  if (!*data) return kLoading;
  const auto* e = (*data)->elements.get();
  if (!e) return json{{"issue", nullptr}, {"rows", json::array()}, {"shown", 0}, {"total", 0}};
  const auto shown = app::schedule_rows::listed_rows(*e);
  return json{{"issue", optional_text(e->warning)},
              {"rows", listed(shown, [&](std::size_t i) { return row_json(*e, i); })},
              {"shown", shown.size()},
              {"total", e->element_links.size()}};
}

// Everything that can be refused up front is checked before the dispatch: the sheet on display,
// its links being read, the region's index and whether the region leads to a sheet.
Outcome open_sheet_link(Control& control, const Command& command, Host& host) {
  const auto session = *command.get<std::uint64_t>("session");
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  const auto index = *command.get<std::uint64_t>("region");
  if (auto ok = active_sheet(host.app, session, sheet); !ok) return fail(ok.error());
  const auto data = host.app.state().reader.shown_data();
  if (!data || !data->links)
    return fail("Sheet link region unavailable: the sheet's links are still being read; sheet_links answers once they "
                "are, then try again");
  // With no regions the range is left out, because `count - 1` on an unsigned zero would wrap to a
  // huge number. With 5 regions the text reads 0 to 4.
  const auto count = data->links->regions.size();
  if (index >= count)
    return fail(fmt::format("Sheet link region unavailable: region {} is not one of the sheet's {} link regions{} "
                            "(sheet_links lists them)",
                            index, count, count == 0 ? std::string() : fmt::format(", 0 to {}", count - 1)));
  const auto& destination_of = data->links->regions[index].destination;
  const auto* to = std::get_if<document::links::Destination>(&destination_of);
  if (!to) {
    const auto& u = std::get<links::Unfollowable>(destination_of);
    return fail(fmt::format("Sheet link cannot be followed: region {} leads nowhere Kestrin can show ({}{}{})", index,
                            unresolved_reason(u.reason), u.text.empty() ? "" : ": ", u.text));
  }
  // Kept for the check after the dispatch, which compares it with the entry then on display.
  const auto destination = to->page.entry;
  host.app.dispatch(cmd::FollowSheetLink{sheet, index});
  const auto& state = host.app.state();
  // The outcome is read back from the state. If nothing is pending or opening, the destination
  // must already be on display; if it is not, the link was refused. While something is still under
  // way this cannot be judged yet.
  if (!state.pending && !state.reader.opening()) {
    const auto place = state.displayed_place();
    if (!place || place->model || place->entry != destination) return fail(Control::refused(host));
  }
  // Tells the record whether the reader is still opening the destination. The view is constrained
  // only when it is not, and only if there is a canvas to constrain it to.
  const bool awaits = state.reader.opening();
  if (!awaits) {
    if (const auto canvas = sheet_canvas(host)) host.app.dispatch(cmd::ConstrainSheetView{*canvas});
  }
  // Recorded against the sheet the link leads to, unlike record_on_sheet, which names the sheet
  // the command was given.
  return control.record_mutation(host, awaits, app::reader::EntrySelection{false, destination}, session);
}

// The list replaces the activation as a whole, and an empty list clears it.
Outcome activate_sheet_link(Control& control, const Command& command, Host& host) {
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  if (auto ok = active_sheet(host.app, *command.get<std::uint64_t>("session"), sheet); !ok) return fail(ok.error());
  const auto& regions = *command.get<std::vector<std::uint64_t>>("regions");
  // Tested before the dispatch, so a list that is too long leaves the present activation as it
  // was.
  if (regions.size() > kActivatedRegions)
    return fail(fmt::format("At most 64 regions can be activated together: the request names {}", regions.size()));
  if (regions.empty()) {
    host.app.dispatch(cmd::ClearActivatedLink{});
  } else {
    host.app.dispatch(cmd::ActivateLink{regions});
    // Success is judged by reading the state back: it must hold exactly the requested indices, in
    // the same order, and activated_link must find something for them.
    const auto& now = host.app.state().activated_links;
    if (!now || *now != regions || !application::activated_link(host.app)) {
      // Fetched only to word the refusal: links not read yet call for another try, while a known
      // count lets the message give the valid range.
      const auto data = host.app.state().reader.shown_data();
      const std::size_t count = data && data->links ? data->links->regions.size() : 0;
      return fail(fmt::format("Sheet link regions unavailable or not interactive: {}",
                              !data || !data->links
                                  ? std::string("the sheet's links are still being read; try again once sheet_links "
                                                "answers")
                                  : fmt::format("the sheet has {} link regions{}, and each named must be one of them "
                                                "(sheet_links lists them)",
                                                count, count == 0 ? "" : fmt::format(", 0 to {}", count - 1))));
    }
  }
  return record_on_sheet(control, command, host);
}

// With a `label` this opens the element's information; without one it closes whatever information
// is open.
Outcome activate_sheet_label(Control& control, const Command& command, Host& host) {
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  if (auto ok = active_sheet(host.app, *command.get<std::uint64_t>("session"), sheet); !ok) return fail(ok.error());
  if (const auto* label = command.get<std::uint64_t>("label")) {
    const application::ElementInfoRequest wanted{application::ElementInfoRequest::Kind::Label, 0, *label};
    host.app.dispatch(cmd::OpenElementInfo{wanted});
    // The information on hand may belong to an earlier request, so its presence alone proves
    // nothing; it must carry the request just sent.
    const auto* info = application::element_info(host.app);
    if (!info || info->request != wanted)
      return fail(fmt::format("Sheet label unavailable or not interactive: label {} is not a label of this sheet "
                              "that names a published element (sheet_labels lists those)",
                              *label));
  } else {
    host.app.dispatch(cmd::CloseElementInfo{});
  }
  return record_on_sheet(control, command, host);
}

// Without `row` the command closes the open information, and an `element` given alone is not
// looked at.
Outcome activate_sheet_row(Control& control, const Command& command, Host& host) {
  using Kind = application::ElementInfoRequest::Kind;
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  if (auto ok = active_sheet(host.app, *command.get<std::uint64_t>("session"), sheet); !ok) return fail(ok.error());
  if (const auto* row = command.get<std::uint64_t>("row")) {
    const auto* position = command.get<std::uint64_t>("element");
    // The middle field is the element's position within the row and stays 0 when the whole row is
    // meant. Row 7 with element 2 becomes {RowEntry, 2, 7}; row 7 alone becomes {Row, 0, 7}.
    const application::ElementInfoRequest wanted =
        position ? application::ElementInfoRequest{Kind::RowEntry, *position, *row}
                 : application::ElementInfoRequest{Kind::Row, 0, *row};
    host.app.dispatch(cmd::OpenElementInfo{wanted});
    const auto* info = application::element_info(host.app);
    const auto* list = application::schedule_row(host.app);
    // A whole row may be answered in two ways: with element information for this request, or with
    // a list of entries for the same row. When an element position is given, only the information
    // counts, so a list left open for that row is not mistaken for success.
    const bool took = (info && info->request == wanted) || (!position && list && list->row == *row && list->entries);
    if (!took)
      return fail(position ? fmt::format("Schedule row unavailable or not interactive: row {} has no element {} that a "
                                         "published model describes (sheet_rows lists its elements)",
                                         *row, *position)
                           : fmt::format("Schedule row unavailable or not interactive: row {} is not a schedule row of "
                                         "this sheet that links elements (sheet_rows lists them)",
                                         *row));
  } else {
    host.app.dispatch(cmd::CloseElementInfo{});
  }
  return record_on_sheet(control, command, host);
}

}  // namespace vornet::control::exec::arms

// What a document publishes about its building elements: searches, summaries
// and one element's information (all served by the application's element
// job and polled), the project's identity, and the way from a sheet to the
// 3D model (link-model ranking, show a link or an element in 3D).
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "json_fill.hpp"
#include "vornet-app/element_info.hpp"
#include "vornet-app/sheet_queries.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
namespace es = app::element_search;
using nlohmann::json;
using fill::put;

constexpr const char* kSearchFields =
    "type, floor and layer come from BIMx element records and are null for other documents; floor and layer are "
    "the published numeric references; storey names the floor when the model publishes its storeys (listed in "
    "storeys), and layer names are not decoded. Values and units are published text, never converted or "
    "recalculated.";
constexpr const char* kSummaryFields =
    "Sums add values that are one unambiguous number per published unit; values with exactly three digits after "
    "one separator could use a thousands separator and stay in unparsed. Nothing is converted or recalculated.";
constexpr const char* kLinksText =
    "Kestrin never opens links. Web links are data. A layout link lists the sheet entries publishing that layout; "
    "follow one with activate_entry.";
constexpr const char* kUnexpected = "Unexpected element answer";
constexpr std::size_t kMaxGroupsListed = 1000;

template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

es::ElementQuery query_of(const Command& command) {
  es::ElementQuery q;
  auto text = [&](const char* name) -> std::optional<std::string> {
    const auto* v = command.get<std::string>(name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  };
  q.kind = text("kind");
  q.name = text("name");
  q.storey = text("storey");
  q.property = text("property");
  q.value = text("value");
  if (const auto* floor = command.get<std::int64_t>("floor")) q.floor = static_cast<std::int32_t>(*floor);
  q.model = *command.get<std::uint64_t>("model");
  return q;
}

// The storeys of a model as the session publishes them (the lock only for the
// read); none while another reader holds the session, so the reply is asked again.
std::optional<json> storeys_of(const Host& host, std::uint64_t model) {
  json out = json::array();
  const auto& project = host.app.state().reader.project();
  if (!project || !project->session) return out;
  auto held = project->session->try_lock();
  if (!held) return out;
  if (!*held) return std::nullopt;
  for (const auto& s : (**held)->stories(model)) out.push_back({{"floor", s.number}, {"name", s.name}});
  return out;
}

json match_json(const es::ElementMatch& m) {
  json e = {{"element", m.element.to_string()}, {"floor", or_null(m.floor)}, {"layer", or_null(m.layer)},
            {"name", m.name},                    {"storey", or_null(m.story)}, {"type", or_null(m.type)}};
  if (m.property) e["property"] = {{"block", m.property->group}, {"unit", m.property->unit}, {"value", m.property->value}};
  return e;
}

json counters_into(json reply, const es::Counters& c) {
  reply["complete"] = c.complete;
  reply["scanned"] = c.read;
  reply["unreadable"] = c.unreadable;
  reply["not_elements"] = c.unsupported;
  return reply;
}

json group_json(const es::Group& g) {
  json sums = json::array();
  for (const auto& [unit, sum] : g.sums) {
    sums.push_back({{"total", std::isfinite(sum.total) ? json(sum.total) : json(nullptr)}, {"unit", unit}, {"values", sum.count}});
  }
  return {{"count", g.count}, {"group", or_null(g.key)}, {"missing", g.without_property}, {"sums", std::move(sums)},
          {"unparsed", g.texts}};
}

// The application's answer: the outcome, loading (none) or a failure text.
// Why a model's elements are not there to read: a SketchUp model's elements
// are read with the model, so until it was shown in 3D, or when showing it
// failed, they are not; the refusal says which.
std::string unprepared(const Host& host, std::uint64_t model) {
  const auto& state = host.app.state();
  const auto place = state.displayed_place();
  if (state.model_view && place && place->entry == model && !state.reader.opening() && !state.reader.shown_model())
    return fmt::format(": activating entry {} failed ({}), so its elements cannot be read; activating it again "
                       "retries, or read another model",
                       model, state.reader.status().text());
  if (state.model_view && place && place->entry == model && state.reader.opening())
    return fmt::format(": entry {} is still being read; repeat once its activation settles", model);
  return fmt::format(": entry {} has not been shown in 3D since the file opened; activate_entry it and wait for it "
                     "to settle",
                     model);
}

std::expected<std::shared_ptr<const es::Outcome>, std::string> ask_elements(Host& host, std::uint64_t model,
                                                                            const es::ElementRequest& r) {
  auto answer = application::element_request(host.app, r);
  if (const auto* failed = std::get_if<app::Failure>(&answer)) {
    auto text = failed->text();
    if (text.find("has not been prepared") != std::string::npos) text += unprepared(host, model);
    return fail(std::move(text));
  }
  if (std::holds_alternative<application::ElementPending>(answer)) return nullptr;
  return std::get<std::shared_ptr<const es::Outcome>>(answer);
}

const json kElementsLoading = {{"status", "loading"}};

json fact_json(const content::Fact& f) {
  using Kind = content::Fact::Kind;
  using Source = content::Fact::Source;
  const json name = f.name ? json(*f.name) : json(nullptr);
  switch (f.kind) {
    case Kind::Tag: return {{"fact", "tag"}, {"value", name}};
    case Kind::Definition: return {{"fact", "definition"}, {"value", name}};
    case Kind::Placements: return {{"fact", "placements"}, {"value", f.count}};
    case Kind::Material: return {{"fact", "material"}, {"value", name}};
    case Kind::Side: return {{"fact", "side"}, {"value", f.back ? "back" : "front"}};
    case Kind::FaceMaterial: break;
  }
  const char* source = f.source == Source::Painted ? "painted" : f.source == Source::Placement ? "placement" : "default";
  return {{"fact", "face_material"}, {"source", source}, {"value", f.source == Source::Default ? json(nullptr) : name}};
}

json facts_json(const std::vector<content::Fact>& facts) {
  json out = json::array();
  for (const auto& f : facts) out.push_back(fact_json(f));
  return out;
}

json details_json(const content::ElementInformation& info) {
  json blocks = json::array();
  for (const auto& b : info.element.blocks) {
    json properties = json::array();
    for (const auto& p : b.properties) properties.push_back({{"key", p.name}, {"unit", p.unit}, {"value", p.value}});
    blocks.push_back({{"name", b.title}, {"properties", std::move(properties)}});
  }
  const auto& r = info.record;
  json details = json::object();
  put(details, "blocks", std::move(blocks));
  put(details, "element", info.element.id.to_string());
  put(details, "face", facts_json(info.more));
  put(details, "facts", facts_json(info.facts));
  put(details, "floor", r ? json(r->floor) : json(nullptr));
  put(details, "layer", r ? json(r->layer) : json(nullptr));
  put(details, "name", info.element.title);
  put(details, "type", r ? json(r->type) : json(nullptr));
  return details;
}

// The element's links; none while the reader holds the session (asked again).
std::expected<std::optional<json>, std::string> links_json(const Host& host, const content::ElementInformation& info) {
  const auto& project = host.app.state().reader.project();
  if (!project || !project->session) return fail("No project");
  const auto found = app::element_links::links(info);
  auto held = project->session->try_lock();
  if (!held) return fail(held.error().text());
  if (!*held) return std::nullopt;
  const auto& catalog = (**held)->catalog();
  json out = json::array();
  for (const auto& l : found) {
    json link = {{"address", l.target}, {"block", l.block}, {"key", l.property}, {"text", l.label}};
    if (std::holds_alternative<app::element_links::Web>(l.kind)) {
      link["kind"] = "web";
    } else if (const auto* invalid = std::get_if<app::element_links::Invalid>(&l.kind)) {
      link["kind"] = "unsupported";
      link["reason"] = invalid->message;
    } else {
      const auto& action = std::get<app::element_links::Action>(l.kind);
      // The sheet entries whose published identity is the link's layout.
      json entries = json::array();
      for (std::size_t i = 0; i < catalog.size(); ++i) {
        if (std::holds_alternative<document::entry::Sheet>(catalog[i].kind) && catalog[i].id == action.layout) {
          entries.push_back(i);
        }
      }
      link["kind"] = "layout";
      link["layout"] = action.layout.to_string();
      link["hypermodel"] = or_null(action.hypermodel);
      link["reason"] = entries.empty() ? json("This file publishes no sheet with that layout") : json(nullptr);
      link["entries"] = std::move(entries);
    }
    out.push_back(std::move(link));
  }
  return out;
}

json ranking_target(const Host& host, std::uint64_t sheet, std::uint64_t region) {
  json target = {{"drawing", nullptr}, {"sheet", nullptr}};
  const auto data = host.app.state().reader.shown_data();
  if (data && data->links && region < data->links->regions.size()) {
    if (const auto* to = std::get_if<document::links::Destination>(&data->links->regions[region].destination)) {
      target["sheet"] = to->page.entry;
      if (to->drawing) target["drawing"] = to->drawing->index;
    }
  }
  (void)sheet;
  return target;
}

}  // namespace

// Elements live in models: an index that names none is refused with the
// entries there are.
std::expected<void, std::string> model_entry(const Command& command, const Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  if (auto wrong = entry_mismatch(host.app, *command.get<std::uint64_t>("model"), app::reader::Row::Kind::Model))
    return fail("No such model: " + *wrong);
  return {};
}

Outcome find_elements(const Command& command, Host& host) {
  auto query = query_of(command);
  if (auto ok = model_entry(command, host); !ok) return fail(ok.error());
  const auto offset = *command.get<std::uint64_t>("offset");
  const auto limit = *command.get<std::uint64_t>("limit");
  if (auto ok = page(limit); !ok) return fail(ok.error());
  auto outcome = ask_elements(host, *command.get<std::uint64_t>("model"), es::request::Search{std::move(query)});
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return kElementsLoading;
  const auto* search = std::get_if<es::Search>(outcome->get());
  if (!search) return fail(kUnexpected);
  const auto total = search->matches.size();
  if (offset > total) return fail("Page offset exceeds the matches" + past_the_end(offset, total, "matches"));
  json entries = json::array();
  for (std::uint64_t i = offset; i < total && i < offset + limit; ++i) entries.push_back(match_json(search->matches[i]));
  auto storeys = storeys_of(host, *command.get<std::uint64_t>("model"));
  if (!storeys) return kElementsLoading;
  json reply = json::object();
  put(reply, "entries", std::move(entries));
  put(reply, "fields", kSearchFields);
  put(reply, "offset", offset);
  put(reply, "status", "ready");
  put(reply, "storeys", std::move(*storeys));
  put(reply, "total", total);
  return counters_into(std::move(reply), search->counters);
}

Outcome summarize_elements(const Command& command, Host& host) {
  auto query = query_of(command);
  auto grouping = arms::grouping(command.get<GroupBy>("group_by"), command.get<std::string>("group_property"));
  if (!grouping) return fail(grouping.error());
  if (auto ok = model_entry(command, host); !ok) return fail(ok.error());
  const auto* sum = command.get<std::string>("sum");
  auto outcome = ask_elements(
      host, *command.get<std::uint64_t>("model"), es::request::Summary{std::move(query), std::move(*grouping), sum ? std::optional(*sum) : std::nullopt});
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return kElementsLoading;
  const auto* summary = std::get_if<es::Summary>(outcome->get());
  if (!summary) return fail(kUnexpected);
  auto storeys = storeys_of(host, *command.get<std::uint64_t>("model"));
  if (!storeys) return kElementsLoading;
  json groups = json::array();
  for (std::size_t i = 0; i < summary->groups.size() && i < kMaxGroupsListed; ++i) groups.push_back(group_json(summary->groups[i]));
  json reply = json::object();
  put(reply, "distinct_groups", summary->distinct);
  put(reply, "fields", kSummaryFields);
  put(reply, "groups", std::move(groups));
  put(reply, "max_groups", kMaxGroupsListed);
  put(reply, "status", "ready");
  put(reply, "storeys", std::move(*storeys));
  put(reply, "ungrouped", summary->not_returned);
  return counters_into(std::move(reply), summary->counters);
}

Outcome element(const Command& command, Host& host) {
  if (auto ok = model_entry(command, host); !ok) return fail(ok.error());
  auto id = model::ModelId::parse(*command.get<std::string>("element"));
  if (!id) return fail(id.error());
  auto outcome = ask_elements(host, *command.get<std::uint64_t>("model"), es::request::Information{*command.get<std::uint64_t>("model"), *id});
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return kElementsLoading;
  const auto* info = std::get_if<app::inspection::Information>(outcome->get());
  if (!info) return fail(kUnexpected);
  if (const auto* missing = std::get_if<app::inspection::Unavailable>(info)) {
    // The reader has no record for an identity the model does not publish;
    // to the agent that is an element the model does not have.
    if (missing->text.starts_with("Missing model metadata XML for"))
      return json{{"reason", fmt::format("Model {} publishes no element {}; find_elements lists the elements it has",
                                         *command.get<std::uint64_t>("model"), id->to_string())},
                  {"status", "missing"}};
    return json{{"reason", missing->text}, {"status", "missing"}};
  }
  if (const auto* failed = std::get_if<app::Failure>(info)) return json{{"error", failed->text()}, {"status", "failed"}};
  const auto* ready = std::get_if<app::inspection::Element>(info);
  if (!ready || !*ready) return kElementsLoading;
  auto details = details_json(**ready);
  auto found = links_json(host, **ready);
  if (!found) return fail(found.error());
  if (!*found) return kElementsLoading;
  details["links"] = std::move(**found);
  return json{{"element", std::move(details)}, {"fields", kSearchFields}, {"links", kLinksText}, {"status", "ready"}};
}

Outcome project_info(const Command& command, const Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  const auto& project = *host.app.state().reader.project();
  // The reader and the element jobs hold this lock while they read; the frame
  // never waits for them and asks to be repeated instead.
  auto held = project.session->try_lock();
  if (!held) return fail(held.error().text());
  if (!*held) return kElementsLoading;
  const auto& session = ***held;
  auto metadata = session.project_metadata();
  if (!metadata) return fail(metadata.error().display());
  static constexpr const char* kFormats[] = {"bimx", "sketchup", "pdf"};
  std::uint64_t models = 0, sheets = 0, folders = 0;
  for (const auto& e : session.catalog()) {
    models += std::holds_alternative<document::entry::Model>(e.kind) ? 1 : 0;
    sheets += std::holds_alternative<document::entry::Sheet>(e.kind) ? 1 : 0;
    folders += std::holds_alternative<document::entry::Folder>(e.kind) ? 1 : 0;
  }
  json entries = json::object();
  put(entries, "folders", folders);
  put(entries, "models", models);
  put(entries, "sheets", sheets);
  put(entries, "total", session.catalog().size());
  json reply = json::object();
  put(reply, "author", or_null(metadata->author));
  put(reply, "entries", std::move(entries));
  put(reply, "format", kFormats[session.document().index()]);
  put(reply, "hint", "list_entries names each entry; find_elements searches a model's elements.");
  put(reply, "name", project.title);
  put(reply, "project", or_null(metadata->project));
  put(reply, "title", or_null(metadata->title));
  return reply;
}

Outcome link_models(const Command& command, Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  const auto region = *command.get<std::uint64_t>("region");
  host.app.dispatch(cmd::RankLinkModels{sheet, region});
  const auto* ranking = application::sheet_link_models(host.app, sheet, region);
  if (!ranking) return fail(Control::refused(host));
  const json target = ranking_target(host, sheet, region);
  if (std::holds_alternative<application::RankingState::Running>(ranking->state)) {
    return json{{"status", "loading"}, {"target", target}};
  }
  if (const auto* failed = std::get_if<application::RankingState::Failed>(&ranking->state)) {
    return json{{"error", failed->text}, {"status", "failed"}, {"target", target}};
  }
  const auto& ready = std::get<view::show::Ranking>(ranking->state);
  json models = json::array();
  for (const auto& c : ready.candidates) {
    const auto* volume = std::get_if<double>(&c.overlap);
    const auto* issue = std::get_if<std::string>(&c.overlap);
    json candidate = json::object();
    put(candidate, "issue", issue ? json(*issue) : json(nullptr));
    put(candidate, "occurrence", c.model);
    put(candidate, "overlap_m3", volume ? json(*volume) : json(nullptr));
    put(candidate, "title", c.name);
    models.push_back(std::move(candidate));
  }
  json box = nullptr, box_issue = nullptr;
  if (const auto* b = std::get_if<model::Bounds>(&ready.region)) box = {b->min, b->max};
  else box_issue = std::get<std::string>(ready.region);
  json chosen = nullptr;
  if (ready.chosen && *ready.chosen < ready.candidates.size()) chosen = ready.candidates[*ready.chosen].model;
  json last = nullptr;
  if (const auto& hint = host.app.state().sheet_tools.previous_model; hint && document_session(host.app) == hint->session) {
    last = hint->entry;
  }
  json reply = json::object();
  put(reply, "chosen", chosen);
  put(reply, "last_viewed_model", last);
  put(reply, "models", std::move(models));
  put(reply, "region_issue", box_issue);
  put(reply, "region_source_m", box);
  put(reply, "status", "ready");
  put(reply, "target", target);
  return reply;
}

Outcome show_link_in_3d(Control& control, const Command& command, Host& host) {
  const auto session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return fail(ok.error());
  const auto sheet = *command.get<std::uint64_t>("occurrence");
  const auto region = *command.get<std::uint64_t>("region");
  const auto* given = command.get<std::uint64_t>("model");
  std::uint64_t model = 0;
  if (given) {
    model = *given;
  } else {
    const auto* ranking = application::sheet_link_models(host.app, sheet, region);
    const auto* ready = ranking ? std::get_if<view::show::Ranking>(&ranking->state) : nullptr;
    if (!ready) return fail("Rank with link_models until it is ready, or name the model to show it in (model)");
    if (!ready->chosen || *ready->chosen >= ready->candidates.size()) return fail("No model to show this drawing in");
    model = ready->candidates[*ready->chosen].model;
  }
  const auto generation = host.app.state().reader.generation();
  host.app.dispatch(cmd::ShowLinkIn3d{sheet, region, given ? std::optional(*given) : std::nullopt});
  if (host.app.state().reader.generation() == generation) return fail(Control::refused(host));
  return control.record_mutation(host, true, app::reader::EntrySelection{true, model}, session);
}

Outcome show_element_in_3d(Control& control, const Command& command, Host& host) {
  const auto session = *command.get<std::uint64_t>("session");
  if (auto ok = active_sheet(host.app, session, *command.get<std::uint64_t>("occurrence")); !ok) return fail(ok.error());
  const auto* info = application::element_info(host.app);
  constexpr const char* kNoInfo = "Open Element info with activate_sheet_label first";
  if (!info) return fail(kNoInfo);
  const auto* given = command.get<std::uint64_t>("model");
  if (!given && info->models.empty()) return fail(kNoInfo);
  const std::uint64_t model = given ? *given : info->models.front();
  host.app.dispatch(cmd::ShowElementIn3d{given ? std::optional(*given) : std::nullopt});
  if (!host.app.state().element_tools.deferred && !host.app.state().reader.opening()) return fail(Control::refused(host));
  return control.record_mutation(host, true, app::reader::EntrySelection{true, model}, session);
}

}  // namespace vornet::control::exec::arms

/*
 * Gathers the links, elements and drawing scale of a sheet into one shared, read-only bundle, and
 * keeps recent bundles for sheets that are not on display. SheetReads::get is meant to be polled:
 * it starts a background job, answers Pending while that runs, and later hands out the data or the
 * failure. The job locks the session, and read_entry validates it and fetches the plan before read
 * collects the parts. SessionElements adapts the session's records to the form the element loader
 * takes. Links or elements that cannot be read leave a warning in the bundle, while cancellation,
 * an invalid session or a missing plan fails the whole read.
 */
#include "vornet-app/sheet_data.hpp"

#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::app::sheet_data {

namespace {
namespace el = view::sheet::elements;

std::vector<view::sheet::paper::Point> points(const content::SheetRegion& region) {
  std::vector<view::sheet::paper::Point> out;
  out.reserve(region.polygon.size());
  for (const auto& p : region.polygon) out.push_back({p.x, p.y});
  return out;
}

// Keeps the difference between an absent region and one with an empty polygon.
std::optional<std::vector<view::sheet::paper::Point>> points(const std::optional<content::SheetRegion>& region) {
  if (!region) return std::nullopt;
  return points(*region);
}

Failure cancelled() { return Failure(FailureCode::Cancelled); }
}  // namespace

// Translates the session's records into published form, together with the paper size the loader
// needs to relate them to the display.
content::Result<el::PublishedRecords> SessionElements::sheet_elements(std::uint64_t sheet, const CancelCheck& cancel) {
  auto read = session_.sheet_elements(sheet, cancel);
  if (!read) return std::unexpected(read.error());
  el::PublishedRecords out;
  out.paper_width = paper_.width;
  out.paper_height = paper_.height;
  for (const auto& l : read->labels) out.labels.push_back({points(l.box), points(l.elem_box), l.elem_id});
  for (const auto& link : read->links) out.element_links.push_back({points(link.box), link.elements});
  for (const auto& z : read->zones) {
    el::PublishedZone zone{points(z.box), points(z.stamp_box), {}};
    zone.fields.id = z.id;
    // Absent texts become empty strings, so the fields do not show whether a value was missing or
    // blank.
    zone.fields.number = z.number.value_or("");
    zone.fields.name = z.name.value_or("");
    zone.fields.category = z.category.value_or("");
    for (const auto& p : z.properties) {
      zone.fields.properties.emplace_back(p.name.value_or(""), p.value.value_or(""));
      // The property named exactly "Area" is also copied to its own field and still stays in the
      // list. If several carry a value, the last one wins.
      if (p.name && *p.name == "Area" && p.value) zone.fields.area = *p.value;
    }
    out.zones.push_back(std::move(zone));
  }
  out.notes = read->issues;
  return out;
}

content::Result<std::vector<std::uint64_t>> SessionElements::element_models(const model::ModelId& element,
                                                                            const CancelCheck& cancel) {
  auto models = session_.element_models({element}, cancel);
  if (!models) return std::unexpected(models.error());
  const auto it = models->find(element);
  // An element the session does not list has no models, which is an empty answer and not an error.
  if (it == models->end()) return std::vector<std::uint64_t>{};
  return it->second;
}

content::Result<document::Element> SessionElements::element_properties(std::uint64_t model,
                                                                       const model::ModelId& element,
                                                                       const CancelCheck& cancel) {
  auto info = session_.element_properties(model, element, cancel);
  if (!info) return std::unexpected(info.error());
  return std::move(info->element);
}

std::expected<Shared, Failure> read(content::ContentSession& session, std::uint64_t entry,
                                    content::pdf::SharedPlan plan, const std::atomic<bool>& cancel) {
  const CancelCheck check = [&cancel] { return cancel.load(); };
  const auto display = plan->display_size(0);
  auto data = std::make_shared<SheetData>();
  data->plan = plan;
  view::sheet::links::SheetLinks links;
  if (auto published = session.book_sheet_links(entry, check)) {
    links = view::sheet::links::SheetLinks::from_published(*published, display, session.catalog());
  } else {
    // Only cancellation ends the read here. For other errors the sheet remains usable with no
    // links and the detail as a warning.
    if (published.error().kind == content::ErrorKind::Cancelled) return std::unexpected(cancelled());
    links.warning = published.error().detail;
  }
  data->links = std::make_shared<const view::sheet::links::SheetLinks>(std::move(links));
  const auto* paper = std::get_if<document::PaperSize>(&plan->paper);
  // When the plan holds no paper size, the source gets a default-constructed one.
  SessionElements source(session, paper ? *paper : document::PaperSize{});
  auto elements = el::load(source, entry, display, check);
  if (!elements) {
    // The loader's error ends up as warning text, so the flag itself is asked whether the load
    // stopped because of cancellation.
    if (cancel.load()) return std::unexpected(cancelled());
    el::SheetElements empty;
    empty.warning = elements.error();
    elements = std::move(empty);
  }
  data->elements = std::make_shared<const el::SheetElements>(std::move(*elements));
  if (auto meta = session.browser_metadata(entry); meta && meta->drawing_scale) data->scale = meta->drawing_scale;
  // A last look at the flag keeps a cancelled read from being delivered as a complete one.
  if (cancel.load()) return std::unexpected(cancelled());
  return data;
}

std::expected<Shared, Failure> read_entry(content::ContentSession& session, std::uint64_t entry,
                                          const std::atomic<bool>& cancel) {
  if (auto valid = session.validate(); !valid) return std::unexpected(Failure::from(valid.error()));
  auto plan = session.plan(entry);
  if (!plan) return std::unexpected(Failure::from(plan.error()));
  return read(session, entry, std::move(*plan), cancel);
}

// Answers from the displayed data first, then the cache, then a recorded failure, and only then
// from a job. One read runs at a time: asking for a different sheet that is not cached or failed
// drops the current job and starts another.
Answer SheetReads::get(std::uint64_t entry, const std::shared_ptr<reader::SharedSession>& session,
                       const Shared& displayed, const Wake& wake) {
  if (!session) return Failure(FailureCode::SourceUnavailable);
  if (displayed) return displayed;
  if (bound_ == session->number) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->first != entry) continue;
      // Copied before the erase, which destroys the element. Moving it to the front makes the list
      // run from most to least recently used.
      auto hit = *it;
      cache_.erase(it);
      cache_.push_front(hit);
      return hit.second;
    }
  } else {
    // Entries are row numbers of one session, so cache, job and failure are all dropped when the
    // session changes.
    reset();
    bound_ = session->number;
  }
  // A failure is kept and repeated, since polling would otherwise start the same failing read
  // again and again. It lasts until a reset or until another failure replaces it.
  if (failed_ && failed_->first == entry) return failed_->second;
  if (!running_ || running_->entry != entry) {
    running_.reset();  // dropping a job raises its cancellation flag
    std::error_code error;
    auto job = Job<std::expected<Shared, Failure>>::spawn(
        "sheet-read",
        [session, entry](const std::atomic<bool>& cancel) -> std::expected<Shared, Failure> {
          auto held = session->lock();
          if (!held) return std::unexpected(held.error());
          return read_entry(**held, entry, cancel);
        },
        wake, error);
    if (!job) {
      failed_.emplace(entry, Failure(FailureCode::ViewerFailed).with_cause(error));
      return failed_->second;
    }
    running_ = Running{entry, std::move(*job)};
    return Pending{};
  }
  if (!running_->job.finished()) return Pending{};
  auto result = running_->job.join();
  running_.reset();
  if (!result) {
    failed_.emplace(entry, Failure(FailureCode::ViewerFailed));
    return failed_->second;
  }
  if (!*result) {
    failed_.emplace(entry, std::move(result->error()));
    return failed_->second;
  }
  cache_.emplace_front(entry, **result);
  // The newest entry is at the front, so trimming drops the least recently used one.
  if (cache_.size() > kKept) cache_.resize(kKept);
  return **result;
}

void SheetReads::reset() {
  cache_.clear();
  running_.reset();
  failed_.reset();
  bound_.reset();
}

}  // namespace vornet::app::sheet_data

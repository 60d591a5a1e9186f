// Sheet exports for agents: sheets written to a new file with the same writer
// as Export, on a worker, polled by repeating the request. A request that
// fails leaves a running or finished export as it was; a new export replaces
// the kept one only once it has started, and a file the replaced export
// published is still reported.
#include <fmt/core.h>

#include "control_state.hpp"
#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/cutout.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-desktop/export_destination.hpp"

namespace vornet::control::exec {

namespace se = app::reader::sheet_export;

namespace exports {

struct Key {
  std::vector<std::uint64_t> sheets;
  std::filesystem::path path;
  std::uint64_t session = 0;
  bool pdf = true;
  bool measurements = false;
  bool operator==(const Key&) const = default;
};

struct Job {
  Key key;
  std::uint64_t pages = 0;  // the pages the file holds
  se::Runner runner;
  std::optional<se::Runner::Result> outcome;
  // When its ready reply was first given: a repeat after it only reports.
  std::optional<Clock::time_point> reported;
  // Why it was stopped before it was written (another file was opened).
  std::optional<std::string> canceled;

  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // A job dropped while it runs is cancelled: its temporary file goes and
  // nothing is published.
  ~Job() { runner.cancel(); }

  // Joins a finished worker; the outcome once known.
  const std::optional<se::Runner::Result>& poll() {
    if (!outcome) outcome = runner.poll();
    return outcome;
  }
};

}  // namespace exports

bool Control::exporting() const { return state_->export_job_ && state_->export_job_->runner.working(); }

namespace arms {

namespace {

using nlohmann::json;

// Pages written, counting the share of the page being written in hundredths:
// a large page takes minutes, and its tiles show it moving.
json pages_done(const exports::Job& job) {
  const auto [done, total] = job.runner.progress();
  const auto [tiles, in_page] = job.runner.page_tiles();
  // A single sheet's own count is its tiles; a set's is its pages.
  const std::uint64_t whole = job.pages == 1 ? 0 : std::min<std::uint64_t>(done, job.pages);
  if (whole >= job.pages || in_page == 0) return whole;
  const std::uint64_t hundredths = std::min<std::uint64_t>(std::min(tiles, in_page) * 100 / in_page, 99);
  if (hundredths == 0) return whole;
  return static_cast<double>(whole * 100 + hundredths) / 100.0;
}

Outcome export_report(exports::Job& job) {
  if (job.canceled) return fail(app::Failure(app::FailureCode::Cancelled).with_cause(*job.canceled).text());
  const auto& outcome = job.poll();
  if (!outcome) {
    const auto [tiles, in_page] = job.runner.page_tiles();
    return json{{"pages", job.pages},
                {"progress",
                 {{"done", pages_done(job)},
                  {"tiles", {{"done", std::min(tiles, in_page)}, {"total", in_page}}},
                  {"total", job.pages},
                  {"unit", "pages"}}},
                {"status", "loading"}};
  }
  if (!*outcome) return fail(outcome->error().text());
  json reply{{"pages", job.pages}, {"path", (*outcome)->path.string()}, {"status", "ready"}};
  const auto now = Clock::now();
  if (!job.reported) {
    job.reported = now;
  } else {
    // Asked again once its outcome was told: nothing is written again, and
    // the file is there for the same reason a new export to it is refused.
    const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - *job.reported).count();
    reply["detail"] = fmt::format("{}; this export wrote it and reported it {} s ago, and repeating the request only "
                                  "reports it again",
                                  content::exporting::already_exists((*outcome)->path), ago);
  }
  return reply;
}

// Whether a written export's file is gone since (moved or deleted): then
// the same request writes it anew.
bool published_gone(exports::Job& job) {
  const auto& outcome = job.poll();
  if (!outcome || !*outcome || !job.reported) return false;
  std::error_code error;
  const auto status = std::filesystem::symlink_status((*outcome)->path, error);
  return status.type() == std::filesystem::file_type::not_found;
}

std::uint64_t pages_of(const se::SheetExport& request) {
  if (const auto* pages = std::get_if<std::vector<se::Page>>(&request.selection)) return pages->size();
  return 1;
}

}  // namespace

std::optional<json> cancel_export(Control& control, const std::string& opened) {
  auto& kept = control.export_job();
  if (!kept || kept->canceled || !kept->runner.working()) return std::nullopt;
  kept->runner.cancel();
  kept->canceled = fmt::format("{} was opened before the export to {} was written; nothing was written there, and "
                               "exporting again from the new file starts afresh",
                               opened, kept->key.path.string());
  return json{{"detail", *kept->canceled}, {"path", kept->key.path.string()}, {"status", "canceled"}};
}

Outcome export_sheets(Control& control, const Command& command, Host& host) {
  const auto session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) {
    // The export of that session, if there was one, is what the agent
    // follows: say what became of it.
    const auto& kept = control.export_job();
    if (kept && kept->key.session == session) {
      if (kept->runner.working() && !kept->canceled) {
        kept->runner.cancel();
        kept->canceled = fmt::format("the file it exported from was closed before the export to {} was written; "
                                     "nothing was written there",
                                     kept->key.path.string());
      }
      auto outcome = export_report(*kept);
      return fail(ok.error() + "; that session's export to " + kept->key.path.string() + " " +
                  (outcome ? fmt::format("was {}", outcome->value("status", std::string("written")) == "ready"
                                                       ? "written"
                                                       : "still running")
                           : "ended: " + outcome.error()));
    }
    return fail(ok.error());
  }
  const auto& sheets = *command.get<std::vector<std::uint64_t>>("sheets");
  const bool pdf = *command.get<ExportFormat>("format") == ExportFormat::Pdf;
  if (sheets.empty() || (!pdf && sheets.size() > 1)) return fail("Name one sheet for png, or one or more for pdf");
  exports::Key key{sheets, *command.get<std::string>("path"), session, pdf, *command.get<bool>("measurements")};
  auto& kept = control.export_job();
  if (kept && kept->key == key && !published_gone(*kept)) return export_report(*kept);

  // Everything about the new export is checked before the kept one is touched.
  for (const auto sheet : sheets)
    if (auto wrong = entry_mismatch(host.app, sheet, app::reader::Row::Kind::Sheet))
      return fail("export.nothing: " + *wrong + "; export_sheets names sheet entries");
  const auto& reader = host.app.state().reader;
  auto request = sheets.size() == 1
                     ? se::export_sheet(reader, sheets.front(), pdf ? se::SheetFormat::Pdf : se::SheetFormat::Png)
                     : se::export_set(reader, sheets, se::PaperOptions{});
  if (!request) return fail(request.error().text());
  if (key.measurements) {
    if (auto fonts = control.fonts(); !fonts) return fail(fonts.error());
    se::Measurements marks;
    for (const auto sheet : sheets) {
      auto drawn = cutout::measured(control, host.app, sheet);
      if (!drawn) return fail(drawn.error());
      if (drawn->count > 0) marks.sheets.insert_or_assign(sheet, std::move(drawn->marks));
    }
    request = request->with_measurements(std::move(marks));
  }
  auto destination = desktop::Destination::new_file(key.path);
  if (!destination) return fail(destination.error().text());

  auto job = std::make_shared<exports::Job>();
  job->key = std::move(key);
  job->pages = pages_of(*request);
  if (auto started = job->runner.start(std::move(*request), destination->path(), reader.wake()); !started) {
    return fail(started.error().text());
  }
  // The new export runs: the kept one goes. A file it already published is
  // named in this reply, so its path is never lost.
  std::optional<std::string> published;
  if (kept) {
    const auto& outcome = kept->poll();
    if (outcome && *outcome) published = (*outcome)->path.string();
  }
  kept = std::move(job);
  auto reply = export_report(*kept);
  if (reply && published) (*reply)["replaced"] = {{"path", *published}, {"status", "ready"}};
  return reply;
}

}  // namespace arms

}  // namespace vornet::control::exec

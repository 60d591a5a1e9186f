// The session commands: capabilities and open (the others are one line each
// in the arm table).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_info.hpp"
#include "vornet-control-exec/arms.hpp"
#include "control_state.hpp"
#include "json_fill.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/still.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-control/schema.hpp"
#include "vornet-control/sources.hpp"
#include "vornet-desktop/opening.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-content/session.hpp"

namespace vornet::control::exec {

namespace {

using app::Failure;
using app::FailureCode;

// The last component of an absolute path, trailing slashes ignored.
std::optional<std::string> last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// What an agent's open adds to the desktop's opener, on the reader thread:
// the named file must be a regular file of at most 8 GiB, and once it is open
// its digest is computed and left for the observer, so that viewpoints and
// views are known without a second pass over the file.
app::reader::Opener agent_opener(std::string path, desktop::opening::Source source,
                                 std::shared_ptr<OpenedFingerprint> fingerprint) {
  return [path = std::move(path), inner = std::move(source.opener), fingerprint = std::move(fingerprint)](
             const std::atomic<bool>& cancel) mutable -> std::expected<content::ContentSession, Failure> {
    {
      auto fd = sources::open(path);
      if (!fd) return std::unexpected(Failure(FailureCode::SourceUnavailable).with_cause(fd.error()));
      desktop::Fd file(*fd);
      struct stat st {};
      if (::fstat(file.get(), &st) != 0) {
        return std::unexpected(Failure::io(std::error_code(errno, std::generic_category())));
      }
      if (static_cast<std::uint64_t>(st.st_size) > kOpenBound) {
        return std::unexpected(
            Failure(FailureCode::LimitTooLarge).with_cause("source exceeds automation's 8 GiB hash/read bound"));
      }
    }
    auto session = inner(cancel);
    if (!session) return session;
    const vornet::CancelCheck check = [&cancel] { return cancel.load(); };
    auto digest = session->source_revision(check);
    if (!digest) return std::unexpected(Failure::from(digest.error()));
    std::lock_guard lock(fingerprint->mutex);
    fingerprint->text = to_hex(*digest);
    return session;
  };
}

}  // namespace

Outcome Control::capabilities() const {
  using fill::pair;
  using fill::put;
  nlohmann::json limits = nlohmann::json::object();
  put(limits, "capture_pixels", 4000000);
  put(limits, "capture_png_bytes", 16777216);
  put(limits, "clients_served_concurrently", clients_at_once());
  put(limits, "dispatch_deadline_ms", 30000);
  put(limits, "flight_travel_metres", 80);
  put(limits, "operation_history", kOperationHistory);
  put(limits, "page", 100);
  put(limits, "queue", endpoint::queue_capacity);
  put(limits, "reply_bytes", 25165824);
  put(limits, "request_bytes", endpoint::max_request_line);
  put(limits, "viewport_side_physical", pair(64, 2048));

  nlohmann::json unavailable = nlohmann::json::object();
  put(unavailable, "gpu_memory", "no driver probe");
  put(unavailable, "phase_timings", "not separately instrumented");
  put(unavailable, "viewport", "effective size may be constrained by window manager; inspect state");

  nlohmann::json units = nlohmann::json::object();
  put(units, "camera_target", "centered Y-up model radius units; source Z-up metres");
  put(units, "flight",
      "local right/building-up/forward metres, normalized combined direction; look yaw/pitch radians, negative yaw "
      "turns right; turn then travel");
  put(units, "orbit", "radians");
  put(units, "pan", "viewport height fractions");
  put(units, "sheet_center", "source pixels");
  put(units, "zoom", "positive factor; viewport center anchor");

  nlohmann::json c = nlohmann::json::object();
  put(c, "api", api_version);
  put(c, "build", kBuild);
  put(c, "commands", command_schema());
  put(c, "commit", cli::kSourceRevision);
  put(c, "limits", std::move(limits));
  put(c, "still", still::capabilities());
  put(c, "unavailable", std::move(unavailable));
  put(c, "units", std::move(units));
  return c;
}

Outcome Control::open(const Command& command, Host& host) {
  const std::string path = *command.get<std::string>("path");
  if (auto checked = sources::check(path); !checked) return std::unexpected(checked.error());
  const auto name = last_component(path);
  if (!name) return std::unexpected(std::string("Missing source name"));
  const std::string title = lossy_utf8(*name);

  // A slot of its own for each open: an earlier opener still finishing on
  // the reader thread can never fill in the fingerprint of this one.
  state_->opened_fingerprint_ = std::make_shared<OpenedFingerprint>();
  auto source = desktop::opening::source(path, host.disk_cache);
  auto reference = source.reference;
  app::reader::Opener opener = agent_opener(path, std::move(source), state_->opened_fingerprint_);
  const auto prior_session = document_session(host.app);
  // The file an export reads is closed by the open: the export stops and
  // this reply says so.
  const auto canceled_export = arms::cancel_export(*this, title);
  std::optional<app::reader::EntrySelection> entry;
  if (const auto* target = command.get<Target>("target")) {
    entry = app::reader::EntrySelection{target->kind == Target::Kind::Model, target->index};
    host.app.dispatch(application::command::BeginOpenEntry{std::move(opener), title, *entry});
  } else {
    host.app.dispatch(application::command::BeginOpen{std::move(opener), title});
  }
  host.app.track_open_reference(reference);
  auto reply = record_mutation(host, true, entry, prior_session);
  state_->operations_.rbegin()->second.opens_file = true;
  if (canceled_export) reply["export"] = *canceled_export;
  return reply;
}

}  // namespace vornet::control::exec

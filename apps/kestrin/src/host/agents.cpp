/*
 * Keeps the window's control endpoint in step with whether access is wanted. The constructor loads
 * the stored switch, and frame() applies the panel's requests, then calls sync(), which binds or
 * drops the endpoint in the caller's slot. The attempted_ flag lets one failed bind stand instead
 * of being repeated each frame, until the switch is turned on again. Problems go two ways: issue_
 * for the panel and start_problem_ for the terminal, which report_start() prints.
 */
#include "host/agents.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "launch.hpp"
#include "vornet-control/discovery.hpp"
#include "vornet-desktop/agent_access.hpp"

namespace vornet::host::agents {

namespace discovery = control::endpoint::discovery;

namespace {

// What is wrong with a folder that must be the user's own with mode 0700, for
// a sentence that says how to mend it; empty when it is fine or unreadable.
std::string folder_detail(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode)) return fmt::format(" ({} is not a folder)", folder.string());
  // Permission bits plus set-id and sticky bits, so the message shows the full mode.
  const unsigned mode = st.st_mode & 07777;
  if (st.st_uid != ::geteuid()) {
    return fmt::format(" ({} belongs to user {}; it must be a folder of yours with mode 0700)", folder.string(),
                       st.st_uid);
  }
  // Any group or other bit counts: 0750 & 077 leaves 050 and is reported as "0750", while 0700
  // leaves 0 and passes.
  if ((mode & 077) != 0) {
    return fmt::format(" ({} has mode {:04o}; it needs mode 0700: chmod 700 {})", folder.string(), mode,
                       folder.string());
  }
  return {};
}

}  // namespace

void report_start(const Agents& agents, bool json_events) {
  const auto& problem = agents.start_problem();
  if (!problem) return;
  if (json_events) launch::emit_error(*problem);
  const std::string line = "Kestrin: " + *problem + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<std::string> cli_beside_executable() {
  std::error_code ec;
  // Resolving the link gives the real program's folder, even when it was started through a symlink
  // or from another directory.
  const auto self = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const auto cli = self.parent_path() / "kestrin-cli";
  if (!std::filesystem::is_regular_file(cli, ec) || ec) return std::nullopt;
  return cli.string();
}

Agents::Agents(std::expected<std::filesystem::path, std::string> switch_file,
               std::optional<std::filesystem::path> socket_override, bool cli_requested,
               std::expected<std::filesystem::path, std::string> folder)
    : folder_(std::move(folder)), socket_override_(std::move(socket_override)), cli_requested_(cli_requested) {
  if (switch_file) {
    if (auto stored = desktop::agent_access::load(*switch_file)) {
      enabled_ = *stored;
      // Remembered only after a successful load. If loading fails, access starts off and frame()
      // never writes over the file it could not read.
      switch_file_ = *switch_file;
    } else {
      issue_ = issue::NotSaved{stored.error().text()};
    }
  } else {
    issue_ = issue::NotSaved{switch_file.error()};
  }
  cli_path_ = cli_beside_executable();
}

void Agents::clear_start_issue() {
  // A NotSaved issue concerns the switch file, so a successful bind does not settle it and it
  // stays on the panel.
  if (issue_ && !std::holds_alternative<issue::NotSaved>(*issue_)) issue_.reset();
}

// Needs socket_override_ to be set. On failure the slot is left untouched and both the panel issue
// and the terminal sentence are recorded.
void Agents::bind_override(ControlSlot& control, const control::exec::Control::Wake& wake) {
  auto bound = control::exec::Control::bind(*socket_override_, wake);
  if (!bound) {
    issue_ = issue::Unavailable{bound.error()};
    start_problem_ = fmt::format("control socket {} not bound: {}{}", socket_override_->string(), bound.error(),
                                 folder_detail(socket_override_->parent_path()));
    return;
  }
  start_problem_.reset();
  control.reset();
  control.emplace(std::move(*bound));
  clear_start_issue();
}

void Agents::sync(ControlSlot& control, const control::exec::Control::Wake& wake) {
  const bool wanted = enabled_ || cli_requested_;
  if (!wanted) {
    // An override path is bound even with access unwanted, once only.
    if (socket_override_ && !control) {
      if (!attempted_) {
        attempted_ = true;
        bind_override(control, wake);
      }
    } else if (!socket_override_ && control) {
      // Cleared so that access wanted again later gets a new bind attempt.
      attempted_ = false;
      control.reset();
      withdraw();
    }
    return;
  }
  // A live endpoint or an earlier attempt ends the call here, which makes sync() cheap to call
  // every frame.
  if (control || attempted_) return;
  attempted_ = true;
  if (socket_override_) {
    bind_override(control, wake);
    return;
  }
  // Only a start the command line asked for is told on the terminal; the
  // stored switch's starts are the panel's to show.
  auto unavailable = [&](const std::string& text, std::string detail) {
    issue_ = issue::Unavailable{text};
    if (cli_requested_) start_problem_ = "AI agents cannot connect: " + text + detail;
  };
  if (!folder_) return unavailable(folder_.error(), {});
  // The order matters from here: prepare the folder, claim it, bind the socket, then publish the
  // record. The record is therefore announced only once the endpoint it names exists.
  if (auto prepared = discovery::prepare(*folder_); !prepared) {
    return unavailable(prepared.error(), folder_detail(*folder_));
  }
  if (auto claimed = discovery::claim(*folder_); !claimed) {
    // The panel gets the fixed AnotherWindow issue for a failed claim; the error's own words reach
    // only the terminal.
    issue_ = issue::AnotherWindow{};
    if (cli_requested_) start_problem_ = "AI agents cannot connect: " + claimed.error();
    return;
  }
  auto bound = control::exec::Control::bind(discovery::socket(*folder_), wake);
  if (!bound) return unavailable(bound.error(), {});
  const discovery::Record record{1, bound->instance(), static_cast<std::uint32_t>(::getpid()),
                                 discovery::socket(*folder_).string()};
  if (auto published = discovery::publish(*folder_, record); !published) {
    return unavailable(published.error(), {});  // the new control goes, closing its endpoint
  }
  start_problem_.reset();
  // Kept so that withdraw() names exactly the folder and instance that were published, and does
  // nothing if none were.
  published_ = std::pair{*folder_, bound->instance()};
  control.reset();
  control.emplace(std::move(*bound));
  clear_start_issue();
}

Panel Agents::frame(std::vector<Request> requests, ControlSlot& control, const control::exec::Control::Wake& wake) {
  for (auto& r : requests) {
    if (const auto* s = std::get_if<request::Switch>(&r)) {
      enabled_ = s->on;
      if (s->on) {
        attempted_ = false;
      } else {
        // Turning the switch off also drops what the command line asked for. Otherwise
        // cli_requested_ would keep access wanted, and the override would keep sync() from closing
        // the endpoint.
        cli_requested_ = false;
        socket_override_.reset();
        attempted_ = !control.has_value();
      }
      if (switch_file_)
        if (auto saved = desktop::agent_access::save(*switch_file_, s->on); !saved)
          issue_ = issue::NotSaved{saved.error().text()};
    } else if (control) {
      control->disconnect_agent();
    }
  }
  // Runs after all requests and before the panel is filled, so the panel already shows the outcome
  // of this frame's switch.
  sync(control, wake);
  Panel panel;
  panel.issue = issue_;
  panel.cli_path = cli_path_;
  if (control) panel.agent = control->agent();
  panel.bound = control.has_value();
  // Also true for an endpoint bound through the override alone, where the stored switch may be
  // off.
  panel.enabled = enabled_ || cli_requested_ || control.has_value();
  return panel;
}

void Agents::withdraw() {
  // The exchange empties published_ first, so a second call, such as the destructor's after
  // sync(), does nothing.
  if (auto published = std::exchange(published_, std::nullopt)) discovery::withdraw(published->first, published->second);
}

}  // namespace vornet::host::agents

/*
 * Keeps the agent control endpoint in step with the user's switch. The constructor loads the
 * stored switch; after that, each `frame` call applies the panel's requests, lets `sync` open or
 * close the caller's control slot, and reports the result as a `Panel`. An endpoint is opened
 * either on an explicit socket path or on one inside a shared folder, where it is also claimed and
 * published for discovery. Failures are not thrown: they land in `issue_`, which the panel shows.
 */
#include "host/agents.hpp"

#include <unistd.h>

#include "vornet-control/discovery.hpp"
#include "vornet-platform/agent_access.hpp"

namespace vornet::host::agents {

namespace discovery = control::endpoint::discovery;

// Symlinks are resolved first, so the tool is looked for next to the real binary and not next to a
// link to it. Any filesystem error gives no path.
std::optional<std::string> cli_beside_executable() {
  std::error_code ec;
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
    if (auto stored = platform::agent_access::load(*switch_file)) {
      enabled_ = *stored;
      // Remembered only after a successful load, so `frame` never writes to a switch file that
      // could not be read.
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
  // A successful bind proves nothing about the switch file, so a `NotSaved` issue outlives it.
  if (issue_ && !std::holds_alternative<issue::NotSaved>(*issue_)) issue_.reset();
}

void Agents::bind_override(ControlSlot& control, const control::Control::Wake& wake) {
  auto bound = control::Control::bind(*socket_override_, wake);
  if (!bound) {
    issue_ = issue::Unavailable{bound.error()};
    return;
  }
  control.reset();
  control.emplace(std::move(*bound));
  clear_start_issue();
}

// `attempted_` limits opening to one try: after a failure, later frames return early until the
// switch is turned on again, which clears it. With the switch off and no command-line request, a
// socket override still gets its single try.
void Agents::sync(ControlSlot& control, const control::Control::Wake& wake) {
  const bool wanted = enabled_ || cli_requested_;
  if (!wanted) {
    if (socket_override_ && !control) {
      if (!attempted_) {
        attempted_ = true;
        bind_override(control, wake);
      }
    } else if (!socket_override_ && control) {
      attempted_ = false;
      control.reset();
      withdraw();
    }
    return;
  }
  if (control || attempted_) return;
  attempted_ = true;
  if (socket_override_) {
    bind_override(control, wake);
    return;
  }
  if (!folder_) {
    issue_ = issue::Unavailable{folder_.error()};
    return;
  }
  if (auto prepared = discovery::prepare(*folder_); !prepared) {
    issue_ = issue::Unavailable{prepared.error()};
    return;
  }
  // Claiming precedes binding, so a process that loses the claim returns before it touches the
  // folder's socket or record.
  if (auto claimed = discovery::claim(*folder_); !claimed) {
    issue_ = issue::AnotherWindow{};
    return;
  }
  auto bound = control::Control::bind(discovery::socket(*folder_), wake);
  if (!bound) {
    issue_ = issue::Unavailable{bound.error()};
    return;
  }
  const discovery::Record record{1, bound->instance(), static_cast<std::uint32_t>(::getpid()),
                                 discovery::socket(*folder_).string()};
  if (auto published = discovery::publish(*folder_, record); !published) {
    issue_ = issue::Unavailable{published.error()};
    return;  // the new control goes, closing its endpoint
  }
  // Publishing comes after the bind, so the record names an endpoint that already exists; the pair
  // is kept for `withdraw`.
  published_ = std::pair{*folder_, bound->instance()};
  control.reset();
  control.emplace(std::move(*bound));
  clear_start_issue();
}

Panel Agents::frame(std::vector<Request> requests, ControlSlot& control, const control::Control::Wake& wake) {
  for (auto& r : requests) {
    if (const auto* s = std::get_if<request::Switch>(&r)) {
      enabled_ = s->on;
      if (s->on) {
        attempted_ = false;
      } else {
        cli_requested_ = false;
        // Without this, `sync` would keep an override's endpoint open, since it closes a control
        // only when no override is set.
        socket_override_.reset();
        attempted_ = !control.has_value();
      }
      if (switch_file_)
        if (auto saved = platform::agent_access::save(*switch_file_, s->on); !saved)
          issue_ = issue::NotSaved{saved.error().text()};
    } else if (control) {
      control->disconnect_agent();
    }
  }
  sync(control, wake);
  Panel panel;
  panel.issue = issue_;
  panel.cli_path = cli_path_;
  if (control) panel.agent = control->agent();
  panel.bound = control.has_value();
  panel.enabled = enabled_ || cli_requested_ || control.has_value();
  return panel;
}

void Agents::withdraw() {
  // The exchange empties `published_` first, so a second call does nothing.
  if (auto published = std::exchange(published_, std::nullopt)) discovery::withdraw(published->first, published->second);
}

}  // namespace vornet::host::agents

#include "vornet-desktop/durable.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vornet-app/history.hpp"
#include "vornet-base/regular_file.hpp"
#include "vornet-app/settings.hpp"
#include "vornet-desktop/agent_access.hpp"

namespace vornet::desktop::durable {

namespace fs = std::filesystem;
using app::FailureCode;
namespace persistence = app::persistence;

namespace {

std::string with_file_suffix(std::string_view reason, const fs::path& path) {
  return fmt::format("{}; file: {}", reason, display(path));
}

std::optional<std::string> validate_window(const Json& document) {
  const auto data = document.find("data");
  if (data == document.end()) return "Missing data";
  for (const char* key : {"fullscreen", "maximized"}) {
    const auto it = data->find(key);
    if (it != data->end() && !it->is_boolean()) return "Invalid window mode";
  }
  const auto size = data->find("size");
  if (size != data->end()) {
    const auto in = [](const Json& v, std::uint64_t lo, std::uint64_t hi) {
      if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0)) return false;
      const auto n = v.get<std::uint64_t>();
      return n >= lo && n <= hi;
    };
    if (!size->is_array() || size->size() != 2 || !in((*size)[0], 800, 32768) || !in((*size)[1], 600, 32768)) {
      return "Invalid window size";
    }
  }
  return std::nullopt;
}

Failure write_failure(std::string_view cause) { return Failure(FailureCode::StateWrite).with_cause(cause); }

}  // namespace

Failure unreadable(std::string_view cause) { return Failure(FailureCode::StateUnreadable).with_cause(cause); }

std::string_view identifier(Store store) {
  switch (store) {
    case Store::Settings: return "settings";
    case Store::Recents: return "recents";
    case Store::Window: return "window";
    case Store::AgentAccess: return "agent_access";
  }
  return "settings";
}

std::expected<Json, std::string> default_document(Store store) {
  switch (store) {
    case Store::Settings: return app::settings::storage::encode(app::settings::Settings{});
    case Store::Recents: {
      auto text = app::history::History{}.encode();
      if (!text) return std::unexpected(text.error());
      return persistence::current(*text, identifier(store), kSchemaVersion);
    }
    case Store::Window: return persistence::envelope("window", kSchemaVersion, {{"fullscreen", false}});
    case Store::AgentAccess:
      return persistence::envelope("agent_access", kSchemaVersion,
                                   {{"enabled", false}, {"folders", Json::array()}});
  }
  return std::unexpected(std::string("Unknown state store"));
}

std::optional<std::string> validate(Store store, const Json& document) {
  switch (store) {
    case Store::Settings: {
      auto decoded = app::settings::Settings::decode(persistence::compact(document));
      if (!decoded) return decoded.error();
      return std::nullopt;
    }
    case Store::Recents: {
      auto decoded = app::history::History::decode(persistence::compact(document));
      if (!decoded) return decoded.error();
      return std::nullopt;
    }
    case Store::Window: return validate_window(document);
    case Store::AgentAccess: {
      auto decoded = agent_access::decode(document);
      if (!decoded) return decoded.error();
      return std::nullopt;
    }
  }
  return "Unknown state store";
}

Load load(const fs::path& path, Store store) {
  // Only a regular file is a state file: anything else in its place (a FIFO,
  // which could stall the reader, a folder) is refused before it is read.
  auto read = regular_file::read(path, kReadLimit);
  if (!read) {
    const regular_file::ReadError& error = read.error();
    // A folder cannot be read; anything else but a file is refused as it is.
    if (error.refusal == regular_file::Refusal::NotRegular && error.error != EISDIR)
      return load_state::Invalid{with_file_suffix("State file is not a regular file", path)};
    if (error.error != ENOENT) return load_state::Unavailable{error.text};
    auto fallback = default_document(store);
    if (!fallback) return load_state::Invalid{with_file_suffix(fallback.error(), path)};
    return load_state::Missing{std::move(*fallback)};
  }
  const std::string& bytes = *read;

  auto decoded = persistence::decode(bytes, identifier(store), kSchemaVersion);
  if (!decoded) return load_state::Invalid{with_file_suffix(decoded.error(), path)};
  if (auto* newer = std::get_if<persistence::Newer>(&*decoded)) return load_state::Newer{newer->version};
  if (std::holds_alternative<persistence::Older>(*decoded)) {
    return load_state::Invalid{"Older state requires conversion by its store"};
  }
  Json document = std::move(std::get<persistence::Current>(*decoded).document);
  if (auto reason = validate(store, document)) return load_state::Invalid{with_file_suffix(*reason, path)};
  return load_state::Current{std::move(document)};
}

std::expected<Json, Failure> writable(Load load) {
  return std::visit(
      [](auto&& state) -> std::expected<Json, Failure> {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, load_state::Missing> || std::is_same_v<T, load_state::Current>) {
          return std::move(state.document);
        } else if constexpr (std::is_same_v<T, load_state::Newer>) {
          return std::unexpected(Failure(FailureCode::StateNewer).with_cause(fmt::format("schema {}", state.version)));
        } else {
          return std::unexpected(unreadable(state.text));
        }
      },
      std::move(load));
}

OwnedLock& OwnedLock::operator=(OwnedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

OwnedLock::~OwnedLock() { release(); }

void OwnedLock::release() noexcept {
  if (fd_.valid()) {
    ::flock(fd_.get(), LOCK_UN);  // closing releases it anyway; an error changes nothing
    fd_.reset();
  }
}

fs::path lock_path(const fs::path& path) {
  return path.parent_path() / fs::path("." + lossy_text(path.filename().native()) + ".lock");
}

std::expected<Fd, std::string> open_lock(const fs::path& path) {
  if (!path.has_parent_path()) return std::unexpected(std::string("State parent unavailable"));
  if (!path.has_filename()) return std::unexpected(std::string("State name unavailable"));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path lock_file = lock_path(path);
  Fd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(OsError::last().text);
  return fd;
}

std::expected<OwnedLock, std::string> lock(const fs::path& path) {
  auto fd = open_lock(path);
  if (!fd) return std::unexpected(fd.error());
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    return std::unexpected(std::string("Cache busy or unavailable: ") +
                           (busy ? "lock acquisition failed because the operation would block"
                                 : "lock acquisition failed due to I/O error"));
  }
  return OwnedLock(std::move(*fd));
}

std::expected<void, Failure> update(const fs::path& path, Store store, const Change& change) {
  auto fd = open_lock(path);
  if (!fd) return std::unexpected(write_failure(fd.error()));
  while (::flock(fd->get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(write_failure("state lock unavailable: " + OsError::last().text));
  }
  OwnedLock held(std::move(*fd));

  auto document = writable(load(path, store));
  if (!document) return std::unexpected(document.error());
  if (auto changed = change(*document); !changed) return std::unexpected(changed.error());
  if (auto reason = validate(store, *document)) return std::unexpected(unreadable(*reason));
  const std::string text = persistence::compact(*document);
  if (auto again = persistence::current(text, identifier(store), kSchemaVersion); !again) {
    return std::unexpected(unreadable(again.error()));
  }
  if (auto written = state_file::write(path, text); !written) {
    return std::unexpected(write_failure(written.error().text));
  }
  return {};
}

}  // namespace vornet::desktop::durable

namespace vornet::desktop::state_file {

namespace fs = std::filesystem;

namespace {
std::atomic<std::uint64_t> g_temporary_counter{0};
}

std::uint64_t next_temporary_id() { return g_temporary_counter.fetch_add(1, std::memory_order_relaxed); }

OsResult<void> write(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) return std::unexpected(OsError::other("State directory unavailable"));
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(OsError::from_errno(ec.value()));

  const fs::path temporary = folder / fmt::format(".state-{}-{}", ::getpid(), next_temporary_id());
  Fd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) return std::unexpected(OsError::last());

  auto fail = [&](OsError error) -> OsResult<void> {
    file.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto w = native_fs::write_all(file.get(), bytes); !w) return fail(w.error());
  if (auto s = native_fs::full_sync(file.get()); !s) return fail(s.error());
  if (auto c = file.close(); !c) return fail(c.error());
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(OsError::last());
  return native_fs::sync_directory(folder);
}

}  // namespace vornet::desktop::state_file

#pragma once
// The durable state store: four small JSON state files, each read into a
// classified `Load`, changed only under an exclusive advisory lock, and replaced
// atomically (synced temporary, rename, synced folder). A file that is too large,
// has trailing text, carries a newer schema or fails validation is never written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-app/persistence.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-desktop/owned_lock.hpp"

namespace vornet::desktop::durable {

using app::Failure;
using Json = app::persistence::Json;

enum class Store : std::uint8_t { Settings, Recents, Window, AgentAccess };

inline constexpr std::uint64_t kSchemaVersion = 1;
// One byte more than the document limit, so an oversized file shows by its length.
inline constexpr std::size_t kReadLimit = app::persistence::kDocumentLimit + 1;

// "settings", "recents", "window", "agent_access".
std::string_view identifier(Store store);
// The default envelope document of a store whose file is absent.
std::expected<Json, std::string> default_document(Store store);
// The store-specific check of a whole envelope document: nothing when valid.
std::optional<std::string> validate(Store store, const Json& document);

namespace load_state {
struct Missing {
  Json document;
};
struct Current {
  Json document;
};
struct Newer {
  std::uint64_t version;
};
struct Invalid {
  std::string text;
};
struct Unavailable {
  std::string text;
};
}  // namespace load_state

using Load = std::variant<load_state::Missing, load_state::Current, load_state::Newer, load_state::Invalid,
                          load_state::Unavailable>;

// Reads and classifies one state file. Takes no lock.
Load load(const std::filesystem::path& path, Store store);
// The document of a Missing or Current load; the failure every update of the
// file then returns otherwise.
std::expected<Json, Failure> writable(Load load);

// The change of one update: edits the document in place or fails.
using Change = std::function<std::expected<void, Failure>(Json& document)>;

// "state.unreadable" with the cause: refused content, failed validation.
Failure unreadable(std::string_view cause);

// Loads a state file and decodes its document with `decode` (compact JSON text
// in, the value or a refusal text out); a refusal becomes "state.unreadable".
template <typename Decode>
auto load_decoded(const std::filesystem::path& path, Store store, Decode decode)
    -> std::expected<typename decltype(decode(std::string_view{}))::value_type, Failure> {
  auto document = writable(load(path, store));
  if (!document) return std::unexpected(document.error());
  auto value = decode(app::persistence::compact(*document));
  if (!value) return std::unexpected(unreadable(value.error()));
  return std::move(*value);
}

// The locked read-change-validate-replace cycle.
std::expected<void, Failure> update(const std::filesystem::path& path, Store store, const Change& change);

}  // namespace vornet::desktop::durable

namespace vornet::desktop::state_file {

// Atomically replaces (or creates) the file with `bytes`: a synced exclusive
// temporary sibling, a rename over the target, a synced folder.
OsResult<void> write(const std::filesystem::path& path, std::string_view bytes);

// The next value of the process-wide counter that names temporaries of state and
// cache files.
std::uint64_t next_temporary_id();

}  // namespace vornet::desktop::state_file

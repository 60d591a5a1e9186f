/*
 * Finds the title, project and author of a source, from a JSON record if its revision matches,
 * otherwise by opening the content. load tries to own the record folder, reads the record, and on
 * a miss extracts the metadata, checks that the source has not changed and writes a new record. If
 * the folder cannot be owned, load still extracts but leaves the records alone. prune removes
 * records that belong to none of the kept sources.
 */
#include "vornet-desktop/recent_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "home_cache.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-desktop/disk_cache.hpp"
#include "vornet-desktop/durable.hpp"
#include "vornet-desktop/file_source.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"
#include "vornet-desktop/recent_preview.hpp"

namespace vornet::desktop::recent_metadata {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kChanged = "Project changed or metadata canceled";

// A length of 69 leaves 64 bytes for the stem in front of the five bytes of ".json".
bool is_record(std::string_view name) {
  return name.size() == 69 && is_valid_utf8(name) && home_cache::extension_is(name, "json");
}

// Counts code points, not bytes. UTF-8 continuation bytes have the form 10xxxxxx and are skipped,
// so a letter stored as C3 A9 counts as one.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string record_name(std::string_view source) { return home_cache::record_name(source, ".json"); }

fs::path folder(const fs::path& cache_base) { return home_cache::beside(cache_base, kFolder); }

// load treats an error from here as a cache miss, so a damaged or stale record leads to a fresh
// extraction, not to a failure.
std::expected<document::ProjectMetadata, std::string> read(const fs::path& record, std::string_view revision) {
  auto bytes = file_io::read_bounded(record, kRecordLimit);
  if (!bytes) return std::unexpected(bytes.error());
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(*bytes);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // The order of these tests matters: get<std::string> throws on a value of another type, and this
  // is outside the try block.
  if (!value.is_object() || !value.contains("revision") || !value["revision"].is_string() ||
      value["revision"].get<std::string>() != revision) {
    return std::unexpected(std::string("Stale metadata"));
  }
  // A record with this member is refused even if its revision matches, so that load replaces it.
  if (value.contains("fields")) return std::unexpected(std::string("Obsolete metadata fields"));
  document::ProjectMetadata metadata;
  for (auto [key, slot] : {std::pair{"title", &metadata.title}, std::pair{"project", &metadata.project},
                           std::pair{"author", &metadata.author}}) {
    // A missing key and a null both leave the field empty, which matches how load writes an absent
    // value.
    if (!value.contains(key) || value[key].is_null()) continue;
    if (!value[key].is_string()) return std::unexpected(std::string("Invalid cached metadata"));
    auto text = value[key].get<std::string>();
    if (scalar_count(text) > kTextLimit) return std::unexpected(std::string("Invalid cached metadata"));
    *slot = std::move(text);
  }
  return metadata;
}

// An empty result means that the source could be opened just now. stat alone cannot tell, because
// it needs no read permission on the file itself.
std::optional<SourceIssue> source_issue(const PathBytes& source) {
  const auto classify = [](int error) -> SourceIssue {
    // ENOTDIR means that a parent in the path is not a folder, so the source cannot exist there
    // either.
    if (error == ENOENT || error == ENOTDIR) return issue::Missing{};
    return issue::Unreadable{std::strerror(error)};
  };
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return classify(errno);
  if (!S_ISREG(st.st_mode)) return issue::Unreadable{std::string(kNotRegular)};
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return classify(errno);
  ::close(fd);
  return std::nullopt;
}

std::expected<document::ProjectMetadata, std::string> load(const PathBytes& source,
                                                           const std::optional<fs::path>& cache_base,
                                                           const CancelCheck& cancel) {
  if (cancelled(cancel)) return std::unexpected(std::string("Metadata canceled"));
  const fs::path path(source);
  // This revision is taken before any content is read; the later checks compare against it.
  auto expected = recent_preview::revision(path);
  if (!expected) return std::unexpected(expected.error());
  std::optional<fs::path> record;
  std::optional<durable::OwnedLock> lock;
  if (cache_base) {
    // Failing to own the folder is not an error. record is set only together with lock, so testing
    // lock is enough below.
    if (auto owned = cache_namespace::own(folder(*cache_base))) {
      lock.emplace(std::move(*owned));
      record = folder(*cache_base) / record_name(source);
    }
  }
  if (lock) {
    if (auto cached = read(*record, *expected)) {
      auto again = recent_preview::revision(path);
      if (!again) return std::unexpected(again.error());
      // A cached result is returned only if the source still has the revision that the record was
      // matched against.
      if (*again == *expected) return std::move(*cached);
    }
  }
  auto session = file_source::open_content(path);
  if (!session) return std::unexpected(session.error().text());
  auto metadata = session->project_metadata();
  if (!metadata) return std::unexpected(metadata.error().display());
  if (auto valid = session->validate_source(); !valid) return std::unexpected(valid.error().display());
  auto again = recent_preview::revision(path);
  if (!again) return std::unexpected(again.error());
  // Comparing by path also notices another file put in place of the one opened. Doing it before
  // the write keeps metadata of a changed source from being stored under this revision.
  if (*again != *expected || cancelled(cancel)) return std::unexpected(std::string(kChanged));
  if (lock) {
    nlohmann::ordered_json out;
    const auto text_or_null = [](const std::optional<std::string>& t) {
      return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
    };
    out["author"] = text_or_null(metadata->author);
    out["project"] = text_or_null(metadata->project);
    out["revision"] = *expected;
    out["title"] = text_or_null(metadata->title);
    try {
      // Invalid UTF-8 in a field is replaced with U+FFFD; the default handler would throw.
      const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      // read applies the same limit, so a longer record is not stored. A failed write is ignored
      // because the metadata is already in hand and a later load can extract it again.
      if (text.size() <= kRecordLimit) (void)state_file::write(*record, text);
    } catch (const std::exception&) {
    }
  }
  return std::move(*metadata);
}

// Nothing is removed unless the folder can be owned. The names come from record_name, as in load,
// so kept sources match their records.
void prune(const fs::path& cache_base, const std::vector<PathBytes>& keep) {
  const fs::path records = folder(cache_base);
  auto lock = cache_namespace::own(records);
  if (!lock) return;
  std::vector<std::string> names;
  names.reserve(keep.size());
  for (const auto& path : keep) names.push_back(record_name(path));
  home_cache::prune(records, names, is_record);
}

}  // namespace vornet::desktop::recent_metadata

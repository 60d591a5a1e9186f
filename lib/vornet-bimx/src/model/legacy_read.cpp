/*
 * Supplies the legacy loader with an in-memory spool, an adapter through which the zres archive
 * reader pulls bytes from a document, and reads of named archive members. The spool is filled in
 * order by append, then sealed once its length matches the declared size, and lends ranges from
 * then on. The adapter keeps the document's own issue when a read fails, because a zres error
 * carries less, and zres_read reports that issue first. Settings take the same route with tight
 * size limits, and their background value ends up in the metadata or as a note.
 */
#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "vornet-base/text.hpp"
#include "vornet-bimx/bxcn/storage.hpp"
#include "vornet-bimx/model/legacy.hpp"

namespace vornet::bimx::model {

// Lends memory without a copy, and only after sealing, when the content is complete. An empty
// range at the very end is allowed. The span points into the spool and must not outlive it.
std::optional<zres::source::Bytes> MemorySpool::borrow_range(std::uint64_t start, std::uint64_t end) {
  if (!sealed_ || start > end || end > bytes_.size()) return std::nullopt;
  return zres::source::Bytes(bytes_).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

zres::Status MemorySpool::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // Compares with the space left instead of adding, which could overflow: with 100 bytes and
  // offset 90, a buffer of 10 passes and one of 11 fails.
  if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset)
    return zres::error::malformed("ZRES source range outside input");
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
  return {};
}

zres::Status MemorySpool::append(std::span<const std::uint8_t> bytes) {
  // bytes_ never grows past admitted_, so the subtraction can't wrap. With 100 admitted and 90
  // held, 10 more bytes fit and 11 are refused whole.
  if (sealed_ || bytes.size() > admitted_ - bytes_.size())
    return zres::error::limit("Legacy export exceeds admitted RAM backing");
  try {
    // The first append takes the full admitted size at once, so later ones don't reallocate and
    // briefly hold two copies.
    if (bytes_.capacity() == 0) bytes_.reserve(static_cast<std::size_t>(admitted_));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    return zres::error::limit(e.what());
  }
  return {};
}

zres::Status MemorySpool::seal() {
  // append already refuses excess bytes, so a difference here means the export came up short. The
  // spool then stays unsealed and lends nothing.
  if (bytes_.size() != admitted_) return zres::error::malformed("Legacy export length differs from header");
  sealed_ = true;
  return {};
}

namespace legacy {

namespace {

// Folds only A to Z, so the result doesn't depend on the locale and other bytes must match
// exactly.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (l(a[i]) != l(b[i])) return false;
  }
  return true;
}

// Pairs the payload with its member; the pointer is not owned.
struct Selected {
  catalog::Payload payload;
  const Member* member = nullptr;
};

Result<Selected> legacy_payload(const BimxDocument& document, std::size_t entry) {
  auto payload = document.selected_payload(entry, {});
  if (!payload) return std::unexpected(payload.error());
  if (payload->kind != catalog::PayloadKind::Legacy)
    return error::fail(IssueKind::Unsupported,
                       "SDA choice selected; select the legacy catalog entry to read legacy resources");
  auto member = document.member(payload->member);
  if (!member) return std::unexpected(member.error());
  return Selected{*payload, *member};
}

}  // namespace

// Keeps the full issue for the caller and hands zres a reduced error: a changed source keeps its
// kind, and everything else becomes Io. The message is copied before the issue is moved. A later
// failure replaces an earlier one.
zres::Error Source::record(Issue issue) {
  const auto kind = issue.kind == IssueKind::SourceChanged ? zres::ErrorKind::SourceChanged : zres::ErrorKind::Io;
  zres::Error e{kind, issue.message};
  issue_ = std::move(issue);
  return e;
}

zres::Status Source::validate() {
  if (auto ok = document_->validate(); !ok) return std::unexpected(record(std::move(ok.error())));
  return {};
}

zres::Status Source::read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  if (auto ok = document_->read_exact_at(offset, buffer); !ok) return std::unexpected(record(std::move(ok.error())));
  return {};
}

Issue error(const zres::Error& e) {
  // The starting value also covers a kind that matches none of the cases.
  IssueKind kind = IssueKind::Malformed;
  switch (e.kind) {
    case zres::ErrorKind::Missing: kind = IssueKind::Missing; break;
    case zres::ErrorKind::Malformed: kind = IssueKind::Malformed; break;
    case zres::ErrorKind::Unsupported: kind = IssueKind::Unsupported; break;
    case zres::ErrorKind::ResourceLimit: kind = IssueKind::ResourceLimit; break;
    case zres::ErrorKind::Cancelled: kind = IssueKind::Cancelled; break;
    case zres::ErrorKind::Io: kind = IssueKind::Io; break;
    case zres::ErrorKind::SourceChanged: kind = IssueKind::SourceChanged; break;
  }
  return error::make(kind, e.message);
}

// Reads the named members and returns them in the order of the request, each with its member
// index. It accepts at most 32 names of 1 to 511 bytes, and one missing name fails the whole
// request.
zres::Result<Resources> read(Source& source, ByteRange payload, const std::vector<std::string>& names,
                             const CancelCheck& cancel, zres::Budget budget) {
  if (names.size() > 32) return zres::error::limit("ZRES resource request count exceeded");
  for (const auto& n : names)
    if (n.empty() || n.size() > 511) return zres::error::limit("invalid or oversized ZRES resource request name");
  if (payload.end < payload.start) return zres::error::malformed("legacy member range overflow");
  auto archive = zres::Archive::open(source, payload.start, payload.end, cancel);
  if (!archive) return std::unexpected(archive.error());
  Resources out;
  out.members = archive->members();
  std::set<std::size_t> taken;
  for (const auto& name : names) {
    std::optional<std::size_t> found;
    // Stops at the first member whose name matches, ignoring ASCII case.
    for (std::size_t i = 0; i < out.members.size() && !found; ++i)
      if (same(out.members[i].name, name)) found = i;
    if (!found) return zres::error::fail(zres::ErrorKind::Missing, "missing ZRES resource " + debug_quote(name));
    // Compares member indices and not names, so asking for "a.bin" and "A.BIN" fails when both
    // lead to the same member.
    if (!taken.insert(*found).second) return zres::error::malformed("duplicate ZRES resource request");
    auto bytes = archive->read(*found, budget, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    out.resources.push_back({std::move(*bytes), *found});
  }
  // Validated after the last read, so bytes from a source that changed on the way are not
  // returned.
  if (auto ok = source.validate(); !ok) return std::unexpected(ok.error());
  if (cancel && cancel()) return zres::error::fail(zres::ErrorKind::Cancelled, "Model loading canceled");
  return out;
}

// Opens the archive of a legacy entry and reads the named members; encoded and decoded cap the
// input and output sizes. Cancellation and the source are checked before the entry is looked up.
Result<Resources> zres_read(const BimxDocument& document, std::size_t entry, const std::vector<std::string>& names,
                            const CancelCheck& cancel, std::uint64_t encoded, std::uint64_t decoded) {
  if (auto ok = operation::check_cancelled(cancel, "Model loading canceled"); !ok) return std::unexpected(ok.error());
  if (auto ok = document.validate_source(); !ok) return std::unexpected(ok.error());
  auto selected = legacy_payload(document, entry);
  if (!selected) return std::unexpected(selected.error());
  auto range = bxcn::payload_range(document.source(), *selected->member);
  if (!range) return std::unexpected(error::at(range.error(), selected->member->path));
  Source source(document.source());
  auto out = read(source, *range, names, cancel, zres::Budget::make(encoded, decoded));
  // Comes before the check of out, because the recorded issue holds the original kind where the
  // zres error may say only Io.
  if (source.issue()) return std::unexpected(*source.issue());
  if (!out) return std::unexpected(error::at(error(out.error()), selected->member->path));
  return std::move(*out);
}

Result<zres::LegacySettings> legacy_settings(const BimxDocument& document, std::size_t entry,
                                             const CancelCheck& cancel) {
  auto read = zres_read(document, entry, {"Settings.bin"}, cancel, 1024, 200);
  if (!read) return std::unexpected(read.error());
  if (read->resources.empty()) return error::fail(IssueKind::Missing, "Missing legacy Settings.bin");
  // The decode result is held back until the next two checks pass, so cancellation or a changed
  // source is reported in place of a decode error it may have caused.
  auto settings = zres::settings::decode_settings(read->resources.front().bytes);
  if (auto ok = operation::check_cancelled(cancel, "Model loading canceled"); !ok) return std::unexpected(ok.error());
  if (auto ok = document.validate_source(); !ok) return std::unexpected(ok.error());
  if (!settings) {
    Issue issue = error(settings.error());
    // Looks the entry up again just for its path; if that fails, the issue goes out without one.
    if (auto selected = legacy_payload(document, entry)) issue = error::at(std::move(issue), selected->member->path);
    return std::unexpected(std::move(issue));
  }
  return *settings;
}

// A missing or unreadable setting is not worth losing the model, so only fatal kinds are returned.
// The rest become notes and leave the background as it was, as does a value other than 3 (white)
// or 4 (sky).
Status settings_background(const BimxDocument& document, std::size_t entry, ModelMetadata& metadata,
                           const CancelCheck& cancel) {
  auto settings = legacy_settings(document, entry, cancel);
  if (!settings) {
    if (is_fatal(settings.error().kind)) return std::unexpected(settings.error());
    metadata.environment.notes.push_back("Legacy Settings background unavailable: " + settings.error().message);
    return {};
  }
  const std::uint32_t value = settings->background();
  if (value == 3) {
    metadata.environment.background = vm::Background::White;
  } else if (value == 4) {
    metadata.environment.background = vm::Background::Sky;
  } else {
    metadata.environment.notes.push_back(fmt::format("Unsupported legacy Settings background value {}", value));
  }
  return {};
}

}  // namespace legacy
}  // namespace vornet::bimx::model

#include "vornet-desktop/history_store.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "vornet-app/persistence.hpp"
#include "vornet-desktop/durable.hpp"
#include "vornet-desktop/file_source.hpp"
#include "worker.hpp"

namespace vornet::desktop {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;
using app::history::Edit;
using app::history::History;
using Json = app::persistence::Json;

namespace {

using durable::unreadable;

void print_failure(const Failure& failure) { detail::print_failure("Recent-file history could not be saved: ", failure); }

std::expected<void, Failure> replay(Json& document, const std::vector<Edit>& edits) {
  auto list = History::decode(app::persistence::compact(document));
  if (!list) return std::unexpected(unreadable(list.error()));
  const auto data = document.find("data");
  if (data == document.end() || !data->contains("entries") || !(*data)["entries"].is_array()) {
    return std::unexpected(unreadable("Missing entries"));
  }
  const Json stored_records = (*data)["entries"];
  const History before = *list;
  list->apply(edits);

  auto text = list->encode();
  if (!text) return std::unexpected(unreadable(text.error()));
  auto fresh = app::persistence::current(*text, "recents", durable::kSchemaVersion);
  if (!fresh) return std::unexpected(unreadable(fresh.error()));
  const auto fresh_data = fresh->find("data");
  if (fresh_data == fresh->end() || !fresh_data->contains("entries") || !(*fresh_data)["entries"].is_array()) {
    return std::unexpected(unreadable("Missing entries"));
  }
  Json records = (*fresh_data)["entries"];
  // Entries that were already stored keep their record as written, members this
  // viewer does not know included.
  const auto& old_entries = before.entries();
  for (std::size_t i = 0; i < list->entries().size(); ++i) {
    for (std::size_t k = 0; k < old_entries.size(); ++k) {
      if (old_entries[k] != list->entries()[i]) continue;
      if (k >= stored_records.size()) return std::unexpected(unreadable("Missing source record"));
      records[i] = stored_records[k];
      break;
    }
  }
  (*data)["entries"] = std::move(records);
  return {};
}

}  // namespace

namespace history_store {

std::expected<History, Failure> load(const fs::path& path) {
  return durable::load_decoded(path, durable::Store::Recents, History::decode);
}

std::expected<app::history::PathBytes, Failure> reference(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(Failure::io(OsError::last().text).with_subject(name(path)));
  std::string canonical(resolved.get());
  if (canonical.size() > app::history::kMaxPathBytes) {
    return std::unexpected(
        Failure(FailureCode::LimitTooLarge).with_subject(name(path)).with_cause("source path exceeds 4096 bytes"));
  }
  return canonical;
}

std::string name(const fs::path& path) { return file_source::display_name(path); }

std::expected<void, Failure> edit(const fs::path& path, const std::vector<Edit>& edits) {
  return durable::update(path, durable::Store::Recents, [&edits](Json& document) { return replay(document, edits); });
}

}  // namespace history_store

HistoryWriter::~HistoryWriter() {
  if (worker_) {
    Result result = detail::result_of(worker_->join());
    worker_.reset();
    if (!result) print_failure(result.error());
  }
  if (pending_) {
    Batch batch = std::move(*pending_);
    pending_.reset();
    Result result = load_failure_ ? Result(std::unexpected(*load_failure_)) : history_store::edit(batch.path, batch.edits);
    if (!result) print_failure(result.error());
  }
}

HistoryWriter::Result HistoryWriter::queue_edits(const fs::path& path, std::vector<Edit> edits) {
  if (load_failure_) return std::unexpected(*load_failure_);
  if (!pending_) {
    if (edits.size() <= kPendingLimit) {
      pending_ = Batch{path, std::move(edits)};
      return {};
    }
  } else if (pending_->edits.size() + edits.size() <= kPendingLimit) {
    pending_->edits.insert(pending_->edits.end(), std::make_move_iterator(edits.begin()),
                           std::make_move_iterator(edits.end()));
    return {};
  }
  return std::unexpected(Failure(FailureCode::StateWrite).with_cause("history writer busy"));
}

std::optional<HistoryWriter::Result> HistoryWriter::poll() {
  std::optional<Result> result;
  if (worker_) {
    if (!worker_->is_finished()) return std::nullopt;
    result = detail::result_of(worker_->join());
    worker_.reset();
  }
  if (pending_) {
    Batch batch = std::move(*pending_);
    pending_.reset();
    worker_ = spawn_named("vornet-history", [batch = std::move(batch)]() { return history_store::edit(batch.path, batch.edits); });
  }
  return result;
}

}  // namespace vornet::desktop

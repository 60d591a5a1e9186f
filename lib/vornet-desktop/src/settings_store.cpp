#include "vornet-desktop/settings_store.hpp"

#include <cstdio>

#include "vornet-app/persistence.hpp"
#include "vornet-desktop/durable.hpp"
#include "worker.hpp"

namespace vornet::desktop {

namespace fs = std::filesystem;
using app::Failure;
using app::FailureCode;
using app::settings::Settings;
using Json = app::persistence::Json;

namespace {

using durable::unreadable;

std::expected<Json, Failure> settings_document(const Settings& settings) {
  auto document = app::persistence::current(settings.encode(), "settings", durable::kSchemaVersion);
  if (!document) return std::unexpected(unreadable(document.error()));
  return std::move(*document);
}

// Merges the changes from `base` to `next` into the file's document.
std::expected<void, Failure> merge_into(Json& file, const Settings& base, const Settings& next) {
  auto base_doc = settings_document(base);
  if (!base_doc) return std::unexpected(base_doc.error());
  auto next_doc = settings_document(next);
  if (!next_doc) return std::unexpected(next_doc.error());
  app::persistence::merge_changes(*base_doc, *next_doc, file);
  const auto data = file.find("data");
  if (data == file.end() || !data->is_object()) return std::unexpected(unreadable("Missing settings data"));
  const auto& next_data = (*next_doc)["data"];
  // A file without these keys reads them from others ("quality" from the
  // smoothing, textures and glass; "render_scale" from "quality"), so a
  // change to those would silently change what the absent keys mean: an
  // automatic resolution would come back as 100 % once quality is manual.
  for (const char* key : {"quality", "render_scale"}) {
    if (!data->contains(key) && next_data.contains(key)) (*data)[key] = next_data[key];
  }
  if (base.drawing_background != next.drawing_background) {
    // The mode follows every colour change, even when it reads the same on both sides.
    const auto mode = next_data.find("drawing_background_mode");
    if (mode == next_data.end()) return std::unexpected(unreadable("Missing drawing background mode"));
    (*data)["drawing_background_mode"] = *mode;
  }
  return {};
}

}  // namespace

namespace settings_store {

std::expected<Settings, Failure> load(const fs::path& path) {
  return durable::load_decoded(path, durable::Store::Settings, Settings::decode);
}

std::expected<void, Failure> Update::write() && {
  std::expected<void, Failure> result;
  if (const auto* failure = std::get_if<Failure>(&target)) {
    result = std::unexpected(*failure);
  } else {
    result = durable::update(std::get<fs::path>(target), durable::Store::Settings,
                             [this](Json& document) { return merge_into(document, base, next); });
  }
  std::optional<Failure> cache_failure;
  if (cache) {
    if (cache->bring_within_limits() == CacheMaintenance::Outcome::Unavailable) {
      cache_failure = Failure(FailureCode::CacheUnavailable).with_cause("Disk-cache maintenance unavailable");
    }
  }
  if (!result) return result;
  if (cache_failure) return std::unexpected(*cache_failure);
  return {};
}

}  // namespace settings_store

void SettingsWriter::tell_load_failure() {
  if (!load_failure_ || load_told_) return;
  load_told_ = true;
  detail::print_failure("Settings could not be read: ", *load_failure_);
}

SettingsWriter::~SettingsWriter() {
  // A write refused for the failure told at start says nothing new.
  const auto tell = [this](const app::Failure& failure) {
    if (!(load_told_ && load_failure_ && failure == *load_failure_)) detail::print_failure("Settings: ", failure);
  };
  if (worker_) {
    Result result = detail::result_of(worker_->join());
    worker_.reset();
    if (!result) {
      roll_back();
      tell(result.error());
    }
  }
  if (pending_) {
    auto update = std::move(*pending_);
    pending_.reset();
    if (auto written = std::move(update).write(); !written) tell(written.error());
  }
}

void SettingsWriter::queue(const std::expected<fs::path, std::string>& location, Settings next,
                           std::shared_ptr<CacheMaintenance> cache) {
  Settings base = pending_ ? pending_->base : stored_;
  stored_ = next;
  std::variant<fs::path, Failure> target = Failure(FailureCode::StateUnreadable);
  if (load_failure_) {
    target = *load_failure_;
  } else if (!location) {
    target = unreadable(location.error());
  } else {
    target = *location;
  }
  pending_ = settings_store::Update{std::move(target), std::move(cache), std::move(next), std::move(base)};
}

void SettingsWriter::roll_back() {
  if (pending_) {
    pending_->base = writing_;
  } else {
    stored_ = writing_;
  }
}

std::optional<SettingsWriter::Result> SettingsWriter::poll() {
  std::optional<Result> result;
  if (worker_) {
    if (!worker_->is_finished()) return std::nullopt;
    result = detail::result_of(worker_->join());
    worker_.reset();
    if (!*result) roll_back();
  }
  if (pending_) {
    auto update = std::move(*pending_);
    pending_.reset();
    writing_ = update.base;
    // A thread that cannot start reports so when it is joined on the next poll,
    // and the rollback above restores its base then.
    worker_ = spawn_named("vornet-settings", [update = std::move(update)]() mutable { return std::move(update).write(); });
  }
  return result;
}

}  // namespace vornet::desktop

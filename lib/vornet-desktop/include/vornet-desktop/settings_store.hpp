#pragma once
// The user settings on disk: read once at start, written in the background. A
// write merges only the members this viewer changed into whatever the file holds
// at that moment, so viewers sharing one home keep each other's changes.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-app/settings.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::desktop {

// The display disk cache as the settings writer sees it: after each settings
// write the cache is brought within its (possibly changed) limits.
class CacheMaintenance {
 public:
  enum class Outcome { Done, Disabled, Unavailable };
  virtual ~CacheMaintenance() = default;
  virtual Outcome bring_within_limits() = 0;
};

namespace settings_store {

std::expected<app::settings::Settings, app::Failure> load(const std::filesystem::path& path);

// One settings write, moved into the writer thread.
struct Update {
  std::variant<std::filesystem::path, app::Failure> target;
  std::shared_ptr<CacheMaintenance> cache;
  app::settings::Settings next;
  app::settings::Settings base;

  std::expected<void, app::Failure> write() &&;
};

}  // namespace settings_store

class SettingsWriter {
 public:
  using Result = std::expected<void, app::Failure>;

  SettingsWriter() = default;
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;
  // Waits for the write in flight, then writes the pending update on this thread.
  ~SettingsWriter();

  // Start-up: the loaded settings, or the failure that keeps the file untouched.
  void set_stored(app::settings::Settings stored) { stored_ = std::move(stored); }
  void set_load_failure(app::Failure failure) { load_failure_ = std::move(failure); }
  // Says on stderr, once, why the settings file that is there could not be
  // read; the writes it then refuses at shutdown are not told again.
  void tell_load_failure();

  // Never blocks, never fails: changes between two writes coalesce.
  void queue(const std::expected<std::filesystem::path, std::string>& location, app::settings::Settings next,
             std::shared_ptr<CacheMaintenance> cache = nullptr);
  // Nothing while no write finished; else the finished write's result. Starts
  // the pending update once the previous thread was joined.
  std::optional<Result> poll();

  [[nodiscard]] const app::settings::Settings& stored() const noexcept { return stored_; }
  // A write is in flight or waiting.
  [[nodiscard]] bool busy() const noexcept { return worker_.has_value() || pending_.has_value(); }

 private:
  void roll_back();

  std::optional<app::Failure> load_failure_;
  bool load_told_ = false;
  std::optional<settings_store::Update> pending_;
  std::optional<JoinHandle<Result>> worker_;
  app::settings::Settings stored_;
  app::settings::Settings writing_;
};

}  // namespace vornet::desktop

#include "vornet-app/browser.hpp"

#include <algorithm>
#include <utility>

#include "vornet-app/reader.hpp"

namespace vornet::app::browser {

namespace {
// Failures that say nothing about the entry itself: another attempt may succeed.
bool may_retry(const Failure& failure) {
  switch (failure.kind()) {
    case FailureCode::LimitResource:
    case FailureCode::ViewerFailed:
    case FailureCode::SourceUnavailable:
    case FailureCode::Internal: return true;
    default: return false;
  }
}
}  // namespace

namespace schedule {

PreviewResult prepare(reader::SharedSession& session, const std::shared_ptr<content::PreparationBudget>& budget,
                      std::uint64_t entry, const vornet::CancelCheck& cancelled) {
  auto held = budget->reserve_resource(content::ResourceClass::Drawings, kWorkingMemory, 0);
  if (!held) return std::unexpected(Failure::from(held.error()));
  content::Result<document::Raster> image = std::unexpected(content::Error(content::ErrorKind::Cancelled, ""));
  {
    auto locked = session.lock();
    if (!locked) return std::unexpected(locked.error());
    image = (*locked)->browser_preview(entry, cancelled);
  }
  if (!image) return std::unexpected(Failure::from(image.error()));
  const std::uint64_t bytes = image->bytes();
  if (auto r = held->reduce_to(bytes, 0); !r) return std::unexpected(Failure::from(r.error()));
  if (auto r = held->phase(content::ReservationPhase::Allocated); !r) return std::unexpected(Failure::from(r.error()));
  return std::make_shared<const Preview>(Preview{std::move(*image), bytes, std::move(*held)});
}

}  // namespace schedule

Browser::Browser() : cancel_(std::make_shared<std::atomic<bool>>(false)) {}

Browser::~Browser() {
  if (cancel_) cancel_->store(true);
}

std::expected<Browser, Failure> Browser::load(content::ContentSession& session, const std::atomic<bool>& cancel) {
  Browser browser;
  const auto& catalog = session.catalog();
  for (std::uint64_t i = 0; i < catalog.size(); ++i) {
    if (cancel.load()) return std::unexpected(Failure(FailureCode::Cancelled));
    if (std::holds_alternative<document::entry::Folder>(catalog[i].kind)) continue;
    Item item;
    if (auto metadata = session.browser_metadata(i)) item.metadata = std::move(*metadata);
    browser.items_.emplace(i, std::move(item));
  }
  if (auto valid = session.validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  return browser;
}

const Item* Browser::item(std::uint64_t row) const {
  const auto it = items_.find(row);
  return it == items_.end() ? nullptr : &it->second;
}

void Browser::show(const std::vector<std::uint64_t>& visible) {
  if (visible != visible_) {
    visible_ = visible;
    exhausted_ = false;
    // A new request: the listed entries whose preview failed for want of
    // memory or a thread are tried once more.
    for (const auto index : visible_) {
      const auto it = items_.find(index);
      if (it == items_.end()) continue;
      if (auto* failed = std::get_if<Failed>(&it->second.state); failed && may_retry(failed->failure)) {
        failed->retry = true;
      }
    }
  }
  ++shows_;
  for (const auto index : visible_) {
    const auto it = items_.find(index);
    if (it == items_.end()) continue;
    if (auto* loaded = std::get_if<Loaded>(&it->second.state)) loaded->stamp = shows_;
  }
}

bool Browser::due(std::uint64_t index, bool visible) const {
  const auto it = items_.find(index);
  if (it == items_.end()) return false;
  if (job_ && job_->index == index) return false;
  if (std::holds_alternative<NotLoaded>(it->second.state)) return true;
  const auto* failed = std::get_if<Failed>(&it->second.state);
  return visible && failed && failed->retry;
}

std::optional<std::uint64_t> Browser::next() const {
  for (const auto index : visible_) {
    if (due(index, true)) return index;
  }
  if (exhausted_) return std::nullopt;
  if (!visible_.empty()) {
    const auto [low, high] = std::minmax_element(visible_.begin(), visible_.end());
    const std::uint64_t n = std::max<std::uint64_t>(8, visible_.size());
    for (std::uint64_t i = 1; i <= n; ++i) {
      if (*high <= UINT64_MAX - i && due(*high + i, false)) return *high + i;
      if (*low >= i && due(*low - i, false)) return *low - i;
    }
  }
  for (const auto& [index, item] : items_) {
    if (due(index, false)) return index;
  }
  return std::nullopt;
}

bool Browser::start(const std::shared_ptr<reader::SharedSession>& session,
                    const std::shared_ptr<content::PreparationBudget>& budget, const Wake& wake) {
  if (job_ || !session || !budget) return false;
  const auto index = next();
  if (!index) return false;
  if (auto* failed = std::get_if<Failed>(&items_[*index].state)) failed->retry = false;
  std::error_code error;
  auto job = Job<PreviewResult>::spawn(
      "kestrin-thumbnail",
      [session, budget, index = *index, shared = cancel_](const std::atomic<bool>& own) {
        return schedule::prepare(*session, budget, index, [&own, shared] { return own.load() || shared->load(); });
      },
      wake, error);
  if (!job) {
    items_[*index].state = Failed{Failure(FailureCode::ViewerFailed).with_cause(error), false};
    return false;
  }
  job_ = Running{*index, std::move(*job)};
  return true;
}

std::pair<bool, std::optional<std::uint64_t>> Browser::collect() {
  if (!job_ || !job_->job.finished()) return {false, std::nullopt};
  Running done = std::move(*job_);
  job_.reset();
  auto result = done.job.join();
  if (!result) result = std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(kWorkerPanicked));
  store(done.index, std::move(*result));
  return {true, done.index};
}

void Browser::store(std::uint64_t index, PreviewResult result) {
  auto& item = items_[index];
  if (const auto* loaded = std::get_if<Loaded>(&item.state)) {
    bytes_ -= std::min(bytes_, loaded->preview->bytes);
    item.state = NotLoaded{};
  }
  if (!result) {
    if (result.error().kind() == FailureCode::Cancelled) {
      item.state = NotLoaded{};
    } else {
      item.state = Failed{std::move(result.error()), false};
    }
    return;
  }
  const std::uint64_t size = (*result)->bytes;
  const bool visible = std::find(visible_.begin(), visible_.end(), index) != visible_.end();
  while (allowance_ - std::min(bytes_, allowance_) < size && visible) {
    // The loaded item that is not visible and was shown longest ago goes first.
    Item* oldest = nullptr;
    std::uint64_t oldest_stamp = UINT64_MAX;
    for (auto& [k, other] : items_) {
      const auto* loaded = std::get_if<Loaded>(&other.state);
      if (!loaded || std::find(visible_.begin(), visible_.end(), k) != visible_.end()) continue;
      if (loaded->stamp < oldest_stamp) {
        oldest_stamp = loaded->stamp;
        oldest = &other;
      }
    }
    if (!oldest) break;
    bytes_ -= std::min(bytes_, std::get<Loaded>(oldest->state).preview->bytes);
    oldest->state = NotLoaded{};
  }
  if (allowance_ - std::min(bytes_, allowance_) < size) {
    exhausted_ = true;
    item.state = Failed{Failure(FailureCode::LimitResource).with_cause(kAllowanceExhausted), false};
    return;
  }
  bytes_ += size;
  item.state = Loaded{std::move(*result), shows_};
}

}  // namespace vornet::app::browser

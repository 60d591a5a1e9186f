#include "vornet-app/browser.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-base/below_the_user.hpp"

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
  content::Result<content::thumbnails::Packed> packed =
      std::unexpected(content::Error(content::ErrorKind::Cancelled, ""));
  {
    auto locked = session.lock();
    if (!locked) return std::unexpected(locked.error());
    packed = (*locked)->packed_preview(entry, cancelled);
  }
  if (!packed) return std::unexpected(Failure::from(packed.error()));
  // What stays held is the compact form; the pixels are made when the row is shown.
  if (auto r = held->reduce_to(packed->bytes.capacity(), 0); !r) return std::unexpected(Failure::from(r.error()));
  if (auto r = held->phase(content::ReservationPhase::Allocated); !r) return std::unexpected(Failure::from(r.error()));
  const std::uint64_t bytes = packed->decoded_bytes();
  return std::make_shared<const Preview>(Preview{{}, bytes, std::move(*held), std::move(*packed)});
}

}  // namespace schedule

Browser::Browser() : cancel_(std::make_shared<std::atomic<bool>>(false)) {}

void Browser::insert(std::uint64_t index, Item item) { items_[index] = std::move(item); }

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

SharedPreview Browser::picture(std::uint64_t row) const {
  const Item* found = item(row);
  const auto* loaded = found ? std::get_if<Loaded>(&found->state) : nullptr;
  if (!loaded) return nullptr;
  if (loaded->preview->packed.bytes.empty()) return loaded->preview;
  if (auto it = expanded_.find(row); it != expanded_.end()) {
    it->second.second = shows_;
    return it->second.first;
  }
  auto image = content::thumbnails::expand(loaded->preview->packed);
  if (!image) return nullptr;
  auto shown = std::make_shared<const Preview>(Preview{std::move(*image), loaded->preview->bytes, std::nullopt, {}});
  expanded_.insert_or_assign(row, std::pair{shown, shows_});
  return shown;
}

bool Browser::expanded(std::uint64_t row) const {
  const Item* found = item(row);
  const auto* loaded = found ? std::get_if<Loaded>(&found->state) : nullptr;
  return loaded && (loaded->preview->packed.bytes.empty() || expanded_.contains(row));
}

std::uint64_t Browser::expanded_bytes() const {
  std::uint64_t total = 0;
  for (const auto& [row, shown] : expanded_) total += shown.first->image.pixels.size();
  return total;
}

std::optional<std::uint64_t> Browser::finished() const {
  if (!job_ || !job_->job.finished()) return std::nullopt;
  return job_->index;
}

void Browser::show(const std::vector<std::uint64_t>& visible) {
  if (visible != visible_) {
    visible_ = visible;
    exhausted_ = false;
    // A preview still waiting its turn gives way to a newly listed row.
    if (job_ && job_->paced && std::any_of(visible_.begin(), visible_.end(), [&](auto i) {
          return i == job_->index || due(i, true);
        }))
      job_->job.cancel();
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
  // Pixels are kept for the rows listed now and those drawn since the last
  // show; the others keep only their compact form.
  std::erase_if(expanded_, [&](const auto& e) {
    return e.second.second + 1 < shows_ && std::find(visible_.begin(), visible_.end(), e.first) == visible_.end();
  });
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
  // Held, with rows listed: only they. Before the panel has listed any (its
  // first pass over a newly opened document), the walk's first row is the
  // one it shows first.
  if (ahead_held_ && !visible_.empty()) return std::nullopt;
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

bool Browser::near(std::uint64_t index) const {
  if (visible_.empty()) return false;
  if (std::find(visible_.begin(), visible_.end(), index) != visible_.end()) return true;
  const auto [low, high] = std::minmax_element(visible_.begin(), visible_.end());
  const std::uint64_t n = std::max<std::uint64_t>(8, visible_.size());
  return index + n >= *low && index <= *high + n;
}

bool Browser::start(const std::shared_ptr<reader::SharedSession>& session,
                    const std::shared_ptr<content::PreparationBudget>& budget, const Wake& wake) {
  if (job_ || !session || !budget) return false;
  const auto index = next();
  if (!index) return false;
  if (auto* failed = std::get_if<Failed>(&items_[*index].state)) failed->retry = false;
  // Rows nobody looks at are made a few at a time, and then wait so long that
  // making them stays within the share; the waits are long enough for the
  // helpers to rest.
  std::chrono::nanoseconds pause{0};
  const bool far = share_ > 0 && share_ < 1 && !near(*index);
  if (far) {
    const double owed = static_cast<double>(unpaid_.count()) * (1 - share_) / share_;
    const auto shortest = std::chrono::duration_cast<std::chrono::nanoseconds>(kShortestPause);
    if (owed >= static_cast<double>(shortest.count()))
      pause = std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(owed, 30e9)));
  }
  // A row on the screen is part of what the user looks at; the others are
  // made ahead, below the user's work (the thread takes the content session
  // the view's tiles need, so it stays within reach of their batches).
  const bool ahead = std::find(visible_.begin(), visible_.end(), *index) == visible_.end() &&
                     !(ahead_held_ && visible_.empty());
  std::error_code error;
  auto job = Job<Made>::spawn(
      "kestrin-thumbnail",
      [session, budget, index = *index, shared = cancel_, pause, ahead](const std::atomic<bool>& own) {
        if (ahead) (void)vornet::run_current_thread_below_the_user(vornet::kNiceHoldingShared);
        const auto stopped = [&own, shared] { return own.load() || shared->load(); };
        // The wait looks at the flags now and then: a row scrolled onto the
        // screen meanwhile takes its place.
        const auto until = std::chrono::steady_clock::now() + pause;
        while (std::chrono::steady_clock::now() < until) {
          if (stopped()) return Made{std::unexpected(Failure(FailureCode::Cancelled)), {}};
          std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(),
                                                                         std::chrono::milliseconds(50)));
        }
        const auto from = std::chrono::steady_clock::now();
        auto result = schedule::prepare(*session, budget, index, stopped);
        return Made{std::move(result), std::chrono::steady_clock::now() - from};
      },
      wake, error);
  if (!job) {
    items_[*index].state = Failed{Failure(FailureCode::ViewerFailed).with_cause(error), false};
    return false;
  }
  job_ = Running{*index, std::move(*job), pause.count() > 0, far};
  return true;
}

std::pair<bool, std::optional<std::uint64_t>> Browser::collect() {
  if (!job_ || !job_->job.finished()) return {false, std::nullopt};
  Running done = std::move(*job_);
  job_.reset();
  auto made = done.job.join();
  if (!made) made = Made{std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(kWorkerPanicked)), {}};
  // A pause cut short by a row coming into view is still owed.
  if (done.paced && made->took.count() > 0) unpaid_ = {};
  if (done.far) unpaid_ += made->took;
  store(done.index, std::move(made->result));
  return {true, done.index};
}

void Browser::store(std::uint64_t index, PreviewResult result) {
  auto& item = items_[index];
  expanded_.erase(index);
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
    std::optional<std::uint64_t> oldest;
    std::uint64_t oldest_stamp = UINT64_MAX;
    for (auto& [k, other] : items_) {
      const auto* loaded = std::get_if<Loaded>(&other.state);
      if (!loaded || std::find(visible_.begin(), visible_.end(), k) != visible_.end()) continue;
      if (loaded->stamp < oldest_stamp) {
        oldest_stamp = loaded->stamp;
        oldest = k;
      }
    }
    if (!oldest) break;
    Item& evicted = items_[*oldest];
    bytes_ -= std::min(bytes_, std::get<Loaded>(evicted.state).preview->bytes);
    evicted.state = NotLoaded{};
    expanded_.erase(*oldest);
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

#include "vornet-pdf/reader.hpp"

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base_priority.hpp"
#include "vornet-base/thread.hpp"

namespace vornet_pdf::reader {

namespace {
using Clock = std::chrono::steady_clock;
// How long a caller waits for a busy pool before it looks at its cancel check again.
constexpr auto kPoolWait = std::chrono::milliseconds(20);
// A helper started this soon after one was let go shows calls that overlap
// with pauses longer than the spare's rest: each start opens the document and
// decodes the page's images again, so the next spare rests twice as long
// (up to kLongestSpareIdle) before it goes.
constexpr auto kSoonAgain = std::chrono::seconds(10);
constexpr auto kLongestSpareIdle = std::chrono::seconds(16);
}  // namespace

struct Reader::State {
  Launch launch;
  std::uint32_t max_helpers = 1;
  Duration open_deadline{};
  Duration request_deadline{};
  Duration spare_idle{};
  std::uint32_t page_count = 0;

  // The bytes every start sends; empty once let go (Options::read_again).
  std::mutex document_mutex;
  Document document;
  std::function<std::expected<Document, Error>()> read_again;
  // The bytes for a helper about to start: the kept ones, or read again.
  std::expected<Document, Error> document_for_start();
  // After a start ended: once every helper the pool may run is live and none
  // is being started, nobody needs the reader's copy until one goes.
  void let_document_go_if_unneeded();

  struct Idle {
    std::unique_ptr<helper::Helper> helper;
    Clock::time_point since;
    std::uint64_t returned = 0;  // the count of returns when it came back
  };
  std::mutex pool_mutex;
  std::condition_variable pool_changed;
  // Most recently returned last: it is taken first.
  std::vector<Idle> idle;
  // Idle helpers plus lent-out ones, including those being started.
  std::uint32_t live = 0;
  // Of those, the ones being started.
  std::uint32_t starting = 0;
  // Helpers returned to the pool so far.
  std::uint64_t returns = 0;

  // Stops spare helpers left idle (Options::spare_idle), on a thread of its
  // own so that no caller waits for a helper to leave. Woken by every return
  // to the pool and when the reader goes.
  std::condition_variable keeper_changed;
  bool closing = false;
  std::thread keeper;
  // When the keeper last let a helper go; none before.
  std::optional<Clock::time_point> let_go;

  std::mutex cache_mutex;
  std::map<std::uint32_t, PageInfo> pages;

  void keep_pool();
  // Under pool_mutex, as a helper is started: one let go shortly before was
  // needed after all.
  void started_again() {
    if (let_go && Clock::now() - *let_go < kSoonAgain) {
      spare_idle = std::min<Duration>(std::max<Duration>(spare_idle * 2, std::chrono::milliseconds(1)), kLongestSpareIdle);
      let_go.reset();
    }
  }

  ~State() {
    {
      std::lock_guard lock(pool_mutex);
      closing = true;
    }
    keeper_changed.notify_all();
    if (keeper.joinable()) keeper.join();
    // One after another, each gets its input closed and a short grace period.
    while (!idle.empty()) idle.pop_back();
  }
};

std::expected<Document, Error> Reader::State::document_for_start() {
  std::lock_guard lock(document_mutex);
  if (document || !read_again) return document;
  auto again = read_again();
  if (!again) return std::unexpected(again.error());
  if (!*again) *again = std::make_shared<const std::vector<std::uint8_t>>();
  document = std::move(*again);
  return document;
}

void Reader::State::let_document_go_if_unneeded() {
  if (!read_again) return;
  {
    std::lock_guard lock(pool_mutex);
    if (starting > 0 || live < max_helpers) return;
  }
  Document gone;
  {
    std::lock_guard lock(document_mutex);
    gone = document;
    document.reset();
  }
  // A start that took the bytes before holds them until it has sent them.
}

void Reader::State::keep_pool() {
  std::unique_lock lock(pool_mutex);
  while (!closing) {
    // The helper returned longest ago, once another one has served a call
    // since: the one used last keeps what it loaded for the next call, and
    // one lent out since before it (a long drawing, a start) may need it.
    const bool spare = !idle.empty() && live >= 2 && idle.front().returned < returns;
    if (!spare) {
      keeper_changed.wait(lock);
      continue;
    }
    const Clock::time_point due = idle.front().since + spare_idle;
    if (Clock::now() < due) {
      keeper_changed.wait_until(lock, due);
      continue;
    }
    std::unique_ptr<helper::Helper> stopped = std::move(idle.front().helper);
    idle.erase(idle.begin());
    --live;
    let_go = Clock::now();
    lock.unlock();
    // A caller that waited for a free place may start one now.
    pool_changed.notify_one();
    stopped.reset();
    lock.lock();
  }
}

Reader::Reader(std::shared_ptr<State> state) : state_(std::move(state)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

std::uint32_t Reader::page_count() const { return state_->page_count; }

std::expected<Reader, Error> Reader::open(Launch launch, Document document, Options options) {
  if (!document) document = std::make_shared<const std::vector<std::uint8_t>>();
  if (document.size() > protocol::kDocumentLimit) return std::unexpected(Error::refused(protocol::Failure::ResourceLimit));
  return open(launch, std::move(document), options, helper::Helper::launch(launch));
}

std::expected<Reader, Error> Reader::open(Launch launch, Document document, Options options,
                                          std::expected<helper::Launched, Error> first) {
  if (!document) document = std::make_shared<const std::vector<std::uint8_t>>();
  if (document.size() > protocol::kDocumentLimit) return std::unexpected(Error::refused(protocol::Failure::ResourceLimit));
  if (!first) return std::unexpected(first.error());
  auto started = helper::Helper::start(std::move(*first), document, options.open_deadline);
  if (!started) return std::unexpected(started.error());
  auto state = std::make_shared<State>();
  state->launch = std::move(launch);
  state->max_helpers = options.max_helpers == 0 ? 1 : options.max_helpers;
  state->open_deadline = options.open_deadline;
  state->request_deadline = options.request_deadline;
  state->spare_idle = options.spare_idle;
  state->document = std::move(document);
  state->read_again = std::move(options.read_again);
  state->page_count = started->page_count;
  state->idle.push_back({std::move(started->helper), Clock::now(), ++state->returns});
  state->live = 1;
  state->let_document_go_if_unneeded();
  // Without the thread no spare is stopped early; each still rests by itself.
  try {
    state->keeper = std::thread([s = state.get()] {
      vornet::set_current_thread_name("pdf-pool");
      s->keep_pool();
    });
  } catch (const std::system_error&) {
  }
  return Reader(std::move(state));
}

namespace {

// Returns a helper to the pool, or with none gives up one live slot.
void release(Reader::State& s, std::unique_ptr<helper::Helper> helper) {
  {
    std::lock_guard lock(s.pool_mutex);
    if (helper) {
      s.idle.push_back({std::move(helper), Clock::now(), ++s.returns});
    } else if (s.live > 0) {
      --s.live;
    }
  }
  // Every waiter looks: one that runs ahead of the user may have to go on
  // waiting while another call is out, and must not swallow the wake.
  s.pool_changed.notify_all();
  s.keeper_changed.notify_one();
}

// Starts the helper whose place the caller took (`live` and `starting`
// counted under the pool's lock); a start that fails gives its place back.
std::expected<helper::Helper::Started, Error> start_helper(Reader::State& s) {
  auto bytes = s.document_for_start();
  auto started = bytes ? helper::Helper::start(s.launch, std::move(*bytes), s.open_deadline)
                       : std::expected<helper::Helper::Started, Error>(std::unexpected(bytes.error()));
  {
    std::lock_guard lock(s.pool_mutex);
    --s.starting;
  }
  if (!started) {
    release(s, nullptr);
    return started;
  }
  s.let_document_go_if_unneeded();
  return started;
}

}  // namespace

void Reader::start_spares(std::uint32_t index) {
  auto state = state_;
  if (index >= state->page_count) return;
  (void)vornet::detail::start_thread("pdf-spares", {}, [state, index] {
    for (;;) {
      {
        std::lock_guard lock(state->pool_mutex);
        if (state->live >= state->max_helpers) return;
        ++state->live;
        ++state->starting;
        state->started_again();
      }
      auto started = start_helper(*state);
      if (!started) return;
      std::unique_ptr<helper::Helper> helper = std::move(started->helper);
      // The smallest drawing of the page: one pixel at a tenth of its size.
      const protocol::request::Render speck{index, 0, 0, 1, 1, 0.1};
      bool served = helper->input() != nullptr && protocol::write_request(*helper->input(), speck).has_value() &&
                    helper->receive(state->request_deadline).has_value();
      if (!served) {
        helper->kill();
        helper.reset();
      }
      release(*state, std::move(helper));
      if (!served) return;
    }
  });
}

std::expected<protocol::Response, Error> Reader::call(const protocol::Request& request,
                                                       const vornet::CancelCheck& cancel) {
  State& s = *state_;
  // Work ahead of the user (a thread below the process's priority: tiles for
  // later views, disk warming) draws with one helper at a time, and only while
  // no other call is out: each helper it kept busy beside another would load
  // the page and decode its images again, and hold all of that for as long as
  // the work goes on, while the view gains nothing from it.
  const bool ahead = helper::caller_below_base();
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<helper::Helper> helper;
    bool start_new = false;
    {
      std::unique_lock lock(s.pool_mutex);
      for (;;) {
        if (vornet::cancelled(cancel)) {
          // The wake this caller may have taken was meant for whoever gets the
          // freed helper: pass it on, or a live caller sleeps out its poll.
          if (!s.idle.empty() || s.live < s.max_helpers) s.pool_changed.notify_one();
          return std::unexpected(Error::cancelled());
        }
        const bool others_out = s.live > s.idle.size();
        if (ahead && others_out) {
          s.pool_changed.wait_for(lock, kPoolWait);
          continue;
        }
        if (!s.idle.empty()) {
          helper = std::move(s.idle.back().helper);
          s.idle.pop_back();
          break;
        }
        if (s.live < s.max_helpers) {
          ++s.live;
          ++s.starting;
          start_new = true;
          s.started_again();
          break;
        }
        s.pool_changed.wait_for(lock, kPoolWait);
      }
    }
    if (start_new) {
      auto started = start_helper(s);
      if (!started) return std::unexpected(started.error());
      helper = std::move(started->helper);
    }

    std::expected<protocol::Response, Error> reply = std::unexpected(Error::io_error(system_error(EPIPE)));
    if (helper->input() != nullptr) {
      if (auto written = protocol::write_request(*helper->input(), request); !written) {
        reply = std::unexpected(Error::io_error(written.error()));
      } else {
        reply = helper->receive(s.request_deadline);
      }
    }
    if (reply) {
      release(s, std::move(helper));
      if (const auto* failure = std::get_if<protocol::response::Failure>(&*reply)) {
        return std::unexpected(Error::answered(failure->code, subject_of(request)));
      }
      return reply;
    }
    // A transport failure: this helper is done for; its slot goes back to the pool.
    helper->kill();
    helper.reset();
    release(s, nullptr);
    if (attempt >= 1) return std::unexpected(reply.error());
  }
}

std::expected<PageInfo, Error> Reader::page(std::uint32_t index, const vornet::CancelCheck& cancel) {
  if (index >= state_->page_count)
    return std::unexpected(Error::refused(protocol::Failure::InvalidRequest, "page " + std::to_string(std::uint64_t{index} + 1)));
  {
    std::lock_guard lock(state_->cache_mutex);
    if (auto it = state_->pages.find(index); it != state_->pages.end()) return it->second;
  }
  auto reply = call(protocol::request::Page{index}, cancel);
  if (!reply) return std::unexpected(reply.error());
  const auto* page = std::get_if<protocol::response::Page>(&*reply);
  if (page == nullptr) return std::unexpected(Error::unexpected_reply(protocol::kind_name(*reply)));
  std::lock_guard lock(state_->cache_mutex);
  state_->pages.emplace(index, page->info);
  return page->info;
}

std::expected<std::vector<std::string>, Error> Reader::labels(const vornet::CancelCheck& cancel) {
  auto reply = call(protocol::request::Labels{}, cancel);
  if (!reply) return std::unexpected(reply.error());
  auto* labels = std::get_if<protocol::response::Labels>(&*reply);
  if (labels == nullptr || labels->labels.size() != state_->page_count) {
    return std::unexpected(Error::unexpected_reply(protocol::kind_name(*reply)));
  }
  return std::move(labels->labels);
}

std::expected<std::vector<PageLink>, Error> Reader::links(std::uint32_t index, const vornet::CancelCheck& cancel) {
  if (index >= state_->page_count)
    return std::unexpected(Error::refused(protocol::Failure::InvalidRequest, "page " + std::to_string(std::uint64_t{index} + 1)));
  auto reply = call(protocol::request::Links{index}, cancel);
  if (!reply) return std::unexpected(reply.error());
  auto* links = std::get_if<protocol::response::Links>(&*reply);
  if (links == nullptr) return std::unexpected(Error::unexpected_reply(protocol::kind_name(*reply)));
  return std::move(links->links);
}

std::expected<protocol::DocumentInfo, Error> Reader::info(const vornet::CancelCheck& cancel) {
  auto reply = call(protocol::request::Info{}, cancel);
  if (!reply) return std::unexpected(reply.error());
  auto* described = std::get_if<protocol::response::Info>(&*reply);
  if (described == nullptr) return std::unexpected(Error::unexpected_reply(protocol::kind_name(*reply)));
  return std::move(described->info);
}

std::expected<Tile, Error> Reader::render(std::uint32_t index, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                          std::uint32_t height, const vornet::CancelCheck& cancel, double scale) {
  auto info = page(index, cancel);
  if (!info) return std::unexpected(info.error());
  protocol::request::Render request{index, x, y, width, height, scale};
  // The helper's own checks, made here so a request it would refuse costs no round trip.
  if (auto size = serve::check_tile(*info, request); !size) return std::unexpected(Error::refused(size.error()));
  auto reply = call(request, cancel);
  if (!reply) return std::unexpected(reply.error());
  auto* pixels = std::get_if<protocol::response::Pixels>(&*reply);
  if (pixels == nullptr || pixels->width != width || pixels->height != height) {
    return std::unexpected(Error::unexpected_reply(protocol::kind_name(*reply)));
  }
  return Tile{std::move(pixels->data), width, height};
}

}  // namespace vornet_pdf::reader

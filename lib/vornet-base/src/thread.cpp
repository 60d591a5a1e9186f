#include "vornet-base/thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "vornet-base/log.hpp"

namespace vornet {

namespace {
thread_local std::string g_thread_name = "unnamed";

// The named threads still running, by name. Never destroyed: a thread may
// end after the program's exit has run the destructors of its globals.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::multiset<std::string> names;
};

Running& running() {
  static auto* const threads = new Running;
  return *threads;
}

void forget_running(const std::string& name) {
  Running& r = running();
  {
    std::lock_guard lock(r.mutex);
    if (auto at = r.names.find(name); at != r.names.end()) r.names.erase(at);
  }
  r.ended.notify_all();
}

struct StartPack {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<StartPack> pack(static_cast<StartPack*>(raw));
  set_current_thread_name(pack->name);
  try {
    pack->body();
  } catch (...) {
    // The body already catches; this guards the bookkeeping around it.
    log_event(LogLevel::Error, "worker thread ended by an exception",
              {{"thread", pack->name}, {"error", detail::describe_current_exception()}});
  }
  // The work and what it captured are gone before the thread counts as ended.
  const std::string name = std::move(pack->name);
  pack.reset();
  forget_running(name);
  return nullptr;
}
}  // namespace

bool wait_for_named_threads(std::chrono::milliseconds limit, std::vector<std::string>* still_running) {
  Running& r = running();
  std::unique_lock lock(r.mutex);
  const bool ended = r.ended.wait_for(lock, limit, [&] { return r.names.empty(); });
  if (still_running != nullptr) still_running->assign(r.names.begin(), r.names.end());
  return ended;
}

std::string os_thread_name(std::string_view full_name) {
  constexpr std::size_t kLimit = 15;
  if (full_name.size() <= kLimit) return std::string(full_name);
  std::size_t cut = kLimit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full_name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name) {
  g_thread_name = std::string(full_name);
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& current_thread_name() { return g_thread_name; }

namespace detail {

bool start_thread(std::string name, ThreadOptions options, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (options.stack_size != 0) pthread_attr_setstacksize(&attr, options.stack_size);
  auto* pack = new (std::nothrow) StartPack{std::move(name), std::move(body)};
  if (pack == nullptr) {
    pthread_attr_destroy(&attr);
    return false;
  }
  {
    std::lock_guard lock(running().mutex);
    running().names.insert(pack->name);
  }
  const std::string started_name = pack->name;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &thread_main, pack);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete pack;
    forget_running(started_name);
    return false;
  }
  return true;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace detail
}  // namespace vornet

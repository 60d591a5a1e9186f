#include "vornet-base/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <new>

#include "vornet-base/log.hpp"

namespace vornet {

namespace {
thread_local std::string g_thread_name = "unnamed";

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
  return nullptr;
}
}  // namespace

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
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &thread_main, pack);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete pack;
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

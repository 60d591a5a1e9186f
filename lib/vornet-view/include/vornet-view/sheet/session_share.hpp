#pragma once
// A content session that the sheet workers share with the rest of the
// viewer: either one of its own behind its own mutex, or the open project's
// session with the mutex the application already guards it by, kept alive by
// the project's own handle. Every reader locks through `lock` or `try_lock`,
// so the workers and the application's reader thread never touch the session
// at the same time. Like the kit's `Mutex`, the share is poisoned when an
// exception unwinds through a held guard, and every later lock then fails.
#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vornet-base/mutex.hpp"
#include "vornet-content/session.hpp"

namespace vornet::view::sheet {

class SessionShare {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poison();
    }
    content::ContentSession* operator->() const { return owner_->session_; }
    content::ContentSession& operator*() const { return *owner_->session_; }

   private:
    friend class SessionShare;
    Guard(SessionShare* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    SessionShare* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // A session of its own.
  explicit SessionShare(content::ContentSession session);
  // A session owned elsewhere together with its mutex; `owner` keeps both alive.
  SessionShare(std::shared_ptr<void> owner, std::mutex& mutex, content::ContentSession& session);
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;

  // Waits for the session; fails once the share is poisoned.
  std::expected<Guard, Poisoned> lock();
  // The session when it is free now; none while another holder has it.
  std::expected<std::optional<Guard>, Poisoned> try_lock();
  // Marks the session unusable (a holder failed inside it).
  void poison() { poisoned_.store(true); }
  [[nodiscard]] bool poisoned() const { return poisoned_.load(); }

 private:
  std::optional<content::ContentSession> own_;
  std::mutex own_mutex_;
  std::shared_ptr<void> owner_;
  std::mutex* mutex_;
  content::ContentSession* session_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vornet::view::sheet

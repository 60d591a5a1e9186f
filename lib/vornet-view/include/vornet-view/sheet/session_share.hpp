#pragma once
// A content session that the sheet workers share with the rest of the
// viewer: either one of its own behind its own mutex, or the open project's
// session with the mutex the application already guards it by, kept alive by
// the project's own handle. Every reader locks through `lock` or `try_lock`,
// so the workers and the application's reader thread never touch the session
// at the same time.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "vornet-base/mutex.hpp"
#include "vornet-content/session.hpp"

namespace vornet::view::sheet {

class SessionShare {
 public:
  class Guard {
   public:
    content::ContentSession* operator->() const { return session_; }
    content::ContentSession& operator*() const { return *session_; }

   private:
    friend class SessionShare;
    Guard(std::unique_lock<std::mutex> lock, content::ContentSession* session)
        : lock_(std::move(lock)), session_(session) {}
    std::unique_lock<std::mutex> lock_;
    content::ContentSession* session_;
  };

  // A session of its own.
  explicit SessionShare(content::ContentSession session);
  // A session owned elsewhere together with its mutex; `owner` keeps both alive.
  SessionShare(std::shared_ptr<void> owner, std::mutex& mutex, content::ContentSession& session);
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;

  // Waits for the session. A plain mutex is never poisoned; the error stays in
  // the signature so callers read like the kit's `Mutex`.
  std::expected<Guard, Poisoned> lock();
  // The session when it is free now; none while another holder has it.
  std::expected<std::optional<Guard>, Poisoned> try_lock();

 private:
  std::optional<content::ContentSession> own_;
  std::mutex own_mutex_;
  std::shared_ptr<void> owner_;
  std::mutex* mutex_;
  content::ContentSession* session_;
};

}  // namespace vornet::view::sheet

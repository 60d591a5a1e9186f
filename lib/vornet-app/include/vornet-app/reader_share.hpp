#pragma once
// What passes an open project along without reading it: the session shared
// with the reader's thread, the lines of the content list and a chosen entry.
// Headers that only hand these on include this rather than the reader.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-app/failure.hpp"
#include "vornet-base/mutex.hpp"
#include "vornet-content/session_fwd.hpp"

namespace vornet::content {
class PreparationBudget;
}  // namespace vornet::content

namespace vornet::app::reader {

// The open project's session, shared with the reader thread, the jobs and the
// sheet workers: its lock is the only way in. Like every kit `Mutex` it is
// poisoned when an exception unwinds through a held guard, and every later
// lock then fails. The session itself lies behind a pointer, so that what
// only passes a project along need not know the session's whole type; a
// source that locks it includes "vornet-app/session_lock.hpp".
struct SharedSession {
  // A held lock on the session: `*guard` and `guard->` reach it.
  class Guard;
  using Share = Mutex<content::ContentSession>;

  explicit SharedSession(content::ContentSession s, std::uint64_t n);
  SharedSession(const SharedSession&) = delete;
  SharedSession& operator=(const SharedSession&) = delete;
  ~SharedSession();
  // The session for one read; "internal" once it is poisoned.
  std::expected<Guard, Failure> lock();
  // The same when no other holder has it now; none while one does.
  std::expected<std::optional<Guard>, Failure> try_lock();
  // The lock the sheet workers share (an aliasing handle keeps this alive).
  [[nodiscard]] Share& share();

  // The session's preparation budget, fixed for its life (read without the lock).
  const std::shared_ptr<content::PreparationBudget> budget;
  const std::uint64_t number;

 private:
  const std::unique_ptr<Share> session_;
};
using Session = std::shared_ptr<SharedSession>;

struct EntrySelection {
  bool model = false;
  std::uint64_t index = 0;
  friend bool operator==(const EntrySelection&, const EntrySelection&) = default;
};

// One line of the content list.
struct Row {
  enum class Kind : std::uint8_t { Folder, Sheet, Model, Unreadable };
  std::uint64_t entry = 0;
  std::string name;
  Kind kind = Kind::Unreadable;
  bool available = false;
  std::optional<Failure> problem;
  std::optional<std::string> file_title;
  std::optional<std::string> number;
  std::optional<std::uint64_t> parent;
  // Where the sheet sits among its file's pages, when the list names it so:
  // a PDF page without a label of its own, or a sheet printed on several pages.
  struct Page {
    std::uint64_t page = 0;
    std::uint64_t count = 0;
    friend bool operator==(const Page&, const Page&) = default;
  };
  std::optional<Page> page;
  // What the catalogue entry gives, kept so that listings never need the
  // session (which a read may hold for a long time): its own title, the kind
  // of a model's geometry, and a sheet's place among its file's pages.
  std::optional<std::string> title;
  std::optional<std::string> qualifier;
  std::optional<Page> position;

  [[nodiscard]] std::string label(std::string_view fallback) const;
};

}  // namespace vornet::app::reader

#pragma once
// The recent-files list as it is stored: canonical paths as raw bytes, newest
// first, at most 128, kept in the "recents" state document.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::app::history {

using PathBytes = std::string;  // raw bytes, not necessarily UTF-8

inline constexpr std::size_t kMaxEntries = 128;
inline constexpr std::size_t kMaxPathBytes = 4096;

// One change of the list, recorded by the application and replayed by the store
// on whatever list the file holds when it is written.
struct Edit {
  enum class Kind : std::uint8_t { Remember, Remove, Clear };
  Kind kind;
  PathBytes path;  // empty for Clear

  static Edit remember(PathBytes p) { return {Kind::Remember, std::move(p)}; }
  static Edit remove(PathBytes p) { return {Kind::Remove, std::move(p)}; }
  static Edit clear() { return {Kind::Clear, {}}; }
  friend bool operator==(const Edit&, const Edit&) = default;
};

class History {
 public:
  History() = default;
  explicit History(std::vector<PathBytes> entries) : entries_(std::move(entries)) {}

  [[nodiscard]] const std::vector<PathBytes>& entries() const noexcept { return entries_; }

  // Puts the path first (1 to 4096 bytes; others are ignored), keeps at most 128
  // entries and drops the oldest while the stored document would not fit.
  void remember(std::string_view path);
  // Removes every entry equal to the path.
  void remove(std::string_view path);
  void clear() { entries_.clear(); }
  // Applies edits in order.
  void apply(const std::vector<Edit>& edits);

  // The whole "recents" document as compact JSON text, or a message.
  [[nodiscard]] std::expected<std::string, std::string> encode() const;
  static std::expected<History, std::string> decode(std::string_view text);

  friend bool operator==(const History&, const History&) = default;

 private:
  std::vector<PathBytes> entries_;
};

}  // namespace vornet::app::history

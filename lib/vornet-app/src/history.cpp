/*
 * Keeps a list of recent paths, newest first and without repeats, and converts it to and from a
 * JSON document. remember and remove edit the list, apply replays a series of edits in order, and
 * encode writes paths as hexadecimal digits so that bytes which are not valid UTF-8 survive.
 * decode refuses the whole document at the first bad entry, and encode runs it on its own output
 * before returning.
 */
#include "vornet-app/history.hpp"

#include <algorithm>
#include <unordered_set>

#include "vornet-app/persistence.hpp"

namespace vornet::app::history {

namespace {
using persistence::Json;
using Fail = std::unexpected<std::string>;

// Keeps the written document within the state size limit: 256 bytes of envelope,
// two hexadecimal digits per path byte and 40 bytes of record per further entry.
constexpr std::uint64_t kEstimateLimit = 262'104;

// Needs at least one entry, since size() - 1 would wrap around at zero. Paths of 100 and 50 bytes
// give 256 + 40 + 300 = 596.
std::uint64_t size_estimate(const std::vector<PathBytes>& entries) {
  std::uint64_t total = 256 + 40 * (entries.size() - 1);
  for (const auto& e : entries) total += 2 * static_cast<std::uint64_t>(e.size());
  return total;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Lower case only, as to_hex writes it; "2F" is refused.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A plain char may be negative, and shifting it would then give an index outside the digits.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}
}  // namespace

void History::remember(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes) return;
  // An old occurrence goes first, so the path moves to the front instead of appearing twice. path
  // must not view an entry of this list, because the erase comes before the copy.
  remove(path);
  entries_.insert(entries_.begin(), PathBytes(path));
  // Both limits drop the oldest entries at the end. The size limit stops at one entry, so the path
  // just added stays.
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
  while (entries_.size() >= 2 && size_estimate(entries_) > kEstimateLimit) entries_.pop_back();
}

void History::remove(std::string_view path) {
  std::erase_if(entries_, [&](const PathBytes& e) { return e == path; });
}

void History::apply(const std::vector<Edit>& edits) {
  for (const auto& edit : edits) {
    switch (edit.kind) {
      case Edit::Kind::Remember: remember(edit.path); break;
      case Edit::Kind::Remove: remove(edit.path); break;
      case Edit::Kind::Clear: clear(); break;
    }
  }
}

std::expected<History, std::string> History::decode(std::string_view text) {
  auto document = persistence::current(text, "recents", 1);
  if (!document) return Fail(document.error());
  const auto data = document->find("data");
  if (data == document->end()) return Fail(std::string("Missing data"));
  const auto entries = data->find("entries");
  if (entries == data->end() || !entries->is_array()) return Fail(std::string("Missing recent entries"));
  if (entries->size() > kMaxEntries) return Fail(std::string("Too many recent references"));

  std::vector<PathBytes> out;
  std::unordered_set<std::string> seen;
  for (const auto& entry : *entries) {
    const bool is_object = entry.is_object();
    const auto encoding = is_object ? entry.find("encoding") : entry.end();
    if (!is_object || encoding == entry.end() || !encoding->is_string() || *encoding != "unix-hex") {
      return Fail(std::string("Unknown source encoding"));
    }
    const auto bytes = entry.find("bytes");
    if (bytes == entry.end() || !bytes->is_string()) return Fail(std::string("Missing source bytes"));
    const auto& hex = bytes->get_ref<const std::string&>();
    // Two digits per byte: at least one byte, which front() below relies on, and at most
    // kMaxPathBytes.
    if (hex.size() % 2 != 0 || hex.size() < 2 || hex.size() > 2 * kMaxPathBytes) {
      return Fail(std::string("Invalid source length"));
    }
    PathBytes path;
    path.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      const int hi = hex_value(hex[i]);
      const int lo = hex_value(hex[i + 1]);
      if (hi < 0 || lo < 0) return Fail(std::string("Invalid path hex"));
      path += static_cast<char>(hi * 16 + lo);
    }
    if (path.front() != '/' || path.find('\0') != PathBytes::npos || !seen.insert(path).second) {
      return Fail(std::string("Invalid or duplicate absolute source reference"));
    }
    out.push_back(std::move(path));
  }
  return History(std::move(out));
}

std::expected<std::string, std::string> History::encode() const {
  if (entries_.size() > kMaxEntries ||
      std::any_of(entries_.begin(), entries_.end(),
                  [](const PathBytes& e) { return e.empty() || e.size() > kMaxPathBytes; })) {
    return Fail(std::string("Recent references exceed limits"));
  }
  // Set up as an array so that an empty list is written as [] and not as null, which decode would
  // refuse.
  Json list = Json::array();
  for (const auto& e : entries_) list.push_back({{"bytes", to_hex(e)}, {"encoding", "unix-hex"}});
  std::string text = persistence::compact(persistence::envelope("recents", 1, {{"entries", std::move(list)}}));
  // remember accepts a relative path such as "docs/a.pdf" but decode does not, so the error
  // appears here and no text that decode refuses is returned.
  if (auto check = decode(text); !check) return Fail(check.error());
  return text;
}

}  // namespace vornet::app::history

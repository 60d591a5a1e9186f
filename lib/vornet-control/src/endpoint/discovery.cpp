/*
 * Lets a program leave a small JSON record, naming the socket it listens on, in a folder private
 * to the user, where another process can find it. A process that publishes first makes or checks
 * the folder with prepare, then clears what a dead predecessor left with claim, and calls publish
 * last, since claim deletes the record. The finding side calls read, which trusts neither folder
 * nor file before checking owner and type. The record file is the sole shared state, and withdraw
 * compares its instance before deleting it.
 */
#include "vornet-control/discovery.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "de.hpp"
#include "vornet-base/json.hpp"
#include "vornet-base/utf8.hpp"
#include "vornet-control/content.hpp"
#include "vornet-control/line_io.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control::endpoint::discovery {

namespace {

// The position of a name here is its number in record's switch, its bit in the required mask and
// its place in the sequence form, so a change of order has to reach them too.
constexpr std::string_view members[] = {"api", "instance", "pid", "socket"};

// True when something accepts a connection at `path`.
bool answers(const std::filesystem::path& path) {
  // Any connect error counts as no answer, be it a missing file or a socket file whose listener is
  // gone.
  auto fd = io::connect_unix(path.native());
  if (!fd) return false;
  ::close(*fd);
  return true;
}

std::expected<void, std::string> remove_if_there(const std::filesystem::path& path) {
  // unlink removes a symbolic link itself and not its target, and a file already gone counts as
  // cleared.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected("Cannot clear " + path.string() + ": " + io::error_text(errno));
  return {};
}

// Takes either a map with named members or a bare sequence of four values in the order of
// `members`. Both forms go through the same `field` lambda, so a value is checked alike in each.
de::Read<Record> record(const Content& v) {
  Record out;
  auto field = [&](std::size_t k, const Content& x) -> de::Read<void> {
    switch (k) {
      case 0: return de::assign(out.api, de::u32(x));
      case 1: return de::assign(out.instance, de::string(x));
      case 2: return de::assign(out.pid, de::u32(x));
      default: return de::assign(out.socket, de::string(x));
    }
  };
  if (v.is_map()) {
    std::uint64_t seen = 0;
    if (auto r = de::walk(v, members, seen, field); !r) return std::unexpected(r.error());
    // One bit for each entry of `members`: 0b1111 makes all four required.
    if (auto r = de::require(members, 0b1111, seen); !r) return std::unexpected(r.error());
    return out;
  }
  if (v.is_seq()) {
    // Elements are read before the length is judged, so a bad value is reported ahead of a wrong
    // count. For [1, "a", 2] the three fields are read first, then the length 3 is refused.
    for (std::size_t k = 0; k < v.items.size() && k < 4; ++k)
      if (auto r = field(k, v.items[k]); !r) return std::unexpected(r.error());
    if (v.items.size() < 4) return std::unexpected(de::invalid_length(v.items.size(), "struct Record with 4 elements"));
    if (v.items.size() > 4) return std::unexpected(de::invalid_length(v.items.size(), "4 elements in sequence"));
    return out;
  }
  return std::unexpected(de::invalid_type(v, "struct Record"));
}

}  // namespace

std::expected<std::filesystem::path, std::string> folder() {
  // TMPDIR is the user's private temporary folder where it is set; most
  // Linux sessions leave it unset and give each user a private runtime
  // folder in XDG_RUNTIME_DIR instead. Both the viewer and kestrin-cli ask
  // here, so they agree on the place.
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
    const char* dir = std::getenv(name);
    // An unset, empty or relative value falls through to the next variable. With TMPDIR=tmp and
    // XDG_RUNTIME_DIR=/run/user/1000 the result is /run/user/1000/kestrin. Nothing is created
    // here; that is left to prepare.
    if (dir && dir[0] == '/') return std::filesystem::path(dir) / "kestrin";
  }
  return std::unexpected(std::string("No private runtime folder: TMPDIR is not set"));
}

std::filesystem::path socket(const std::filesystem::path& folder) { return folder / socket_name; }

std::expected<void, std::string> prepare(const std::filesystem::path& folder) {
  // A folder that already exists is no error yet: the checks below decide whether it will do, and
  // its mode is not changed to fit.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("Cannot create " + folder.string() + ": " + io::error_text(errno));
  struct stat st{};
  // lstat reports a link as a link, so one standing in the folder's place fails the directory
  // test.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(io::error_text(errno));
  // 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::unexpected(folder.string() + " must be a folder only you can open (mode 0700)");
  return {};
}

std::expected<void, std::string> claim(const std::filesystem::path& folder) {
  // The probe has to come before the deletions, or a live listener would lose its socket file. A
  // caller needs this to succeed before binding, because bind refuses a path that exists.
  if (answers(socket(folder))) return std::unexpected(std::string("Another Kestrin window already lets AI agents in."));
  if (auto r = remove_if_there(socket(folder)); !r) return r;
  return remove_if_there(folder / record_name);
}

std::expected<std::string, std::string> encode(const Record& r) {
  // A Linux path may hold any bytes but JSON text must be UTF-8, so both strings are checked
  // before anything is written.
  if (!is_valid_utf8(r.socket) || !is_valid_utf8(r.instance))
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  std::string out;
  TextWriter w(out);
  w.begin_object();
  w.key("api");
  w.u64(r.api);
  w.key("instance");
  w.string(r.instance);
  w.key("pid");
  w.u64(r.pid);
  w.key("socket");
  w.string(r.socket);
  w.end_object();
  return out;
}

std::expected<Record, std::string> decode(std::string_view text) {
  json::Limits limits;
  // Repeated members get through the parser, which leaves it to the walk in record to deal with
  // them.
  limits.duplicates = json::Duplicates::Keep;
  auto tree = json::parse(text, limits);
  if (!tree) return std::unexpected(tree.error().text());
  auto content = from_json(*tree);
  if (!content) return std::unexpected(content.error());
  return record(*content);
}

// Writes the whole record under a temporary name, then renames it into place, so that a reader
// finds the old record or the new one but no half-written text.
std::expected<void, std::string> publish(const std::filesystem::path& folder, const Record& r) {
  auto text = encode(r);
  if (!text) return std::unexpected(text.error());
  // The temporary file sits in the same folder because rename cannot cross file systems. The
  // process id keeps two publishing processes apart.
  const auto temp = folder / ("." + std::string(record_name) + "." + std::to_string(::getpid()));
  // The error number arrives as an argument, taken before unlink can overwrite errno.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    (void)::unlink(temp.c_str());
    return std::unexpected("Cannot publish the agent endpoint: " + io::error_text(err));
  };
  // O_EXCL refuses a name that exists, even as a link, so the text cannot land in a file put there
  // beforehand. A leftover makes this call fail, but fail removes it and a later call can succeed.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno);  // a leftover of an earlier run goes too
  auto wrote = io::write_all(fd, *text);
  // A close error matters only after a good write; otherwise the first error is the one reported.
  if (::close(fd) != 0 && wrote) wrote = std::unexpected(errno);
  if (!wrote) return fail(wrote.error());
  if (::rename(temp.c_str(), (folder / record_name).c_str()) != 0) return fail(errno);
  return {};
}

std::expected<std::optional<Record>, std::string> read(const std::filesystem::path& folder) {
  // Anyone could have made the folder or the record and pointed it at a socket
  // of theirs: only a private folder of ours and a plain file of ours count.
  // Nothing is followed through a link, and a FIFO in the record's place
  // cannot hold the reader.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    // No folder means nothing was published: an empty optional, not an error. A missing record
    // file is treated the same way below.
    if (errno == ENOENT) return std::optional<Record>{};
    return std::unexpected(io::error_text(errno));
  }
  struct stat st{};
  // The open descriptor is checked rather than the path, and openat then works from it, so
  // swapping the folder in between changes nothing.
  if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(dir);
    return std::unexpected(folder.string() + " must be a folder only you can open (mode 0700)");
  }
  int fd = ::openat(dir, std::string(record_name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Saved because close may overwrite errno.
  const int open_error = errno;
  ::close(dir);
  if (fd < 0) {
    if (open_error == ENOENT) return std::optional<Record>{};
    return std::unexpected(io::error_text(open_error));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(std::string("Agent endpoint record must be a plain file of yours"));
  }
  io::LineReader reader(fd);
  std::string text;
  for (;;) {
    // Asks for one byte beyond the limit so that too long differs from just full: were max_record
    // 100, a file of 100 bytes passes and a 101st byte marks it too large. The text is at most
    // max_record long here, so the subtraction cannot wrap. Lines are joined because the JSON may
    // span several, and an empty one means end of file.
    auto part = reader.read_line(max_record + 1 - text.size());
    if (!part) {
      int err = part.error();
      ::close(fd);
      return std::unexpected(io::error_text(err));
    }
    if (part->empty()) break;
    text += *part;
    if (text.size() > max_record) break;
  }
  ::close(fd);
  if (text.size() > max_record) return std::unexpected(std::string("Agent endpoint record is too large"));
  auto r = decode(text);
  if (!r) return std::unexpected("Invalid agent endpoint record: " + r.error());
  return std::optional<Record>(std::move(*r));
}

// Reads the record again before deleting, so that one published since by another instance stays. A
// record that cannot be read is left alone too.
void withdraw(const std::filesystem::path& folder, std::string_view instance) {
  auto r = read(folder);
  if (!r || !*r) return;
  if ((*r)->instance == instance) (void)::unlink((folder / record_name).c_str());
}

}  // namespace vornet::control::endpoint::discovery

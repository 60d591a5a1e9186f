#include "vornet-gpu/kept_program.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "vornet-base/regular_file.hpp"

namespace vornet::gpu::kept_program {

namespace {

namespace fs = std::filesystem;

// The file's layout: mark (8 bytes), key (8), binary format (4), binary
// length (4), the binary. The mark is the one the interface's program file
// had before the device kept programs too, so its file stays valid.
constexpr char kMark[8] = {'K', 'G', 'U', 'I', 'P', 'R', 'G', '1'};
constexpr std::uint32_t kLargest = 1u << 24;
constexpr std::string_view kPartial = ".partial";

bool offered(GLenum format) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
  if (count <= 0) return false;
  std::vector<GLint> formats(static_cast<std::size_t>(count));
  glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, formats.data());
  return std::ranges::find(formats, static_cast<GLint>(format)) != formats.end();
}

}  // namespace

bool available() {
  GLint count = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &count);
  return count > 0;
}

std::uint64_t key(std::span<const std::string_view> sources) {
  std::uint64_t h = 1469598103934665603ULL;
  auto add = [&h](std::string_view text) {
    for (char c : text) h = (h ^ std::uint8_t(c)) * 1099511628211ULL;
    h = (h ^ 0xffu) * 1099511628211ULL;
  };
  for (GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION, GL_SHADING_LANGUAGE_VERSION}) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    add(text != nullptr ? text : "");
  }
  for (std::string_view source : sources) add(source);
  return h;
}

std::uint32_t load(const fs::path& file, std::uint64_t key) {
  // Read whole (a program is some kilobytes) and only as a regular file: a
  // FIFO in its place would hold the renderer's start, a folder is no file.
  constexpr std::size_t kHead = sizeof kMark + 8 + 4 + 4;
  auto read = regular_file::read(file, kHead + kLargest + 1);
  if (!read || read->size() < kHead) return 0;
  const std::string& all = *read;
  std::uint64_t held = 0;
  std::uint32_t format = 0, length = 0;
  std::memcpy(&held, all.data() + sizeof kMark, sizeof held);
  std::memcpy(&format, all.data() + sizeof kMark + 8, sizeof format);
  std::memcpy(&length, all.data() + sizeof kMark + 12, sizeof length);
  if (std::memcmp(all.data(), kMark, sizeof kMark) != 0 || held != key || length == 0 || length > kLargest) return 0;
  // A format the driver does not offer is an error of the call, not a
  // refused binary: asked first, so that a damaged file never raises one.
  if (!offered(format)) return 0;
  if (all.size() < kHead + length) return 0;
  const char* bytes = all.data() + kHead;
  GLuint program = glCreateProgram();
  glProgramBinary(program, GLenum(format), bytes, GLsizei(length));
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

void keep(std::uint32_t program, const fs::path& file, std::uint64_t key) {
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  if (length <= 0 || std::uint32_t(length) > kLargest) return;
  std::vector<char> bytes(static_cast<std::size_t>(length));
  GLenum format = 0;
  GLsizei written = 0;
  glGetProgramBinary(program, length, &written, &format, bytes.data());
  if (written <= 0) return;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // This process's id and a count of its own writes name the partial file:
  // two devices of one process (the window's and a worker's) may keep the
  // same program at once, as may two processes.
  static std::atomic<std::uint64_t> writes{0};
  auto partial = file;
  partial += fmt::format(".{}-{}{}", ::getpid(), writes.fetch_add(1), kPartial);
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    const std::uint32_t format32 = format, length32 = std::uint32_t(written);
    out.write(kMark, sizeof kMark);
    out.write(reinterpret_cast<const char*>(&key), sizeof key);
    out.write(reinterpret_cast<const char*>(&format32), sizeof format32);
    out.write(reinterpret_cast<const char*>(&length32), sizeof length32);
    out.write(bytes.data(), written);
    out.close();
    if (!out) {
      fs::remove(partial, ec);
      return;
    }
  }
  fs::rename(partial, file, ec);
  if (ec) fs::remove(partial, ec);
}

fs::path file_in(const fs::path& folder, std::string_view name) {
  // Letters, digits and a few marks stay; every other byte (a dot among
  // them, so that no name reads as a partial file or a folder) is written
  // as %XX. A long name keeps its start and ends in its hash.
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
                       c == '_' || c == '-';
    if (plain) out += c;
    else out += fmt::format("%{:02X}", std::uint8_t(c));
  }
  if (out.empty()) out = "%";
  if (out.size() > 120) out = fmt::format("{}~{:016x}", out.substr(0, 100), std::hash<std::string_view>{}(name));
  return folder / out;
}

void used(const fs::path& file) {
  std::error_code ec;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
}

void bound(const fs::path& folder, std::size_t limit) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  std::error_code walking, ec;
  for (fs::directory_iterator it(folder, walking), end; !walking && it != end; it.increment(walking)) {
    if (!it->is_regular_file(ec)) continue;
    const auto when = it->last_write_time(ec);
    if (ec) continue;
    if (it->path().filename().string().ends_with(kPartial)) {
      // Another writer may be filling it right now; one an hour old was left.
      if (now - when > std::chrono::hours(1)) fs::remove(it->path(), ec);
      continue;
    }
    kept.emplace_back(when, it->path());
  }
  if (kept.size() <= limit) return;
  std::ranges::sort(kept, {}, &std::pair<fs::file_time_type, fs::path>::first);
  for (std::size_t i = 0; i + limit < kept.size(); ++i) fs::remove(kept[i].second, ec);
}

}  // namespace vornet::gpu::kept_program

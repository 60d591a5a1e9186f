#include "vornet-desktop/still_denoiser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "vornet-base/own_environment.hpp"

#include "vornet-image/png.hpp"


namespace vornet::desktop::still {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBuffer = 8192;
constexpr std::size_t kHeaderLimit = 64;
constexpr std::chrono::milliseconds kPoll{20};
constexpr const char* kCancelled = "Denoising canceled";
constexpr const char* kFormat = "Unexpected denoised HDR format";

std::string errno_text(int e) { return std::strerror(e); }

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The private folder of one call, removed with its contents when dropped.
class Scratch {
 public:
  static std::expected<Scratch, std::string> create() {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    if (nanos.count() < 0) return std::unexpected("system clock is before the Unix epoch");
    fs::path path = base / fmt::format("kestrin-oidn-{}-{}", ::getpid(), nanos.count());
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(errno_text(errno));
    return Scratch(std::move(path));
  }
  Scratch(Scratch&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  explicit Scratch(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

struct File {
  std::FILE* f = nullptr;
  File() = default;
  explicit File(std::FILE* file) : f(file) {}
  File(File&& o) noexcept : f(std::exchange(o.f, nullptr)) {}
  File& operator=(File&&) = delete;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

std::expected<void, std::string> write_pfm(const fs::path& path, std::uint32_t w, std::uint32_t h,
                                           std::span<const float> rgb, const std::atomic<bool>& cancel) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  File out(::fdopen(fd, "wb"));
  if (out.f == nullptr) {
    ::close(fd);
    return std::unexpected(errno_text(errno));
  }
  std::setvbuf(out.f, nullptr, _IOFBF, kBuffer);
  const std::string header = fmt::format("PF\n{} {}\n-1.0\n", w, h);
  if (std::fwrite(header.data(), 1, header.size(), out.f) != header.size()) return std::unexpected(errno_text(errno));
  // Bottom row first, a row at a time: the floats are already in the file's
  // little-endian order on this platform.
  static_assert(std::endian::native == std::endian::little);
  for (std::uint32_t row = h; row-- > 0;) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(kCancelled);
    const float* p = rgb.data() + std::size_t{row} * w * 3;
    if (std::fwrite(p, 4, std::size_t{w} * 3, out.f) != std::size_t{w} * 3) return std::unexpected(errno_text(errno));
  }
  if (std::fflush(out.f) != 0) return std::unexpected(errno_text(errno));
  std::FILE* f = std::exchange(out.f, nullptr);
  if (std::fclose(f) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::expected<std::vector<float>, std::string> read_pfm(const fs::path& path, std::uint32_t w, std::uint32_t h,
                                                        const std::atomic<bool>& cancel) {
  File in(std::fopen(path.c_str(), "rbe"));
  if (in.f == nullptr) return std::unexpected(errno_text(errno));
  std::setvbuf(in.f, nullptr, _IOFBF, kBuffer);
  std::string lines[3];
  for (auto& line : lines) {
    auto got = header_line(in.f);
    if (!got) return std::unexpected(got.error());
    line = std::move(*got);
    if (line.empty() || line.back() != '\n') return std::unexpected(kFormat);
  }
  if (trim(lines[0]) != "PF" || trim(lines[1]) != fmt::format("{} {}", w, h)) return std::unexpected(kFormat);
  const std::string scale(trim(lines[2]));
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(scale.c_str(), &end);
  if (scale.empty() || end != scale.c_str() + scale.size() || errno != 0 || value != -1.0f)
    return std::unexpected(kFormat);
  std::vector<float> pixels(std::size_t{w} * h * 3);
  std::vector<std::uint8_t> row(std::size_t{w} * 12);
  for (std::uint32_t r = h; r-- > 0;) {
    if (cancel.load(std::memory_order_relaxed)) return std::unexpected(kCancelled);
    if (std::fread(row.data(), 1, row.size(), in.f) != row.size())
      return std::unexpected(std::ferror(in.f) ? errno_text(errno) : "failed to fill whole buffer");
    float* out = pixels.data() + std::size_t{r} * w * 3;
    for (std::size_t i = 0; i < std::size_t{w} * 3; ++i) {
      std::memcpy(&out[i], row.data() + i * 4, 4);
      if (!std::isfinite(out[i])) return std::unexpected("Nonfinite denoised HDR color");
    }
  }
  if (std::fgetc(in.f) != EOF) return std::unexpected("Unexpected trailing denoiser output");
  return pixels;
}

// The caller's environment without the loader's injection variables.
std::vector<char*> denoiser_environment() {
  std::vector<char*> env;
  for (char* e : vornet::child_environment()) {
    if (e == nullptr) break;
    std::string_view entry(e);
    if (entry.starts_with("LD_PRELOAD=") || entry.starts_with("LD_LIBRARY_PATH=")) continue;
    env.push_back(e);
  }
  env.push_back(nullptr);
  return env;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("signal: {}", WTERMSIG(status));
  return fmt::format("status {}", status);
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The first line the program wrote to its standard error, trimmed and cut to
// a readable length: its own reason for failing, or nothing.
std::string first_reason(const fs::path& log) {
  constexpr std::size_t kRead = 4096, kLongest = 300;
  File in(std::fopen(log.c_str(), "rbe"));
  if (in.f == nullptr) return {};
  std::string text(kRead, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.f));
  std::size_t at = 0;
  for (;;) {
    if (at >= text.size()) return {};
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line(trim(std::string_view(text).substr(at, end - at)));
    at = end + 1;
    if (line.empty()) continue;
    // Control characters would garble a one-line message; a cut never splits
    // a UTF-8 sequence.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (line.size() > kLongest) {
      std::size_t cut = kLongest;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line = line.substr(0, cut) + "\u2026";
    }
    return line;
  }
}

// Runs the program with its standard error in `log` (a new file), so that a
// failure can carry the program's own reason.
std::expected<void, std::string> run(const fs::path& program, const std::vector<std::string>& args,
                                     const fs::path& log, const std::atomic<bool>& cancel,
                                     std::chrono::milliseconds deadline) {
  std::vector<char*> argv;
  std::string program_text = program.string();
  argv.push_back(program_text.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  auto env = denoiser_environment();
  if (cancel.load()) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(kCancelled);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(errno_text(spawned));
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const std::string text = errno_text(errno);
      kill_and_reap(pid);
      return std::unexpected(text);
    }
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      std::string text = fmt::format("Open Image Denoise exited with {}", describe(status));
      if (const std::string reason = first_reason(log); !reason.empty()) text += ": " + reason;
      return std::unexpected(std::move(text));
    }
    const bool stop = cancel.load();
    if (stop || std::chrono::steady_clock::now() >= until) {
      kill_and_reap(pid);
      return std::unexpected(stop ? kCancelled : "Open Image Denoise timed out");
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace

std::optional<fs::path> executable(const fs::path& executable_path) {
  fs::path exe = executable_path;
  if (exe.empty()) {
    std::error_code ec;
    exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
  }
  if (!exe.has_parent_path() || !exe.parent_path().has_parent_path()) return std::nullopt;
  // An Open Image Denoise the user names comes first; otherwise the viewer's
  // own denoiser beside the install tree (bin/kestrin, lib/kestrin/...), as
  // the PDF helper.
  if (const char* named = std::getenv(kOidnVariable)) {
    fs::path p(named);
    if (p.is_absolute() && regular_file(p)) return p;
  }
  fs::path beside = exe.parent_path().parent_path() / "lib" / "kestrin" / "oidn" / "bin" / "oidnDenoise";
  if (regular_file(beside)) return beside;
  return std::nullopt;
}

std::optional<Denoise> still_denoiser() {
  if (!executable()) return std::nullopt;
  return Denoise([](const DenoiseInput& input, const std::atomic<bool>& cancel) { return denoise(input, cancel); });
}

std::expected<std::string, std::string> header_line(std::FILE* file) {
  std::string line;
  while (line.size() < kHeaderLimit) {
    const int c = std::fgetc(file);
    if (c == EOF) {
      if (std::ferror(file)) return std::unexpected(errno_text(errno));
      return line;
    }
    line.push_back(static_cast<char>(c));
    if (c == '\n') return line;
  }
  return std::unexpected(kFormat);
}

std::expected<std::vector<float>, std::string> denoise(const DenoiseInput& input, const std::atomic<bool>& cancel,
                                                       std::chrono::milliseconds deadline) {
  auto program = executable();
  if (!program) return std::unexpected("Open Image Denoise helper is unavailable");
  auto scratch = Scratch::create();
  if (!scratch) return std::unexpected(scratch.error());
  if (!input.albedo || !input.normal) return std::unexpected("Missing denoising inputs");
  const std::size_t n = std::size_t{input.width} * input.height * 3;
  if (input.colour.size() != n || input.albedo->size() != n || input.normal->size() != n)
    return std::unexpected("Missing denoising inputs");
  const fs::path colour = scratch->path() / "color.pfm", albedo = scratch->path() / "albedo.pfm",
                 normal = scratch->path() / "normal.pfm", filtered = scratch->path() / "filtered.pfm";
  for (auto [path, data] : {std::pair{colour, input.colour}, std::pair{albedo, *input.albedo},
                            std::pair{normal, *input.normal}})
    if (auto w = write_pfm(path, input.width, input.height, data, cancel); !w) return std::unexpected(w.error());
  const std::vector<std::string> args = {"-d",    "cpu",          "-q",    "high",          "--hdr",
                                         colour,  "--alb",        albedo,  "--nrm",         normal,
                                         "-o",    filtered.string()};
  if (auto r = run(*program, args, scratch->path() / "denoiser-errors.txt", cancel, deadline); !r)
    return std::unexpected(r.error());
  return read_pfm(filtered, input.width, input.height, cancel);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_still_png(std::uint32_t width, std::uint32_t height,
                                                                       std::span<const std::uint8_t> rgba) {
  if (rgba.size() != std::size_t{width} * height * 4) return std::unexpected("Image data has the wrong length");
  return image::encode_png(rgba, width, height, 4, {.srgb_chunk = true, .compression = 1});
}

std::expected<void, content::exporting::IoError> encode_still_png(content::exporting::Output& sink,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::span<const std::uint8_t> rgba) {
  auto bytes = encode_still_png(width, height, rgba);
  if (!bytes) return std::unexpected(content::exporting::IoError{content::exporting::IoKind::InvalidData, bytes.error()});
  return sink.write(*bytes);
}

}  // namespace vornet::desktop::still

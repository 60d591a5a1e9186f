#include "vornet-denoise/pfm.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vornet::denoise {

namespace fs = std::filesystem;

// Rows are read and written as the machine holds floats.
static_assert(std::endian::native == std::endian::little);

namespace {

std::string errno_text() { return std::strerror(errno); }

struct File {
  std::FILE* f = nullptr;
  explicit File(std::FILE* file) : f(file) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f != nullptr) std::fclose(f);
  }
};

bool space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The header's fields, each a run of non-blank characters; the caller checks
// the single white-space character that ends each line.
class HeaderReader {
 public:
  explicit HeaderReader(std::FILE* f) : f_(f) {}
  // Up to `limit` characters before the next white space (which is consumed
  // and returned in `end`); nothing when the file ends or the run is longer.
  std::optional<std::string> word(std::size_t limit, int* end) {
    std::string text;
    for (;;) {
      const int c = std::fgetc(f_);
      if (c == EOF) return std::nullopt;
      if (space(c)) {
        *end = c;
        return text;
      }
      if (text.size() == limit) return std::nullopt;
      text.push_back(static_cast<char>(c));
    }
  }

 private:
  std::FILE* f_;
};

// A width or height, or 0 when the text is not one.
std::uint32_t side(const std::string& text) {
  if (text.empty() || text.size() > 6) return 0;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v <= kMaxSide ? v : 0;
}

}  // namespace

std::expected<Image, std::string> read_pfm(const fs::path& path) {
  // Opened without waiting: a FIFO or a device would otherwise hold the open
  // until something writes to it. Only a regular file is read, and then
  // blocking as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const std::string why = stated ? "not a regular file" : errno_text();
    ::close(fd);
    return std::unexpected(why);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  File in(flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "rb"));
  if (in.f == nullptr) {
    const std::string why = errno_text();
    ::close(fd);
    return std::unexpected(why);
  }
  HeaderReader header(in.f);
  int end = 0;
  const auto magic = header.word(2, &end);
  if (magic == "Pf") return std::unexpected("a greyscale map; three colour channels (\"PF\") are needed");
  if (magic != "PF") return std::unexpected("not a colour portable float map (it must begin with \"PF\")");
  const auto width_text = header.word(6, &end);
  // The width and the height are one blank apart, on one line.
  if (!width_text || end != ' ') return std::unexpected("malformed size line in the header");
  const auto height_text = header.word(6, &end);
  const std::uint32_t width = width_text ? side(*width_text) : 0;
  const std::uint32_t height = height_text ? side(*height_text) : 0;
  if (width == 0 || height == 0)
    return std::unexpected(fmt::format("the width and height must be whole numbers from 1 to {}", kMaxSide));
  const auto scale_text = header.word(32, &end);
  char* parsed_end = nullptr;
  const float scale = scale_text ? std::strtof(scale_text->c_str(), &parsed_end) : 0.0f;
  if (!scale_text || scale_text->empty() || parsed_end != scale_text->c_str() + scale_text->size() ||
      !std::isfinite(scale) || scale == 0.0f)
    return std::unexpected("the scale line of the header must be a nonzero number");
  const bool big_endian = scale > 0;

  const long header_bytes = std::ftell(in.f);
  if (header_bytes < 0) return std::unexpected(errno_text());
  const std::uint64_t row_floats = std::uint64_t{width} * 3;
  const std::uint64_t raster = row_floats * 4 * height;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t expected = static_cast<std::uint64_t>(header_bytes) + raster;
  if (size < expected)
    return std::unexpected(fmt::format("the file ends before its last row ({} bytes, {} x {} pixels need {})", size,
                                       width, height, expected));
  if (size > expected) return std::unexpected(fmt::format("{} bytes follow the last row", size - expected));

  // The raster in one read, then its rows put top first.
  Image image{width, height, std::vector<float>(row_floats * height)};
  if (std::fread(image.rgb.data(), 4, image.rgb.size(), in.f) != image.rgb.size())
    return std::unexpected(std::ferror(in.f) ? errno_text() : "the file ends before its last row");
  for (std::uint32_t r = 0; r < height / 2; ++r)
    std::swap_ranges(image.rgb.begin() + std::ptrdiff_t(r * row_floats),
                     image.rgb.begin() + std::ptrdiff_t((r + 1) * row_floats),
                     image.rgb.begin() + std::ptrdiff_t((height - 1 - r) * row_floats));
  for (std::size_t i = 0; i < image.rgb.size(); ++i) {
    float& v = image.rgb[i];
    if (big_endian) v = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    if (!std::isfinite(v))
      return std::unexpected(fmt::format("pixel {}, {} (from the top left) holds a value that is not finite",
                                         i % row_floats / 3, i / row_floats));
  }
  return image;
}

std::expected<void, std::string> write_new_pfm(const fs::path& path, const Image& image) {
  const std::size_t row_floats = std::size_t{image.width} * 3;
  if (image.width == 0 || image.height == 0 || image.rgb.size() != row_floats * image.height)
    return std::unexpected("the image has no pixels or the wrong number of them");
  // The temporary's name is short and fixed in length, so that any name the
  // folder allows for the result is allowed for it too.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string temporary = (folder / ".oidnDenoise-XXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text());
  auto fail = [&](std::string why) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(why));
  };
  {
    // Rows go out through a buffer of many of them.
    std::vector<char> buffer(std::size_t{1} << 20);
    File out(::fdopen(fd, "wb"));
    if (out.f == nullptr) {
      ::close(fd);
      return fail(errno_text());
    }
    std::setvbuf(out.f, buffer.data(), _IOFBF, buffer.size());
    const std::string header = fmt::format("PF\n{} {}\n-1.0\n", image.width, image.height);
    bool written = std::fwrite(header.data(), 1, header.size(), out.f) == header.size();
    for (std::uint32_t r = image.height; written && r-- > 0;)
      written = std::fwrite(image.rgb.data() + r * row_floats, 4, row_floats, out.f) == row_floats;
    if (!written || std::fflush(out.f) != 0) return fail(errno_text());
    if (std::fclose(std::exchange(out.f, nullptr)) != 0) return fail(errno_text());
  }
  // Take the name without replacing anything; where the file system cannot
  // rename that way, a hard link does the same.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(errno_text());
  if (::link(temporary.c_str(), path.c_str()) != 0) return fail(errno_text());
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace vornet::denoise

// oidnDenoise: the viewer's own still denoiser, a stand-in for the Open Image
// Denoise command-line program with the same command line
//   oidnDenoise -d cpu -q high --hdr color.pfm --alb albedo.pfm --nrm normal.pfm -o filtered.pfm
// It reads the linear HDR colour and its albedo and normal guides as colour
// PFM files of one size, filters the colour and writes it to a new PFM file.
// Exit status 0 on success, 1 when an input cannot be used or the output
// cannot be written, 2 for a command line it does not understand; the reason
// goes to standard error.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "vornet-denoise/filter.hpp"
#include "vornet-denoise/pfm.hpp"

namespace {

using vornet::denoise::Image;

constexpr const char* kUsage =
    "usage: oidnDenoise -d cpu -q high --hdr COLOR.pfm --alb ALBEDO.pfm --nrm NORMAL.pfm -o OUTPUT.pfm\n";

int refuse(const std::string& why) {
  std::fprintf(stderr, "oidnDenoise: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "oidnDenoise: %s\n", why.c_str());
  return 1;
}

int run(int argc, char** argv) {
  // Every option takes one value; each is given once.
  static const std::map<std::string_view, std::string_view> kFixed = {{"-d", "cpu"}, {"-q", "high"}};
  static const std::string_view kFiles[] = {"--hdr", "--alb", "--nrm", "-o"};
  std::map<std::string_view, std::string> given;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view option = argv[i];
    const bool known =
        kFixed.contains(option) || std::find(std::begin(kFiles), std::end(kFiles), option) != std::end(kFiles);
    if (!known) return refuse("unknown option " + std::string(option));
    if (i + 1 == argc) return refuse(std::string(option) + " needs a value");
    if (given.contains(option)) return refuse(std::string(option) + " is given twice");
    given[option] = argv[i + 1];
  }
  for (const auto& [option, value] : kFixed)
    if (auto it = given.find(option); it != given.end() && it->second != value)
      return refuse(std::string(option) + " " + it->second + " is not supported; only " + std::string(value) + " is");
  for (std::string_view option : kFiles)
    if (!given.contains(option)) return refuse(std::string(option) + " is required");

  const std::string& output = given["-o"];
  struct stat st {};
  if (::lstat(output.c_str(), &st) == 0) return fail(output + ": already exists; name a new file");
  if (errno != ENOENT) return fail(output + ": " + std::strerror(errno));

  Image images[3];
  const std::string_view roles[] = {"--hdr", "--alb", "--nrm"};
  for (int k = 0; k < 3; ++k) {
    const std::string& path = given[roles[k]];
    auto read = vornet::denoise::read_pfm(path);
    if (!read) return fail(path + ": " + read.error());
    images[k] = std::move(*read);
    if (images[k].width != images[0].width || images[k].height != images[0].height)
      return fail(path + ": " + std::to_string(images[k].width) + " x " + std::to_string(images[k].height) +
                  " pixels, but the colour image has " + std::to_string(images[0].width) + " x " +
                  std::to_string(images[0].height));
  }
  auto filtered = vornet::denoise::filter(
      {images[0].width, images[0].height, images[0].rgb, images[1].rgb, images[2].rgb});
  if (!filtered) return fail(filtered.error());
  Image result{images[0].width, images[0].height, std::move(*filtered)};
  if (auto written = vornet::denoise::write_new_pfm(output, result); !written)
    return fail(output + ": " + written.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory for pictures this large");
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

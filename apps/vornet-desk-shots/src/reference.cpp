#include "reference.hpp"

#include <vornet-image/png.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace desk_shots {

std::expected<std::size_t, std::string> differing_pixels(const std::vector<std::uint8_t>& small, std::uint32_t width,
                                                         std::uint32_t height, const std::filesystem::path& reference,
                                                         const Tolerance& tolerance) {
  std::ifstream in(reference, std::ios::binary);
  if (!in) return std::unexpected("no reference " + reference.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto reader = vornet::image::PngReader::open(bytes, 64u << 20, vornet::image::PngOutput::Expanded8);
  if (!reader) return std::unexpected("unreadable reference " + reference.string());
  const auto& header = (*reader)->header();
  if (header.width != width || header.height != height || header.out_channels != 4)
    return std::unexpected("reference " + reference.string() + " is not " + std::to_string(width) + "x" +
                           std::to_string(height) + " RGBA");
  std::vector<std::uint8_t> expected(std::size_t(width) * height * 4);
  if (!(*reader)->read(expected)) return std::unexpected("unreadable reference " + reference.string());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    bool off = false;
    for (std::size_t c = 0; c < 4; ++c) off |= std::abs(int(small[i + c]) - int(expected[i + c])) > tolerance.channel;
    differing += off ? 1 : 0;
  }
  return differing;
}

std::expected<void, std::string> write_reference(const std::vector<std::uint8_t>& small, std::uint32_t width,
                                                 std::uint32_t height, const std::filesystem::path& reference) {
  auto png = vornet::image::encode_png(small, width, height, 4);
  if (!png) return std::unexpected("cannot encode " + reference.string());
  std::ofstream out(reference, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  if (!out) return std::unexpected("cannot write " + reference.string());
  return {};
}

}  // namespace desk_shots

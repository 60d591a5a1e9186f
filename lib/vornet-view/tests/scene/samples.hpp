/*
 * Locates sample files and loads a model for the tests, passing every failure it checks back as a
 * value, nullopt or an error text, so the calling test decides what an absent or unreadable sample
 * means.
 */
#pragma once
// Finding the shared sample files and reading a SketchUp sample into its
// resident geometry.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kit/temp_env.hpp"
#include "vornet-skp/build/geometry.hpp"

inline std::optional<std::filesystem::path> samples_dir(const char* kind) {
  auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / kind)) return std::nullopt;
  return *dir / kind;
}

inline std::expected<vornet::model::ModelGeometry, std::string> skp_model(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path.string());
  // istreambuf_iterator copies every byte as it stands; the formatted istream_iterator would skip
  // whitespace bytes and corrupt the binary.
  const vornet_skp::source::BytesSource source{
      vornet_skp::ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})};
  auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
  if (!built) return std::unexpected(built.error().message);
  return std::move(built->geometry);
}

#include "warmup.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>
#include <cstdlib>

#include "stages.hpp"
#include "vornet-base/log.hpp"
#include "vornet-base/regular_file.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::render {

namespace {

// A triangle across the middle of the target, in the model's vertex layout:
// position, packed normal and (with `uvs`) texture coordinates.
std::vector<std::byte> warm_triangle(bool uvs) {
  std::vector<std::byte> out;
  const float positions[3][3] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.0f, 0.5f, 0.5f}};
  const std::int8_t normal[4] = {0, 0, 127, 0};
  const float uv[2] = {0.5f, 0.5f};
  auto put = [&out](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::byte*>(p);
    out.insert(out.end(), b, b + n);
  };
  for (const auto& p : positions) {
    put(p, sizeof p);
    put(normal, sizeof normal);
    if (uvs) put(uv, sizeof uv);
  }
  return out;
}

gpu::VertexLayout warm_layout(bool uvs) {
  gpu::VertexLayout layout;
  layout.stride = uvs ? 24 : 16;
  layout.count = uvs ? 3 : 2;
  layout.attributes[0] = {0, gpu::VertexFormat::Float3, 0};
  layout.attributes[1] = {1, gpu::VertexFormat::Snorm8x4, 12};
  if (uvs) layout.attributes[2] = {2, gpu::VertexFormat::Float2, 16};
  return layout;
}

// The textures of one draw set, made on `device`; none when one is refused.
std::optional<std::vector<std::pair<std::uint32_t, gpu::TextureHandle>>> warm_textures(gpu::Device& device,
                                                                                       const std::vector<WarmTexture>& set) {
  std::vector<std::pair<std::uint32_t, gpu::TextureHandle>> made;
  auto drop = [&] {
    for (const auto& m : made) device.destroy(m.second);
  };
  for (const WarmTexture& t : set) {
    const auto bytes = gpu::texture_bytes(t.desc);
    if (!bytes || t.unit >= gpu::kMaxTextures) {
      drop();
      return std::nullopt;
    }
    const std::vector<std::byte> texels(static_cast<std::size_t>(*bytes), std::byte{0});
    auto texture = device.create_texture(t.desc, texels);
    if (!texture) {
      drop();
      return std::nullopt;
    }
    made.emplace_back(t.unit, *texture);
  }
  return made;
}

// Builds one program and draws each of its states with each texture set;
// false when the device refused something (the rest is not tried).
bool warm_one(gpu::Device& device, const WarmProgram& p) {
  auto program = device.create_program({p.vertex, p.fragment, p.name});
  if (!program) {
    log_event(LogLevel::Debug, "Shader warm-up: program not built", {{"program", p.name}, {"error", program.error().detail}});
    return false;
  }
  gpu::TargetDesc desc{8, 8, p.samples, true, true, "warm-up"};
  desc.color_format = p.format;
  auto target = device.create_target(desc);
  const std::uint8_t white_texel[4] = {255, 255, 255, 255};
  auto white = device.create_texture({.width = 1, .height = 1, .format = gpu::TextureFormat::Rgba8},
                                     std::as_bytes(std::span(white_texel)));
  const std::uint16_t indices[3] = {0, 1, 2};
  const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  auto index = device.create_buffer({gpu::BufferUsage::Index, sizeof indices, "warm-up indices"},
                                    std::as_bytes(std::span(indices)));
  auto instances = device.create_buffer({gpu::BufferUsage::Instance, sizeof identity, "warm-up instances"},
                                        std::as_bytes(std::span(identity)));
  bool ok = target && white && index && instances;
  std::array<gpu::BufferHandle, 2> vertices{};
  for (int uvs = 0; ok && uvs < 2; ++uvs) {
    auto bytes = warm_triangle(uvs != 0);
    auto v = device.create_buffer({gpu::BufferUsage::Vertex, bytes.size(), "warm-up vertices"}, bytes);
    ok = v.has_value();
    if (ok) vertices[static_cast<std::size_t>(uvs)] = *v;
  }
  std::vector<std::vector<std::pair<std::uint32_t, gpu::TextureHandle>>> sets;
  if (ok && p.textures.empty()) sets.push_back({{0, *white}});
  for (const auto& set : p.textures) {
    if (!ok) break;
    auto made = warm_textures(device, set);
    ok = made.has_value();
    if (ok) sets.push_back(std::move(*made));
  }
  if (ok) {
    PassBlock pass{};
    DrawBlock draw{};
    draw.base_colour[3] = 1;
    auto frame = device.begin_frame();
    {
      auto p_pass = frame.pass(*target, gpu::PassDesc{.uniforms = bytes_of(pass)});
      for (const auto& set : sets)
        for (gpu::PipelineState state : p.states)
          for (int uvs = 1; uvs >= 0; --uvs) {
            state.program = *program;
            gpu::DrawItem item;
            item.vertices = vertices[static_cast<std::size_t>(uvs)];
            item.layout = warm_layout(uvs != 0);
            item.indices = *index;
            item.index_type = gpu::IndexType::U16;
            item.count = 3;
            item.instances = *instances;
            for (const auto& [unit, texture] : set) item.textures[unit] = texture;
            item.uniforms = bytes_of(draw);
            p_pass.draw(state, item);
          }
    }
    device.wait(frame.submit());
  }
  for (const auto& set : sets)
    for (const auto& [unit, texture] : set)
      if (texture != *white) device.destroy(texture);
  for (auto v : vertices) device.destroy(v);
  if (instances) device.destroy(*instances);
  if (index) device.destroy(*index);
  if (white) device.destroy(*white);
  if (target) device.destroy(*target);
  device.destroy(*program);
  return ok;
}

// Written beside the record under a name of this process's own, created
// afresh (never a FIFO or a folder someone left there), then renamed over it.
void write_record(const std::filesystem::path& record, const std::string& key) {
  std::error_code ec;
  std::filesystem::create_directories(record.parent_path(), ec);
  const auto part = record.string() + ".part-" + std::to_string(::getpid());
  ::unlink(part.c_str());  // left by an earlier process of the same number
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool whole = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  const bool closed = ::close(fd) == 0;
  if (!whole || !closed || ::rename(part.c_str(), record.c_str()) != 0) ::unlink(part.c_str());
}

}  // namespace

std::size_t warm_programs(const std::vector<WarmProgram>& programs) {
  if (programs.empty()) return 0;
  const auto start = std::chrono::steady_clock::now();
  // Behind the window's own thread: on a busy machine the warm-up gives way
  // (its device's worker threads, started from here, inherit the priority).
  errno = 0;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10) != 0 && errno != 0)
    log_event(LogLevel::Debug, "Shader warm-up: priority not lowered", {{"errno", std::to_string(errno)}});
  auto device = gpu::create_headless_device();
  if (!device) {
    log_event(LogLevel::Debug, "Shader warm-up: no headless device", {{"error", device.error().detail}});
    return 0;
  }
  std::size_t drawn = 0;
  for (const WarmProgram& p : programs) {
    if (!warm_one(**device, p)) break;
    ++drawn;
  }
  // Closing the device writes what the driver compiled to its cache.
  device->reset();
  log_event(LogLevel::Debug, "Shader warm-up finished",
            {{"programs", std::to_string(drawn)},
             {"ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count())}});
  return drawn;
}

std::optional<std::filesystem::path> warmup_record_location() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path base;
  if (cache != nullptr && cache[0] == '/') base = cache;
  else if (home != nullptr && home[0] == '/') base = std::filesystem::path(home) / ".cache";
  else return std::nullopt;
  return base / "vornet" / "shader-warm-up";
}

ProgramWarmup ProgramWarmup::start(std::vector<WarmProgram> programs, std::optional<std::filesystem::path> record,
                                   std::string key) {
  ProgramWarmup w;
  if (programs.empty()) return w;
  // The record counts only as the regular file it was written as: anything
  // else in its place (a folder, a FIFO) is passed over and the programs warmed.
  if (record) {
    auto held = regular_file::read(*record, key.size() + 1);
    if (held && *held == key) return w;
    if (!held && held.error().refusal == regular_file::Refusal::NotRegular)
      log_event(LogLevel::Info, "Shader warm-up record ignored: not a regular file", {{"path", record->string()}});
  }
  // A software driver compiles a program's code on the thread that draws
  // with it: the programs are spread over workers of their own (each with
  // its own device), so the first picture's programs are ready together,
  // sooner than one after the other.
  const std::size_t workers = std::min(programs.size(), kWarmupWorkers);
  std::vector<std::vector<WarmProgram>> shares(workers);
  for (std::size_t i = 0; i < programs.size(); ++i) shares[i % workers].push_back(std::move(programs[i]));
  const std::size_t total = programs.size();
  w.handle_ = spawn_named("vornet-shader-warm-up", [shares = std::move(shares), total, record = std::move(record),
                                                    key = std::move(key)]() mutable {
    std::vector<JoinHandle<std::size_t>> helpers;
    for (std::size_t i = 1; i < shares.size(); ++i)
      helpers.push_back(spawn_named("vornet-shader-warm-up", [share = std::move(shares[i])] { return warm_programs(share); }));
    std::size_t drawn = warm_programs(shares.front());
    for (auto& helper : helpers)
      if (auto r = helper.join()) drawn += *r;
    if (record && drawn == total) write_record(*record, key);
    return drawn;
  });
  return w;
}

std::size_t ProgramWarmup::finish() {
  if (handle_.valid()) {
    auto r = handle_.join();
    built_ = r ? *r : 0;
  }
  return built_;
}

ProgramWarmup::~ProgramWarmup() { finish(); }

}  // namespace vornet::render

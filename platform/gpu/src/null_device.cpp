// The device that draws nothing, for logic tests and fault injection.
#include <map>

#include "slots.hpp"
#include "validate.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::gpu {
namespace {

struct NullBuffer { std::uint64_t size; };
struct NullTexture { std::uint64_t bytes; TextureDesc desc; };
struct NullTarget { TargetDesc desc; TextureHandle texture; std::vector<TextureHandle> extra; TextureHandle depth; };
struct NullReadback { std::uint64_t marker; std::uint32_t width, height; };

class NullDevice final : public Device {
 public:
  NullDevice(const Caps& caps, FaultPlan plan) : caps_(caps), plan_(plan) {
    if (caps_.renderer.empty()) caps_.renderer = "null";
    if (caps_.max_texture_2d == 0) caps_.max_texture_2d = 16384;
    if (caps_.max_texture_3d == 0) caps_.max_texture_3d = 2048;
    if (caps_.max_texture_cube == 0) caps_.max_texture_cube = 16384;
    if (caps_.max_array_layers == 0) caps_.max_array_layers = 2048;
    if (caps_.max_color_targets <= 1) caps_.max_color_targets = 8;
    if (caps_.max_image_units == 0) caps_.max_image_units = 32;
    if (caps_.max_storage_buffers == 0) caps_.max_storage_buffers = 16;
    caps_.compute = true;
    caps_.float_targets = true;
    caps_.rg11b10_targets = true;
  }
  ~NullDevice() override = default;

  const Caps& caps() const override { return caps_; }
  Counters counters() const override { return counters_; }

  Result<BufferHandle> create_buffer(const BufferDesc& desc, std::span<const std::byte> data) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_buffer(desc, data); !s) return std::unexpected(s.error());
    counters_.buffer_bytes += desc.size;
    ++counters_.live_buffers;
    return buffers_.insert<BufferHandle>({desc.size});
  }
  Status update_buffer(BufferHandle buffer, std::uint64_t offset, std::span<const std::byte> data) override {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    NullBuffer* b = buffers_.find(buffer);
    if (b == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown buffer"));
    if (offset > b->size || data.size() > b->size - offset)
      return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Buffer update out of range"));
    return {};
  }
  void destroy(BufferHandle buffer) override {
    if (auto b = buffers_.take(buffer)) {
      counters_.buffer_bytes -= b->size;
      --counters_.live_buffers;
    }
  }

  Result<TextureHandle> create_texture(const TextureDesc& desc, std::span<const std::byte> data) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_texture(desc, data, caps_); !s) return std::unexpected(s.error());
    std::uint64_t bytes = texture_bytes(desc).value_or(0);
    counters_.texture_bytes += bytes;
    ++counters_.live_textures;
    return textures_.insert<TextureHandle>({bytes, desc});
  }
  void destroy(TextureHandle texture) override {
    if (auto t = textures_.take(texture)) {
      counters_.texture_bytes -= t->bytes;
      --counters_.live_textures;
    }
  }

  Result<ProgramHandle> create_program(const ProgramDesc& desc) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (desc.vertex.empty() || desc.fragment.empty())
      return std::unexpected(GpuError(ErrorKind::Compile, "Shader program " + desc.label + " has no source"));
    ++counters_.live_programs;
    return programs_.insert<ProgramHandle>(0);
  }
  void destroy(ProgramHandle program) override {
    if (programs_.take(program)) --counters_.live_programs;
  }

  Result<TargetHandle> create_target(const TargetDesc& desc) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_target(desc, caps_); !s) return std::unexpected(s.error());
    auto plain = [&](TextureFormat f) {
      return textures_.insert<TextureHandle>({0, TextureDesc{.width = desc.width, .height = desc.height, .format = f}});
    };
    NullTarget t{desc, plain(desc.color ? desc.color_format : TextureFormat::Depth32F), {}, {}};
    if (desc.layers > 1)
      if (NullTexture* layered = textures_.find(t.texture)) {
        layered->desc.kind = TextureKind::Array2D;
        layered->desc.depth = desc.layers;
      }
    for (TextureFormat f : desc.extra_colors) t.extra.push_back(plain(f));
    if (desc.color && desc.depth && desc.depth_texture) t.depth = plain(TextureFormat::Depth32F);
    ++counters_.live_targets;
    return targets_.insert<TargetHandle>(std::move(t));
  }
  void destroy(TargetHandle target) override {
    if (auto t = targets_.take(target)) {
      textures_.take(t->texture);
      for (auto h : t->extra) textures_.take(h);
      textures_.take(t->depth);
      --counters_.live_targets;
    }
  }
  TextureHandle target_texture(TargetHandle target) const override {
    auto* t = const_cast<NullDevice*>(this)->targets_.find(target);
    return t != nullptr ? t->texture : TextureHandle{};
  }
  TextureHandle target_color(TargetHandle target, std::size_t index) const override {
    auto* t = const_cast<NullDevice*>(this)->targets_.find(target);
    if (t == nullptr || !t->desc.color) return {};
    if (index == 0) return t->texture;
    return index - 1 < t->extra.size() ? t->extra[index - 1] : TextureHandle{};
  }
  TextureHandle target_depth(TargetHandle target) const override {
    auto* t = const_cast<NullDevice*>(this)->targets_.find(target);
    if (t == nullptr) return {};
    return t->desc.color ? t->depth : t->texture;
  }
  Status update_texture(TextureHandle texture, std::uint32_t level, std::uint32_t layer, std::span<const std::byte> data) override {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    NullTexture* t = textures_.find(texture);
    if (t == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown texture"));
    return detail::check_update(t->desc, level, layer, data);
  }
  Status update_region(TextureHandle texture, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                       std::span<const std::byte> data) override {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    NullTexture* t = textures_.find(texture);
    if (t == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown texture"));
    return detail::check_region(t->desc, x, y, width, height, data);
  }
  Result<std::vector<std::byte>> read_texture(TextureHandle texture, std::uint32_t level) override {
    NullTexture* t = textures_.find(texture);
    if (t == nullptr || level >= t->desc.levels) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown texture or level"));
    return std::vector<std::byte>(detail::level_size(t->desc, level), std::byte{0});
  }
  Result<std::vector<std::byte>> read_buffer(BufferHandle buffer, std::uint64_t offset, std::uint64_t size) override {
    NullBuffer* b = buffers_.find(buffer);
    if (b == nullptr || offset > b->size || size > b->size - offset)
      return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Buffer read out of range"));
    return std::vector<std::byte>(size, std::byte{0});
  }
  std::uint32_t native_texture(TextureHandle) const override { return 0; }
  TextureHandle texture_of_native(std::uint32_t) const override { return {}; }
  Result<ComputeHandle> create_compute(const ComputeDesc& desc) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (desc.source.empty()) return std::unexpected(GpuError(ErrorKind::Compile, "Compute program " + desc.label + " has no source"));
    ++counters_.live_programs;
    return computes_.insert<ComputeHandle>(0);
  }
  void destroy(ComputeHandle program) override {
    if (computes_.take(program)) --counters_.live_programs;
  }
  TargetHandle screen() const override { return TargetHandle{}; }
  void set_screen_size(std::uint32_t, std::uint32_t) override {}

  void poll() override {
    if (completed_ < submitted_) completed_ = submitted_;
    run_callbacks();
  }
  void wait(std::uint64_t) override { poll(); }
  void on_completed(std::uint64_t marker, std::function<void()> fn) override {
    callbacks_.emplace(marker, std::move(fn));
  }
  std::uint64_t submitted() const override { return submitted_; }
  std::uint64_t completed() const override { return completed_; }

  std::optional<Image> take_readback(ReadbackHandle handle) override {
    NullReadback* r = readbacks_.find(handle);
    if (r == nullptr || r->marker > completed_) return std::nullopt;
    Image image{r->width, r->height, std::vector<std::uint8_t>(std::size_t{r->width} * r->height * 4, 0)};
    readbacks_.take(handle);
    return image;
  }

 protected:
  void begin_pass(TargetHandle target, const PassDesc& desc) override {
    if (NullTarget* t = targets_.find(target); t != nullptr && desc.layer >= t->desc.layers)
      report_error("Pass names a layer the target does not have");
  }
  void draw(const PipelineState& state, const DrawItem& item) override {
    if (lost_) return;
    if (programs_.find(state.program) == nullptr || buffers_.find(item.vertices) == nullptr) {
      report_error("Draw names a destroyed program or buffer");
      return;
    }
    if (item.scissor && (item.scissor->width < 0 || item.scissor->height < 0)) {
      report_error("Draw's scissor has a negative size");
      return;
    }
    ++frame_draws_;
    frame_triangles_ += std::uint64_t{item.count} / 3 * item.instance_count;
  }
  void end_pass() override {}
  void dispatch(const DispatchItem& item) override {
    if (lost_) return;
    if (computes_.find(item.program) == nullptr) report_error("Dispatch names a destroyed compute program");
  }
  void blit(TargetHandle, TargetHandle) override {}
  Result<ReadbackHandle> read(TargetHandle target) override {
    NullTarget* t = targets_.find(target);
    if (t == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown target"));
    return readbacks_.insert<ReadbackHandle>({submitted_ + 1, t->desc.width, t->desc.height});
  }
  std::uint64_t submit() override {
    ++submitted_;
    ++submits_;
    counters_.draws = frame_draws_;
    counters_.triangles = frame_triangles_;
    frame_draws_ = frame_triangles_ = 0;
    if (plan_.lose_at_submit != 0 && submits_ == plan_.lose_at_submit)
      report_lost(LossReason::Guilty, "Graphics device was lost (injected)");
    return submitted_;
  }

 private:
  Status gate() {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    ++creates_;
    if (plan_.fail_create_at != 0 &&
        (creates_ == plan_.fail_create_at || (plan_.fail_create_forever && creates_ > plan_.fail_create_at)))
      return std::unexpected(GpuError(ErrorKind::OutOfMemory, "Graphics memory exhausted (injected)"));
    return {};
  }
  void run_callbacks() {
    while (!callbacks_.empty() && callbacks_.begin()->first <= completed_) {
      auto fn = std::move(callbacks_.begin()->second);
      callbacks_.erase(callbacks_.begin());
      fn();
    }
  }

  Caps caps_;
  FaultPlan plan_;
  Counters counters_;
  detail::Slots<NullBuffer> buffers_;
  detail::Slots<NullTexture> textures_;
  detail::Slots<int> programs_;
  detail::Slots<int> computes_;
  detail::Slots<NullTarget> targets_;
  detail::Slots<NullReadback> readbacks_;
  std::multimap<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t submitted_ = 0, completed_ = 0, creates_ = 0, submits_ = 0;
  std::uint64_t frame_draws_ = 0, frame_triangles_ = 0;
};

}  // namespace

std::unique_ptr<Device> create_null_device(const Caps& caps, FaultPlan plan) {
  return std::make_unique<NullDevice>(caps, plan);
}

}  // namespace vornet::gpu

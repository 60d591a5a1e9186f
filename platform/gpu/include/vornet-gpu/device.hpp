#pragma once
// The narrow device interface the renderer draws through: create and destroy,
// update, frame and pass brackets, draws carrying their whole state, fences
// as submission markers, and read-back.
//
// Threading: a device belongs to the thread that created it. Completion
// callbacks registered with `on_completed` run inside `poll` or `wait` on that
// thread. Uploads copy their bytes before returning. A read-back is filled once
// the frame that asked for it has completed on the GPU.
//
// Failure: creation returns a GpuError. Errors nobody asked for (driver debug
// output) go to `set_on_error`; a lost context is found at the end of a frame
// and reported once through `set_on_lost`. After a loss every call is a no-op
// that fails with the Lost kind and destroying stays safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vornet-gpu/types.hpp"

namespace vornet::gpu {

class Device;
class Frame;

class Pass {
 public:
  Pass(Pass&& other) noexcept;
  Pass& operator=(Pass&&) = delete;
  Pass(const Pass&) = delete;
  ~Pass();

  void draw(const PipelineState& state, const DrawItem& item);
  // Draws `item` once per range, in order, with the range's place in its
  // buffers: the same picture as one draw per range, in fewer calls where
  // the device can.
  void draw_ranges(const PipelineState& state, const DrawItem& item, std::span<const DrawRange> ranges);
  // Benchmarks: the pass's draws from here on are timed (and their fragments
  // counted) under `what` when the frame is profiled.
  void mark(std::string_view what);
  // Ends the pass now (also done by the destructor).
  void end();

 private:
  friend class Frame;
  friend class Device;
  explicit Pass(Device* device) : device_(device) {}
  Device* device_;
};

class Frame {
 public:
  Frame(Frame&& other) noexcept;
  Frame& operator=(Frame&&) = delete;
  Frame(const Frame&) = delete;
  ~Frame();

  Pass pass(TargetHandle target, const PassDesc& desc);
  // Copies the resolved colour of `target` into `destination` (the screen
  // target or another colour target), scaled to fit.
  void blit(TargetHandle source, TargetHandle destination);
  // Asks for the target's resolved colour; the result arrives after the frame
  // completes (see Device::take_readback).
  Result<ReadbackHandle> read(TargetHandle target);
  // Runs a compute program outside any pass; its writes are visible to every
  // later pass, dispatch and read of the frame.
  void dispatch(const DispatchItem& item);
  // Submits the frame and returns its marker (1, 2, 3, ...). The destructor
  // submits when this was not called.
  std::uint64_t submit();

 private:
  friend class Device;
  explicit Frame(Device* device) : device_(device) {}
  Device* device_;
};

class Device {
 public:
  virtual ~Device();
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  [[nodiscard]] virtual const Caps& caps() const = 0;
  [[nodiscard]] virtual Counters counters() const = 0;

  virtual Result<BufferHandle> create_buffer(const BufferDesc& desc, std::span<const std::byte> data) = 0;
  virtual Status update_buffer(BufferHandle buffer, std::uint64_t offset, std::span<const std::byte> data) = 0;
  virtual void destroy(BufferHandle buffer) = 0;

  // `data` holds every level, top level first, each level packed.
  virtual Result<TextureHandle> create_texture(const TextureDesc& desc, std::span<const std::byte> data) = 0;
  virtual void destroy(TextureHandle texture) = 0;

  virtual Result<ProgramHandle> create_program(const ProgramDesc& desc) = 0;
  virtual void destroy(ProgramHandle program) = 0;
  // Programs made from now on are kept in `folder`, one file per label (see
  // kept_program.hpp), and loaded from there instead of compiled when their
  // text and the driver are the same; without a folder each is compiled.
  void keep_programs(std::optional<std::filesystem::path> folder) { kept_programs_ = std::move(folder); }

  virtual Result<TargetHandle> create_target(const TargetDesc& desc) = 0;
  virtual void destroy(TargetHandle target) = 0;
  // The resolved colour (or, for a depth-only target, the depth) as a texture.
  [[nodiscard]] virtual TextureHandle target_texture(TargetHandle target) const = 0;
  // Colour attachment `index` (0 is `target_texture`), or null.
  [[nodiscard]] virtual TextureHandle target_color(TargetHandle target, std::size_t index) const = 0;
  // The depth of a target made with `depth_texture` (or a depth-only target), or null.
  [[nodiscard]] virtual TextureHandle target_depth(TargetHandle target) const = 0;

  // Replaces one level of one layer (a face, slice or array layer; 0 for a
  // plain image) with packed bytes; a volume takes all its slices at once.
  virtual Status update_texture(TextureHandle texture, std::uint32_t level, std::uint32_t layer,
                                std::span<const std::byte> data) = 0;
  // Replaces a rectangle (`width` x `height` at `x`, `y`, rows from the
  // bottom as stored) of the top level of a plain, uncompressed image with
  // packed bytes.
  virtual Status update_region(TextureHandle texture, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                               std::uint32_t height, std::span<const std::byte> data) = 0;
  // Reads one level of an uncompressed texture back, every layer, rows from
  // the bottom as stored. Blocks until the GPU is done: tests and tools only.
  virtual Result<std::vector<std::byte>> read_texture(TextureHandle texture, std::uint32_t level) = 0;
  // Reads a buffer range back; blocks like `read_texture`.
  virtual Result<std::vector<std::byte>> read_buffer(BufferHandle buffer, std::uint64_t offset, std::uint64_t size) = 0;
  // The graphics API's own name of a texture, for another renderer sharing
  // the context (the interface painter); 0 when there is none.
  [[nodiscard]] virtual std::uint32_t native_texture(TextureHandle texture) const = 0;
  // The device's texture of a graphics API name `native_texture` gave out
  // (a target's textures among them), or null once it is destroyed.
  [[nodiscard]] virtual TextureHandle texture_of_native(std::uint32_t name) const = 0;

  virtual Result<ComputeHandle> create_compute(const ComputeDesc& desc) = 0;
  virtual void destroy(ComputeHandle program) = 0;
  // The window's framebuffer, when the device draws into one.
  [[nodiscard]] virtual TargetHandle screen() const = 0;
  virtual void set_screen_size(std::uint32_t width, std::uint32_t height) = 0;

  Frame begin_frame();
  // A pass of no frame of the caller's own: its draws go with the frame the
  // device submits next, or with the one it is presenting when drawn while
  // the screen is swapped (a painter that draws over the frame just before
  // it is shown).
  Pass pass_outside_frame(TargetHandle target, const PassDesc& desc);

  // Runs the callbacks of completed markers without blocking.
  virtual void poll() = 0;
  // Blocks until `marker` completed (tests and benchmarks), then polls.
  virtual void wait(std::uint64_t marker) = 0;
  // `fn` runs once every frame up to and including `marker` has completed.
  virtual void on_completed(std::uint64_t marker, std::function<void()> fn) = 0;
  [[nodiscard]] virtual std::uint64_t submitted() const = 0;
  [[nodiscard]] virtual std::uint64_t completed() const = 0;

  virtual std::optional<Image> take_readback(ReadbackHandle handle) = 0;

  // Benchmarks: frames submitted while profiling is on time each pass, copy
  // and dispatch on the device; `profile` gives those of the last completed
  // profiled frame, in order (none on a device that cannot tell).
  virtual void set_profiling(bool on) { (void)on; }
  [[nodiscard]] virtual FrameProfile profile() const { return {}; }

  void set_on_error(std::function<void(const std::string&)> fn) { on_error_ = std::move(fn); }
  void set_on_lost(std::function<void(LossReason, const std::string&)> fn) { on_lost_ = std::move(fn); }
  // Watchers see every unasked error and the loss too, beside the handler the
  // device's owner set (the host turns them into its fatal graphics failure).
  void watch_errors(std::function<void(const std::string&)> fn) { error_watchers_.push_back(std::move(fn)); }
  void watch_loss(std::function<void(LossReason, const std::string&)> fn) { loss_watchers_.push_back(std::move(fn)); }
  [[nodiscard]] bool lost() const { return lost_; }

 protected:
  friend class Frame;
  friend class Pass;
  virtual void begin_pass(TargetHandle target, const PassDesc& desc) = 0;
  virtual void draw(const PipelineState& state, const DrawItem& item) = 0;
  // One draw per range unless the device has a call that draws them all.
  virtual void draw_ranges(const PipelineState& state, const DrawItem& item, std::span<const DrawRange> ranges);
  virtual void mark_pass(std::string_view what) { (void)what; }
  virtual void end_pass() = 0;
  virtual void blit(TargetHandle source, TargetHandle destination) = 0;
  virtual Result<ReadbackHandle> read(TargetHandle target) = 0;
  virtual void dispatch(const DispatchItem& item) = 0;
  virtual std::uint64_t submit() = 0;

  void report_error(const std::string& text) {
    if (on_error_) on_error_(text);
    for (auto& watcher : error_watchers_) watcher(text);
  }
  // Marks the device lost and tells the owner once.
  void report_lost(LossReason reason, const std::string& text);

  std::optional<std::filesystem::path> kept_programs_;
  bool lost_ = false;
  bool in_frame_ = false;
  bool in_pass_ = false;

 private:
  std::function<void(const std::string&)> on_error_;
  std::function<void(LossReason, const std::string&)> on_lost_;
  std::vector<std::function<void(const std::string&)>> error_watchers_;
  std::vector<std::function<void(LossReason, const std::string&)>> loss_watchers_;
};

// The window's back buffer as it stands now (before the swap): RGBA rows, top
// row first. Needs the window's GL context current on this thread.
Result<Image> read_back_buffer(std::uint32_t width, std::uint32_t height);

// A device that draws nothing: it validates, counts and completes every frame
// at the next poll. `FaultPlan` makes it fail the Nth create or lose the
// context at the Nth submit, to test that callers end cleanly.
struct FaultPlan {
  std::uint64_t fail_create_at = 0;  // 1-based; 0 never
  bool fail_create_forever = false;  // every create from then on
  std::uint64_t lose_at_submit = 0;  // 1-based; 0 never
};
std::unique_ptr<Device> create_null_device(const Caps& caps = {}, FaultPlan plan = {});

// A GL 4.5 core device on an EGL surfaceless context (Mesa); no window needed.
Result<std::unique_ptr<Device>> create_headless_device();

// A GL 4.5 core device on the context current on this thread (made by the
// window layer). `swap` presents the screen target at the end of a frame.
Result<std::unique_ptr<Device>> create_context_device(std::function<void()> swap, std::uint32_t width,
                                                      std::uint32_t height);

}  // namespace vornet::gpu

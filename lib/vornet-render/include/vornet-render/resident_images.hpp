#pragma once
// Model textures already in GPU-compressed form: repacked into the exact GPU
// layout (never decoded), admitted before creation and tracked by a receipt
// until the GPU has taken the upload.
#include "vornet-render/assets.hpp"
#include "vornet-render/mesh_memory.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render {

struct ResidentSettings {
  std::uint32_t mip_skip = 0;
  bool keep_mips = true;
  std::uint32_t max_dimension = 8192;
};

std::optional<gpu::TextureFormat> resident_format(std::uint8_t kind);

// What publishing `texture` under `settings` makes: the top levels dropped,
// the levels kept and the image's extent (whole blocks). None for a kind
// that has no GPU format.
struct ResidentShape {
  std::uint32_t skip = 0;
  std::uint32_t levels = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<ResidentShape> resident_shape(const ResidentTexture& texture, const ResidentSettings& settings);

class ResidentImage {
 public:
  ResidentImage(content::Reservation image, std::shared_ptr<UploadReceipt> receipt, content::Reservation host,
                UploadMemory upload)
      : image_(std::move(image)), receipt_(std::move(receipt)), host_(std::move(host)), upload_(std::move(upload)) {}
  // Once the receipt is complete: GPU memory allocated, staging released.
  Outcome<void> finish(const GpuCompletion& clock);
  void retire();
  [[nodiscard]] bool publishing() const { return receipt_ != nullptr; }

 private:
  content::Reservation image_;
  std::shared_ptr<UploadReceipt> receipt_;
  std::optional<content::Reservation> host_;
  std::optional<UploadMemory> upload_;
};

// The image bytes of `texture` under the settings, repacked level by level.
struct Repacked {
  gpu::TextureDesc desc;
  std::vector<std::byte> bytes;
};
Outcome<Repacked> repack(const ResidentTexture& texture, const ResidentSettings& settings);

Outcome<std::pair<ImageId, ResidentImage>> publish_resident(const ResidentTexture& texture,
                                                            const ResidentSettings& settings, ImageAssets& images,
                                                            UploadReceipts& receipts,
                                                            const std::shared_ptr<content::PreparationBudget>& budget);

}  // namespace vornet::render

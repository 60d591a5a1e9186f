// libjpeg-turbo behind a small session type. Errors leave libjpeg by longjmp;
// every call into it happens inside a stage function without destructible locals.
#include <cstdio>
// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "vornet-image/jpeg.hpp"

namespace vornet::image {

namespace {
constexpr int kMaxScans = 1000;  // a progressive stream with more scans is refused (CPU bound)
}

struct JpegReader::State {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  bool created = false;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  char error[JMSG_LENGTH_MAX + 64] = {};
};

namespace {

JpegReader::State* state_of(j_common_ptr cinfo) { return static_cast<JpegReader::State*>(cinfo->client_data); }

[[noreturn]] void on_error(j_common_ptr cinfo) {
  JpegReader::State* s = state_of(cinfo);
  (*cinfo->err->format_message)(cinfo, s->error);
  std::longjmp(s->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
  // Corrupt-data warnings are tolerated except for data that simply ends early:
  // a truncated image is refused rather than filled with grey.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->global_state >= 0 && d->input_scan_number > kMaxScans) {
    JpegReader::State* s = state_of(cinfo);
    std::snprintf(s->error, sizeof s->error, "JPEG has more than %d scans", kMaxScans);
    std::longjmp(s->jump, 1);
  }
}

bool read_head(JpegReader::State* s, const std::uint8_t* data, unsigned long size, int channels) {
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  jpeg_mem_src(&s->cinfo, const_cast<unsigned char*>(data), size);
  jpeg_read_header(&s->cinfo, TRUE);
  if (s->cinfo.image_width > s->max_width || s->cinfo.image_height > s->max_height) {
    std::snprintf(s->error, sizeof s->error, "image of %ux%u pixels exceeds the largest accepted %ux%u",
                  s->cinfo.image_width, s->cinfo.image_height, s->max_width, s->max_height);
    return false;
  }
  s->cinfo.out_color_space = channels == 4 ? JCS_EXT_RGBA : JCS_RGB;
  return true;
}

bool read_body(JpegReader::State* s, std::uint8_t* out, std::size_t stride) {
  if (setjmp(s->jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  if (s->cinfo.output_width != s->cinfo.image_width || s->cinfo.output_height != s->cinfo.image_height ||
      static_cast<std::size_t>(s->cinfo.output_components) * s->cinfo.output_width != stride) {
    std::snprintf(s->error, sizeof s->error, "unexpected output geometry");
    return false;
  }
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = out + static_cast<std::size_t>(s->cinfo.output_scanline) * stride;
    jpeg_read_scanlines(&s->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

}  // namespace

JpegReader::~JpegReader() {
  if (state_ && state_->created) jpeg_destroy_decompress(&state_->cinfo);
}

std::expected<std::unique_ptr<JpegReader>, DecoderFailure> JpegReader::open(std::span<const std::uint8_t> bytes,
                                                                             std::uint32_t max_width,
                                                                             std::uint32_t max_height, int channels) {
  std::unique_ptr<JpegReader> reader(new JpegReader());
  reader->state_ = std::make_unique<State>();
  reader->channels_ = channels == 4 ? 4 : 3;
  State* s = reader->state_.get();
  s->max_width = max_width;
  s->max_height = max_height;
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = on_error;
  s->err.emit_message = on_message;
  s->cinfo.client_data = s;
  s->progress.progress_monitor = on_progress;
  if (bytes.empty()) return std::unexpected(DecoderFailure{"empty JPEG input", false});
  if (!read_head(s, bytes.data(), static_cast<unsigned long>(bytes.size()), reader->channels_)) {
    return std::unexpected(DecoderFailure{s->error, false});
  }
  s->cinfo.progress = &s->progress;
  reader->width_ = s->cinfo.image_width;
  reader->height_ = s->cinfo.image_height;
  return reader;
}

std::expected<void, DecoderFailure> JpegReader::read(std::span<std::uint8_t> out) {
  const std::size_t stride = static_cast<std::size_t>(width_) * static_cast<std::size_t>(channels_);
  if (out.size() != stride * height_) return std::unexpected(DecoderFailure{"output buffer size mismatch", false});
  if (!read_body(state_.get(), out.data(), stride)) return std::unexpected(DecoderFailure{state_->error, false});
  return {};
}

}  // namespace vornet::image

// A stand-in for the Open Image Denoise command-line program in tests: it
// reads the colour PFM named after --hdr and writes it unchanged to the file
// named after -o, honouring the PFM contract. FAKE_OIDN_MODE makes it
// misbehave: fail (exit 3), hang, garbage (a bad header), trailing (one byte
// too many), nan, short (one row missing), minus1 (scale written "-1"),
// complain (FAKE_OIDN_ERROR on standard error, then exit 1).
// FAKE_OIDN_LOG, when set, receives the arguments and loader variables seen.
#include <chrono>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::string in, out;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--hdr") == 0) in = argv[i + 1];
    if (std::strcmp(argv[i], "-o") == 0) out = argv[i + 1];
  }
  if (const char* log = std::getenv("FAKE_OIDN_LOG")) {
    if (std::FILE* f = std::fopen(log, "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "LD_PRELOAD=%s\n", std::getenv("LD_PRELOAD") ? "set" : "unset");
      std::fprintf(f, "LD_LIBRARY_PATH=%s\n", std::getenv("LD_LIBRARY_PATH") ? "set" : "unset");
      std::fclose(f);
    }
  }
  const char* env = std::getenv("FAKE_OIDN_MODE");
  const std::string mode = env != nullptr ? env : "copy";
  if (mode == "fail") return 3;
  if (mode == "complain") {
    if (const char* text = std::getenv("FAKE_OIDN_ERROR")) std::fputs(text, stderr);
    return 1;
  }
  if (mode == "hang")
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  std::FILE* src = std::fopen(in.c_str(), "rb");
  if (src == nullptr) return 4;
  int w = 0, h = 0;
  char scale[16] = {};
  if (std::fscanf(src, "PF\n%d %d\n%15s", &w, &h, scale) != 3 || std::fgetc(src) != '\n') return 5;
  std::vector<float> pixels(static_cast<std::size_t>(w) * h * 3);
  if (std::fread(pixels.data(), 4, pixels.size(), src) != pixels.size()) return 6;
  std::fclose(src);
  std::FILE* dst = std::fopen(out.c_str(), "wb");
  if (dst == nullptr) return 7;
  if (mode == "garbage") std::fprintf(dst, "PF\n%d  %d\n-1.0\n", w, h);
  else if (mode == "minus1") std::fprintf(dst, "PF\n%d %d\n-1\n", w, h);
  else std::fprintf(dst, "PF\n%d %d\n-1.0\n", w, h);
  if (mode == "nan" && !pixels.empty()) pixels[pixels.size() / 2] = std::numeric_limits<float>::quiet_NaN();
  std::size_t count = pixels.size();
  if (mode == "short") count -= static_cast<std::size_t>(w) * 3;
  std::fwrite(pixels.data(), 4, count, dst);
  if (mode == "trailing") std::fputc(0, dst);
  std::fclose(dst);
  return 0;
}

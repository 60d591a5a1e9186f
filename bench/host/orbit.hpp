#pragma once
// The 3D view orbited as a user orbits it: the viewer on a model in this
// process's own window (the window's size as the screen allows, 1280 x 800 by
// default), the model settled, then a primary-button drag across the view
// pushed into SDL's queue one movement a frame for a few seconds. Measured:
// the frames presented per second, the processor time the process used over
// the drag (in cores), the render size the adaptive scale chose; then, over
// as long a drag again, each pass of the model's frames (and each step that
// draws into the model's picture) as the graphics device timed it, with the
// fragments it shaded (a software device counts each 4 x 4 block it shades,
// covered or not, as 16).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host_bench {

struct PassFigures {
  double ms = 0;            // mean per frame that drew it
  double fragments = 0;     // mean fragments shaded per frame, when counted
  std::uint64_t frames = 0; // frames that had the pass
};

struct OrbitFigures {
  double fps = 0;
  double cores = 0;              // process CPU time over wall time
  // Processor time per presented frame: the main thread's (which draws, and
  // on a software device also shades vertices and sorts triangles into
  // tiles), the software rasterizer's threads' together, and the rest.
  double main_ms = 0, raster_ms = 0, other_ms = 0;
  // Time per presented frame the main thread and the rasterizer's threads
  // (summed) were ready to run but waited for a core.
  double main_waiting_ms = 0, raster_waiting_ms = 0;
  double seconds = 0;            // the drag's length
  std::uint64_t presented = 0;   // frames presented during it
  std::uint64_t model_frames = 0;  // of them, frames that drew the model
  std::uint32_t render_width = 0, render_height = 0;  // the model's picture at the end
  std::uint64_t draws = 0, triangles = 0;  // of the last frame
  std::uint64_t handovers = 0;  // parts of passes the device began before the last frame's end
  std::size_t shadow_maps = 0;   // sun shadow cascades the last frame drew with
  std::uint32_t shadow_size = 0; // their side in texels
  std::vector<std::pair<std::string, PassFigures>> passes;  // in the frame's order
  double device_ms = 0;          // the passes' sum, mean per profiled frame
  std::uint64_t profiled = 0;    // profiled frames read back
  // The adaptive scale's level changes over the drag, in order: the level
  // reached, and the frames presented and milliseconds since the drag began.
  struct ScaleStep {
    unsigned level = 0;
    std::uint64_t frames = 0;
    double ms = 0;
  };
  unsigned first_level = 0;
  std::vector<ScaleStep> scale_steps;
};

// None when the model never settled (within 120 s) or the window failed.
std::optional<OrbitFigures> orbit(const std::string& file, double seconds);

// Prints the figures as lines under `title`.
void print_orbit(const std::string& title, const OrbitFigures& f);

}  // namespace host_bench

// The `state` reply written as text against the value-tree writer it
// replaced: on a table of states (nothing open, a sheet, the model, and hosts
// with every reported fact set, texts that need escaping, numbers that are not
// finite or negative zero) the two lines are byte for byte the same. The
// tree-building code below is that earlier writer, kept as the reference.
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "vornet-control-exec/control.hpp"
#include "vornet-control-exec/snapshot.hpp"
#include "control_rig.hpp"
#include "kit/app/sheet_book.hpp"
#include "vornet-base/json.hpp"

namespace state_text_test {

using namespace app_test;
using nlohmann::json;
using vornet::control::exec::Control;
using vornet::control::exec::Host;

// The earlier writer, member by member as it built its trees.
namespace reference {

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
json number(float v) { return number(static_cast<double>(v)); }
json optional_index(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

json sunlight(const application::Application& app) {
  const auto& s = app.state().model.sunlight;
  const auto site = s.known_site();
  auto code = [](const std::optional<vornet::app::Failure>& f) {
    return f ? json(std::string(f->code())) : json(nullptr);
  };
  json o;
  o["instant_utc"] = s.instant ? json(*s.instant) : json(nullptr);
  o["following"] = s.following;
  o["geographic"] = s.geographic;
  o["latitude"] = site ? number(site->latitude) : json(nullptr);
  o["longitude"] = site ? number(site->longitude) : json(nullptr);
  o["north_source_degrees"] = s.north_valid ? number(s.north) : json(nullptr);
  o["fixed_offset_minutes"] = site ? json(site->utc_offset) : json(nullptr);
  o["summer_time"] = s.summer_time;
  const auto offset = s.effective_offset();
  o["effective_offset_minutes"] = offset ? json(*offset) : json(nullptr);
  o["context_issue"] = code(s.site_failure);
  o["issue"] = code(s.failure);
  const auto bearing = app.compass_bearing();
  o["bearing_degrees"] = bearing ? number(*bearing) : json(nullptr);
  o["altitude_geometric_degrees"] = s.position ? number(s.position->elevation) : json(nullptr);
  o["azimuth_true_degrees"] = s.position && s.position->azimuth ? number(*s.position->azimuth) : json(nullptr);
  return o;
}

json core(const Control& control, const Host& host) {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  json s;
  s["session"] = optional_index(vornet::control::exec::document_session(host.app));
  s["home"] = state.home;
  const auto& ops = control.operations();
  s["last_operation"] = ops.empty() ? json(nullptr)
                                    : json{{"op", ops.rbegin()->second.command}, {"operation", ops.rbegin()->first}};
  const auto loading = reader.loading();
  s["loading"] = loading ? json(vornet::app::status::text(loading->first)) : json(nullptr);
  s["generation"] = reader.generation();
  s["selected"] = optional_index(reader.selection());
  s["status"] = reader.status().text();
  const auto v = control.view(host);
  s["view"] = v ? vornet::control::to_value(*v) : json(nullptr);
  s["render_options"] = vornet::control::exec::render_options_snapshot(host);
  s["environment"] = vornet::control::exec::environment_snapshot(host.app);
  s["sunlight"] = sunlight(host.app);
  s["flight"] = {{"boosted", false}, {"capture_issue", nullptr}, {"captured", false}, {"requested", false},
                 {"speed_mps", number(3.0F)}};
  s["lighting"] = state.lighting == 0 ? "lit" : "unlit";
  s["window_physical"] = {host.window_width, host.window_height};
  s["viewport_rect_physical"] = {number(host.viewport.left * host.scale), number(host.viewport.top * host.scale),
                                 number((host.viewport.right - host.viewport.left) * host.scale),
                                 number((host.viewport.bottom - host.viewport.top) * host.scale)};
  s["scale"] = number(host.scale);
  s["selection"] = {{"element_info", nullptr},
                    {"hint", "Read one with the element operation (get_element), using a model it names."},
                    {"inspected", nullptr}};
  json mapping = nullptr;
  if (const auto& scene = reader.shown_model()) {
    const auto& b = scene->model_bounds;
    double r = 0;
    for (int i = 0; i < 3; ++i) r += (b.max[i] - b.min[i]) * (b.max[i] - b.min[i]);
    mapping = {{"centering", "source bounds midpoint; render (x,y,z)=(source x,source z,-source y) minus mapped midpoint"},
               {"render_y_up_radius_m", number(std::sqrt(r) / 2)},
               {"source_z_up_bounds_m",
                {{"max", {number(b.max[0]), number(b.max[1]), number(b.max[2])}},
                 {"min", {number(b.min[0]), number(b.min[1]), number(b.min[2])}}}}};
  }
  s["model_source_mapping"] = std::move(mapping);
  return s;
}

json diagnostics(const Host& host) {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto& scene = reader.shown_model();
  json d;
  d["backend"] = host.backend;
  d["host_elapsed_ms"] = 0;
  d["model_viewport"] = {{"displayable", host.headless ? false : state.model_view && scene != nullptr},
                         {"renderer_visible", state.model_view && !reader.opening()},
                         {"texture_attached", !host.headless},
                         {"updating_drawing", false}};
  d["detail"] = nullptr;
  d["reader_busy"] = !reader.idle();
  d["drawing_overlay"] = nullptr;
  if (scene) {
    d["model_meshes"] = scene->meshes ? scene->meshes->size() : 0;
    d["materials"] = scene->appearance ? scene->appearance->materials.size() : 0;
    d["textures"] = scene->appearance ? scene->appearance->textures.size() : 0;
    d["fallbacks"] = scene->appearance ? json(scene->appearance->notes) : json::array();
    d["environment_fallbacks"] = json::array();
    d["camera_fallback"] = nullptr;
  } else {
    for (const char* k : {"model_meshes", "materials", "textures", "fallbacks", "environment_fallbacks",
                          "camera_fallback"}) {
      d[k] = nullptr;
    }
  }
  d["viewer_fps"] = host.fps ? number(*host.fps) : json(nullptr);
  d["fps_origin"] = "application-frame intervals, recent half-second window";
  d["show_fps"] = state.settings.show_fps;
  d["frame_limit_fps"] = state.settings.frame_limit;
  for (const char* k : {"process_rss_bytes", "driver_gpu_bytes", "cpu_frame_ms", "gpu_frame_ms", "phase_timings"}) {
    d[k] = nullptr;
  }
  d["reader_timings_ms"] = {{"combined_source_decode_prepare", nullptr},
                            {"generation", reader.generation()},
                            {"origin", "current reader request"},
                            {"request_elapsed", nullptr}};
  d["admitted_model_meshes"] = 0;
  d["model_rendering"] = host.model_rendering;
  d["sheet_native_images"] = {{"format_order", {"astc4x4_srgb", "bc7_srgb", "etc2_rgba_srgb"}},
                              {"resident_counts", {0, 0, 0}}};
  const auto bytes = [](const Host::MemoryFigures& m) {
    return json{{"cpu_accounted", m.cpu}, {"gpu_accounted", m.gpu}, {"gpu_pending_release", m.gpu_pending_release}};
  };
  d["sheet_cache_bytes"] = bytes(host.sheet_cache);
  d["resource_memory_bytes"] = bytes(host.resource_memory);
  d["pdf_engine"] = nullptr;
  d["unavailable_reason"] = "Separate decode/upload/resource probes are not instrumented by this adapter";
  return d;
}

// The line the endpoint wrote for `state`: envelope of the tree, compact.
std::string state_line(const Control& control, const Host& host) {
  json s = core(control, host);
  s["render_target_physical"] = {host.render_target[0], host.render_target[1]};
  s["render_scale"] = number(host.render_scale);
  s["diagnostics"] = diagnostics(host);
  return vornet::control::compact(control.envelope(std::move(s)));
}

}  // namespace reference

// The time since the control was made is the one member two writers cannot
// agree on when a millisecond passes between them.
std::string without_elapsed(std::string line) {
  static constexpr std::string_view kKey = "\"host_elapsed_ms\":";
  for (auto at = line.find(kKey); at != std::string::npos; at = line.find(kKey, at)) {
    at += kKey.size();
    auto end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end > at) line.replace(at, end - at, "0");
  }
  return line;
}

// A host variation: what a window or renderer reports beside the application.
struct HostCase {
  const char* name;
  void (*apply)(Host&);
};

const HostCase kHosts[] = {
    {"windowless defaults", [](Host&) {}},
    {"window with every reported fact",
     [](Host& h) {
       h.headless = false;
       h.backend = "OpenGL 4.5 \"llvmpipe\" \\ Mesa\t23 \xC3\xA9";  // quotes, escapes, a tab, UTF-8
       h.window_width = 1600;
       h.window_height = 1000;
       h.scale = 1.25F;
       h.viewport = {12.5F, 30.1F, 1270.3F, 790.7F};
       h.render_target = {1200, 700};
       h.render_target_at_rest = {1600, 900};
       h.render_scale = 0.75F;
       h.fps = 59.94;
       h.sheet_cache = {22'151'168, 16'777'216, 270'400};
       h.resource_memory = {402'653'184, 96'468'992, 270'400};
       h.model_rendering = {{"optimizations", {{"instancing", true}, {"lod", 0.1}}},
                            {"occlusion_culling", {{"tested", 12}, {"hidden", -3}}},
                            {"z", "\xE2\x88\x85"}};
     }},
    {"numbers that are not finite or negative zero",
     [](Host& h) {
       h.scale = std::numeric_limits<float>::infinity();
       h.viewport = {-0.0F, 0, std::numeric_limits<float>::quiet_NaN(), 1e-30F};
       h.render_scale = std::numeric_limits<float>::quiet_NaN();
       h.fps = -0.0;
       h.window_width = 0;
     }},
};

class StateText : public ::testing::Test {
 protected:
  StateText()
      : channel_(vornet::bounded_channel<vornet::control::exec::Pending>(4)),
        control_(Control::with_source(std::move(channel_.receiver), "31-7\u00e9\"", true)) {}

  // Each host case against the current application: observed first, as a
  // frame's intake does before it answers, then also without observation.
  void expect_same_lines(const std::string& state_name) {
    for (const auto& c : kHosts) {
      Host host{app_};
      c.apply(host);
      control_.observe(host);
      EXPECT_EQ(without_elapsed(control_.state_line(host)), without_elapsed(reference::state_line(control_, host)))
          << state_name << ", " << c.name;
      // The tree form of the same state reads back as the same value.
      auto reread = vornet::json::parse_sorted(control_.state_line(host));
      ASSERT_TRUE(reread) << state_name << ", " << c.name;
      EXPECT_EQ(without_elapsed(vornet::control::compact((*reread)["result"])),
                without_elapsed(vornet::control::compact(control_.state_reply(host))))
          << state_name << ", " << c.name;
    }
  }

  application::Application app_{application::State{bc7_reader(box_models())}};
  vornet::Channel<vornet::control::exec::Pending> channel_;
  Control control_;
};

TEST_F(StateText, RepliesMatchTheTreeWriterOnATableOfStates) {
  expect_same_lines("nothing open");

  app_.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app_));
  expect_same_lines("catalogue open, Home");

  app_.dispatch(cmd::SelectEntry{row_of(app_, 1)});
  app_.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app_));
  expect_same_lines("sheet shown");

  app_.dispatch(cmd::SelectEntry{row_of(app_, 1000)});
  app_.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app_));
  ASSERT_TRUE(frames_until(app_, [&] { return app_.state().reader.shown_model() != nullptr; }));
  ASSERT_TRUE(app_.state().model_view);
  expect_same_lines("model shown");
}

TEST_F(StateText, NegativeZeroIsNoChangeOfState) {
  // 0 and -0 differ as text but not as values: the revision stays, and the
  // state reply keeps the state the revision counted.
  Host host{app_};
  host.viewport = {0, 0, 1280, 720};
  control_.observe(host);
  const auto revision = control_.revision();
  const auto before = control_.state_line(host);
  host.viewport.left = -0.0F;
  control_.observe(host);
  EXPECT_EQ(control_.revision(), revision);
  EXPECT_EQ(without_elapsed(control_.state_line(host)), without_elapsed(before));
  host.viewport.left = 1;
  control_.observe(host);
  EXPECT_EQ(control_.revision(), revision + 1);
}

}  // namespace state_text_test

// The model environment and the geographic sunlight: every input is checked
// before anything is dispatched.
#include <chrono>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-app/settings_rules.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
using Background = control::Background;


bool active_model(const application::Application& app) {
  return app.state().model_view && app.state().reader.shown_model() != nullptr;
}

std::optional<app::settings::ShadowQuality> quality_of(const control::ShadowQuality& q) {
  using Q = app::settings::ShadowQuality;
  if (const auto* name = std::get_if<std::string>(&q.value)) {
    const auto named = view::shadow_quality_from_name(*name);
    if (!named) return std::nullopt;
    return static_cast<Q>(*named);  // both list the qualities in the same order
  }
  switch (std::get<std::uint32_t>(q.value)) {
    case 2048: return Q::Low;
    case 4096: return Q::High;
    case 8192: return Q::Ultra;
    case 16384: return Q::Extreme;
    default: return std::nullopt;
  }
}

model::Background background_of(Background b) {
  switch (b) {
    case Background::White: return model::Background::White;
    case Background::Black: return model::Background::Black;
    case Background::Gray: return model::Background::Gray;
    case Background::Gradient: return model::Background::Gradient;
    case Background::Sky: return model::Background::Sky;
    case Background::Environment: return model::Background::Environment;
  }
  return model::Background::White;
}

sun::Instant unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string environment_out_of_range(const view::Environment& env) {
  const auto within = [](float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (!within(env.sun_degrees[0], 0, 360) || !within(env.sun_degrees[1], -90, 90))
    return fmt::format(": sun [{}, {}] must be azimuth 0..360 and altitude -90..90 degrees", env.sun_degrees[0],
                       env.sun_degrees[1]);
  if (!within(env.illuminance_lux, 0, 100000))
    return fmt::format(": the sun's brightness {} lux must be within 0..100000", env.illuminance_lux);
  if (!within(env.ambient, 0, 2000)) return fmt::format(": the ambient brightness {} must be within 0..2000", env.ambient);
  if (env.background == model::Background::Environment && !env.image)
    return ": the environment background needs the model's own environment image, which it does not publish";
  return "";
}

std::expected<void, std::string> apply_environment(const Command& command, Host& host) {
  const auto& app = host.app;
  if (!active_model(app)) return fail("Environment requires an active model" + no_model_shown(app));
  const auto& scene = app.state().reader.shown_model();
  const view::Environment published = view::Environment::published(scene->environment);
  view::Environment env = *command.get<bool>("reset") ? published : app.state().model.environment;
  if (const auto* b = command.get<Background>("background")) {
    if (*b == Background::Environment && !env.image) {
      if (!published.image)
        return fail("This model has no environment background: it publishes no environment image; choose white, "
                    "black, gray, gradient or sky");
      env.image = published.image;
    }
    env.background = background_of(*b);
  }
  if (const auto* sun = command.get<std::vector<float>>("sun"); sun && sun->size() == 2) {
    env.sun_degrees = {(*sun)[0], (*sun)[1]};
  }
  auto settings = app.state().settings;
  if (const auto* q = command.get<control::ShadowQuality>("quality")) {
    const auto quality = quality_of(*q);
    if (!quality) {
      return fail("Shadow quality must be low, medium, high, very-high, ultra or extreme (numeric aliases: 2048, "
                  "4096, 8192, 16384)");
    }
    settings.shadows = *quality;
  }
  if (const auto* shadows = command.get<bool>("shadows")) {
    if (!*shadows) settings.shadows.reset();
    else if (!settings.shadows) settings.shadows = app::settings::ShadowQuality::High;
  }
  if (const auto* enhanced = command.get<bool>("enhanced_shading")) settings.enhanced_shading = *enhanced;
  if (!env.valid()) return fail("Invalid environment angles or brightness" + environment_out_of_range(env));
  host.app.dispatch(cmd::SetModelEnvironment{env});
  if (settings != app.state().settings) {
    host.app.dispatch(cmd::SetSettings{app::settings::after_quality_edit(settings, app.state().settings)});
  }
  return {};
}

Outcome environment(Control& control, const Command& command, Host& host) {
  if (auto done = apply_environment(command, host); !done) return fail(done.error());
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

std::expected<application::sunlight::Action, std::string> sunlight_action(const Command& command, const Host& host) {
  const auto* instant = command.get<std::int64_t>("instant");
  const auto* follow = command.get<bool>("follow");
  const auto* summer = command.get<bool>("summer_time");
  const bool now = *command.get<bool>("now");
  const bool noon = *command.get<bool>("noon");
  const int actions = (instant ? 1 : 0) + (follow ? 1 : 0) + (summer ? 1 : 0) + (now ? 1 : 0) + (noon ? 1 : 0);
  if (actions != 1) {
    std::string given;
    for (const auto& [name, on] : {std::pair<const char*, bool>{"instant", instant}, {"follow", follow},
                                   {"summer_time", summer}, {"now", now}, {"noon", noon}})
      if (on) given += std::string(given.empty() ? "" : ", ") + name;
    return fail(fmt::format("Choose exactly one Sunlight action: instant, follow, now or noon: {}; summer_time is an "
                            "action of its own as well, so send each in a request of its own",
                            given.empty() ? std::string("this request gives none") : "this request gives " + given));
  }
  const auto& study = host.app.state().model.sunlight;
  if (!active_model(host.app))
    return fail("Sunlight requires an active model with published location, north and UTC offset" +
                no_model_shown(host.app));
  if (!study.known_site()) {
    const auto place = host.app.state().displayed_place();
    return fail(fmt::format("Sunlight requires an active model with published location, north and UTC offset: the "
                            "shown 3D model{} does not publish all three (get_state's sunlight shows what it has); "
                            "lighting and environment set the sun by hand",
                            place ? fmt::format(" (entry {})", place->entry) : std::string()));
  }
  application::sunlight::Action action = application::sunlight::action::Noon{};
  if (instant) {
    if (!sun::time::date_time(*instant))
      return fail(fmt::format("date outside 1901-2099: instant {} is not a UTC moment from 1901 to 2099 (seconds since "
                              "1970, -2177452800 to 4102444799)",
                              *instant));
    action = application::sunlight::action::SetInstant{*instant};
  } else if (now) {
    action = application::sunlight::action::SetInstant{unix_now()};
  } else if (summer) {
    action = application::sunlight::action::SetSummerTime{*summer};
  } else if (follow) {
    // Following reads the site's local clock.
    const auto offset = study.effective_offset();
    if (!offset) return fail(offset.error().text());
    const auto local = sun::time::local(unix_now(), *offset);
    if (!local) return fail("Computer clock unavailable");
    action = application::sunlight::action::FollowNow{*follow, *local};
  }
  return action;
}

std::optional<std::string> apply_sunlight(const application::sunlight::Action& action, Host& host) {
  const auto before = host.app.state().model.sunlight.failure;
  host.app.dispatch(cmd::ChangeSunlight{action});
  if (const auto& failed = host.app.state().model.sunlight.failure; failed && failed != before) return failed->text();
  return std::nullopt;
}

Outcome sunlight(Control& control, const Command& command, Host& host) {
  const auto action = sunlight_action(command, host);
  if (!action) return fail(action.error());
  const auto& study = host.app.state().model.sunlight;
  const bool had_instant = study.instant.has_value();
  const bool summer_before = study.summer_time;
  auto failed = apply_sunlight(*action, host);
  // Summer time keeps the shown local time by moving the instant: without
  // one there is nothing to move, and the switch stays as it was.
  const bool summer_alone = std::holds_alternative<application::sunlight::action::SetSummerTime>(*action) && !had_instant;
  if (failed && summer_alone)
    *failed += fmt::format(": summer time moves the shown instant to keep its local time, and no instant is set yet, "
                           "so summer time stays {}; set instant, now or noon first, then summer_time",
                           summer_before ? "on" : "off");
  auto reply = control.record_mutation(host, false, std::nullopt, std::nullopt);
  // The sun computation runs inside the dispatch; when it fails the change
  // already happened (the study stopped following), so the operation stays
  // recorded and the reply says what failed.
  if (failed) {
    reply["applied"] = summer_alone ? "nothing changed" : "sunlight action dispatched; the sun position was not computed";
    reply["detail"] = *failed;
  }
  return reply;
}

}  // namespace vornet::control::exec::arms

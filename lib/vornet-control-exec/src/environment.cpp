// The model environment and the geographic sunlight: every input is checked
// before anything is dispatched.
#include <chrono>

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

std::expected<void, std::string> apply_environment(const Command& command, Host& host) {
  const auto& app = host.app;
  if (!active_model(app)) return fail("Environment requires an active model");
  const auto& scene = app.state().reader.shown_model();
  const view::Environment published = view::Environment::published(scene->environment);
  view::Environment env = *command.get<bool>("reset") ? published : app.state().model.environment;
  if (const auto* b = command.get<Background>("background")) {
    if (*b == Background::Environment && !env.image) {
      if (!published.image) return fail("This model has no environment background");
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
  if (!env.valid()) return fail("Invalid environment angles or brightness");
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
  if (actions != 1) return fail("Choose exactly one Sunlight action: instant, follow, now or noon");
  const auto& study = host.app.state().model.sunlight;
  if (!active_model(host.app) || !study.known_site()) {
    return fail("Sunlight requires an active model with published location, north and UTC offset");
  }
  application::sunlight::Action action = application::sunlight::action::Noon{};
  if (instant) {
    if (!sun::time::date_time(*instant)) return fail("date outside 1901-2099");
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
  const auto failed = apply_sunlight(*action, host);
  auto reply = control.record_mutation(host, false, std::nullopt, std::nullopt);
  // The sun computation runs inside the dispatch; when it fails the change
  // already happened (the study stopped following), so the operation stays
  // recorded and the reply says what failed.
  if (failed) {
    reply["applied"] = "sunlight action dispatched; the sun position was not computed";
    reply["detail"] = *failed;
  }
  return reply;
}

}  // namespace vornet::control::exec::arms

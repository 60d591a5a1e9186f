// Automatic quality on the whole desk: under Automatic the graphics values
// follow the adapter's level in memory, once per change and never saved; a
// manual choice is never overwritten.
#include "model/model_rig.hpp"

namespace quality_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
using vornet::app::settings::ShadowQuality;
using vornet::app::settings::TextureResolution;

TEST(AutomaticQuality, FollowsTheAdapterInMemoryAndLeavesManualChoices) {
  for (const bool automatic : {true, false}) {
    SCOPED_TRACE(automatic ? "automatic" : "manual");
    Rig rig;
    // A processor device: the automatic level is Fastest.
    rig.services.renderer.software = true;
    auto settings = rig.app().state().settings;
    settings.automatic_quality = automatic;
    settings.shadows = ShadowQuality::High;
    settings.texture_resolution = TextureResolution::FullSource;
    settings.enhanced_shading = true;
    rig.app().dispatch(cmd::SetSettings{settings});
    rig.app().take_effects();
    rig.commands.clear();
    rig.settle();
    rig.app().dispatch(cmd::SetViewPanel{2});  // more frames with a panel open
    rig.settle();
    const auto& now = rig.app().state().settings;
    EXPECT_EQ(rig.count<cmd::ApplySettings>(), automatic ? 1 : 0);
    EXPECT_EQ(rig.count<cmd::SetSettings>(), 0);
    EXPECT_EQ(now.shadows, automatic ? std::nullopt : std::optional(ShadowQuality::High));
    EXPECT_EQ(now.texture_resolution, automatic ? TextureResolution::Quarter : TextureResolution::FullSource);
    EXPECT_EQ(now.enhanced_shading, !automatic);
    EXPECT_EQ(now.automatic_quality, automatic);
    // Applied, not queued for the settings file.
    EXPECT_FALSE(rig.app().take_effects().settings);
  }
}

}  // namespace quality_test

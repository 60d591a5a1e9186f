#pragma once
// One well-formed command of every control operation, in variant order, each
// giving as many of its members as the operation has (value types included):
// for the protocol's decoder and schema tests and for the viewer's control.
#include <array>
#include <string_view>

namespace samples {

inline constexpr std::array<std::string_view, 44> commands = {
    R"({"op":"capabilities"})",
    R"({"op":"state"})",
    R"({"op":"list","session":7,"offset":5,"limit":20})",
    R"({"op":"open","path":"/plans/a.bimx","target":{"kind":"sheet","index":4}})",
    R"({"op":"activate","session":7,"target":{"index":2,"kind":"model"}})",
    R"({"op":"navigate","action":{"action":"frame","value":{"region":{"rect":[1,2,30,40]},"sheet":3,"margin":0.25}}})",
    R"({"op":"view_set","view":{"schema":1,"session":3,"fingerprint":"ab","occurrence":1,"viewport":[800,600],"scale":2,"value":{"kind":"model","angles":[0.5,-0.25],"distance":2.5,"target":[0.1,0.2,0.3],"zoom":1.5}}})",
    R"({"op":"viewpoint","home":true})",
    R"({"op":"viewpoint_set","viewpoint":{"schema":1,"fingerprint":"ff00","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[1,0.5],"target":[0,0,0],"zoom":1,"diagonal_fov":1.2},"look":{"background":"sky","sun":{"kind":"site","instant":1700000000,"summer_time":true},"drawing":{"choice":2,"cut":true}}}})",
    R"({"op":"viewport","size":[1280,800]})",
    R"({"op":"render_options","instancing":true,"mipmaps":false})",
    R"({"op":"lighting","lit":false})",
    R"({"op":"environment","enhanced_shading":true,"background":"gradient","sun":[135,30.5],"shadows":false,"quality":"very-high","reset":true})",
    R"({"op":"sunlight","instant":-1,"follow":false,"summer_time":true,"now":true,"noon":false})",
    R"({"op":"home"})",
    R"({"op":"operation","operation":18446744073709551615})",
    R"({"op":"cancel","operation":4})",
    R"({"op":"capture","operation":9})",
    R"({"op":"render_still","operation":9,"options":{"size":[640,480],"samples":128,"denoise":false,"exposure":0.5,"max_bounces":8,"sky_light":1,"indirect_light":2,"sun_strength":3,"sun_softness":4,"shadows":-1,"midtones":0,"highlights":1,"white_balance":-0.5}})",
    R"({"op":"still_status","job":3,"image":true})",
    R"({"op":"still_cancel","job":3})",
    R"({"op":"diagnostics"})",
    R"({"op":"drawings","session":1,"occurrence":2,"offset":3,"limit":4})",
    R"({"op":"drawing","session":1,"occurrence":2,"choice":5,"cut":true})",
    R"({"op":"link_models","session":1,"occurrence":2,"region":3})",
    R"({"op":"show_link_in_3d","session":1,"occurrence":2,"region":3,"model":4})",
    R"({"op":"measurements","session":1,"occurrence":2})",
    R"({"op":"measure","session":1,"occurrence":2,"action":{"kind":"calibrate","from":[1,2],"to":[30,40],"metres":2.5}})",
    R"({"op":"sheet_links","session":1,"occurrence":2})",
    R"({"op":"open_sheet_link","session":1,"occurrence":2,"region":3})",
    R"({"op":"activate_sheet_link","session":1,"occurrence":2,"regions":[3,4]})",
    R"({"op":"sheet_zones","session":1,"occurrence":2})",
    R"({"op":"cutout","session":1,"occurrence":2,"rect":[0,0,100,50],"size":[200,100],"measurements":true})",
    R"({"op":"export_sheets","session":1,"sheets":[2,0],"format":"pdf","path":"/tmp/out.pdf","measurements":true})",
    R"({"op":"sheet_labels","session":1,"occurrence":2})",
    R"({"op":"activate_sheet_label","session":1,"occurrence":2,"label":3})",
    R"({"op":"sheet_rows","session":1,"occurrence":2})",
    R"({"op":"activate_sheet_row","session":1,"occurrence":2,"row":3,"element":1})",
    R"({"op":"show_element_in_3d","session":1,"occurrence":2,"model":0})",
    R"({"op":"find_elements","session":1,"model":0,"kind":"Wall","name":"ext","floor":-2,"storey":"Ground","property":"Fire","value":"EI","offset":10,"limit":50})",
    R"({"op":"summarize_elements","session":1,"model":0,"kind":"Door","name":"d","floor":1,"storey":"L1","property":"Area","value":"x","group_by":"property","group_property":"Zone","sum":"Area"})",
    R"({"op":"project_info","session":1})",
    R"({"op":"element","session":1,"model":0,"element":"0a1b2c3d-0000-1111-2222-333344445555"})",
    R"({"op":"appearance","session":1,"occurrence":0,"offset":0,"limit":50})",
};

}  // namespace samples

#include "vornet-control/table.hpp"

#include <array>

namespace vornet::control::table {

namespace {

constexpr Shape u64{Kind::U64};
constexpr Shape index{Kind::Index};
constexpr Shape i32{Kind::I32};
constexpr Shape i64{Kind::I64};
constexpr Shape boolean{Kind::Bool};
constexpr Shape text{Kind::Text};
constexpr Shape indexes{Kind::List, Kind::Index};
constexpr Shape u32_pair{Kind::Fixed, Kind::U32, 2};
constexpr Shape u32_quad{Kind::Fixed, Kind::U32, 4};
constexpr Shape f32_pair{Kind::Fixed, Kind::F32, 2};
constexpr Shape named(Named n) { return Shape{Kind::Named, Kind::U64, 0, n}; }

constexpr auto Req = Presence::Required;
constexpr auto Nul = Presence::Nullable;
constexpr auto Opt = Presence::Optional;
constexpr auto Def = Presence::Defaulted;

constexpr std::string_view document = "Current document identity.";
constexpr std::string_view active_model = "Active model occurrence.";
constexpr std::string_view active_sheet = "Active sheet occurrence.";
constexpr std::string_view any_sheet = "Sheet occurrence; it need not be displayed.";
constexpr std::string_view displayed_sheet = "Displayed sheet occurrence.";
constexpr std::string_view element_kind = "Published element type tag, matched whole ignoring case.";
constexpr std::string_view element_name = "Text the element name contains, ignoring case.";
constexpr std::string_view element_floor = "Published numeric floor reference.";
constexpr std::string_view element_storey =
    "Storey name from the model's published storeys, matched whole ignoring case.";

constexpr MemberSpec session{"session", u64, Req, Default::None, false, document};

constexpr MemberSpec list_members[] = {
    session,
    {"offset", index, Def, Default::Zero, false, "Zero-based page offset."},
    {"limit", index, Def, Default::Hundred, false, "Maximum 100 rows. Defaults to 100."},
};
constexpr MemberSpec open_members[] = {
    {"path", text, Req, Default::None, false, "Absolute local source path."},
    {"target", named(Named::Target), Nul, Default::None, false, "Optional exact publishing target."},
};
constexpr MemberSpec activate_members[] = {
    session,
    {"target", named(Named::Target), Req, Default::None, false, "Exact kind and index."},
};
constexpr MemberSpec navigate_members[] = {
    {"action", named(Named::Navigation), Req, Default::None, false, "Fit, pixel, reset, pan, orbit, fly or zoom."},
};
constexpr MemberSpec view_set_members[] = {
    {"view", named(Named::View), Req, Default::None, false,
     "Snapshot from state, scoped to current session and viewport."},
};
constexpr MemberSpec viewpoint_members[] = {
    {"home", boolean, Def, Default::False, false, "The model's opening view instead of the current one."},
};
constexpr MemberSpec viewpoint_set_members[] = {
    {"viewpoint", named(Named::Viewpoint), Req, Default::None, false, "A viewpoint from `viewpoint`."},
};
constexpr MemberSpec viewport_members[] = {
    {"size", u32_pair, Req, Default::None, false, "Width and height, each 64..2048 physical pixels."},
};
constexpr MemberSpec render_options_members[] = {
    {"instancing", boolean, Opt, Default::None, false, "Batch compatible model placements into GPU instanced draws."},
    {"frustum_culling", boolean, Opt, Default::None, false, "Cull geometry outside the camera frustum."},
    {"occlusion_culling", boolean, Opt, Default::None, false, "Skip hidden geometry on supported GPUs."},
    {"mipmaps", boolean, Opt, Default::None, false, "Use texture mip levels."},
};
constexpr MemberSpec lighting_members[] = {
    {"lit", boolean, Req, Default::None, false, "True for lit, false for unlit."},
};
constexpr MemberSpec environment_members[] = {
    {"enhanced_shading", boolean, Nul, Default::None, false,
     "Viewer contact shading, environment illumination and filmic response."},
    {"background", named(Named::Background), Nul, Default::None, false,
     "white, black, gray, gradient, sky or environment (a model's own)."},
    {"sun", f32_pair, Nul, Default::None, false, "Source-model azimuth and altitude in degrees."},
    {"shadows", boolean, Nul, Default::None, false, "Cast shadows on/off."},
    {"quality", named(Named::ShadowQuality), Nul, Default::None, false,
     "Named quality preset, or compatible numeric resolution alias."},
    {"reset", boolean, Def, Default::False, false, "Restore published/default settings before applying fields."},
};
constexpr MemberSpec sunlight_members[] = {
    {"instant", i64, Nul, Default::None, false, "Explicit UTC Unix seconds; pauses following."},
    {"follow", boolean, Nul, Default::None, false, "Start or stop current-time following."},
    {"summer_time", boolean, Nul, Default::None, false,
     "Explicit one-hour summer-time correction, preserving displayed local time."},
    {"now", boolean, Def, Default::False, false, "Return to the current instant without enabling following."},
    {"noon", boolean, Def, Default::False, false, "Select solar transit on the displayed local date."},
};
constexpr MemberSpec operation_members[] = {
    {"operation", u64, Req, Default::None, false, "Operation identifier from a mutation reply."},
};
constexpr MemberSpec operation_id[] = {
    {"operation", u64, Req, Default::None, false, "Operation identifier."},
};
constexpr MemberSpec render_still_members[] = {
    {"operation", u64, Req, Default::None, false,
     "Current settled operation identifier from open, camera, or another view mutation."},
    {"options", named(Named::StillOptions), Def, Default::Empty, false,
     "Render options, defaulting to the viewer preset."},
};
constexpr MemberSpec still_status_members[] = {
    {"job", u64, Req, Default::None, false, "Still job identifier from `render_still`."},
    {"image", boolean, Def, Default::False, false, "Request the finished PNG alongside the job metadata."},
};
constexpr MemberSpec still_cancel_members[] = {
    {"job", u64, Req, Default::None, false, "Still job identifier from `render_still`."},
};
constexpr MemberSpec drawings_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_model},
    {"offset", index, Def, Default::Zero, false, "Zero-based choice offset."},
    {"limit", index, Def, Default::Hundred, false, "Maximum 100 choices. Defaults to 100."},
};
constexpr MemberSpec drawing_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_model},
    {"choice", index, Nul, Default::None, true, "Drawing choice index, or null to clear drawing and cut."},
    {"cut", boolean, Def, Default::False, false, "Apply the source drawing's clipping plane with supported colored caps."},
};
constexpr MemberSpec link_models_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, displayed_sheet},
    {"region", index, Req, Default::None, false, "Link region index on that sheet."},
};
constexpr MemberSpec show_link_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, displayed_sheet},
    {"region", index, Req, Default::None, false, "Link region index on that sheet."},
    {"model", index, Opt, Default::Null, false, "Model occurrence; omitted uses the ranked choice, which must be ready."},
};
constexpr MemberSpec active_sheet_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
};
constexpr MemberSpec any_sheet_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, any_sheet},
};
constexpr MemberSpec measure_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"action", named(Named::MeasureAction), Req, Default::None, false, "Measurement edit."},
};
constexpr MemberSpec open_sheet_link_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"region", index, Req, Default::None, false, "Region index from `sheet_links`."},
};
constexpr MemberSpec activate_sheet_link_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"regions", indexes, Req, Default::None, false,
     "Region indices from `sheet_links`: one link, or every member of a\nmerged marker; at most 64."},
};
constexpr MemberSpec cutout_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, any_sheet},
    {"rect", u32_quad, Req, Default::None, false,
     "Source pixels `[left, top, right, bottom]`, right and bottom exclusive."},
    {"size", u32_pair, Opt, Default::None, false,
     "Output width and height; by default the largest size a standard-tier\n"
     "vision model sees without rescaling (about 1568 visual tokens)."},
    {"measurements", boolean, Def, Default::False, false, "Draw the sheet's finished measurements."},
};
constexpr MemberSpec export_sheets_members[] = {
    session,
    {"sheets", indexes, Req, Default::None, false, "Sheet entry indices from `list`, in the order to write them."},
    {"format", named(Named::ExportFormat), Req, Default::None, false, "`pdf` or `png`."},
    {"path", text, Req, Default::None, false, "Absolute path of the new file, including its name."},
    {"measurements", boolean, Def, Default::False, false, "Draw each sheet's finished measurements."},
};
constexpr MemberSpec activate_sheet_label_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"label", index, Nul, Default::None, true, "Label index from `sheet_labels`, or `null`."},
};
constexpr MemberSpec activate_sheet_row_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"row", index, Nul, Default::None, true, "Row index from `sheet_rows`, or `null`."},
    {"element", index, Opt, Default::Null, false,
     "Position in the row's element list from `sheet_rows`; omitted opens the row."},
};
constexpr MemberSpec show_element_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_sheet},
    {"model", index, Opt, Default::Null, false, "Model occurrence; omitted uses the element's first model."},
};
constexpr MemberSpec find_elements_members[] = {
    session,
    {"model", index, Req, Default::None, false,
     "Model occurrence; any model of the project, not only the displayed one."},
    {"kind", text, Opt, Default::None, false, element_kind},
    {"name", text, Opt, Default::None, false, element_name},
    {"floor", i32, Opt, Default::None, false, element_floor},
    {"storey", text, Opt, Default::None, false, element_storey},
    {"property", text, Opt, Default::None, false, "Published property key, matched whole ignoring case."},
    {"value", text, Opt, Default::None, false, "Text the property's value contains, ignoring case."},
    {"offset", index, Def, Default::Zero, false, "Zero-based match offset."},
    {"limit", index, Def, Default::Hundred, false, "Maximum 100 matches. Defaults to 100."},
};
constexpr MemberSpec summarize_elements_members[] = {
    session,
    {"model", index, Req, Default::None, false, "Model occurrence."},
    {"kind", text, Opt, Default::None, false, element_kind},
    {"name", text, Opt, Default::None, false, element_name},
    {"floor", i32, Opt, Default::None, false, element_floor},
    {"storey", text, Opt, Default::None, false, element_storey},
    {"property", text, Opt, Default::None, false,
     "Published property key elements must have, matched whole ignoring case."},
    {"value", text, Opt, Default::None, false, "Text that property's value contains, ignoring case."},
    {"group_by", named(Named::GroupBy), Opt, Default::None, false,
     "Group by type, name, floor or the value of `group_property`; one group when absent."},
    {"group_property", text, Opt, Default::None, false,
     "Property key whose value names the group, with `group_by: property`."},
    {"sum", text, Opt, Default::None, false, "Property key whose published numbers are summed per unit."},
};
constexpr MemberSpec project_info_members[] = {session};
constexpr MemberSpec element_members[] = {
    session,
    {"model", index, Req, Default::None, false, "Model occurrence that describes the element."},
    {"element", text, Req, Default::None, false, "Element GUID, as `find_elements` and sheet labels give it."},
};
constexpr MemberSpec appearance_members[] = {
    session,
    {"occurrence", index, Req, Default::None, false, active_model},
    {"offset", index, Def, Default::Zero, false, "Zero-based material/texture page offset."},
    {"limit", index, Def, Default::Hundred, false, "Maximum 100 entries per category. Defaults to 100."},
};

constexpr std::span<const MemberSpec> none{};

const std::array<OpSpec, op_count> table = {{
    {Op::Capabilities, "capabilities", "Capabilities", none, "Discover identity, limits and supported operations."},
    {Op::State, "state", "State", none, "Read a coherent snapshot."},
    {Op::List, "list", "List", list_members, "List current-session publishing occurrences."},
    {Op::Open, "open", "Open", open_members, "Open a regular local source by absolute path."},
    {Op::Activate, "activate", "Activate", activate_members, "Activate an exact publishing occurrence."},
    {Op::Navigate, "navigate", "Navigate", navigate_members, "Navigate the active view."},
    {Op::ViewSet, "view_set", "ViewSet", view_set_members, "Restore a validated snapshot without persistent bookmarks."},
    {Op::Viewpoint, "viewpoint", "Viewpoint", viewpoint_members,
     "Read the current position and look as a portable viewpoint, or with `home`\n"
     "the active model's opening (published Home) view. Reports `loading` while\n"
     "the open file is fingerprinted the first time."},
    {Op::ViewpointSet, "viewpoint_set", "ViewpointSet", viewpoint_set_members,
     "Restore a viewpoint read from the same file. Its entry must be active."},
    {Op::Viewport, "viewport", "Viewport", viewport_members, "Request physical content viewport dimensions."},
    {Op::RenderOptions, "render_options", "RenderOptions", render_options_members,
     "Query or update persistent model optimization preferences.", true},
    {Op::Lighting, "lighting", "Lighting", lighting_members, "Change existing viewer lighting."},
    {Op::Environment, "environment", "Environment", environment_members,
     "Update current model environment; omitted values retain current settings."},
    {Op::Sunlight, "sunlight", "Sunlight", sunlight_members,
     "Set the geographic Sunlight workflow; exactly one action must be supplied."},
    {Op::Home, "home", "Home", none, "Show Home, retaining the source session."},
    {Op::Operation, "operation", "Operation", operation_members,
     "Query a retained operation; waiting is implemented by the client."},
    {Op::Cancel, "cancel", "Cancel", operation_id, "Cancel only the identified pending load."},
    {Op::Capture, "capture", "Capture", operation_id,
     "Capture a settled operation's composited frame and matching state. The frame is the window as the user\n"
     "sees it, panels and cards included: the model help card \"Getting around in 3D\" stands over the model\n"
     "until the user closes it. render_still makes an image of the model alone."},
    {Op::RenderStill, "render_still", "RenderStill", render_still_members,
     "Start a ray-traced PNG from the current settled model view."},
    {Op::StillStatus, "still_status", "StillStatus", still_status_members,
     "Read progress or the completed PNG for the current still job."},
    {Op::StillCancel, "still_cancel", "StillCancel", still_cancel_members,
     "Cancel the identified still before completion."},
    {Op::Diagnostics, "diagnostics", "Diagnostics", none, "Read available diagnostics with explicit missing probes."},
    {Op::Drawings, "drawings", "Drawings", drawings_members, "List published drawing placements for the active model."},
    {Op::Drawing, "drawing", "Drawing", drawing_members,
     "Show/remove a drawing overlay in the explicitly addressed active model."},
    {Op::LinkModels, "link_models", "LinkModels", link_models_members,
     "Rank the models a link region's destination drawing can be shown in. Starts the\n"
     "ranking when needed and reports `loading` until it is ready; repeat to read it."},
    {Op::ShowLinkIn3d, "show_link_in_3d", "ShowLinkIn3d", show_link_members,
     "Show a link region's destination drawing in 3D with overlay, cut and framed camera."},
    {Op::Measurements, "measurements", "Measurements", active_sheet_members,
     "List measurements on the active drawing with values in metres and degrees."},
    {Op::Measure, "measure", "Measure", measure_members,
     "Add points to, close/finish or clear measurements on the active drawing,\n"
     "change measure mode or choose the measuring magnifier."},
    {Op::SheetLinks, "sheet_links", "SheetLinks", any_sheet_members,
     "List link regions of any sheet with their destinations, without displaying\n"
     "it. Reports `loading` while the sheet is read; repeat it."},
    {Op::OpenSheetLink, "open_sheet_link", "OpenSheetLink", open_sheet_link_members,
     "Open in 2D: follow a link region of the active sheet to its destination\n"
     "sheet, framed on the target drawing, as one Back/Forward history step."},
    {Op::ActivateSheetLink, "activate_sheet_link", "ActivateSheetLink", activate_sheet_link_members,
     "Activate link regions of the active sheet as a click or Enter would,\n"
     "opening the destination popup; an empty list closes it."},
    {Op::SheetZones, "sheet_zones", "SheetZones", any_sheet_members,
     "List the zones (rooms) any sheet publishes, with name, number, category,\n"
     "properties and their area and stamp in finest source pixels, without\n"
     "displaying it. Reports `loading` while the sheet is read; repeat it."},
    {Op::Cutout, "cutout", "Cutout", cutout_members,
     "A PNG of any rectangle of any sheet from its lossless finest source pixels,\n"
     "optionally with the finished measurements drawn in, without displaying the\n"
     "sheet. Reports `loading` until it is ready; repeat it."},
    {Op::ExportSheets, "export_sheets", "ExportSheets", export_sheets_members,
     "Write sheets to a new file at `path`, with the same PDF and PNG writer as\n"
     "Export: one sheet as PNG, one or more as one PDF. Never replaces a file.\n"
     "Reports `loading` with its progress until the file is written; repeat it."},
    {Op::SheetLabels, "sheet_labels", "SheetLabels", any_sheet_members,
     "List element labels of any sheet that open Element info: those whose\n"
     "element a published 3D model describes, without displaying the sheet.\n"
     "Reports `loading` while the sheet is read; repeat it."},
    {Op::ActivateSheetLabel, "activate_sheet_label", "ActivateSheetLabel", activate_sheet_label_members,
     "Open Element info for a label of the active sheet as a click or Enter\n"
     "would; `null` closes it."},
    {Op::SheetRows, "sheet_rows", "SheetRows", any_sheet_members,
     "List schedule rows of any sheet that open Element info: those with an\n"
     "element a published 3D model describes, with the listed elements, without\n"
     "displaying the sheet. Reports `loading` while the sheet is read; repeat it."},
    {Op::ActivateSheetRow, "activate_sheet_row", "ActivateSheetRow", activate_sheet_row_members,
     "Open a schedule row as a click or Enter would: one element's Element\n"
     "info, or the list of several; `element` opens that list entry; a `null`\n"
     "row closes Element info."},
    {Op::ShowElementIn3d, "show_element_in_3d", "ShowElementIn3d", show_element_members,
     "Show in 3D from the open Element info: open a model containing the\n"
     "element and inspect it there."},
    {Op::FindElements, "find_elements", "FindElements", find_elements_members,
     "Search one model's published elements by type, name or property. Reports\n"
     "`loading` until the search is ready; repeat it, or page through a ready one."},
    {Op::SummarizeElements, "summarize_elements", "SummarizeElements", summarize_elements_members,
     "Count one model's matching elements by group and sum one published\n"
     "property per unit. Only values that are one unambiguous number are summed;\n"
     "nothing is converted or recalculated. Reports `loading` until it is ready."},
    {Op::ProjectInfo, "project_info", "ProjectInfo", project_info_members,
     "Published project identity, the source format and the entry counts."},
    {Op::Element, "element", "Element", element_members,
     "One element's published information: identity, type, property blocks with\n"
     "their units, and facts the viewer reads from the file. Reports `loading`\n"
     "until it is ready; repeat it."},
    {Op::Appearance, "appearance", "Appearance", appearance_members,
     "Inspect normalized source appearance without texture/geometry payloads."},
}};

}  // namespace

std::span<const OpSpec> ops() { return table; }
const OpSpec& definition(Op op) { return table[static_cast<std::size_t>(op)]; }
std::string_view tag(Op op) { return definition(op).tag; }

const OpSpec* find_tag(std::string_view tag) {
  // Tags are 4 to 20 bytes long; another length matches nothing.
  if (tag.size() < 4 || tag.size() > 20) return nullptr;
  for (const auto& s : table)
    if (s.tag.size() == tag.size() && s.tag == tag) return &s;
  return nullptr;
}

bool schema_required(const MemberSpec& m) {
  return m.presence == Presence::Required || (m.presence == Presence::Nullable && m.listed_required);
}

bool positional_required(const MemberSpec& m) {
  return m.presence == Presence::Required || m.presence == Presence::Nullable;
}

}  // namespace vornet::control::table

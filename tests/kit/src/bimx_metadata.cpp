#include "kit/bimx_metadata.hpp"

#include <fmt/core.h>

#include <array>

namespace kit::book {

namespace {

std::string attr(const char* name, const std::optional<std::string>& value) {
  return value ? fmt::format(" {}=\"{}\"", name, *value) : std::string();
}

std::string rows(const std::vector<std::string>& list) {
  std::string out = "<Matrix>";
  for (const auto& r : list) out += "<Row>" + r + "</Row>";
  return out + "</Matrix>";
}

}  // namespace

std::string drawing_xml(const Drawing& d) {
  std::string lists;
  if (!d.links.empty()) {
    lists += "<LinkList>";
    for (const auto& l : d.links)
      lists += fmt::format("<Link type=\"{}\"{} guid=\"{}\"{}{}{}/>", l.type, attr("subtype", l.subtype), l.guid,
                           attr("sourceMarker", l.marker), attr("box", l.box), l.extra_attributes);
    lists += "</LinkList>";
  }
  if (!d.labels.empty()) {
    lists += "<LabelList>";
    for (const auto& l : d.labels)
      lists += fmt::format("<Label elem_id=\"{}\"{}{}/>", l.elem_id, attr("box", l.box), attr("elem_box", l.elem_box));
    lists += "</LabelList>";
  }
  if (!d.element_links.empty()) {
    lists += "<ElemLinkList>";
    for (const auto& l : d.element_links) {
      lists += fmt::format("<Link{}>", attr("box", l.box));
      for (const auto& e : l.elements) lists += fmt::format("<Elem id=\"{}\"/>", e);
      lists += "</Link>";
    }
    lists += "</ElemLinkList>";
  }
  if (!d.zones.empty()) {
    lists += "<ZoneList>";
    for (const auto& z : d.zones) {
      lists += fmt::format("<Zone{}{}{}{}{}{}><PropertyList>", attr("id", z.id), attr("name", z.name),
                           attr("number", z.number), attr("category", z.category), attr("box", z.box),
                           attr("stampBox", z.stamp_box));
      for (const auto& [n, v] : z.properties) lists += fmt::format("<Property name=\"{}\" value=\"{}\"/>", n, v);
      lists += "</PropertyList></Zone>";
    }
    lists += "</ZoneList>";
  }
  std::string views;
  for (std::uint32_t v = 0; v < d.views; ++v) {
    views += fmt::format("<View{}{}>", attr("viewPointId", d.view_point), attr("floor", d.floor));
    if (v == 0) {
      views += fmt::format("<Geometry type=\"{}\">{}<Inset {}/>{}</Geometry>", d.geometry, rows(d.matrix), d.inset,
                           d.cut_plane ? fmt::format("<CutPlane z=\"{}\"/>", *d.cut_plane) : "");
      views += "<Transformation>" + rows(d.view_transform) + "</Transformation>";
      if (d.settings_scale) views += fmt::format("<Settings scale=\"{}\"/>", *d.settings_scale);
    }
    views += lists + "</View>";
  }
  return fmt::format("<Drawing{}{}><FramePoly box=\"{}\">{}</FramePoly><Transformation>{}</Transformation>{}{}</Drawing>",
                     attr("id", d.id), attr("name", d.name), d.frame, d.frame_children, rows(d.transform), views,
                     d.extra);
}

std::string model_xml(const ModelXml& m, const std::string& item_guid) {
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PublisherItem bimxFile_FormatVersion=\"1.1\" id=\"{}\">\n",
      item_guid);
  if (m.home_view)
    out += fmt::format("<HomeView {}><KeyFrame><Translate {}/><Rotate {}/></KeyFrame></HomeView>\n", *m.home_view,
                       m.translate, m.rotate);
  if (m.bounds) out += "<ModelBoundingBox>" + *m.bounds + "</ModelBoundingBox>\n";
  if (m.background) out += "<Background>" + *m.background + "</Background>\n";
  if (m.restricted) out += "<RestrictedNavigation>" + *m.restricted + "</RestrictedNavigation>\n";
  if (m.converter) out += fmt::format("<Converter version=\"{}\"/>\n", *m.converter);
  if (m.ac_version) out += "<ACVersion>" + *m.ac_version + "</ACVersion>\n";
  if (m.renovation) out += fmt::format("<View><Settings renovationFilter=\"{}\"/></View>\n", *m.renovation);
  if (!m.stories.empty()) {
    out += "<Stories>";
    for (const auto& [number, name, level] : m.stories)
      out += fmt::format("<Story number=\"{}\" name=\"{}\" level=\"{}\"/>", number, name, level);
    out += "</Stories>\n";
  }
  return out + m.extra + "</PublisherItem>\n";
}

std::string element_xml(const Element& e) {
  if (e.raw) return *e.raw;
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Elem id=\"{}\" name=\"{}\" layer=\"{}\" floornum=\"{}\" type=\"{}\">",
      e.id, e.name, e.layer, e.floornum, e.type);
  if (!e.blocks.empty()) {
    out += "<BIMxInfo>";
    for (const auto& [title, infos] : e.blocks) {
      out += fmt::format("<Block name=\"{}\">", title);
      for (const auto& [k, v, u] : infos) out += fmt::format("<Info key=\"{}\" value=\"{}\" unit=\"{}\"/>", k, v, u);
      out += "</Block>";
    }
    out += "</BIMxInfo>";
  }
  return out + "</Elem>\n";
}

std::string project_xml(const Project& p) {
  std::string out;
  if (p.title) out += "<HyperModel>" + *p.title + "</HyperModel>\n";
  out += "<ProjectInfo>";
  if (p.project) out += "<Project>" + *p.project + "</Project>";
  if (p.author) out += "<Author>" + *p.author + "</Author>";
  if (p.place) out += "<Place " + *p.place + "/>";
  return out + p.extra + "</ProjectInfo>\n";
}

}  // namespace kit::book

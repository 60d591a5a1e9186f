// Help texts, derived from the operation catalog and the argument schemas so
// that they always match what the option parser accepts.
#include <algorithm>

#include "arguments.hpp"
#include "vornet-base/json.hpp"

namespace kestrin_cli::arguments::help {

namespace catalog = vornet::control::catalog;
using commands::flag;
using commands::resolve;

namespace {

constexpr std::string_view intro =
    "kestrin-cli controls Kestrin, a read-only viewer for architectural projects, from scripts and AI agents.\n"
    "\n"
    "AI agents: `kestrin-cli mcp` is a stdio MCP server. Add it to yourself as the server \"kestrin\" with the\n"
    "  full path of this executable as the command and `mcp` as its argument, then tell the user whether your\n"
    "  app needs a restart or a new session to load it. To use the Kestrin window the user has open, they turn on\n"
    "  AI agents with the sparkles button at its top right; otherwise you get a private session without a window.\n"
    "  The window is reached through a local socket: if your sandbox blocks local sockets, run this server outside\n"
    "  it or allow them, or you stay in a private session (get_state then says so under \"window\").\n"
    "\n"
    "Usage: kestrin-cli --version\n"
    "       kestrin-cli --socket PATH [--instance ID] [--revision N] COMMAND [ARGS]\n"
    "       kestrin-cli mcp\n"
    "       kestrin-cli --connect [--launch [--viewer PATH]] (mcp | run ... | COMMAND [ARGS])\n"
    "       kestrin-cli --headless [--viewer PATH] mcp\n"
    "       kestrin-cli (--socket PATH | --headless ...) run [--script FILE|-] [--keep-going] [OPERATION "
    "key=value...]...\n"
    "       kestrin-cli operations\n"
    "Commands (option names are the operation's fields with - for _; JSON values parse as JSON, others stay text):\n";

constexpr std::string_view closing =
    "`operations` lists every operation from the shared catalog without a viewer.\n"
    "--connect talks to the Kestrin the user opened with AI agents turned on, found at the first call\n"
    "  and again after it restarts; --launch starts it (or --viewer PATH) when none answers.\n"
    "  mcp without a backend uses that Kestrin whenever it lets agents in, and otherwise a private headless\n"
    "  session, checked at every call; a switch is reported and sends nothing.\n"
    "--headless starts a private windowless Kestrin beside this CLI (or --viewer PATH) for the session;\n"
    "  it has no window, frames or captures.\n"
    "run executes operations (ids from `operations`) in one session and prints one JSON line per step;\n"
    "  changes wait to settle, session and occurrence default to the current ones, and the first failure\n"
    "  stops the run unless --keep-going. Kestrin shows a session that acts on its window as\n"
    "  kestrin-cli, or as the name given with --agent NAME. Script lines are {\"operation\": ID, \"arguments\": "
    "{...}}.\n"
    "All replies are JSON. PNG output creates a new bundle directory below DIR.\n"
    "MCP stdio keeps the addressed viewer alive on disconnect.";

bool type_has(const nlohmann::json& property, std::string_view type) {
  auto it = property.find("type");
  if (it == property.end()) return false;
  if (it->is_string()) return *it == type;
  if (it->is_array()) return std::find(it->begin(), it->end(), type) != it->end();
  return false;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

std::vector<std::string_view> skip_list(std::string_view id) {
  if (id == "navigate") return {"action"};
  if (id == "activate") return {"target"};
  if (id == "open") return {"path", "target"};
  return {};
}

const nlohmann::json& resolved(const nlohmann::json& schema, const nlohmann::json& property) {
  const nlohmann::json* r = resolve(schema, property);
  return r ? *r : property;
}

// The pieces of one "oneOf" alternative; false when it has no properties.
bool form_of(const nlohmann::json& schema, const nlohmann::json& alt, std::string& form, std::string& description) {
  auto props = alt.find("properties");
  if (props == alt.end() || !props->is_object()) return false;
  std::vector<std::string> required_names;
  if (auto req = alt.find("required"); req != alt.end() && req->is_array())
    for (const auto& r : *req)
      if (r.is_string() && props->contains(r.get<std::string>())) required_names.push_back(r.get<std::string>());
  auto part = [&](const std::string& name) {
    const auto& p = (*props)[name];
    std::string out = "\"" + name + "\":";
    if (auto c = p.find("const"); c != p.end() && c->is_string())
      out += "\"" + c->get<std::string>() + "\"";
    else
      out += quoted(schema, p);
    return out;
  };
  std::vector<std::string> req_parts;
  std::vector<std::string> other_parts;
  for (const auto& n : required_names) req_parts.push_back(part(n));
  for (auto it = props->begin(); it != props->end(); ++it)
    if (std::find(required_names.begin(), required_names.end(), it.key()) == required_names.end())
      other_parts.push_back(part(it.key()));
  form = "{" + join(req_parts, ",") + "}";
  description.clear();
  if (auto d = alt.find("description"); d != alt.end() && d->is_string()) description = one_line(d->get<std::string>());
  if (!other_parts.empty()) description += " Optional: " + join(other_parts, ", ") + ".";
  return true;
}

std::string command_help(const catalog::Operation& op) {
  const nlohmann::json schema = op.parameters();
  std::string out = "Usage: kestrin-cli (--socket PATH | --connect | ...) " + usage(op) + "\n\n" + one_line(op.summary()) + "\n";
  std::vector<std::pair<std::string, std::string>> rows;
  if (op.id == "open") {
    rows.push_back({"PATH", "Absolute local source path."});
    rows.push_back({"--model N | --sheet N", "Open this model or sheet; the first by default."});
  } else if (op.id == "activate") {
    rows.push_back({"--model N | --sheet N", "The entry to show."});
  } else if (op.id == "navigate") {
    rows.push_back({"--action " + navigation_actions(schema), "The navigation; see the value each action needs below."});
    rows.push_back({"--value JSON",
                    "pan/orbit [X,Y]; zoom N; fly {\"travel\":[R,U,F],\"look\":[YAW,PITCH]}; zoom_at "
                    "{\"factor\":N,\"anchor\":[X,Y]}; frame {\"region\":{\"zone\":N}|{\"label\":N}|{\"rect\":[L,T,R,B]},"
                    "\"sheet\":N}."});
  } else if (op.id == "operation") {
    rows.push_back({"--until presented|settled", "Wait until the change is presented, or settled (default)."});
    rows.push_back({"--timeout-ms N", "How long to wait, at most 300000 (default 30000); the work goes on after."});
  } else if (op.id == "cutout" || op.id == "capture" || op.id == "still_status") {
    rows.push_back({"--artifact-root DIR --output NAME", "Write a new PNG bundle NAME below DIR instead of returning base64."});
  }
  const auto skip = skip_list(op.id);
  const auto fs = fields(schema, skip);
  for (const auto& f : fs) {
    std::string d;
    if (auto it = f.property.find("description"); it != f.property.end() && it->is_string())
      d = one_line(it->get<std::string>());
    if (auto def = f.property.find("default"); def != f.property.end() && d.find("efault") == std::string::npos)
      d += " Default " + vornet::json::write_compact(*def) + ".";
    rows.push_back({f.spelling(schema), d});
  }
  if (!rows.empty()) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    out += "\nOptions:\n";
    for (const auto& r : rows) out += "  " + r.first + std::string(width - r.first.size(), ' ') + "  " + r.second + "\n";
  }
  for (const auto& f : fs) {
    const auto& p = resolved(schema, f.property);
    auto one = p.find("oneOf");
    if (one == p.end() || !one->is_array() || one->empty()) continue;
    std::vector<std::pair<std::string, std::string>> forms;
    bool all = true;
    for (const auto& alt : *one) {
      std::string form, description;
      if (!form_of(schema, alt, form, description)) {
        all = false;
        break;
      }
      forms.emplace_back(form, description);
    }
    if (!all) continue;
    out += "\nForms of " + flag(f.name) + ":\n";
    for (const auto& [form, description] : forms) out += "  " + form + "\n      " + description + "\n";
  }
  out += "\nValues are JSON when they parse, except text; a true|false option given alone means true.";
  return out;
}

}  // namespace

std::string Field::spelling(const nlohmann::json& schema) const {
  return flag(name) + " " + value_of(schema, property, required);
}

std::vector<Field> fields(const nlohmann::json& schema, std::span<const std::string_view> skip) {
  std::vector<Field> out;
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return out;
  auto skipped = [&](const std::string& n) { return std::find(skip.begin(), skip.end(), n) != skip.end(); };
  std::vector<std::string> required;
  if (auto req = schema.find("required"); req != schema.end() && req->is_array())
    for (const auto& r : *req)
      if (r.is_string() && props->contains(r.get<std::string>()) && !skipped(r.get<std::string>())) {
        out.push_back({r.get<std::string>(), (*props)[r.get<std::string>()], true});
        required.push_back(r.get<std::string>());
      }
  for (auto it = props->begin(); it != props->end(); ++it) {
    if (skipped(it.key()) || std::find(required.begin(), required.end(), it.key()) != required.end()) continue;
    const auto& s = resolved(schema, *it);
    if (auto inner = s.find("properties"); inner != s.end() && inner->is_object()) {
      for (auto n = inner->begin(); n != inner->end(); ++n) out.push_back({n.key(), *n, false});
    } else {
      out.push_back({it.key(), *it, false});
    }
  }
  return out;
}

std::string value_of(const nlohmann::json& schema, const nlohmann::json& property, bool mark) {
  std::string out = placeholder(schema, property);
  if (mark && type_has(property, "null")) out += "|null";
  return out;
}

std::string placeholder(const nlohmann::json& schema, const nlohmann::json& property) {
  const auto& p = resolved(schema, property);
  const nlohmann::json* alts = nullptr;
  if (auto a = p.find("anyOf"); a != p.end() && a->is_array())
    alts = &*a;
  else if (auto o = p.find("oneOf"); o != p.end() && o->is_array())
    alts = &*o;
  if (alts) {
    std::vector<std::string> parts;
    for (const auto& alt : *alts) {
      if (auto t = alt.find("type"); t != alt.end() && *t == "null") continue;
      auto s = placeholder(schema, alt);
      if (std::find(parts.begin(), parts.end(), s) == parts.end()) parts.push_back(s);
    }
    return join(parts, "|");
  }
  if (auto c = p.find("const"); c != p.end() && c->is_string()) return c->get<std::string>();
  if (auto e = p.find("enum"); e != p.end() && e->is_array()) {
    std::vector<std::string> parts;
    for (const auto& x : *e)
      if (x.is_string()) parts.push_back(x.get<std::string>());
    return join(parts, "|");
  }
  if (type_has(p, "array")) {
    std::string element = "JSON";
    if (auto items = p.find("items"); items != p.end()) element = placeholder(schema, *items);
    if (element.find('|') != std::string::npos || element == "JSON") return "JSON";
    if (element == "NUMBER") element = "N";
    auto mn = p.find("minItems");
    auto mx = p.find("maxItems");
    auto count = [](const nlohmann::json& v) -> long long {
      if (v.is_number_unsigned()) return v.get<std::uint64_t>() > 4 ? 5 : static_cast<long long>(v.get<std::uint64_t>());
      if (v.is_number_integer()) return v.get<std::int64_t>();
      return -1;
    };
    if (mn != p.end() && mx != p.end() && count(*mn) >= 0 && count(*mn) == count(*mx) && count(*mn) <= 4) {
      std::vector<std::string> parts(static_cast<std::size_t>(count(*mn)), element);
      return "[" + join(parts, ",") + "]";
    }
    return "[" + element + ",...]";
  }
  if (type_has(p, "boolean")) return "true|false";
  if (type_has(p, "integer")) return "N";
  if (type_has(p, "number")) return "NUMBER";
  if (type_has(p, "string")) return "TEXT";
  return "JSON";
}

std::string quoted(const nlohmann::json& schema, const nlohmann::json& property) {
  std::string text = value_of(schema, property, true);
  const auto& p = resolved(schema, property);
  if (!(type_has(p, "string") || p.contains("enum") || p.contains("oneOf"))) return text;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    auto bar = text.find('|', start);
    std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    static const std::string_view bare[] = {"N", "[", "null", "true", "false", "JSON", "NUMBER"};
    bool keep = piece.rfind('[', 0) == 0 || std::find(std::begin(bare), std::end(bare), piece) != std::end(bare);
    pieces.push_back(keep ? piece : "\"" + piece + "\"");
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return join(pieces, "|");
}

std::string navigation_actions(const nlohmann::json& schema) {
  std::vector<std::string> names;
  const auto list = vornet::control::reply::field(schema, "/$defs/Navigation/oneOf");
  if (list.is_array())
    for (const auto& alt : list) {
      auto a = vornet::control::reply::field(alt, "/properties/action/const");
      if (a.is_string()) names.push_back(a.get<std::string>());
    }
  return join(names, "|");
}

std::string usage(const catalog::Operation& op) {
  const nlohmann::json schema = op.parameters();
  std::vector<std::string> parts{std::string(op.cli)};
  if (op.id == "open") parts.push_back("PATH [--model N | --sheet N]");
  if (op.id == "navigate") parts.push_back("--action " + navigation_actions(schema) + " [--value JSON]");
  const auto skip = skip_list(op.id);
  std::vector<std::string> optional;
  for (const auto& f : fields(schema, skip)) {
    if (f.required)
      parts.push_back(f.spelling(schema));
    else
      optional.push_back(f.spelling(schema));
  }
  if (op.id == "activate") parts.push_back("(--model N | --sheet N)");
  if (!optional.empty()) parts.push_back("[" + join(optional, " ") + "]");
  if (op.id == "cutout" || op.id == "capture" || op.id == "still_status") parts.push_back("[--artifact-root DIR --output NAME]");
  if (op.id == "operation") parts.push_back("[--until presented|settled --timeout-ms N]");
  return join(parts, " ");
}

std::string help_for(const std::vector<std::string>& words) {
  for (const auto& w : words) {
    if (!w.empty() && w[0] == '-') continue;
    if (w == "mcp") return command_help(*catalog::find("capabilities"));
    for (const auto& row : catalog::operations())
      if (row.cli == w) return command_help(row);
  }
  std::string out(intro);
  for (const auto& row : catalog::operations()) out += "  " + usage(row) + "\n";
  out += closing;
  return out;
}

}  // namespace kestrin_cli::arguments::help

// Per-operation options: the option vocabulary is the operation's argument
// schema, read at run time; only a handful of conveniences are written here.
#include <algorithm>

#include "arguments.hpp"
#include "vornet-base/json.hpp"

namespace kestrin_cli::arguments::commands {

namespace catalog = vornet::control::catalog;

namespace {

bool starts_option(const std::string& w) { return w.size() >= 2 && w.compare(0, 2, "--") == 0; }

bool type_is(const nlohmann::json& property, std::string_view type) {
  auto it = property.find("type");
  if (it == property.end()) return false;
  if (it->is_string()) return it->get<std::string>() == type;
  if (it->is_array())
    return std::any_of(it->begin(), it->end(), [&](const nlohmann::json& t) { return t.is_string() && t.get<std::string>() == type; });
  return false;
}

// "string", or a list of only "string" and "null".
bool text_only(const nlohmann::json& property) {
  auto it = property.find("type");
  if (it == property.end()) return false;
  if (it->is_string()) return it->get<std::string>() == "string";
  if (!it->is_array() || it->empty()) return false;
  return std::all_of(it->begin(), it->end(), [](const auto& t) { return t == "string" || t == "null"; });
}

std::expected<nlohmann::json, std::string> target(std::vector<std::string>& words) {
  auto model = take(words, "--model");
  if (!model) return std::unexpected(model.error());
  auto sheet = take(words, "--sheet");
  if (!sheet) return std::unexpected(sheet.error());
  if (*model && *sheet) return std::unexpected(std::string("Choose only one --model or --sheet"));
  if (*model) return nlohmann::json{{"kind", "model"}, {"index", json_or_text(**model)}};
  if (*sheet) return nlohmann::json{{"kind", "sheet"}, {"index", json_or_text(**sheet)}};
  return nlohmann::json(nullptr);
}

std::string help_pointer(const std::string& word) { return "see `kestrin-cli " + word + " --help`"; }

}  // namespace

std::string flag(std::string_view field) {
  if (field == "kind") return "--type";
  std::string out = "--";
  for (char c : field) out.push_back(c == '_' ? '-' : c);
  return out;
}

nlohmann::json json_or_text(std::string_view text) {
  auto v = vornet::json::parse_sorted(text);
  if (v) return std::move(*v);
  return nlohmann::json(std::string(text));
}

const nlohmann::json* resolve(const nlohmann::json& schema, const nlohmann::json& property) {
  auto ref = property.find("$ref");
  if (ref == property.end() || !ref->is_string()) return nullptr;
  const auto& text = ref->get_ref<const std::string&>();
  constexpr std::string_view prefix = "#/$defs/";
  if (text.rfind(prefix, 0) != 0) return nullptr;
  auto defs = schema.find("$defs");
  if (defs == schema.end() || !defs->is_object()) return nullptr;
  auto d = defs->find(text.substr(prefix.size()));
  return d == defs->end() ? nullptr : &*d;
}

std::optional<std::pair<std::optional<std::string>, nlohmann::json>> find_property(const nlohmann::json& schema,
                                                                                   std::string_view field) {
  auto props = schema.find("properties");
  if (props == schema.end() || !props->is_object()) return std::nullopt;
  if (auto it = props->find(std::string(field)); it != props->end())
    return std::make_pair(std::optional<std::string>{}, *it);
  for (auto it = props->begin(); it != props->end(); ++it) {
    const nlohmann::json* s = &*it;
    if (it->contains("$ref")) {
      s = resolve(schema, *it);
      if (!s) continue;
    }
    auto inner = s->find("properties");
    if (inner == s->end() || !inner->is_object()) continue;
    if (auto f = inner->find(std::string(field)); f != inner->end())
      return std::make_pair(std::optional<std::string>(it.key()), *f);
  }
  return std::nullopt;
}

std::expected<Parsed, std::string> parse_command(const std::string& word, std::vector<std::string>& words) {
  const catalog::Operation* op = nullptr;
  if (word == "mcp") {
    op = catalog::find("capabilities");
  } else {
    for (const auto& row : catalog::operations())
      if (row.cli == word) {
        op = &row;
        break;
      }
  }
  if (!op) return std::unexpected("Unknown command " + word);
  const nlohmann::json schema = op->parameters();
  nlohmann::json args = nlohmann::json::object();
  Parsed out;

  std::optional<Until> until;
  if (op->id == "operation") {
    auto u = take(words, "--until");
    if (!u) return std::unexpected(u.error());
    until = Until::Settled;
    if (*u) {
      auto parsed = vornet::control::until_from_str(**u);
      if (!parsed) return std::unexpected(parsed.error());
      until = *parsed;
    }
    auto t = take(words, "--timeout-ms");
    if (!t) return std::unexpected(t.error());
    out.timeout_ms = 30000;
    if (*t) {
      auto n = parse_unsigned(**t);
      if (!n) return std::unexpected(std::string("Invalid --timeout-ms"));
      if (*n > 300000) return std::unexpected(std::string("Wait timeout must be at most 300_000 ms"));
      out.timeout_ms = *n;
    }
  }
  const bool png = op->id == "cutout" || op->id == "capture" || op->id == "still_status";
  if (png) {
    auto root = take(words, "--artifact-root");
    if (!root) return std::unexpected(root.error());
    auto name = take(words, "--output");
    if (!name) return std::unexpected(name.error());
    if (root->has_value() != name->has_value())
      return std::unexpected(std::string("PNG output requires both --artifact-root and --output"));
    if (*root) out.artifacts = Artifacts{std::filesystem::path(**root), **name};
  }
  if (op->id == "open") {
    if (words.empty() || starts_option(words.front()))
      return std::unexpected(std::string("open requires an absolute source path"));
    args["path"] = words.front();
    words.erase(words.begin());
    auto t = target(words);
    if (!t) return std::unexpected(t.error());
    args["target"] = *t;
  } else if (op->id == "activate") {
    auto t = target(words);
    if (!t) return std::unexpected(t.error());
    if (t->is_null()) return std::unexpected(std::string("activate needs --model or --sheet"));
    args["target"] = *t;
  } else if (op->id == "navigate") {
    auto action = take(words, "--action");
    if (!action) return std::unexpected(action.error());
    if (!*action) return std::unexpected(std::string("navigate requires --action"));
    nlohmann::json nav = {{"action", **action}};
    auto value = take(words, "--value");
    if (!value) return std::unexpected(value.error());
    if (*value) {
      auto v = vornet::json::parse_sorted(**value);
      if (!v) return std::unexpected("--value: " + v.error().text());
      nav["value"] = *v;
    }
    args["action"] = nav;
  } else if (op->id == "find_elements" || op->id == "summarize_elements") {
    auto type = take(words, "--type");
    if (!type) return std::unexpected(type.error());
    if (*type) args["kind"] = **type;
  }

  std::vector<std::pair<std::optional<std::string>, std::string>> given;
  for (std::size_t k = 0; k < words.size();) {
    const std::string w = words[k++];
    if (!starts_option(w)) return std::unexpected("Unexpected argument " + w);
    std::string field = w.substr(2);
    std::replace(field.begin(), field.end(), '-', '_');
    auto found = find_property(schema, field);
    if (!found) return std::unexpected("Unknown option " + w + "; see --help");
    const auto& [parent, property] = *found;
    nlohmann::json value;
    if (k < words.size() && !starts_option(words[k])) {
      const std::string& text = words[k++];
      value = text_only(property) ? nlohmann::json(text) : json_or_text(text);
    } else if (type_is(property, "boolean")) {
      value = true;
    } else {
      return std::unexpected(w + " needs a value");
    }
    nlohmann::json* into = &args;
    if (parent) {
      auto& p = args[*parent];
      if (p.is_null()) p = nlohmann::json::object();
      if (!p.is_object()) return std::unexpected(w + " conflicts with another option");
      into = &p;
    }
    if (into->contains(field)) return std::unexpected(w + " is given twice");
    (*into)[field] = std::move(value);
    given.emplace_back(parent, field);
  }
  words.clear();
  if (op->id == "still_status" && out.artifacts) args["image"] = true;

  if (auto missing = op->missing(args)) {
    std::string spelling = flag(missing->first);
    std::string holder;
    if (auto p = find_property(schema, missing->first); p && !p->first) holder = help::value_of(schema, p->second, true);
    std::string hint;
    if (const auto* from = catalog::read_from(missing->first)) hint = "; read it with `kestrin-cli " + std::string(from->cli) + "`";
    return std::unexpected(word + " needs " + spelling + " " + holder + hint + "; " + help_pointer(word));
  }
  args["op"] = std::string(op->id);
  auto command = vornet::control::read_command(args);
  if (!command) {
    const std::string first = command.error();
    for (const auto& [parent, field] : given) {
      nlohmann::json copy = args;
      if (parent)
        copy[*parent].erase(field);
      else
        copy.erase(field);
      auto again = vornet::control::read_command(copy);
      bool culprit = again.has_value() || again.error().find("missing field `" + field + "`") != std::string::npos;
      if (!culprit) continue;
      if (auto p = find_property(schema, field))
        return std::unexpected(word + ": " + flag(field) + " expects " + help::placeholder(schema, p->second) + ": " +
                               first + "; " + help_pointer(word));
      break;
    }
    return std::unexpected(word + ": " + first + "; " + help_pointer(word));
  }
  out.command = std::move(*command);
  if (op->id == "operation") {
    const auto* id = out.command.get<std::uint64_t>("operation");
    out.wait = Wait{id ? *id : 0, *until};
  }
  return out;
}

}  // namespace kestrin_cli::arguments::commands

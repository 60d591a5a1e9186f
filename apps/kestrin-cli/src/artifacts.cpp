#include "artifacts.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vornet-base/base64.hpp"
#include "vornet-control/line_io.hpp"

namespace kestrin_cli::artifacts {

using vornet::control::io::error_text;

std::expected<void, std::string> create(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(error_text(errno));
  auto wrote = vornet::control::io::write_all(fd, bytes);
  int err = wrote ? 0 : wrote.error();
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) return std::unexpected(error_text(err));
  return {};
}

std::expected<void, std::string> write_using(const std::filesystem::path& root, const std::string& name,
                                             nlohmann::json& reply, const Create& make) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return std::unexpected(std::string("Output must be a new bundle name, with no path components"));
  // The system reads a path only up to its first NUL: a name holding one
  // would make the folder the root itself, a root holding one another folder.
  if (name.find('\0') != std::string::npos)
    return std::unexpected(std::string("Output must be a new bundle name without NUL characters"));
  if (root.native().find('\0') != std::string::npos)
    return std::unexpected(std::string("The artifact root must be a folder path without NUL characters"));
  std::error_code ec;
  auto canonical = std::filesystem::canonical(root, ec);
  if (ec) return std::unexpected("Cannot use artifact root " + root.string() + ": " + error_text(ec.value()));
  const auto bundle = canonical / name;
  const nlohmann::json* png = nullptr;
  if (reply.is_object())
    if (auto r = reply.find("result"); r != reply.end() && r->is_object())
      if (auto p = r->find("png_base64"); p != r->end() && p->is_string()) png = &*p;
  if (!png) return std::unexpected(std::string("Reply has no PNG"));
  auto bytes = vornet::base64_decode(png->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(bytes.error().message);
  if (::mkdir(bundle.c_str(), 0777) != 0)
    return std::unexpected("Cannot create new capture bundle (existing files are never overwritten): " + error_text(errno));
  nlohmann::json copy = reply;
  copy["result"].erase("png_base64");
  auto result = make(bundle / "frame.png", std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (result) result = make(bundle / "state.json", copy.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  if (result) result = make(bundle / "complete.json", complete_text);
  if (!result) {
    for (const char* f : {"complete.json", "state.json", "frame.png"}) (void)::unlink((bundle / f).c_str());
    (void)::rmdir(bundle.c_str());
    return std::unexpected(result.error());
  }
  copy["result"]["artifact_bundle"] = bundle.string();
  reply = std::move(copy);
  return {};
}

std::expected<void, std::string> write(const std::filesystem::path& root, const std::string& name, nlohmann::json& reply) {
  return write_using(root, name, reply, create);
}

}  // namespace kestrin_cli::artifacts

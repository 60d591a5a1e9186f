// Stand-in helper programs for the failure cases of the helper handle and the
// reader. The first argument picks the behaviour:
//   serve       the real serve loop over the scriptable fake engine
//   exit        exits at once with status 1
//   silent DIR  leaves DIR/<pid>, reads its input and never answers
//   garbage     answers the Open with bytes that are no frame
//   page-reply  answers the Open with a Page reply
//   odd-replies answers Open with 3 pages, then Page 100x100, Labels with one
//               text too few, Render with one row too few
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "fake_engine.hpp"
#include "vornet-pdf/io.hpp"
#include "vornet-pdf/protocol.hpp"
#include "vornet-pdf/serve.hpp"

using namespace vornet_pdf;

namespace {

void drain_stdin() {
  char buffer[65536];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

int odd_replies() {
  FdReader in{UniqueFd(STDIN_FILENO)};
  FdWriter out{UniqueFd(STDOUT_FILENO)};
  for (;;) {
    auto request = protocol::read_request(in);
    if (!request || !*request) return 0;
    protocol::Response reply = protocol::response::Failure{protocol::Failure::Internal};
    if (std::holds_alternative<protocol::request::Open>(**request)) reply = protocol::response::Opened{3};
    if (std::holds_alternative<protocol::request::Page>(**request)) {
      reply = protocol::response::Page{protocol::PageInfo{100, 100, 0, 1}};
    }
    if (std::holds_alternative<protocol::request::Labels>(**request)) reply = protocol::response::Labels{{"a", "b"}};
    if (const auto* render = std::get_if<protocol::request::Render>(&**request)) {
      std::uint32_t h = render->height - 1;
      reply = protocol::response::Pixels{render->width, h,
                                         std::vector<std::uint8_t>(std::size_t{render->width} * h * 4, 255)};
    }
    if (!protocol::write_response(out, reply)) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  (void)testing::original_parent();
  std::string mode = argc > 1 ? argv[1] : "serve";
  if (mode == "exit") return 1;
  if (mode == "silent") {
    // The name appears only once the file is closed: a test that finds it
    // and then lists this process's descriptors must not see the file's.
    if (argc > 2) {
      const std::string name = std::string(argv[2]) + "/" + std::to_string(::getpid());
      if (testing::touch(name + ".new")) (void)::rename((name + ".new").c_str(), name.c_str());
    }
    drain_stdin();
    testing::wait_while_parent_lives();
  }
  if (mode == "garbage") {
    const char junk[] = "\xff\xff\xff\xff this is not a frame";
    (void)!::write(STDOUT_FILENO, junk, sizeof junk);
    drain_stdin();
    return 0;
  }
  if (mode == "page-reply") {
    FdWriter out{UniqueFd(STDOUT_FILENO)};
    (void)protocol::write_response(out, protocol::response::Page{protocol::PageInfo{1, 1, 0, 1}});
    drain_stdin();
    return 0;
  }
  if (mode == "odd-replies") return odd_replies();
  testing::FakeEngine engine;
  auto served = serve::serve(engine, std::make_unique<FdReader>(UniqueFd(STDIN_FILENO)),
                             std::make_unique<FdWriter>(UniqueFd(STDOUT_FILENO)));
  if (served && !engine.starts_dir().empty()) testing::touch(engine.starts_dir() + "/clean-" + std::to_string(::getpid()));
  return served ? 0 : 1;
}

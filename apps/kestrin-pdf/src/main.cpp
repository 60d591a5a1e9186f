// kestrin-pdf LIBRARY: loads the PDF engine library named by its argument and
// answers the viewer's requests on its standard streams until its input ends.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "pdfium_engine.hpp"
#include "pdfium_library.hpp"
#include "vornet-pdf/io.hpp"
#include "vornet-pdf/lending_writer.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-pdf/serve.hpp"

namespace kestrin_pdf {

namespace {

// The viewer closes the helper's input when it lets the helper go, and the
// input closes by itself when the viewer ends or crashes. Between requests the
// serve loop sees that at once and ends; in the middle of a long request (a
// page that takes minutes to draw) it would not until the request is done,
// long after anyone waits for its answer. A watch on the input ends the helper
// once the other end is gone: it lets the loop read what is still in the pipe,
// and gives it a moment to end by itself first, as it does between requests.
constexpr auto kInputGoneGrace = std::chrono::seconds(2);

void end_when_input_closes() {
  vornet::detail::start_thread("input-watch", {}, [] {
    pollfd input{STDIN_FILENO, 0, 0};
    for (;;) {
      if (::poll(&input, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((input.revents & POLLNVAL) != 0) return;
      if ((input.revents & (POLLHUP | POLLERR)) != 0) break;
    }
    for (;;) {
      int unread = 0;
      if (::ioctl(STDIN_FILENO, FIONREAD, &unread) != 0 || unread == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(kInputGoneGrace);
    std::_Exit(0);
  });
}

// A helper the viewer has stopped asking keeps the pages it drew open, with
// every image decoded to draw them, and the C library keeps the freed blocks
// of its tiles: all of it counts in the helper's memory for as long as the
// viewer rests on a settled sheet. After a few quiet seconds the helper lets
// it go; a later request opens its page again.
constexpr int kRestAfterMs = 5000;

// While the helper draws, the C library keeps up to this much freed memory at
// the top of each heap for the next tile.
constexpr int kDrawingTrimThreshold = 128 << 20;

// Gives back what the pages held. The threads that decode images and draw
// bands allocate from heaps of their own, and the C library's trim leaves the
// free space at the top of those: only a free that reaches a heap's top gives
// it back, and then only past the trim threshold. The threshold is therefore
// dropped while the pages close, so that each heap whose last blocks go with
// them shrinks to what is still in use.
void give_back_pages(PdfiumEngine& engine) {
  ::mallopt(M_TRIM_THRESHOLD, 0);
  engine.close_pages();
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kDrawingTrimThreshold);
}

// Reads the requests; before a read that would wait on a helper that has
// been quiet for the rest time, gives back what it holds for its pages.
class RestingReader final : public vornet_pdf::ByteReader {
 public:
  RestingReader(vornet_pdf::UniqueFd fd, PdfiumEngine& engine) : fd_(fd.get()), in_(std::move(fd)), engine_(engine) {}

  std::expected<std::size_t, vornet_pdf::IoError> read(std::span<std::uint8_t> buffer) override {
    if (!rested_) {
      pollfd input{fd_, POLLIN, 0};
      int ready = 0;
      do ready = ::poll(&input, 1, kRestAfterMs);
      while (ready < 0 && errno == EINTR);
      if (ready == 0) {
        give_back_pages(engine_);
        rested_ = true;
      }
    }
    auto got = in_.read(buffer);
    if (got && *got > 0) rested_ = false;
    return got;
  }

 private:
  int fd_;
  vornet_pdf::FdReader in_;
  PdfiumEngine& engine_;
  bool rested_ = true;  // nothing to give back before the first request
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Every tile allocates and frees buffers of up to 4 MiB. Kept in the heap
  // instead of being mapped and unmapped each time, their pages are reused
  // rather than faulted in afresh for every tile.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, kDrawingTrimThreshold);
  if (argc < 2) {
    std::fputs("usage: kestrin-pdf LIBRARY\n", stderr);
    return 1;
  }
  // A person asking for help gets the usage, not an attempt to load "--help".
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs("usage: kestrin-pdf LIBRARY\n", stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  const std::string library_path = argv[1];

  // Replies leave through a private duplicate of standard output; descriptor 1
  // then points at standard error, so nothing the library prints can get into
  // the protocol stream.
  int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "PDF helper stopped: %s\n", vornet_pdf::system_error(errno).text().c_str());
    return 1;
  }
  vornet_pdf::UniqueFd reply_fd(replies);

  auto library = load_pdfium(library_path);
  if (!library) {
    std::fprintf(stderr, "cannot load PDFium from %s: %s\n", library_path.c_str(), library.error().c_str());
    return 1;
  }
  (*library)->FPDF_InitLibrary();

  // The engine is never torn down: once the conversation is over the process
  // ends at once, and the system reclaims in one step what closing the
  // document and unloading the library would give back piece by piece, while
  // the viewer waits for the helper to leave.
  // Held by a static so that leak checkers see it as still reachable.
  static PdfiumEngine* const engine = new PdfiumEngine(std::move(*library));
  end_when_input_closes();
  auto served = vornet_pdf::serve::serve(*engine, std::make_unique<RestingReader>(vornet_pdf::UniqueFd(STDIN_FILENO), *engine),
                                         std::make_unique<vornet_pdf::LendingWriter>(std::move(reply_fd)));
  if (!served) std::fprintf(stderr, "PDF helper stopped: %s\n", served.error().text().c_str());
  std::fflush(nullptr);
  std::_Exit(served ? 0 : 1);
}

}  // namespace kestrin_pdf

int main(int argc, char** argv) {
  try {
    return kestrin_pdf::main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "PDF helper stopped: %s\n", e.what());
  } catch (...) {
    std::fputs("PDF helper stopped: internal error\n", stderr);
  }
  return 1;
}

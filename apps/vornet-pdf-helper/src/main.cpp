// kestrin-pdf LIBRARY: loads the PDF engine library named by its argument and
// answers the viewer's requests on its standard streams until its input ends.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/core.h>

#include "pdfium_engine.hpp"
#include "pdfium_library.hpp"
#include "vornet-pdf/io.hpp"
#include "vornet-pdf/serve.hpp"

namespace kestrin_pdf {

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Every tile allocates and frees buffers of up to 4 MiB. Kept in the heap
  // instead of being mapped and unmapped each time, their pages are reused
  // rather than faulted in afresh for every tile.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  if (argc < 2) {
    std::fputs("usage: kestrin-pdf LIBRARY\n", stderr);
    return 1;
  }
  const std::string library_path = argv[1];

  // Replies leave through a private duplicate of standard output; descriptor 1
  // then points at standard error, so nothing the library prints can get into
  // the protocol stream.
  int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fmt::print(stderr, "PDF helper stopped: {}\n", vornet_pdf::system_error(errno).text());
    return 1;
  }
  vornet_pdf::UniqueFd reply_fd(replies);

  auto library = load_pdfium(library_path);
  if (!library) {
    fmt::print(stderr, "cannot load PDFium from {}: {}\n", library_path, library.error());
    return 1;
  }
  (*library)->FPDF_InitLibrary();

  std::expected<void, vornet_pdf::IoError> served;
  {
    PdfiumEngine engine(std::move(*library));
    served = vornet_pdf::serve::serve(engine, std::make_unique<vornet_pdf::FdReader>(vornet_pdf::UniqueFd(STDIN_FILENO)),
                                      std::make_unique<vornet_pdf::FdWriter>(std::move(reply_fd)));
  }
  if (!served) {
    fmt::print(stderr, "PDF helper stopped: {}\n", served.error().text());
    return 1;
  }
  return 0;
}

}  // namespace kestrin_pdf

int main(int argc, char** argv) {
  try {
    return kestrin_pdf::main(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "PDF helper stopped: {}\n", e.what());
  } catch (...) {
    fmt::print(stderr, "PDF helper stopped: internal error\n");
  }
  return 1;
}

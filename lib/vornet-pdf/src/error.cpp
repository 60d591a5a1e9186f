#include "vornet-pdf/error.hpp"

namespace vornet_pdf::reader {

Error Error::unexpected_reply(std::string_view kind) {
  return io_error(invalid_data("unexpected " + std::string(kind) + " reply from the PDF helper"));
}

std::string Error::text() const {
  switch (kind) {
    case ErrorKind::Failure:
    case ErrorKind::Refused: return std::string(protocol::name(failure));
    case ErrorKind::Deadline: return "PDF helper missed its deadline";
    case ErrorKind::Io: return "PDF helper failed: " + io.message;
    case ErrorKind::Cancelled: return "cancelled";
  }
  return "cancelled";
}

}  // namespace vornet_pdf::reader

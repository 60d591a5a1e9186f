/*
 * Builds Error values from a kind, a message and an optional byte range, and gives each kind a
 * fixed name.
 */
#include "vornet-xml/error.hpp"

namespace vornet::xml {

Error make_error(ErrorKind kind, std::string message, std::optional<ByteRange> range) {
  return Error{kind, std::move(message), range};
}

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Malformed: return "Malformed";
    case ErrorKind::Unsupported: return "Unsupported";
    case ErrorKind::ResourceLimit: return "ResourceLimit";
    case ErrorKind::WorkLimit: return "WorkLimit";
    case ErrorKind::Input: return "Input";
  }
  // Reached only for a value outside the enumerators.
  return "Malformed";
}

}  // namespace vornet::xml

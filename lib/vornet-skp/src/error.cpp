#include <fmt/format.h>

#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/error.hpp"
#include "vornet-skp/zip.hpp"

namespace vornet_skp {

std::string_view kind_name(SkpErrorKind kind) {
  switch (kind) {
    case SkpErrorKind::NotSketchUp: return "NotSketchUp";
    case SkpErrorKind::Unsupported: return "Unsupported";
    case SkpErrorKind::Malformed: return "Malformed";
    case SkpErrorKind::ResourceLimit: return "ResourceLimit";
    case SkpErrorKind::Io: return "Io";
    case SkpErrorKind::SourceChanged: return "SourceChanged";
    case SkpErrorKind::Cancelled: return "Cancelled";
    case SkpErrorKind::Internal: return "Internal";
  }
  return "Internal";
}

namespace decoded {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::OutOfRange: return "OutOfRange";
    case ErrorKind::Overflow: return "Overflow";
    case ErrorKind::Runtime: return "Runtime";
    case ErrorKind::ResourceLimit: return "ResourceLimit";
    case ErrorKind::Cancelled: return "Cancelled";
  }
  return "Runtime";
}

std::string Error::debug() const {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return fmt::format("Error {{ kind: {}, message: \"{}\" }}", kind_name(kind), escaped);
}

}  // namespace decoded

namespace zip {

std::string_view display(ZipError error) {
  switch (error) {
    case ZipError::NotAnArchive: return "not a ZIP archive";
    case ZipError::MissingContainer: return "no ZIP container found";
    case ZipError::OutputLimit: return "ZIP extraction exceeds the output budget";
    case ZipError::Cancelled: return "ZIP extraction cancelled";
    case ZipError::FailedFindingCentralDir: return "failed finding the central directory";
    case ZipError::InvalidHeaderOrCorrupted: return "invalid header or archive is corrupted";
    case ZipError::UnsupportedMultidisk: return "multidisk archives are not supported";
    case ZipError::TooManyFiles: return "too many files";
    case ZipError::UnsupportedCdirSize: return "unsupported central directory size";
    case ZipError::UnsupportedEncryption: return "encryption is not supported";
    case ZipError::UnsupportedMethod: return "unsupported compression method";
    case ZipError::FileReadFailed: return "file read failed";
    case ZipError::InvalidParameter: return "invalid parameter";
    case ZipError::DecompressionFailed: return "decompression failed";
    case ZipError::UnexpectedDecompressedSize: return "unexpected decompressed size";
    case ZipError::CrcCheckFailed: return "CRC-32 check failed";
  }
  return "invalid parameter";
}

std::string_view debug_name(ZipError error) {
  switch (error) {
    case ZipError::NotAnArchive: return "NotAnArchive";
    case ZipError::MissingContainer: return "MissingContainer";
    case ZipError::OutputLimit: return "OutputLimit";
    case ZipError::Cancelled: return "Cancelled";
    case ZipError::FailedFindingCentralDir: return "FailedFindingCentralDir";
    case ZipError::InvalidHeaderOrCorrupted: return "InvalidHeaderOrCorrupted";
    case ZipError::UnsupportedMultidisk: return "UnsupportedMultidisk";
    case ZipError::TooManyFiles: return "TooManyFiles";
    case ZipError::UnsupportedCdirSize: return "UnsupportedCdirSize";
    case ZipError::UnsupportedEncryption: return "UnsupportedEncryption";
    case ZipError::UnsupportedMethod: return "UnsupportedMethod";
    case ZipError::FileReadFailed: return "FileReadFailed";
    case ZipError::InvalidParameter: return "InvalidParameter";
    case ZipError::DecompressionFailed: return "DecompressionFailed";
    case ZipError::UnexpectedDecompressedSize: return "UnexpectedDecompressedSize";
    case ZipError::CrcCheckFailed: return "CrcCheckFailed";
  }
  return "InvalidParameter";
}

}  // namespace zip
}  // namespace vornet_skp

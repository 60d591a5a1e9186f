#!/bin/sh
# Writes resources/documents/THIRD-PARTY-NOTICES.txt from the copyright files
# of the Debian packages whose libraries and fonts the programs use (what
# CMake links, and the fonts the interface loads). Run it again when a
# dependency is added or removed, and check the result in.
# Usage: tools/notices/make-notices.sh [OUTPUT]
set -eu
out=${1:-$(dirname "$0")/../../resources/documents/THIRD-PARTY-NOTICES.txt}

# package|component|where it is used
components='libfmt-dev|{fmt}|all programs (text formatting)
nlohmann-json3-dev|JSON for Modern C++ (nlohmann/json)|all programs (JSON documents and agent messages)
libpng16-16|libpng|kestrin, kestrin-cli (PNG images)
libjpeg62-turbo|libjpeg-turbo|kestrin, kestrin-cli, kestrin-pdf (JPEG images)
zlib1g|zlib|all programs (compressed data)
libastcenc3d|astc-encoder (astcenc)|kestrin, kestrin-cli (ASTC textures)
libexpat1|Expat|kestrin, kestrin-cli (XML)
libfreetype6|FreeType|kestrin, kestrin-pdf (font outlines)
libicu72|ICU (International Components for Unicode)|kestrin, kestrin-cli (regional formats, plural rules, line breaking)
libsdl2-2.0-0|SDL2 (Simple DirectMedia Layer)|kestrin (window and input)
libepoxy0|libepoxy|kestrin (OpenGL function loading)
libembree3-3|Intel Embree|kestrin (ray-traced stills)
libmupdf-dev|MuPDF|kestrin-pdf and lib/kestrin/libpdfium.so only (PDF reading, AGPL-3.0)
libharfbuzz0b|HarfBuzz|kestrin-pdf (through MuPDF)
libjbig2dec0|jbig2dec|kestrin-pdf (through MuPDF)
libopenjp2-7|OpenJPEG|kestrin-pdf (through MuPDF)
libgumbo1|Gumbo|kestrin-pdf (through MuPDF)
libmujs2|MuJS|kestrin-pdf (through MuPDF)
fonts-inter-variable|Inter typeface|kestrin (interface font, loaded from the system)
fonts-droid-fallback|Droid Sans Fallback typeface|kestrin (fallback font, loaded from the system)
fonts-noto-cjk|Noto Sans CJK typeface|kestrin (fallback font, loaded from the system)
fonts-noto-core|Noto typefaces|kestrin (fallback fonts, loaded from the system)'

{
  echo "THIRD-PARTY NOTICES"
  echo
  echo "Kestrin uses the software and typefaces below. Each is listed with the"
  echo "programs that use it, followed by its copyright holders and licence as"
  echo "distributed with it. (This file is made by tools/notices/make-notices.sh"
  echo "from the copyright files of the Debian packages named below.)"
  echo
  echo "$components" | while IFS='|' read -r package name use; do
    echo "  - $name: $use"
  done
  echo "$components" | while IFS='|' read -r package name use; do
    file=/usr/share/doc/$package/copyright
    if [ ! -f "$file" ]; then
      echo "make-notices: $file is missing; install the package $package" >&2
      exit 1
    fi
    echo
    echo "================================================================================"
    echo "$name"
    echo "Used by: $use"
    echo "================================================================================"
    echo
    cat "$file"
  done
} > "$out"
echo "wrote $out"

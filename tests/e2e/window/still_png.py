"""Checks a still's PNG: RGBA8 of the asked size, an sRGB chunk, and a
picture rather than one flat colour. Prints its mean, spread and colours.
Usage: still_png.py FILE WIDTH HEIGHT"""
import struct
import sys
import zlib


def rows_of(data, w, h):
    raw = zlib.decompress(data)
    stride = w * 4
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def main():
    path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, size, srgb = 8, b"", None, False
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8]) + (body[8], body[9])
        if kind == b"sRGB":
            srgb = True
        if kind == b"IDAT":
            idat += body
        pos += 12 + n
    assert size == (w, h, 8, 6), size
    assert srgb, "no sRGB chunk"
    rows = rows_of(idat, w, h)
    lum = [0.3 * r[x] + 0.59 * r[x + 1] + 0.11 * r[x + 2] for r in rows for x in range(0, w * 4, 4)]
    mean = sum(lum) / len(lum)
    spread = (sum((v - mean) ** 2 for v in lum) / len(lum)) ** 0.5
    distinct = len({(r[x], r[x + 1], r[x + 2]) for r in rows for x in range(0, w * 4, 4)})
    print(f"mean {mean:.1f} spread {spread:.1f} colours {distinct}")
    assert spread > 8 and distinct > 50, "a flat picture"


if __name__ == "__main__":
    main()

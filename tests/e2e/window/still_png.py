"""Checks a still's PNG: RGBA8 of the asked size, an sRGB chunk, and a
picture rather than one flat colour. Prints its mean, spread and colours.
Usage: still_png.py FILE WIDTH HEIGHT"""
import struct
import sys
import zlib
from itertools import accumulate


def _up(line, prev):
    # Bytewise sums modulo 256 on the whole row at once: the low seven bits
    # of each byte add without reaching the next byte, the top bit is their
    # carry's exclusive or with the two top bits.
    n = len(line)
    low = int.from_bytes(b"\x7f" * n, "little")
    x, y = int.from_bytes(line, "little"), int.from_bytes(prev, "little")
    return bytearray((((x & low) + (y & low)) ^ ((x ^ y) & ~low)).to_bytes(n, "little"))


def _sub(line):
    out = bytearray(len(line))
    for channel in range(4):
        out[channel::4] = bytes(map((255).__and__, accumulate(line[channel::4])))
    return out


def _average(line, prev):
    out = bytearray(len(line))
    for channel in range(4):
        a = 0
        got = bytearray()
        for r, b in zip(line[channel::4], prev[channel::4]):
            a = (r + ((a + b) >> 1)) & 255
            got.append(a)
        out[channel::4] = got
    return out


def _paeth(line, prev):
    # Channel by channel, so that the left neighbour and the one above it are
    # the loop's own variables; a flat neighbourhood decides the predictor
    # without the distances.
    out = bytearray(len(line))
    for channel in range(4):
        a = c = 0
        got = bytearray()
        for r, b in zip(line[channel::4], prev[channel::4]):
            if b == c:
                a = (r + a) & 255
            elif a == c:
                a = (r + b) & 255
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - c - c)
                a = (r + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            got.append(a)
            c = b
        out[channel::4] = got
    return out


def rows_of(data, w, h):
    raw = zlib.decompress(data)
    stride = w * 4
    rows, prev = [], bytearray(stride)
    for y in range(h):
        at = y * (stride + 1)
        f, line = raw[at], raw[at + 1:at + 1 + stride]
        if f == 1:
            line = _sub(line)
        elif f == 2:
            line = _up(line, prev)
        elif f == 3:
            line = _average(line, prev)
        elif f == 4:
            line = _paeth(line, prev)
        else:
            line = bytearray(line)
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

"""Checks a denoised still against the raw still of the same trace: both
RGBA8 PNGs of one size; in the flat parts of the picture (away from any edge
of the raw picture's median) the denoised one has lost most of the
pixel-to-pixel noise (what a 3 x 3 median takes away), it keeps the strong
edges as sharp (the gradient across them), and it is no darker or brighter
overall. Prints the figures.
Usage: still_denoised.py RAW.png DENOISED.png"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from connect_client import png_rows  # noqa: E402


def luminance(path):
    w, h, rows = png_rows(open(path, "rb").read())
    return w, h, [[0.2126 * r[x] + 0.7152 * r[x + 1] + 0.0722 * r[x + 2] for x in range(0, w * 4, 4)] for r in rows]


def median3(img, w, h):
    out = [row[:] for row in img]
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            out[y][x] = sorted(img[j][i] for j in (y - 1, y, y + 1) for i in (x - 1, x, x + 1))[4]
    return out


def gradient(img, x, y):
    gx = (img[y - 1][x + 1] + 2 * img[y][x + 1] + img[y + 1][x + 1]) - (img[y - 1][x - 1] + 2 * img[y][x - 1] + img[y + 1][x - 1])
    gy = (img[y + 1][x - 1] + 2 * img[y + 1][x] + img[y + 1][x + 1]) - (img[y - 1][x - 1] + 2 * img[y - 1][x] + img[y - 1][x + 1])
    return (gx * gx + gy * gy) ** 0.5 / 4


def noise(img, w, h, pixels):
    m = median3(img, w, h)
    return sum((img[y][x] - m[y][x]) ** 2 for x, y in pixels) / len(pixels)


def main():
    w, h, raw = luminance(sys.argv[1])
    w2, h2, den = luminance(sys.argv[2])
    assert (w, h) == (w2, h2), f"sizes differ: {w}x{h} and {w2}x{h2}"
    changed = sum(abs(a - b) for ra, rb in zip(raw, den) for a, b in zip(ra, rb)) / (w * h)
    # The raw picture's median keeps its edges and drops the noise: edges are
    # where it changes fast, flat parts where nothing near changes.
    smooth = median3(raw, w, h)
    grad = [[gradient(smooth, x, y) if 0 < x < w - 1 and 0 < y < h - 1 else 0 for x in range(w)] for y in range(h)]
    edges = [(x, y) for y in range(2, h - 2) for x in range(2, w - 2) if grad[y][x] > 40]
    flat = [(x, y) for y in range(2, h - 2) for x in range(2, w - 2)
            if max(grad[j][i] for j in (y - 1, y, y + 1) for i in (x - 1, x, x + 1)) < 16]
    raw_noise, den_noise = noise(raw, w, h, flat), noise(den, w, h, flat)
    kept = sum(gradient(den, x, y) for x, y in edges) / max(1, sum(gradient(smooth, x, y) for x, y in edges))
    shift = sum(map(sum, den)) / (w * h) - sum(map(sum, raw)) / (w * h)
    print(f"changed {changed:.2f} flat pixels {len(flat)} noise {raw_noise:.2f} -> {den_noise:.2f} "
          f"edge pixels {len(edges)} edge gradient kept {kept:.2f} mean shift {shift:+.2f}")
    assert len(flat) > w * h // 4 and raw_noise > 0.1, "no noisy flat parts to check"
    assert den_noise < raw_noise / 3, "the noise was not taken away"
    assert len(edges) > 20, "no edges to check"
    assert kept > 0.8, "edges were blurred"
    assert abs(shift) < 3, "the denoised still is darker or brighter"


if __name__ == "__main__":
    main()

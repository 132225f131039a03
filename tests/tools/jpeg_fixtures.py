#!/usr/bin/env python3
"""Test JPEG files, made on demand from PPM images with Debian's cjpeg, so that
no binary image lives in the repository.

As a program: jpeg_fixtures.py OUTDIR writes the images the Windows-side UI
tests pack (see tests/win/ui.cmake); jpeg_fixtures.py --fuzz-seeds OUTDIR
writes the seed corpus of the JPEG fuzz target."""
import os
import subprocess
import sys
import tempfile

RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)


def ppm(width, height, pixel):
    """A binary PPM; pixel(x, y) gives (r, g, b) with y counted from the top."""
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(pixel(x, y))
    return b"P6 %d %d 255\n" % (width, height) + bytes(rows)


def jpeg(width, height, pixel, options=("-quality", "100", "-sample", "1x1", "-baseline")):
    """Baseline JPEG at quality 100 without chroma subsampling, so flat
    colours come back within a few levels."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "image.ppm")
        with open(source, "wb") as f:
            f.write(ppm(width, height, pixel))
        return subprocess.run(["cjpeg", *options, source], check=True, stdout=subprocess.PIPE).stdout


def quadrants(width, height):
    """Top-left red, top-right green, bottom-left blue, bottom-right white."""
    def pixel(x, y):
        top, left = y < height // 2, x < width // 2
        return (RED if left else GREEN) if top else (BLUE if left else WHITE)
    return jpeg(width, height, pixel)


def gradient(width, height):
    return jpeg(width, height, lambda x, y: ((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255))


def start_of_scan(data):
    at = data.find(b"\xff\xda")
    if at < 0:
        raise ValueError("no SOS marker")
    return at


def cut_in_scan(data):
    """Cut halfway through the entropy-coded data: the header is whole."""
    sos = start_of_scan(data)
    return data[: sos + (len(data) - sos) // 2]


def cut_before_scan(data):
    """Cut just before the SOS marker: no image data at all."""
    return data[: start_of_scan(data)]


def claiming(data, width, height):
    """The same file with its baseline frame header claiming another size; the
    scan data stays that of the small image."""
    sof = data.find(b"\xff\xc0")
    if sof < 0:
        raise ValueError("no SOF0 marker")
    return data[:sof + 5] + height.to_bytes(2, "big") + width.to_bytes(2, "big") + data[sof + 9:]


def fuzz_seeds(outdir):
    """Small files of every kind the decoder meets: baseline, progressive,
    subsampled, grey, with restart markers, arithmetic-coded, cut short."""
    os.makedirs(outdir, exist_ok=True)
    small = gradient(24, 16)
    kinds = {
        "baseline.jpg": small,
        "progressive.jpg": gradient_with(24, 16, "-progressive"),
        "subsampled.jpg": gradient_with(24, 16, "-sample", "2x2"),
        "grey.jpg": gradient_with(24, 16, "-grayscale"),
        "restart.jpg": gradient_with(24, 16, "-restart", "1B"),
        "arithmetic.jpg": gradient_with(24, 16, "-arithmetic"),
        "cut_in_scan.jpg": cut_in_scan(small),
        "oversized.jpg": claiming(small, 12000, 12000),
    }
    for name, data in kinds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


def gradient_with(width, height, *options):
    return jpeg(width, height, lambda x, y: ((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255),
                ("-quality", "90", *options))


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    big = gradient(64, 48)
    images = {
        # 2000 pixels wide: centred on a 1024-pixel screen it starts at x = -488.
        "quadrants.jpg": quadrants(2000, 32),
        "cut_in_scan.jpg": cut_in_scan(big),
        "cut_before_scan.jpg": cut_before_scan(big),
    }
    for name, data in images.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "--fuzz-seeds":
        fuzz_seeds(sys.argv[2])
    else:
        main(sys.argv[1])

#!/usr/bin/env python3
# Writes src/assets/rec-halo.png: python3 scripts/rec-halo.py src/assets/rec-halo.png
# The recording dot's halo as an animated PNG: a danger-red disc that grows from the
# dot's size to twice it while fading out, over 0.75 s, then nothing for 0.25 s; looped.
import struct, sys, zlib

W = H = 40            # 2x pixels for a 1.25rem (20 px) box
R0, R1 = 10.0, 20.0   # the dot's radius, twice it
RGB = (0xEF, 0x44, 0x44)
FRAMES = 18           # over the 0.75 s of growth
SS = 4                # supersampling for soft edges

def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def ease(t):  # cubic-bezier(0, 0, 0.2, 1), solved numerically
    lo, hi = 0.0, 1.0
    for _ in range(40):
        u = (lo + hi) / 2
        x = 3 * (1 - u) ** 2 * u * 0 + 3 * (1 - u) * u * u * 0.2 + u ** 3
        if x < t: lo = u
        else: hi = u
    u = (lo + hi) / 2
    return 3 * (1 - u) ** 2 * u * 0 + 3 * (1 - u) * u * u * 1 + u ** 3

def frame(r, alpha):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            cov = 0
            for sy in range(SS):
                for sx in range(SS):
                    dx = x + (sx + 0.5) / SS - W / 2
                    dy = y + (sy + 0.5) / SS - H / 2
                    if dx * dx + dy * dy <= r * r: cov += 1
            a = round(255 * alpha * cov / (SS * SS))
            rows += bytes((*RGB, a)) if a else b'\0\0\0\0'
    return zlib.compress(bytes(rows), 9)

frames = []
for i in range(FRAMES):
    p = ease(i / FRAMES)
    frames.append((frame(R0 + (R1 - R0) * p, 1.0 - p), 750, FRAMES * 1000))  # delay 0.75/FRAMES s
frames.append((frame(0, 0), 250, 1000))

out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0))
out += chunk(b'acTL', struct.pack('>II', len(frames), 0))
seq = 0
for i, (data, num, den) in enumerate(frames):
    # delay num/den seconds; for growth frames 750/(FRAMES*1000) s each
    out += chunk(b'fcTL', struct.pack('>IIIIIHHBB', seq, W, H, 0, 0, num, den, 0, 0)); seq += 1
    if i == 0:
        out += chunk(b'IDAT', data)
    else:
        out += chunk(b'fdAT', struct.pack('>I', seq) + data); seq += 1
out += chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(out)
print(len(out), 'bytes')

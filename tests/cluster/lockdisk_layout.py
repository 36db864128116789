#!/usr/bin/env python3
"""Lays out a lock disk as the administration library formats and initialises
it: lockdisk_layout.py DEVICE NODES SERVICES (comma-separated names)."""
import os
import struct
import sys

dev, nodes, services = sys.argv[1], sys.argv[2].split(","), [s for s in sys.argv[3].split(",") if s]


def field(name):
    return name.encode().ljust(132, b"\0")


with open(dev, "r+b") as f:
    size = f.seek(0, 2)
    f.seek(0)
    f.write(b"\0" * 0x88000)
    f.seek(0)
    f.write(struct.pack("<II", 0x421314DC, size // 1000000))
    f.seek(4096)
    f.write(struct.pack("<II", len(services), len(nodes)))
    f.write(b"".join(field(n) for n in nodes).ljust(32 * 132, b"\0"))
    f.write(b"".join(field(s) for s in services).ljust(16 * 132, b"\0"))
    for i, s in enumerate(services):
        f.seek(0x9000 + i * 0x2000)
        f.write(field(s) + b"\0" * 132)
    for j in range(32):
        f.seek(0x48000 + j * 0x2000)
        f.write(struct.pack("<II", (0x57D6B601 + j * 0x5432123) % 2**32, 0))
    f.flush()
    os.fsync(f.fileno())

#!/usr/bin/env python3
"""Sorts the samples of a profiled FrameTimeBench run into the parts of a frame.

Record only the timed frames (FrameTimeBench switches the profiler on around each one):
    mkfifo ctl ack
    LS_FRAME_PERF_CTL=ctl LS_FRAME_PERF_ACK=ack taskset -c 6,7 \
        perf record -D -1 --control fifo:ctl,ack -F 10000 --call-graph dwarf,32768 -o frame.data \
        build/main/bench/FrameTimeBench --benchmark_filter=FullFrame
    bench/frame_phases.py frame.data

Each sample of the movie's thread goes to the innermost frame of its stack that belongs to a part
(so tessellation called from the tree cache counts as tessellation, the driver called from the HAL as
the driver; the driver's generated code shows as perf-PID.map); samples of the rasterizer's threads
are the GPU's work. What is left ("other") is mostly the profiler's own switching around the frame.
"""
import re
import subprocess
import sys
from collections import Counter

# Innermost match wins; the order only matters for a frame that matches two patterns.
PARTS = [
    ("glyph rasterization", re.compile(r"Render::(Rasterizer|GlyphCache|GlyphAutoHinter|GlyphFilters|"
                                       r"GlyphSlotAllocator|CompactGlyphShape|VectorGlyphShape)")),
    ("tessellation", re.compile(
        r"Render::(Fill(Tessellator|Sweep|EdgeAA|Triangulate)|Tess|Stroke|Stroker|MeshGenerator|"
        r"ShapeMeshProvider|ShapeMeshLayers|Curves|Monotone|MonoChain)|ShapeData::build|MeshGeneratorImpl")),
    ("device layer and driver (CPU)", re.compile(r"port::gpu|^gl[A-Z]|swrast_dri|libgallium|libLLVM|libGL|"
                                                 r"libEGL|libglapi|libOpenGL|\[JIT\]|perf-\d+\.map")),
    ("HAL", re.compile(r"Render::D3D1x|Render::HAL::|ShaderHAL|RenderQueue|ShaderManager|MeshCache|"
                       r"PrimitivePrepare|VertexConversion|Render::Primitive|TextureManager|DrawGroup")),
    ("tree cache", re.compile(r"TreeCache|TreeRoot|TreeNode|TreeShape|TreeContainer|TreeText|CacheRoots|"
                              r"RenderEntry|MeshKey|NodeEffect")),
    ("capture", re.compile(r"ContextImpl|MovieImpl::Capture|CaptureSnapshot|NextCapture|Snapshot")),
    ("movie advance", re.compile(r"MovieImpl::Advance|Lodestone::Fx::|AS3::")),
]


def classify(stack):
    for frame in stack:
        for name, pattern in PARTS:
            if pattern.search(frame):
                return name
    return "other"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: frame_phases.py PERF_DATA")
    out = subprocess.run(["perf", "script", "-i", sys.argv[1], "-F", "comm,tid,ip,sym,dso"],
                         capture_output=True, text=True, errors="replace").stdout
    parts = Counter()
    total = 0
    comm, stack = None, []

    def flush():
        nonlocal total
        if comm is None:
            return
        total += 1
        if comm.startswith("llvmpipe"):
            parts["GPU (rasterizer threads)"] += 1
        else:
            parts[classify(stack)] += 1

    for line in out.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            flush()
            comm, stack = line.split()[0], []
        else:
            fields = line.strip().split(None, 1)
            stack.append(fields[1] if len(fields) > 1 else fields[0])
    flush()
    if not total:
        sys.exit("no samples")
    print(f"{total} samples")
    for name, n in parts.most_common():
        print(f"{100.0 * n / total:6.1f}%  {name}")


if __name__ == "__main__":
    main()

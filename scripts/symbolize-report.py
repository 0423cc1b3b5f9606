#!/usr/bin/env python3
"""Prints a sanitizer report with its stack frames named.

    scripts/symbolize-report.py REPORT

The suite's processes write their reports unsymbolized (scripts/sanitizer-env.sh): naming the
frames of a large binary takes long enough that a test tearing its processes down killed them in
the middle of a report, which was then left without a stack. Frames come as
"#N 0xADDR  (MODULE+0xOFFSET)"; each is named here by llvm-symbolizer, or addr2line where that is
missing, one run per module. The shadow-memory map after the stacks is left out.
"""

import re
import shutil
import subprocess
import sys

FRAME = re.compile(r"^(\s*#\d+ 0x[0-9a-f]+)\s+\((.+)\+(0x[0-9a-f]+)\)\s*$")


def llvm_names(module, offsets, tool):
    """Per offset, its frames innermost first as (function, place)."""
    out = subprocess.run([tool, "--obj=" + module, "--functions=linkage", "--demangle", "--inlining"],
                         input="\n".join(offsets) + "\n", capture_output=True, text=True, timeout=600).stdout
    blocks = out.split("\n\n")
    names = []
    for block in blocks[: len(offsets)]:
        lines = [line for line in block.splitlines() if line.strip()]
        names.append([(lines[i], lines[i + 1] if i + 1 < len(lines) else "??")
                      for i in range(0, len(lines), 2)])
    return names


def addr2line_names(module, offsets):
    """The same from addr2line, which heads each offset's frames with the offset (-a)."""
    out = subprocess.run(["addr2line", "-a", "-f", "-C", "-i", "-e", module], input="\n".join(offsets) + "\n",
                         capture_output=True, text=True, timeout=600).stdout.splitlines()
    blocks = []
    for line in out:
        if re.fullmatch(r"0x[0-9a-f]+", line):
            blocks.append([])
        elif blocks:
            blocks[-1].append(line)
    return [[(b[i], b[i + 1] if i + 1 < len(b) else "??") for i in range(0, len(b), 2)] for b in blocks]


def main():
    with open(sys.argv[1], errors="replace") as report:
        lines = report.read().split("\n")
    cut = next((i for i, line in enumerate(lines) if line.startswith("Shadow bytes around the buggy address:")),
               len(lines))
    lines = lines[:cut]
    wanted = {}
    for line in lines:
        match = FRAME.match(line)
        if match:
            wanted.setdefault(match.group(2), set()).add(match.group(3))
    tool = shutil.which("llvm-symbolizer")
    named = {}
    for module, offsets in wanted.items():
        ordered = sorted(offsets)
        try:
            names = llvm_names(module, ordered, tool) if tool else addr2line_names(module, ordered)
        except (OSError, subprocess.SubprocessError):
            continue
        for offset, frames in zip(ordered, names):
            named[(module, offset)] = frames
    for line in lines:
        match = FRAME.match(line)
        frames = named.get((match.group(2), match.group(3))) if match else None
        if not frames:
            print(line)
            continue
        for depth, (function, place) in enumerate(frames):
            lead = match.group(1) if depth == 0 else " " * len(match.group(1))
            print(f"{lead} in {function} {place}")


if __name__ == "__main__":
    main()

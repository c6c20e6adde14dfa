#!/usr/bin/env python3
"""Writes an SVF file of the subset the player plays, for its benchmark.

Usage: gen_svf.py OUTPUT [MEGABYTES, default 50]

A fixed mix of SIR, SDR with and without a TDO check, RUNTEST and STATE
lines, with a few comments, from a fixed seed. The first line is a comment
giving the number of statements, for the benchmark's rate. TDO checks
expect zeros: the sink backend answers every read with zeros.
"""
import os
import random
import sys


def main():
    out = sys.argv[1]
    target = int(float(sys.argv[2]) * 1e6) if len(sys.argv) > 2 else 50_000_000
    rng = random.Random(1)
    kinds = ["sir"] * 30 + ["sdr"] * 28 + ["tdo"] * 10 + ["runtest"] * 15 + ["time"] * 2 + ["state"] * 10 + ["!"] * 5
    walks = [
        "STATE IDLE;",
        "STATE DRSELECT DRCAPTURE DREXIT1 DRUPDATE IDLE;",
        "STATE DRSELECT IRSELECT IRCAPTURE IREXIT1 IRUPDATE IDLE;",
    ]
    lines, size, statements = [], 0, 0
    while size < target:
        k = rng.choice(kinds)
        if k == "sir":
            line = "SIR 8 TDI(%02X);" % rng.randrange(256)
        elif k == "sdr":
            line = "SDR 32 TDI(%08X);" % rng.getrandbits(32)
        elif k == "tdo":
            line = "SDR 32 TDI(%08X) TDO(00000000) MASK(FFFFFFFF);" % rng.getrandbits(32)
        elif k == "runtest":
            line = "RUNTEST %d TCK;" % rng.randrange(1, 2000)
        elif k == "time":
            line = "RUNTEST %d TCK 1.0E-4 SEC;" % rng.randrange(1, 200)
        elif k == "state":
            line = rng.choice(walks)
        else:
            line = "! block %d" % statements
        if k != "!":
            statements += 1
        lines.append(line)
        size += len(line) + 1
    tmp = out + ".tmp"
    with open(tmp, "w", newline="\n") as f:
        f.write("! statements: %d\n" % statements)
        f.write("\n".join(lines))
        f.write("\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()

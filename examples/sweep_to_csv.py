"""Sweeps channel 1 from 1.0 to 1.1 GHz in 11 points, one bus trigger a point,
and logs each point's frequency reached to a CSV file.

Usage: python3 sweep_to_csv.py CSV [RESOURCE]"""

import csv
import sys
import time

import vq5320

with vq5320.open(*sys.argv[2:3]) as gen, open(sys.argv[1], "w", newline="") as out:
    log = csv.writer(out)
    log.writerow(["point", "seconds", "reached_hz"])
    gen.sweep(1.0e9, 1.1e9, points=11, dwell=0, start_now=False)
    gen.ch1.output = True
    gen.arm()
    started = time.monotonic()
    for point in range(11):
        gen.trigger()              # returns once the point is loaded
        log.writerow([point, "%.6f" % (time.monotonic() - started), repr(gen.ch1.frequency)])
    print("logged 11 points to", sys.argv[1])

"""Steps channel 1 through the points of a list file, one bus trigger a point,
and measures at each: a measurement loop that decides when the board moves on.

Usage: python3 triggered_list.py [LIST_FILE [RESOURCE]]   (default: points.list beside this script)"""

import os
import sys

import vq5320

points = vq5320.read_list(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "points.list"))


def measure(gen):
    """A stand-in for the lab's measurement (a power meter, a receiver): here
    the frequency the board reached."""
    return gen.ch1.frequency


with vq5320.open(*sys.argv[2:3]) as gen:
    gen.run_list(points.frequencies, points.dwells, points.powers, start_now=False)
    gen.ch1.output = True
    gen.arm()
    for target, power in zip(points.frequencies, points.powers or [None] * len(points.frequencies)):
        gen.trigger()
        print("%14.3f Hz  %3s dBm  measured %.6f" % (target, power, measure(gen)))
    gen.wait()                     # the list ends with its last point
    print("state:", gen.sweep_state)

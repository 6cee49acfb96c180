"""Sets channel 1 to 2.4 GHz at -1 dBm, switches it on and reads back the
frequency reached.

Usage: python3 first_frequency.py [RESOURCE]   (default TCPIP::127.0.0.1::5025::SOCKET)"""

import sys

import vq5320

with vq5320.open(*sys.argv[1:2]) as gen:
    print(gen.identity)
    gen.ch1.frequency = 2.4e9      # Hz
    gen.ch1.power = -1             # dBm: +5, +2, -1 or -4
    gen.ch1.output = True
    print("channel 1: %.6f Hz at %d dBm" % (gen.ch1.frequency, gen.ch1.power))
    try:
        gen.ch1.power = 0          # between the steps: refused before anything is sent
    except vq5320.LimitError as refused:
        print("refused:", refused)

#!/usr/bin/env python3
"""Counts the TLS connections and round trips of commands that reach the
server through relay.py, against the least that their requests need.

    roundtrips.py ROUND_TRIP_MS ROUND_TRIP_FILE CONNECTION_LOG RUNS NAME=PREPARE=COMMAND...

PREPARE runs before each run of COMMAND, untimed (`true` for nothing). Each
command runs RUNS times with the relay's round trip set to
ROUND_TRIP_MS and RUNS times with it set to 0, alternately. A run is timed
from the relay's first accept to the command's exit, which leaves out
start-up (the process, the dynamic linker, the TLS library) and with it most
of the noise of a loaded machine; the fastest run of each kind counts. The
difference divided by the round trip, rounded, is the number of round trips.
Exits 1 when a command uses more connections or round trips than needed.
"""
import shlex
import subprocess
import sys
import time

# TLS 1.3: one round trip for each handshake, one for each request.
LEAST = {  # name: (connections, round trips)
    "list": (1, 2),
    "curl": (1, 2),
    "floor": (1, 2),
    "connect-spoke": (1, 3),  # the settings GET and the POST on one connection
    "connect-own": (2, 4),  # the GET on the API host, the POST on the location's
}


def timed_run(prepare, command, round_trip_ms, round_trip_file, log):
    """Seconds from the first accept to the command's exit, and connections."""
    subprocess.run(prepare, check=True)
    with open(round_trip_file, "w") as f:
        f.write(str(round_trip_ms))
    open(log, "w").close()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    end = time.monotonic()
    accepts = [float(line.split()[1]) for line in open(log)]
    return end - accepts[0], len(accepts)


def main():
    round_trip_ms = float(sys.argv[1])
    round_trip_file, log = sys.argv[2:4]
    runs = int(sys.argv[4])
    print(f"{'':16} {'connections':>12} {'round trips':>16}")
    failed = False
    for spec in sys.argv[5:]:
        name, prepare, command = spec.split("=", 2)
        prepare, command = shlex.split(prepare), shlex.split(command)
        delayed, direct, connections = [], [], 0
        for _ in range(runs):
            seconds, opened = timed_run(prepare, command, round_trip_ms, round_trip_file, log)
            delayed.append(seconds)
            connections = max(connections, opened)
            direct.append(timed_run(prepare, command, 0, round_trip_file, log)[0])
        trips = (min(delayed) - min(direct)) * 1000 / round_trip_ms
        least_connections, least_trips = LEAST[name]
        ok = connections <= least_connections and round(trips) <= least_trips
        failed |= not ok
        print(f"{name:16} {connections:5} (={least_connections})"
              f" {trips:8.2f} (<={least_trips}){'' if ok else '  TOO MANY'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

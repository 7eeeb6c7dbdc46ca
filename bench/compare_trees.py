#!/usr/bin/env python3
"""Compares the download benchmark of two builds (two trees, or one tree built two ways) in one sitting.

Usage: bench/compare_trees.py --a BUILD_A --b BUILD_B [--rounds N] [--cpus LIST] [--logs FOLDER]
                              [-- DOWNLOAD_BENCH_OPTIONS...]

Runs BUILD_A/bench/download_bench and BUILD_B/bench/download_bench in turn, one round of every set each
time (--rounds 1 --first-round R, so that the contenders still take turns at going first), N times each
(default 5): A B, then B A, and so on, so that neither build always meets a warmer or a busier machine.
With --cpus every run is pinned to those processors (taskset -c LIST). The options after "--" go to every
run (--only, --size, --latency, ...). Each run's whole output is kept in FOLDER (default: a new folder under
$TMPDIR, else /tmp), named a-R.log and b-R.log.

Then prints, for each set and each figure the benchmark gives (times, ratios, memory, connections and
requests), the median (with min and max) over the rounds of A and of B, the ratio of the medians A/B, and
the median (min to max) of the ratios taken round by round, each A beside the B of its own round. A run
that failed is named and left out of its round's figures.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

SET_TITLE = re.compile(r"^(?P<title>.+): \d+ file\(s\), \d+ bytes")
FIGURE = re.compile(
    r"^(?P<label>\S.*?)\s+min\s+(?P<min>-?[\d.]+)\s+median\s+(?P<median>-?[\d.]+)\s+max\s+(?P<max>-?[\d.]+)"
    r"\s*(?P<unit>\S*)\s*$"
)


def figures_of(output):
    """The figures of one run's output: {(set title, figure label): (value, unit)}."""
    figures = {}
    title = None
    for line in output.splitlines():
        heading = SET_TITLE.match(line)
        if heading:
            title = heading.group("title")
            continue
        figure = FIGURE.match(line)
        if figure and title is not None:
            figures[(title, figure.group("label"))] = (float(figure.group("median")), figure.group("unit"))
    return figures


def run_bench(build, round_number, cpus, options, log_path):
    """One run of a build's benchmark; its figures, or None when it failed (its output is in the log)."""
    command = [os.path.join(build, "bench", "download_bench"), *options, "--rounds", "1",
               "--first-round", str(round_number)]
    if cpus:
        command = ["taskset", "-c", cpus, *command]
    with open(log_path, "w", encoding="utf-8") as log:
        log.write("$ " + " ".join(command) + "\n")
        log.flush()
        # Straight into the log, so that a run in progress can be followed there.
        result = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, check=False)
    if result.returncode != 0:
        print(f"  {log_path}: ended with status {result.returncode}", flush=True)
        return None
    with open(log_path, encoding="utf-8") as log:
        return figures_of(log.read())


def spread(values):
    if not values:
        return "-"
    return f"{statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"


def print_comparison(rounds_a, rounds_b):
    keys = []
    for figures in rounds_a + rounds_b:
        for key in figures or {}:
            if key not in keys:
                keys.append(key)
    title = None
    for key in keys:
        if key[0] != title:
            title = key[0]
            print(f"\n{title}")
            print(f"  {'figure':34} {'A: median (min to max)':34} {'B: median (min to max)':34} "
                  f"{'A/B medians':12} A/B round by round")
        values_a = [figures[key][0] for figures in rounds_a if figures and key in figures]
        values_b = [figures[key][0] for figures in rounds_b if figures and key in figures]
        unit = next((figures[key][1] for figures in rounds_a + rounds_b if figures and key in figures), "")
        paired = [a[key][0] / b[key][0] for a, b in zip(rounds_a, rounds_b)
                  if a and b and key in a and key in b and b[key][0] != 0]
        medians = ""
        if values_a and values_b and statistics.median(values_b) != 0:
            medians = f"{statistics.median(values_a) / statistics.median(values_b):.3f}"
        label = f"{key[1]} ({unit})" if unit else key[1]
        print(f"  {label:34} {spread(values_a):34} {spread(values_b):34} {medians:12} {spread(paired)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="the build folder of tree A")
    parser.add_argument("--b", required=True, help="the build folder of tree B")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each build (default 5)")
    parser.add_argument("--cpus", default="", help="pin every run to these processors (taskset -c)")
    parser.add_argument("--logs", default="", help="the folder for the runs' output (default: a new one)")
    parser.add_argument("options", nargs=argparse.REMAINDER, help="-- then the options of download_bench")
    arguments = parser.parse_args()
    options = arguments.options[1:] if arguments.options[:1] == ["--"] else arguments.options
    if arguments.rounds < 1:
        parser.error("--rounds must be at least 1")
    logs = arguments.logs or tempfile.mkdtemp(prefix="compare-trees.")
    os.makedirs(logs, exist_ok=True)
    print(f"A: {arguments.a}\nB: {arguments.b}\nthe runs' output: {logs}", flush=True)

    rounds_a, rounds_b = [], []
    for number in range(1, arguments.rounds + 1):
        turns = [("a", arguments.a, rounds_a), ("b", arguments.b, rounds_b)]
        for name, build, results in turns if number % 2 == 1 else reversed(turns):
            print(f"round {number}: {name.upper()}", flush=True)
            log = os.path.join(logs, f"{name}-{number}.log")
            results.append(run_bench(build, number, arguments.cpus, options, log))
    print_comparison(rounds_a, rounds_b)
    return 0


if __name__ == "__main__":
    sys.exit(main())

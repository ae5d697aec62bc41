#!/usr/bin/env python3
"""Times commands side by side: each round runs every command once, in turn (each round starting
one command further on), so that a slower or faster spell of a shared machine falls on all of
them alike; each command's time is then divided by the first command's time of the same round.

  pair.py OUT.json ROUNDS WARMUP PREPARE NAME=COMMAND [NAME=COMMAND ...]

PREPARE (a shell command, may be empty) runs before every run and is not timed; a COMMAND of the
form "SETUP ::: TIMED" runs SETUP after it, also untimed, for that command alone. Writes, for each
command, its wall times and CPU times (user + system of the command and of all it waits for) and
their ratios to the first one's, as JSON to OUT.json.
"""
import json
import resource
import statistics
import subprocess
import sys
import time


def cpu_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run(command):
    """The wall time and the CPU time of one run."""
    cpu = cpu_of_children()
    started = time.perf_counter()
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started, cpu_of_children() - cpu


def summary(values, firsts):
    ratios = [v / f for v, f in zip(values, firsts)]
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "ratio_median": statistics.median(ratios), "ratio_min": min(ratios),
            "ratio_max": max(ratios)}


def main():
    out, rounds, warmup, prepare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    commands = [arg.split("=", 1) for arg in sys.argv[5:]]
    times = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    for round_number in range(warmup + rounds):
        turn = round_number % len(commands)
        for name, command in commands[turn:] + commands[:turn]:
            setup, _, timed = command.rpartition(" ::: ")
            for untimed in (prepare, setup):
                if untimed:
                    subprocess.run(untimed, shell=True, check=True)
            elapsed, cpu = run(timed)
            if round_number >= warmup:
                times[name].append(elapsed)
                cpus[name].append(cpu)
    first = commands[0][0]
    results = {}
    for name, _ in commands:
        results[name] = dict(summary(times[name], times[first]), times=times[name],
                             cpu=summary(cpus[name], cpus[first]), cpus=cpus[name])
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    main()

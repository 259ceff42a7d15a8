#!/usr/bin/env python3
"""rss_split.py - runs a command and samples /proc/PID/smaps_rollup of it
every 0.2 s; prints the sample with the largest Rss, split into anonymous
(private heap) memory and file pages, and the largest of each part.

    bench/prof/rss_split.py -- build/prof/bin/tvx_compare_bench --child tarvex \
        --entries 1000000 --reps 1 --lookups 0 --dir DIR
"""
import subprocess, sys, time

def sample(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            d = {}
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[2] == "kB":
                    d[parts[0].rstrip(":")] = int(parts[1])
            return d
    except OSError:
        return None

def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    best, peak_anon, peak_file = None, 0, 0
    while p.poll() is None:
        d = sample(p.pid)
        if d and "Rss" in d:
            if best is None or d["Rss"] > best["Rss"]:
                best = d
            peak_anon = max(peak_anon, d.get("Anonymous", 0))
            peak_file = max(peak_file, d["Rss"] - d.get("Anonymous", 0))
        time.sleep(0.2)
    err = p.stderr.read()
    sys.stderr.write(err)
    if not best:
        print("no sample"); return
    mib = lambda k: k / 1024.0
    print(f"largest Rss sample: {mib(best['Rss']):.1f} MiB = anonymous {mib(best.get('Anonymous',0)):.1f} "
          f"+ file pages {mib(best['Rss']-best.get('Anonymous',0)):.1f} "
          f"(Private_Clean {mib(best.get('Private_Clean',0)):.1f}, Private_Dirty {mib(best.get('Private_Dirty',0)):.1f}, "
          f"Shared_Clean {mib(best.get('Shared_Clean',0)):.1f})")
    print(f"largest anonymous {mib(peak_anon):.1f} MiB, largest file pages {mib(peak_file):.1f} MiB")

main()

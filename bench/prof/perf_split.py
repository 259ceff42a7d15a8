#!/usr/bin/env python3
"""perf_split.py PERF.DATA MARKS [TOP] - splits the cpu-clock samples of one
tvx_compare_bench child by workload, using the spans the child printed with
TVX_BENCH_MARKS=1 (lines "mark ID T0 T1" on standard error), and prints for
each workload the kernel share and the top functions by samples.

    TVX_BENCH_MARKS=1 perf record -k CLOCK_MONOTONIC -e cpu-clock -F 2000 \
        -o P.data -- tvx_compare_bench --child tarvex ... 2> marks.txt
    bench/prof/perf_split.py P.data marks.txt
"""
import collections, re, subprocess, sys

def main():
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    spans = []
    for line in open(sys.argv[2]):
        p = line.split()
        if len(p) == 4 and p[0] == "mark":
            spans.append((p[1], float(p[2]), float(p[3])))
    out = subprocess.run(["perf", "script", "-i", sys.argv[1], "-F", "time,ip,sym,dso"], capture_output=True,
                         text=True, errors="replace").stdout
    per = collections.defaultdict(collections.Counter)
    tot, kern = collections.Counter(), collections.Counter()
    for line in out.splitlines():
        m = re.match(r"\s*([0-9.]+):\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$", line)
        if not m:
            continue
        t = float(m.group(1))
        w = next((s[0] for s in spans if s[1] <= t <= s[2]), None)
        if not w:
            continue
        sym = re.sub(r"\(anonymous namespace\)::", "", m.group(2))
        sym = re.sub(r"\+0x[0-9a-f]+$", "", sym)
        sym = re.sub(r"\(.*", "", sym)[:60]
        dso = m.group(3).split("/")[-1]
        tot[w] += 1
        if "kernel" in dso:
            kern[w] += 1
        per[w][f"{sym} [{dso}]"] += 1
    for w, _, _ in spans:
        if not tot[w]:
            continue
        print(f"== {w}: {tot[w]} samples, kernel {100.0*kern[w]/tot[w]:.1f}%")
        for k, v in per[w].most_common(top):
            print(f"  {100.0*v/tot[w]:5.1f}%  {k}")

main()

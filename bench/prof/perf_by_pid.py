#!/usr/bin/env python3
"""perf_by_pid.py PERF.DATA [TOP] - cpu-clock samples of every process of a
perf record (e.g. of tvx_shared_bench: the parent, the writer, the
readers), each process's busiest functions in percent of its own samples."""
import collections, re, subprocess, sys

top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
out = subprocess.run(["perf", "script", "-i", sys.argv[1], "-F", "pid,ip,sym,dso"], capture_output=True, text=True,
                     errors="replace").stdout
per, tot = collections.defaultdict(collections.Counter), collections.Counter()
for line in out.splitlines():
    m = re.match(r"\s*(\d+)\s+[0-9a-f]+\s+(.*?)\s+\((.*)\)\s*$", line)
    if not m:
        continue
    pid, sym, dso = m.group(1), m.group(2), m.group(3).split("/")[-1]
    sym = re.sub(r"\(anonymous namespace\)::", "", sym)
    sym = re.sub(r"\+0x[0-9a-f]+$", "", sym)
    sym = re.sub(r"\(.*", "", sym)[:60]
    if "kernel" in dso:
        per[pid]["= kernel, all"] += 1
    tot[pid] += 1
    per[pid][f"{sym} [{dso}]"] += 1
for pid, n in sorted(tot.items()):
    print(f"== pid {pid}: {n} samples")
    for k, v in per[pid].most_common(top):
        print(f"  {100.0*v/n:5.1f}%  {k}")

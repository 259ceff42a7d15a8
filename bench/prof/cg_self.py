#!/usr/bin/env python3
"""cg_self.py FILE [OPS] [TOP] [CALLEE_RE] - exclusive (self) cost per function of one
callgrind dump, per operation when OPS is given: instructions and, with
--cache-sim=yes, first-level data misses (D1mr + D1mw).  Inlined code
counts where it was inlined (LTO: most of the tree code sits in a few
functions).  With CALLEE_RE, also the calls per operation made to each
function whose name matches it (e.g. 'pwrite|pread|fdatasync') and its
inclusive instructions per operation (recursion not handled)."""
import re, sys, collections

def main():
    path = sys.argv[1]
    ops = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    top = int(sys.argv[3]) if len(sys.argv) > 3 else 25
    names, cost, events = {}, collections.defaultdict(lambda: [0] * 9), []
    callee_re = re.compile(sys.argv[4]) if len(sys.argv) > 4 else None
    calls, cfn = collections.Counter(), None
    incl = collections.Counter()  # calls' inclusive instructions, by caller
    fn, skip = None, False
    def name(s):
        m = re.match(r"\((\d+)\)(?:\s+(.*))?", s)
        if not m:
            return s
        if m.group(2):
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), s)
    for line in open(path, errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("events:"):
            events = line.split()[1:]
        elif line.startswith("fn="):
            fn = name(line[3:])
        elif line.startswith(("cfn=", "cfi=", "cfl=")):
            if line.startswith("cfn="):
                cfn = name(line[4:])
        elif line.startswith("calls="):
            skip = True  # the next cost line is the call's inclusive cost
            if callee_re and cfn and callee_re.search(cfn):
                calls[cfn] += int(line.split()[0][6:])
        elif line and (line[0].isdigit() or line[0] in "+-*"):
            if skip:
                skip = False
                parts = line.split()[1:]
                if parts and fn != cfn:
                    incl[fn] += int(parts[0])
                continue
            parts = line.split()[1:]
            c = cost[fn]
            for i, v in enumerate(parts):
                c[i] += int(v)
    idx = {e: i for i, e in enumerate(events)}
    total = sum(c[0] for c in cost.values())
    def d1(c):
        return c[idx["D1mr"]] + c[idx["D1mw"]] if "D1mr" in idx else 0
    total_d1 = sum(d1(c) for c in cost.values())
    print(f"total Ir/op {total/ops:.0f}" + (f"  D1 misses/op {total_d1/ops:.1f}" if total_d1 else ""))
    for f, c in sorted(cost.items(), key=lambda kv: -kv[1][0])[:top]:
        short = re.sub(r"\(anonymous namespace\)::", "", f or "?")
        short = re.sub(r"\[clone [^\]]*\]", "", short)[:90]
        print(f"{c[0]/ops:9.0f} {100.0*c[0]/total:5.1f}%" + (f" {d1(c)/ops:7.1f}" if total_d1 else "") + f"  {short}")

    for f, n in calls.most_common():
        print(f"calls/op {n/ops:8.3f}  inclusive Ir/op {(cost[f][0] + incl[f])/ops:9.0f}  {f[:80]}")

main()

#!/usr/bin/env python3
"""The Windows smoke test (smoke_cases.json) under sealed wine: the same steps, expected
texts and checks as smoke.ps1 runs on real Windows, with a loopback DNS responder in
Python and the hosts file of the sealed prefix in place of a scratch SystemRoot (wine sets
SystemRoot itself for every process).

  run-sealed.sh --exec python3 smoke_wine.py --tavik tavik.exe --version v2.3.0 --year 2026
"""

import argparse
import json
import os
import stat
import sys

from harness import driver
from harness.dns import LoopbackDNS
from harness.hostsfile import text
from harness.install import Install

HERE = os.path.dirname(os.path.abspath(__file__))


def run_steps(cases, args):
    box = Install(args.tavik, text(cases["hosts"], cases["hosts_eol"]), platform="windows")
    responder = LoopbackDNS(cases["responder"])
    copyright = f"Copyright (c) {args.year} the tavik authors"
    failures = []
    try:
        for step in cases["steps"]:
            found = run_step(step, box, responder.port, args.version, copyright)
            leftovers = box.leftovers(others=True)
            if leftovers:
                found.append(f"left behind: {leftovers}")
                for paths in box.leftovers_by_kind().values():
                    for path in paths:
                        os.remove(path)
            print(f"{'FAIL' if found else 'ok'}: {step['name']}", flush=True)
            failures += [f"{step['name']}: {p}" for p in found]
    finally:
        responder.close()
        box.close()
    return failures


def run_step(step, box, port, version, copyright):
    problems = []
    hosts, lock = box.hosts, box.lock
    with open(hosts, "rb") as f:
        before = f.read()
    if step.get("lock"):
        with open(lock, "wb") as f:
            f.write(b"999999\n")
    if step.get("read_only"):
        # Wine shows a file without write permission bits as read-only.
        os.chmod(hosts, 0o444)
    argv = [a.replace("{port}", str(port)) for a in step["args"]]
    got = box.run(argv, timeout=60)
    status, seconds = got.status, got.seconds
    stdout, stderr = got.stdout.decode(), got.stderr.decode()
    if status != step["status"]:
        problems.append(f"exit status {status}, not {step['status']}")
    banner = stdout.split("\n", 3)
    if len(banner) < 4 or not banner[0].endswith(" " + version) or banner[1] != copyright or \
            banner[2]:
        problems.append(f"no banner: {stdout[:120]!r}")
    stdout = banner[-1]
    if "stdout" in step and stdout != step["stdout"]:
        problems.append(f"standard output {stdout!r}, not {step['stdout']!r}")
    if "stdout_start" in step and not stdout.startswith(step["stdout_start"]):
        problems.append(f"standard output {stdout[:200]!r} does not start with "
                        f"{step['stdout_start']!r}")
    want_err = step["stderr"].replace("{lock}", box.seen(lock)).replace("{port}", str(port))
    if stderr != want_err:
        problems.append(f"standard error {stderr!r}, not {want_err!r}")
    if seconds < step.get("min_seconds", 0):
        problems.append(f"ended after {seconds:.2f} s, before {step['min_seconds']} s")
    with open(hosts, "rb") as f:
        after = f.read()
    want = before if step["hosts"] is None else text(step["hosts"])
    if after != want:
        problems.append(f"hosts file {after!r}, not {want!r}")
    if step.get("read_only"):
        if stat.S_IMODE(os.stat(hosts).st_mode) & 0o222:
            problems.append("the hosts file is no longer read-only")
        os.chmod(hosts, 0o644)
    if step.get("lock"):
        with open(lock, "rb") as f:
            if f.read() != b"999999\n":
                problems.append("the other run's lock file was changed")
        os.remove(lock)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavik", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--year", required=True)
    parser.add_argument("--cases", default=os.path.join(HERE, "smoke_cases.json"))
    args = parser.parse_args()
    if not driver.in_sealed_wine():
        return 2
    with open(args.cases, encoding="utf-8") as f:
        cases = json.load(f)
    failures = run_steps(cases, args)
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    steps = len(cases["steps"])
    failed = len({f.split(":", 1)[0] for f in failures})
    print(f"{steps - failed} passed, {failed} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

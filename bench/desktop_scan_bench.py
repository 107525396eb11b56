#!/usr/bin/env python3
"""The application's scan as the page starts it, against the command-line scan and ncdu,
and what it costs a competing job.

Starts `vastmere serve` on a data directory of its own and scans through the browser host's
bridge, as the page does: POST /bridge/invoke scan_start {roots, full: true}, then waits for
scan-finished on GET /bridge/events. Two parts, in one run:

  idle       each ROOT scanned RUNS times, warm cache, by the application (paced only while
             other work stalls), by the application at full speed, by `vastmere scan` (the
             command line, unpaced) and by `ncdu -x -o /dev/null`; median and best wall time,
             with how much of the processors other work used meanwhile
  contention a fixed job that compresses data and writes it with fsync, timed alone and
             while the application scans the first ROOT over and over (paced, then at full
             speed, then the command line for comparison); the job's slowdown in each case,
             and how long the paced scans took meanwhile

Not a test: it prints figures. Run it with the machine otherwise quiet (--quiet-wait waits
for that); the share of the processors that other work used, printed with each figure,
says how quiet it was.

usage: bench/desktop_scan_bench.py --binary PATH [--runs N] [--job-rounds N] [--job-repeats N]
                                   [--quiet-wait SECONDS] ROOT...
"""

import argparse
import gzip
import http.client
import json
import os
import queue
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def stall_totals():
    """The 'some' totals of /proc/pressure/{cpu,io} in microseconds, or None."""
    out = []
    for name in ("cpu", "io"):
        try:
            with open(f"/proc/pressure/{name}") as f:
                line = next(l for l in f if l.startswith("some "))
        except (OSError, StopIteration):
            return None
        out.append(int(re.search(r"total=(\d+)", line).group(1)))
    return out


def avg10():
    """The kernel's 10-second 'some' averages for cpu and io, in percent, or None."""
    out = []
    for name in ("cpu", "io"):
        try:
            with open(f"/proc/pressure/{name}") as f:
                out.append(float(re.search(r"some avg10=([\d.]+)", f.read()).group(1)))
        except (OSError, AttributeError):
            return None
    return out


def wait_for_quiet(limit):
    """Waits up to `limit` seconds for a machine without stalls (both averages below 5 %)."""
    deadline = time.monotonic() + limit
    while True:
        a = avg10()
        if a is None or max(a) < 5 or time.monotonic() >= deadline:
            state = "no PSI" if a is None else f"cpu {a[0]:.0f}% io {a[1]:.0f}% (avg10)"
            print(f"  machine before this part: {state}, load {open('/proc/loadavg').read().split()[:3]}")
            return
        time.sleep(5)


TICK = os.sysconf("SC_CLK_TCK")
OUR_PIDS = []  # processes of ours that are not waited for yet (the serve)


def busy_seconds():
    """Processor time the whole machine spent on anything but idling, summed over CPUs."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:9]]
    return (sum(v) - v[3] - v[4]) / TICK


def our_seconds():
    """Processor time of this script, its finished children and the serve."""
    total = 0.0
    for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN):
        u = resource.getrusage(who)
        total += u.ru_utime + u.ru_stime
    for pid in OUR_PIDS:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICK
        except OSError:
            pass
    return total


class StallMeter:
    """Over a span: how much of the processors other work used (everything but this
    script, its children and the serve), and the stall shares, which include our own."""

    def __enter__(self):
        self.t0, self.s0 = time.monotonic(), stall_totals()
        self.b0, self.o0 = busy_seconds(), our_seconds()
        return self

    def __exit__(self, *exc):
        self.t1, self.s1 = time.monotonic(), stall_totals()
        self.b1, self.o1 = busy_seconds(), our_seconds()

    def others(self):
        wall = self.t1 - self.t0
        return max(0.0, (self.b1 - self.b0) - (self.o1 - self.o0)) / (wall * os.cpu_count())

    def text(self):
        wall = self.t1 - self.t0
        out = f"others used {100 * self.others():.0f}% of the CPUs"
        if self.s0 and self.s1:
            us = wall * 1e6
            out += (
                f"; stalls cpu {100 * (self.s1[0] - self.s0[0]) / us:.0f}%"
                f" io {100 * (self.s1[1] - self.s0[1]) / us:.0f}%"
            )
        return out


class Serve:
    """A `vastmere serve` of our own, with a reader that keeps its event stream drained."""

    def __init__(self, binary):
        self.home = tempfile.mkdtemp(prefix="vastmere-desktop-bench-")
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        self.proc = subprocess.Popen(
            [binary, "serve", "--no-open", "--port", "0"], stdout=subprocess.PIPE, env=env
        )
        line = self.proc.stdout.readline().decode()
        m = re.match(r"http://127\.0\.0\.1:(\d+)/#k=(\w+)", line)
        if not m:
            raise SystemExit(f"serve printed no address: {line!r}")
        self.port, self.secret = int(m.group(1)), m.group(2)
        OUR_PIDS.append(self.proc.pid)
        self.finished = queue.Queue()
        self.events = socket.create_connection(("127.0.0.1", self.port))
        self.events.sendall(
            f"GET /bridge/events?k={self.secret} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode()
        )
        threading.Thread(target=self._read_events, daemon=True).start()

    def _read_events(self):
        # Reads everything at once (the scan sends many records) and looks only at the ends.
        buf = b""
        name = None
        while True:
            chunk = self.events.recv(1 << 20)
            if not chunk:
                return
            buf += chunk
            *lines, buf = buf.split(b"\n")
            for line in lines:
                if line.startswith(b"event: "):
                    name = line[7:].strip()
                elif line.startswith(b"data: ") and name == b"scan-finished":
                    self.finished.put((time.monotonic(), json.loads(line[6:])))

    def call(self, cmd, args):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        body = json.dumps({"cmd": cmd, "args": args})
        conn.request(
            "POST",
            "/bridge/invoke",
            body,
            {"Content-Type": "application/json", "X-Vastmere-Bridge": self.secret},
        )
        reply = json.loads(conn.getresponse().read())
        conn.close()
        if "err" in reply:
            raise SystemExit(f"{cmd}: {reply['err']}")
        return reply.get("ok")

    def scan(self, root):
        """Wall time from scan_start to scan-finished, and the scan's own reported seconds."""
        t0 = time.monotonic()
        self.call("scan_start", {"roots": [root], "full": True})
        t1, message = self.finished.get(timeout=3600)
        m = re.search(r"用时 ([\d.]+)s", message)
        if not m:
            raise SystemExit(f"scan did not complete: {message}")
        return t1 - t0, float(m.group(1))

    def close(self):
        self.proc.terminate()
        self.proc.wait()
        self.events.close()
        shutil.rmtree(self.home, ignore_errors=True)


def timed(argv, env=None):
    t0 = time.monotonic()
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, env=env)
    return time.monotonic() - t0


def summary(times):
    return f"median {statistics.median(times):6.2f} s  best {min(times):6.2f} s"


def idle_part(args, serve):
    """Runs every command in turn until each has RUNS runs during which other work used at
    most --max-others of the processors; runs beside busier work are counted and dropped."""
    cli_home = tempfile.mkdtemp(prefix="vastmere-cli-bench-")
    cli_env = dict(os.environ, XDG_DATA_HOME=cli_home)
    rows = []
    for root in args.roots:
        subprocess.run(["du", "-s", "-x", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def app(full_speed):
            def one():
                serve.call("scan_set_full_speed", {"enabled": full_speed})
                return serve.scan(root)[0]

            return one

        commands = [
            ("application (paced under pressure)", app(False)),
            ("application (full speed)", app(True)),
            ("vastmere scan (command line)", lambda: timed([args.binary, "scan", root], cli_env)),
        ]
        if shutil.which("ncdu"):
            commands.append(("ncdu -x -o /dev/null", lambda: timed(["ncdu", "-x", "-o", "/dev/null", root])))
        clean = {label: [] for label, _ in commands}
        busy = {label: [] for label, _ in commands}
        for _, one in commands:
            one()  # warm-up
        deadline = time.monotonic() + args.idle_limit
        while any(len(v) < args.runs for v in clean.values()) and time.monotonic() < deadline:
            for label, one in commands:
                if len(clean[label]) >= args.runs:
                    continue
                with StallMeter() as meter:
                    took = one()
                (clean if meter.others() <= args.max_others else busy)[label].append(took)
                if args.verbose:
                    print(f"    {label:<36} {took:6.2f} s   [{meter.text()}]", flush=True)
        for label, _ in commands:
            times = clean[label]
            text = f"{summary(times)} ({len(times)} runs)" if times else "no run on a quiet machine"
            if busy[label]:
                text += f";  beside other work: median {statistics.median(busy[label]):6.2f} s ({len(busy[label])} runs)"
            print(f"  {root:<28} {label:<36} {text}", flush=True)
        if clean["vastmere scan (command line)"]:
            base = statistics.median(clean["vastmere scan (command line)"])
            for label in ("application (paced under pressure)", "application (full speed)"):
                if clean[label]:
                    rows.append((root, label, statistics.median(clean[label]) / base))
    shutil.rmtree(cli_home, ignore_errors=True)
    print()
    for root, label, ratio in rows:
        print(f"  {root:<28} {label:<36} {ratio:5.2f} x the command-line scan")


def run_job(data, out_dir, rounds):
    """The competing job, `rounds` times: compresses `data`, writes it 16 times over and
    the compressed copy after it, and waits for the disk (fsync). Its wall time."""
    t0 = time.monotonic()
    out = os.path.join(out_dir, "job.out")
    for _ in range(rounds):
        packed = gzip.compress(data, compresslevel=6)
        with open(out, "wb") as f:
            for _ in range(16):
                f.write(data)
            f.write(packed)
            f.flush()
            os.fsync(f.fileno())
    os.unlink(out)
    return time.monotonic() - t0


def contention_part(args, serve):
    root = args.roots[0]
    work = tempfile.mkdtemp(prefix="vastmere-job-", dir=args.job_dir)
    try:
        # Half random, half zeros: gzip has work to do and still shrinks it.
        data = os.urandom(4 << 20) + bytes(4 << 20)
        run_job(data, work, 1)  # warm-up

        def alone():
            return run_job(data, work, args.job_rounds), None

        def beside(start_scan):
            stop = threading.Event()
            scans = []

            def loop():
                while not stop.is_set():
                    scans.append(start_scan())

            t = threading.Thread(target=loop)
            t.start()
            time.sleep(0.3)  # the scan is under way before the job starts
            took = run_job(data, work, args.job_rounds)
            stop.set()
            t.join()
            return took, scans

        def app_scan(full_speed):
            def one():
                serve.call("scan_set_full_speed", {"enabled": full_speed})
                return serve.scan(root)[1]

            return one

        cli_env = dict(os.environ, XDG_DATA_HOME=work)
        conditions = [
            ("job alone", alone),
            ("job + application scan (paced under pressure)", lambda: beside(app_scan(False))),
            ("job + application scan (full speed)", lambda: beside(app_scan(True))),
            ("job + vastmere scan (command line)", lambda: beside(lambda: timed([args.binary, "scan", root], cli_env))),
        ]
        results = {label: [] for label, _ in conditions}
        scan_times = {label: [] for label, _ in conditions}
        # Every condition in turn, so that drift in the machine's load spreads evenly; a
        # timing beside other work (the job and our scans aside) is dropped.
        deadline = time.monotonic() + args.idle_limit
        while any(len(v) < args.job_repeats for v in results.values()) and time.monotonic() < deadline:
            for label, run in conditions:
                if len(results[label]) >= args.job_repeats:
                    continue
                with StallMeter() as meter:
                    took, scans = run()
                kept = meter.others() <= args.max_others
                if kept:
                    results[label].append(took)
                    scan_times[label].extend(scans or [])
                extra = f", {len(scans)} scans" if scans else ""
                verdict = "" if kept else "  (dropped)"
                print(f"  {label:<48} {took:6.2f} s{extra}   [{meter.text()}]{verdict}", flush=True)
        if not all(results.values()):
            print("  the machine was never quiet enough for every condition")
            return
        serve.call("scan_set_full_speed", {"enabled": False})
        print()
        base = statistics.median(results["job alone"])
        print(f"  {'job alone':<48} median {base:6.2f} s")
        for label, _ in conditions[1:]:
            m = statistics.median(results[label])
            scans = scan_times[label]
            scan_text = f"; scans took median {statistics.median(scans):.2f} s" if scans else ""
            print(f"  {label:<48} median {m:6.2f} s  slowdown {100 * (m / base - 1):+5.1f} %{scan_text}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5, help="timed runs per command (idle part)")
    parser.add_argument("--job-rounds", type=int, default=30, help="rounds of the competing job")
    parser.add_argument("--job-repeats", type=int, default=3, help="timings per condition")
    parser.add_argument("--job-dir", default=None, help="where the job writes (default: /tmp)")
    parser.add_argument(
        "--quiet-wait", type=float, default=0, help="seconds to wait for a quiet machine before each part"
    )
    parser.add_argument(
        "--max-others", type=float, default=0.10, help="share of the CPUs other work may use in a clean run"
    )
    parser.add_argument("--idle-limit", type=float, default=3600, help="seconds to collect clean runs per root")
    parser.add_argument("--verbose", action="store_true", help="print every run")
    parser.add_argument("--skip-idle", action="store_true")
    parser.add_argument("--skip-contention", action="store_true")
    parser.add_argument("roots", nargs="+")
    args = parser.parse_args()
    if not shutil.which("ncdu"):
        print("ncdu is not installed (apt-get install ncdu): it is left out", file=sys.stderr)

    # Ended by a signal, the script still ends its server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(1))
    serve = Serve(args.binary)
    try:
        print(f"binary {os.path.realpath(args.binary)}, {os.cpu_count()} processors, "
              f"load {open('/proc/loadavg').read().split()[:3]}")
        if not args.skip_idle:
            print("\n== idle machine: wall time per scan, warm cache")
            wait_for_quiet(args.quiet_wait)
            idle_part(args, serve)
        if not args.skip_contention:
            print(f"\n== a competing job (gzip + fsync, {args.job_rounds} rounds) beside scans of {args.roots[0]}")
            wait_for_quiet(args.quiet_wait)
            contention_part(args, serve)
    finally:
        serve.close()


if __name__ == "__main__":
    main()

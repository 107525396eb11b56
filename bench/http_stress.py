#!/usr/bin/env python3
"""Holds the browser host under load and measures what a real page still gets.

Starts `vastmere serve` (or attaches to a running one with --port and --secret), then keeps
up, for the whole run:
  - SLOW connections that send a request head one byte every few seconds (reopened when
    the server ends them),
  - UPLOADS unauthenticated POST /bridge/invoke requests declaring and sending 60 MB bodies
    (restarted when the server ends them),
and once a second sends a valid scan_status with the secret and times the answer. It
samples the server's resident memory and thread count (from /proc) all along.

Not a test: it prints figures and exits 0 unless the server could not be started; the
verdict line says whether every scan_status answered within 1 s and the peak stayed under
300 MB.

usage: bench/http_stress.py [--binary PATH] [--seconds N] [--slow N] [--uploads N]
"""

import argparse
import asyncio
import multiprocessing
import os
import re
import shutil
import socket
import statistics
import sys
import tempfile
import time

UPLOAD_BYTES = 60 * 1000 * 1000
CHUNK = b"x" * (256 * 1024)


def proc_status(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        return None
    kb = lambda k: int(fields.get(k, "0 kB").split()[0]) * 1024  # noqa: E731
    return {"rss": kb("VmRSS"), "hwm": kb("VmHWM"), "threads": int(fields.get("Threads", "0"))}


class Counters:
    def __init__(self):
        self.slow_opened = 0
        self.slow_ended = 0
        self.uploads_started = 0
        self.uploads_refused = {}
        self.upload_bytes_sent = 0
        self.connect_failures = 0


async def connect(port, counters):
    """A connection to the host, or None after a short pause when it refuses one."""
    try:
        return await asyncio.open_connection("127.0.0.1", port)
    except OSError:
        counters.connect_failures += 1
        await asyncio.sleep(0.5)
        return None


async def slow_client(port, interval, stop, counters):
    head = f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAccept-Encoding: br\r\n".encode()
    while not stop.is_set():
        connection = await connect(port, counters)
        if connection is None:
            continue
        reader, writer = connection
        counters.slow_opened += 1
        try:
            i = 0
            while not stop.is_set():
                writer.write(head[i % len(head) : i % len(head) + 1])
                await writer.drain()
                i += 1
                try:
                    # The server answers (408) or closes: either way it ended this one.
                    await asyncio.wait_for(reader.read(4096), timeout=interval)
                    counters.slow_ended += 1
                    break
                except asyncio.TimeoutError:
                    pass
        except OSError:
            counters.slow_ended += 1
        finally:
            writer.close()


async def upload_client(port, stop, counters):
    head = (
        f"POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Content-Type: application/json\r\nContent-Length: {UPLOAD_BYTES}\r\n\r\n"
    ).encode()
    while not stop.is_set():
        connection = await connect(port, counters)
        if connection is None:
            continue
        reader, writer = connection
        counters.uploads_started += 1
        status = "ended"
        # The answer is read while sending, as a browser does: a server may answer early.
        answer = asyncio.create_task(reader.readline())
        try:
            writer.write(head)
            sent = 0
            while sent < UPLOAD_BYTES and not stop.is_set() and not answer.done():
                writer.write(CHUNK)
                await writer.drain()
                sent += len(CHUNK)
                counters.upload_bytes_sent += len(CHUNK)
        except OSError:
            pass
        try:
            line = await asyncio.wait_for(answer, timeout=30)
            m = re.match(rb"HTTP/1\.\d (\d{3})", line)
            status = m.group(1).decode() if m else "ended"
        except (OSError, asyncio.TimeoutError, asyncio.CancelledError):
            status = "reset"
        finally:
            writer.close()
        counters.uploads_refused[status] = counters.uploads_refused.get(status, 0) + 1
        await asyncio.sleep(0.05)


def scan_status(port, secret):
    """One timed call with blocking sockets (run in its own process, so that the load
    generator's event loop does not add to the figure)."""
    body = b'{"cmd":"scan_status","args":{}}'
    request = (
        f"POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Content-Type: application/json\r\nX-Vastmere-Bridge: {secret}\r\n"
        f"Content-Length: {len(body)}\r\n\r\n"
    ).encode() + body
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(request)
            response = b""
            while chunk := s.recv(4096):
                response += chunk
    except OSError as e:
        return None, f"failed: {type(e).__name__}"
    elapsed = time.monotonic() - start
    ok = response.startswith(b"HTTP/1.1 200") and response.endswith(b'{"ok":false}')
    return elapsed, "ok" if ok else response[:60].decode(errors="replace")


def prober(port, secret, seconds, pid, abort_bytes, results):
    """Once a second: a resource sample of the server, then a timed scan_status."""
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        tick = time.monotonic()
        status = proc_status(pid)
        if status is None:
            results.send(("end", "server process ended"))
            break
        results.send(("sample", status))
        if status["rss"] > abort_bytes:
            results.send(("end", f"aborted: resident memory passed {abort_bytes // 1000000} MB"))
            break
        results.send(("call", scan_status(port, secret)))
        time.sleep(max(0.0, 1.0 - (time.monotonic() - tick)))
    results.send(("done", None))


async def run(args, port, secret, pid):
    counters = Counters()
    stop = asyncio.Event()
    tasks = [
        asyncio.create_task(slow_client(port, args.interval, stop, counters))
        for _ in range(args.slow)
    ]
    tasks += [asyncio.create_task(upload_client(port, stop, counters)) for _ in range(args.uploads)]

    latencies, failures, samples = [], [], []
    receive, send = multiprocessing.Pipe(duplex=False)
    probe = multiprocessing.Process(
        target=prober, args=(port, secret, args.seconds, pid, args.abort_mb * 1000000, send)
    )
    probe.start()
    loop = asyncio.get_running_loop()
    while True:
        kind, value = await loop.run_in_executor(None, receive.recv)
        if kind == "done":
            break
        if kind == "end":
            failures.append(value)
        elif kind == "sample":
            samples.append(value)
        elif kind == "call":
            elapsed, verdict = value
            if elapsed is None or verdict != "ok":
                failures.append(verdict)
            else:
                latencies.append(elapsed)
    probe.join()

    stop.set()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    await asyncio.sleep(3)  # let the server notice the closed connections
    after = proc_status(pid)
    return counters, latencies, failures, samples, after


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "vastmere"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--slow", type=int, default=500)
    parser.add_argument("--interval", type=float, default=3.0, help="seconds between slow bytes")
    parser.add_argument("--uploads", type=int, default=30)
    parser.add_argument("--abort-mb", type=int, default=3000, help="stop the run past this RSS")
    args = parser.parse_args()

    data_home = tempfile.mkdtemp(prefix="vastmere-http-bench-")
    env = dict(os.environ, XDG_DATA_HOME=data_home)

    async def with_server():
        proc = await asyncio.create_subprocess_exec(
            args.binary, "serve", "--no-open", stdout=asyncio.subprocess.PIPE, env=env
        )
        line = (await asyncio.wait_for(proc.stdout.readline(), timeout=30)).decode()
        m = re.match(r"http://127\.0\.0\.1:(\d+)/#k=([0-9a-f]+)", line)
        if not m:
            proc.kill()
            sys.exit(f"unexpected first line from the server: {line!r}")
        port, secret = int(m.group(1)), m.group(2)
        idle = proc_status(proc.pid)
        try:
            result = await run(args, port, secret, proc.pid)
        finally:
            if proc.returncode is None:
                proc.terminate()
                try:
                    await asyncio.wait_for(proc.wait(), timeout=10)
                except asyncio.TimeoutError:
                    proc.kill()
        return idle, result

    try:
        idle, (counters, latencies, failures, samples, after) = asyncio.run(with_server())
    finally:
        shutil.rmtree(data_home, ignore_errors=True)
    mb = lambda b: f"{b / 1e6:.0f} MB"  # noqa: E731
    print(f"binary              {os.path.realpath(args.binary)}")
    print(f"load                {args.slow} slow connections (1 byte / {args.interval:g} s), "
          f"{args.uploads} unauthenticated {UPLOAD_BYTES // 1000000} MB uploads, {args.seconds:g} s")
    print(f"idle                rss {mb(idle['rss'])}, {idle['threads']} threads")
    if samples:
        print(f"under load          peak rss {mb(max(s['hwm'] for s in samples))}, "
              f"max threads {max(s['threads'] for s in samples)}")
    if after:
        print(f"3 s after the load  rss {mb(after['rss'])}, {after['threads']} threads")
    print(f"slow connections    opened {counters.slow_opened}, ended by the server {counters.slow_ended}")
    print(f"uploads             started {counters.uploads_started}, "
          f"{counters.upload_bytes_sent / 1e9:.1f} GB offered, answers {counters.uploads_refused}")
    if latencies:
        ordered = sorted(latencies)
        p95 = ordered[int(0.95 * (len(ordered) - 1))]
        print(f"scan_status         {len(latencies)} answered: median {statistics.median(latencies) * 1000:.1f} ms, "
              f"p95 {p95 * 1000:.1f} ms, max {ordered[-1] * 1000:.1f} ms")
    if failures:
        print(f"failures            {len(failures)}: {sorted(set(failures))[:5]}")
    peak = max((s["hwm"] for s in samples), default=0)
    good = not failures and latencies and max(latencies) < 1.0 and peak < 300e6
    print("verdict             " + ("held: every scan_status within 1 s, peak under 300 MB" if good
                                    else "NOT held"))


if __name__ == "__main__":
    main()

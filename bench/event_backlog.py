#!/usr/bin/env python3
"""Memory of the browser host while event streams stop reading.

Starts `vastmere serve`, opens STREAMS event streams that never read, then runs SCANS full
scans of ROOT one after another (each scan's records go to every stream) and prints the
server's resident memory after each. Not a test: it prints figures.

usage: bench/event_backlog.py [--binary PATH] [--streams N] [--scans N] [--root DIR]
"""

import argparse
import asyncio
import json
import os
import re
import shutil
import tempfile


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


async def call(port, secret, cmd, args):
    body = json.dumps({"cmd": cmd, "args": args}).encode()
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(
        (
            f"POST /bridge/invoke HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"X-Vastmere-Bridge: {secret}\r\nContent-Length: {len(body)}\r\n\r\n"
        ).encode()
        + body
    )
    response = await reader.read()
    writer.close()
    return json.loads(response.split(b"\r\n\r\n", 1)[1])


async def run(args):
    data_home = tempfile.mkdtemp(prefix="vastmere-backlog-")
    env = dict(os.environ, XDG_DATA_HOME=data_home)
    server = await asyncio.create_subprocess_exec(
        args.binary, "serve", "--no-open", stdout=asyncio.subprocess.PIPE, env=env
    )
    try:
        line = (await server.stdout.readline()).decode()
        port, secret = re.match(r"http://127\.0\.0\.1:(\d+)/#k=(\w+)", line).groups()
        port = int(port)
        streams = []
        for _ in range(args.streams):
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            writer.write(
                f"GET /bridge/events?k={secret} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
            )
            streams.append((reader, writer))
        await asyncio.sleep(0.5)
        print(f"binary         {os.path.realpath(args.binary)}")
        print(f"load           {args.streams} event streams that never read, "
              f"{args.scans} full scans of {args.root}")
        print(f"idle           rss {rss_mb(server.pid):.0f} MB")
        for i in range(args.scans):
            started = await call(port, secret, "scan_start", {"roots": [args.root], "full": True})
            if started.get("err"):
                raise SystemExit(f"scan_start: {started['err']}")
            while (await call(port, secret, "scan_status", {}))["ok"]:
                await asyncio.sleep(0.5)
            print(f"after scan {i + 1}   rss {rss_mb(server.pid):.0f} MB")
    finally:
        server.terminate()
        await server.wait()
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", default=os.path.join(os.path.dirname(__file__), "..", "build", "vastmere"))
    parser.add_argument("--streams", type=int, default=10)
    parser.add_argument("--scans", type=int, default=5)
    parser.add_argument("--root", default="/usr")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()

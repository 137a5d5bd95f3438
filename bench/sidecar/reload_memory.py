#!/usr/bin/env python3
"""Sidecar memory across reloads of the 10,000-row recent list, as the page reloads it.

  bench/sidecar/reload_memory.py [--api build/sidecar/api] [--baseline-api OTHER] [--reloads 40]

One archive of --messages generated messages; each reload is GET /api/recent?limit=10000 from
--clients connections at once (a browser opens several), each a new connection, so the
requests spread over the server's workers. Prints the sidecar's resident memory after the
first, fifth, tenth and last reload and the growth from the fifth on; with --baseline-api
the same for that executable (e.g. an earlier build) on a copy of the same archive, in the
same run, and the ratio. Not part of `make test`.
"""
import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run import TOKEN, api_env, make_maildir  # noqa: E402


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def reload_once(port, clients):
    def one():
        conn = http.client.HTTPConnection("127.0.0.1", port)
        conn.request("GET", "/api/recent?limit=10000", headers={"Authorization": f"Bearer {TOKEN}"})
        res = conn.getresponse()
        body = res.read()
        assert res.status == 200 and len(json.loads(body)["results"]) > 0, res.status
        conn.close()

    threads = [threading.Thread(target=one) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def measure(exe, home, reloads, clients):
    proc = subprocess.Popen([exe], env=api_env(home), stdout=subprocess.PIPE, text=True)
    try:
        proc.stdout.readline()
        with open(os.path.join(home, ".local/state/larkspire-pro/api.json")) as f:
            port = json.load(f)["port"]
        start = rss_mib(proc.pid)
        after = []
        for _ in range(reloads):
            reload_once(port, clients)
            after.append(rss_mib(proc.pid))
        return start, after
    finally:
        proc.terminate()
        proc.wait()


def report(label, start, after):
    marks = {n: after[n - 1] for n in (1, 5, 10, len(after)) if n <= len(after)}
    text = ", ".join(f"after {n}: {v:.1f}" for n, v in marks.items())
    growth = (after[-1] / after[4] - 1) * 100 if len(after) >= 5 else float("nan")
    print(f"{label}: RSS MiB at start {start:.1f}, {text}; growth from the 5th reload on {growth:+.1f} %")
    return after[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--api", default="build/sidecar/api")
    ap.add_argument("--baseline-api", default=None)
    ap.add_argument("--messages", type=int, default=10000)
    ap.add_argument("--reloads", type=int, default=40)
    ap.add_argument("--clients", type=int, default=6)
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="larkspire-reload-")
    try:
        mail = os.path.join(work, "Maildir")
        make_maildir(mail, args.messages, 1)
        home = os.path.join(work, "home")
        subprocess.run([args.api, "import", mail], env=api_env(home), check=True, stdout=subprocess.DEVNULL)
        last = report("api", *measure(args.api, home, args.reloads, args.clients))
        if args.baseline_api:
            other = os.path.join(work, "home-baseline")
            shutil.copytree(home, other, symlinks=True)
            base = report("baseline", *measure(args.baseline_api, other, args.reloads, args.clients))
            print(f"RSS after {args.reloads} reloads, api / baseline: {last / base:.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

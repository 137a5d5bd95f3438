#!/usr/bin/env python3
"""The sidecar's HTTP server under load, against the previous server built in the same run.

  bench/sidecar/server.py [--api build/sidecar/api] [--load build/bench/sidecar/http_load]
                          [--baseline-commit C | --baseline-api PATH] [--seconds 5]

The baseline is this checkout with the server core (sidecar/src/server/http_server.*,
dispatch.*) taken from --baseline-commit, the last commit with the thread-per-connection
server, built in a temporary git worktree and kept as build/bench/sidecar/api-baseline;
--baseline-api uses a build made before.
Both serve their own import of the same generated Maildir.

1. GET /api/recent?limit=50 and GET /api/search at 16, 64 and 256 keep-alive connections:
   throughput and p99.
2. The page's requests (4 connections) while 1,000 unauthenticated connections stay open,
   half idle and half trickling a request head: p99 and requests that went unanswered.
3. A 1 MiB gzip body (about 1 GiB inflated) posted to an open path: peak RSS growth.
Not part of `make test`; every figure is printed beside the baseline's, with the ratio.
"""
import argparse
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOKEN = "bench-token"
BASELINE_COMMIT = "8a3c925"
CORE_FILES = ["sidecar/src/server/http_server.h", "sidecar/src/server/http_server.cpp",
              "sidecar/src/server/dispatch.h", "sidecar/src/server/dispatch.cpp"]
NEW_FILES = ["sidecar/src/server/worker_pool.h", "sidecar/src/server/worker_pool.cpp",
             "sidecar/src/server/head_deadline.h", "sidecar/src/server/head_deadline.cpp"]
TARGETS = {"recent?limit=50": "/api/recent?limit=50", "search": "/api/search?query=meeting&limit=50"}


def build_baseline(commit, work):
    tree = os.path.join(work, "baseline")
    subprocess.run(["git", "-C", ROOT, "worktree", "add", "--detach", tree, "HEAD"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["git", "-C", tree, "checkout", commit, "--"] + CORE_FILES, check=True)
        for name in NEW_FILES:
            path = os.path.join(tree, name)
            if os.path.exists(path):
                os.remove(path)
        build = os.path.join(tree, "build")
        subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", "6", "--target", "api"], check=True,
                       stdout=subprocess.DEVNULL)
        exe = os.path.join(ROOT, "build", "bench", "sidecar", "api-baseline")
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        shutil.copy(os.path.join(build, "sidecar", "api"), exe)
        return exe
    finally:
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", tree], check=False)


def api_env(home):
    env = dict(os.environ, HOME=home, LARKSPIRE_API_TOKEN=TOKEN, LARKSPIRE_PARENT_PID=str(os.getpid()))
    env.pop("XDG_RUNTIME_DIR", None)
    return env


class Api:
    def __init__(self, exe, home):
        self.proc = subprocess.Popen([exe], env=api_env(home), stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        self.port = int(line.strip().rsplit(":", 1)[1])

    def rss_kb(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def load(args, api, target, connections, hostile=0):
    out = subprocess.run([args.load, str(api.port), TOKEN, target, str(connections), str(args.seconds),
                          str(hostile)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def gzip_bomb():
    """About 1 MiB of gzip that inflates to 1 GiB of zeros."""
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    parts = [c.compress(chunk) for _ in range(1024)]
    parts.append(c.flush())
    return b"".join(parts)


def bomb_growth_mb(api, body):
    # Peak RSS counted from now (clear_refs 5 resets it), then the post and its answer.
    with open(f"/proc/{api.proc.pid}/clear_refs", "w") as f:
        f.write("5")
    before = api.rss_kb("VmHWM")
    conn = http.client.HTTPConnection("127.0.0.1", api.port, timeout=60)
    try:
        conn.request("POST", "/signin", body=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", "Content-Encoding": "gzip"})
        status = conn.getresponse().status
    except (OSError, http.client.HTTPException):
        status = "closed"
    finally:
        conn.close()
    time.sleep(0.2)
    return (api.rss_kb("VmHWM") - before) / 1024, status


def ratio(ours, theirs):
    return f"{ours / theirs:.2f}x" if theirs else "n/a"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--api", default=os.path.join(ROOT, "build/sidecar/api"))
    p.add_argument("--load", default=os.path.join(ROOT, "build/bench/sidecar/http_load"))
    p.add_argument("--baseline-commit", default=BASELINE_COMMIT)
    p.add_argument("--baseline-api")
    p.add_argument("--count", type=int, default=5000)
    p.add_argument("--seconds", type=float, default=5)
    args = p.parse_args()

    with tempfile.TemporaryDirectory(prefix="larkspire-server-bench-") as work:
        baseline = args.baseline_api or build_baseline(args.baseline_commit, work)
        mail = os.path.join(work, "mail")
        subprocess.run([sys.executable, os.path.join(HERE, "make_maildir.py"), mail, "--count",
                        str(args.count)], check=True, stdout=subprocess.DEVNULL)
        servers = {}
        for name, exe in (("baseline", baseline), ("ours", args.api)):
            home = os.path.join(work, name)
            os.makedirs(home)
            subprocess.run([exe, "import", mail], env=api_env(home), check=True, stdout=subprocess.DEVNULL)
            servers[name] = (exe, home)

        results = {}
        for name, (exe, home) in servers.items():
            api = Api(exe, home)
            try:
                for label, target in TARGETS.items():
                    for n in (16, 64, 256):
                        results[(name, label, n)] = load(args, api, target, n)
                results[(name, "hostile")] = load(args, api, "/api/recent?limit=50", 4, hostile=1000)
                results[(name, "bomb")] = bomb_growth_mb(api, gzip_bomb())
            finally:
                api.stop()

        print(f"\n{args.count} archived messages; {args.seconds:.0f} s per figure; baseline: "
              f"{args.baseline_api or args.baseline_commit}")
        print(f"{'':24}{'conns':>6} {'req/s ours':>11} {'baseline':>10} {'ratio':>7}  "
              f"{'p99 ms ours':>11} {'baseline':>9} {'failed ours/base':>17}")
        for label in TARGETS:
            for n in (16, 64, 256):
                o, b = results[("ours", label, n)], results[("baseline", label, n)]
                print(f"{label:24}{n:>6} {o['per_second']:>11.0f} {b['per_second']:>10.0f} "
                      f"{ratio(o['per_second'], b['per_second']):>7}  {o['p99_ms']:>11.2f} "
                      f"{b['p99_ms']:>9.2f} {o['failed']:>8}/{b['failed']}")
        o, b = results[("ours", "hostile")], results[("baseline", "hostile")]
        print(f"\npage requests (4 connections) beside 1000 idle/slow connections: p99 {o['p99_ms']:.2f} ms "
              f"({o['requests']} answered, {o['failed']} unanswered) vs baseline p99 {b['p99_ms']:.2f} ms "
              f"({b['requests']} answered, {b['failed']} unanswered after 2 s)")
        (og, ostatus), (bg, bstatus) = results[("ours", "bomb")], results[("baseline", "bomb")]
        print(f"1 MiB gzip body to POST /signin: peak RSS +{og:.1f} MB (answer {ostatus}) vs baseline "
              f"+{bg:.1f} MB (answer {bstatus})")


if __name__ == "__main__":
    main()

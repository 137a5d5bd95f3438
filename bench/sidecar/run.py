#!/usr/bin/env python3
"""Sidecar benchmarks against notmuch on the same mail, in the same run.

  bench/sidecar/run.py [--api build/sidecar/api] [--count 20000] [--large-copies 10]
                      [--baseline OTHER_API]

1. Import throughput of a generated Maildir: `api import` vs `notmuch new`; the archive's
   size (database with the original messages, and attachment files) against the Maildir's.
2. Search latency (p50, p99) at the base size and at --large-copies times it, for a
   word, two words and a phrase: GET /api/search vs `notmuch search`.
3. GET /api/recent with 10000 rows: request time on loopback and answer size.
4. Peak memory of importing --memory-messages messages with a --memory-attachment-mb MB
   attachment each: `api import` vs `notmuch new` (maximum resident set size).
With --baseline, the import of step 1 is also timed with that binary (an earlier build) into
a fresh archive, in the same run, and both throughput ratios against notmuch are printed;
and that binary serves the same searches from each archive after ours (p50, p99, ratios).
Not part of `make test`; prints ratios (sidecar / notmuch, below 1 is faster or smaller).
"""
import argparse
import base64
import http.client
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# label: (our query, the same search for notmuch or None where it has no such form)
QUERIES = {
    "word": ("meeting", "meeting"),
    "two words": ("quarterly report", "quarterly report"),
    "phrase": ('"the report"', '"the report"'),
    "rare word": ("kalotas", "kalotas"),
    "prefix": ("quart*", "quart*"),
    "negation": ("meeting -report", "meeting and not report"),
    "not alone": ("-meeting", "not meeting"),
    "or": ("invoice OR budget", "invoice or budget"),
    "group": ("(invoice OR budget) meeting", "(invoice or budget) and meeting"),
    "from": ("from:carla", "from:carla"),
    "from domain": ("from:@example7.com", "from:example7.com"),
    "to": ("to:me@example.org", "to:me@example.org"),
    "subject": ("subject:meeting", "subject:meeting"),
    "attachment": ("has:attachment", None),
    "folder": ("in:inbox meeting", None),
    "date range": ("date:2021-01-01..2021-02-01", "date:2021-01-01..2021-02-01"),
    "after + word": ("after:2021-06-01 meeting", "date:2021-06-01.. meeting"),
    "larger": ("larger:20K", None),
    "relevance": ("meeting sort:relevance", None),
    "attachment text": ("attachment:meeting", None),
}
TOKEN = "bench-token"


def tree_size(path):
    """Bytes of the files below `path`: as their lengths say, and as allocated on disk."""
    length = allocated = 0
    for root, _, files in os.walk(path):
        for name in files:
            st = os.lstat(os.path.join(root, name))
            length += st.st_size
            allocated += st.st_blocks * 512
    return length, allocated


def database_breakdown(database):
    """MB per table and index (the full-text index's shadow tables apart), largest first."""
    db = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    try:
        rows = db.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC").fetchall()
        free = db.execute("PRAGMA freelist_count").fetchone()[0] * db.execute("PRAGMA page_size").fetchone()[0]
    finally:
        db.close()
    shown = [f"{name} {size/1e6:.1f}" for name, size in rows if size >= 1e5]
    return ", ".join(shown + [f"free pages {free/1e6:.1f}"])


def report_size(mail, home):
    data = os.path.join(home, ".local/share/larkspire-pro/data")
    mail_length, mail_disk = tree_size(mail)
    archive_length, archive_disk = tree_size(data)
    attachments, _ = tree_size(os.path.join(data, "attachments"))
    print(f"archive size: {archive_length/1e6:.1f} MB (attachment files {attachments/1e6:.1f} MB) "
          f"against the Maildir's {mail_length/1e6:.1f} MB: ratio {archive_length/mail_length:.2f}x; "
          f"on disk {archive_disk/1e6:.1f} MB against {mail_disk/1e6:.1f} MB: ratio "
          f"{archive_disk/mail_disk:.2f}x")
    print(f"  database by table, MB: {database_breakdown(os.path.join(data, 'archive.sqlite3'))}")


def make_maildir(path, count, copies):
    subprocess.run([sys.executable, os.path.join(HERE, "make_maildir.py"), path, "--count", str(count),
                    "--copies", str(copies)], check=True)


def timed(cmd, env=None):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed_import(api, mail, env, slice_size=100000):
    """Runs `api import`; returns its seconds and the messages per second of each full slice
    of `slice_size` messages, read from its progress lines ("progress: N/T")."""
    start = time.perf_counter()
    proc = subprocess.Popen([api, "import", mail], env=env, stdout=subprocess.PIPE, text=True)
    rates, mark, mark_time = [], 0, start
    for line in proc.stdout:
        if not line.startswith("progress: "):
            continue
        done = int(line.split()[1].split("/")[0])
        if done - mark >= slice_size:
            now = time.perf_counter()
            rates.append((done - mark) / (now - mark_time))
            mark, mark_time = done, now
    assert proc.wait() == 0, proc.returncode
    return time.perf_counter() - start, rates


def api_env(home):
    env = dict(os.environ, HOME=home, LARKSPIRE_API_TOKEN=TOKEN)
    env.pop("XDG_RUNTIME_DIR", None)
    return env


def notmuch_env(work, mail, label):
    db = os.path.join(work, f"notmuch-db-{label}")
    os.makedirs(db, exist_ok=True)
    config = os.path.join(work, f"notmuch-config-{label}")
    with open(config, "w") as f:
        f.write(f"[database]\nmail_root={mail}\npath={db}\n"
                "[new]\ntags=inbox\n[search]\nexclude_tags=\n")
    return dict(os.environ, NOTMUCH_CONFIG=config)


class Api:
    def __init__(self, exe, home):
        self.proc = subprocess.Popen([exe], env=api_env(home), stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()
        with open(os.path.join(home, ".local/state/larkspire-pro/api.json")) as f:
            self.port = json.load(f)["port"]
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)

    def get(self, path):
        try:
            return self._get(path)
        except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
            # The server closes idle keep-alive connections after two seconds.
            self.conn.close()
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port)
            return self._get(path)

    def _get(self, path):
        start = time.perf_counter()
        self.conn.request("GET", path, headers={"Authorization": f"Bearer {TOKEN}"})
        res = self.conn.getresponse()
        body = res.read()
        assert res.status == 200, (res.status, body[:200])
        # "app;dur=12.3, rows;dur=4.5, …": the server's time and where it went.
        self.server = {}
        for metric in res.getheader("Server-Timing", "app;dur=nan").split(","):
            name, _, ms = metric.strip().partition(";dur=")
            self.server[name] = float(ms)
        self.server_ms = self.server["app"]
        return time.perf_counter() - start, body

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def peak_rss(cmd, env):
    """Runs cmd; returns its maximum resident set size in bytes."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    assert proc.returncode == 0, (cmd, proc.returncode)
    return usage.ru_maxrss * 1024


def make_large_attachments(path, count, megabytes):
    cur = os.path.join(path, "cur")
    os.makedirs(cur)
    for sub in ("new", "tmp"):
        os.makedirs(os.path.join(path, sub))
    for n in range(count):
        data = base64.encodebytes(os.urandom(megabytes * 1024 * 1024))
        with open(os.path.join(cur, f"{n}.bench:2,S"), "wb") as f:
            f.write(f"From: Ann <ann@example.com>\nSubject: large {n}\nMessage-ID: <large{n}@bench>\n"
                    "Date: Mon, 05 Feb 2024 10:00:00 +0000\nMIME-Version: 1.0\n"
                    "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\n"
                    f"Report number {n} attached.\n--B\nContent-Type: application/octet-stream\n"
                    "Content-Transfer-Encoding: base64\n"
                    f"Content-Disposition: attachment; filename=report{n}.bin\n\n".encode())
            f.write(data)
            f.write(b"--B--\n")


def run_memory(args, work):
    mail = os.path.join(work, "mail-memory")
    make_large_attachments(mail, args.memory_messages, args.memory_attachment_mb)
    home = os.path.join(work, "home-memory")
    os.makedirs(home)
    ours = peak_rss([args.api, "import", mail], api_env(home))
    theirs = peak_rss(["notmuch", "new", "--quiet"], notmuch_env(os.path.join(work, "memory"), mail))
    print(f"\nimport of {args.memory_messages} messages with a {args.memory_attachment_mb} MB attachment "
          f"each, peak memory: api import {ours/1e6:.0f} MB, notmuch new {theirs/1e6:.0f} MB; "
          f"ratio {ours/theirs:.2f}")
    shutil.rmtree(mail)
    shutil.rmtree(home)


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def search_latencies(api, nm_env, rounds):
    rows = []
    for label, (query, nm_query) in QUERIES.items():
        path = "/api/search?" + "&".join(
            f"{k}={v}" for k, v in (("query", quote(query)), ("limit", "200"), ("db", "all")))
        api.get(path)  # warm
        ours, server, parts = [], [], {}
        for _ in range(rounds):
            ours.append(api.get(path)[0])
            server.append(api.server_ms / 1e3)
            for name, ms in api.server.items():
                parts.setdefault(name, []).append(ms)
        _, body = api.get(path)
        answer = json.loads(body)
        hits = f"{answer['total']}{'+' if answer['total_is_estimate'] else ''}"
        theirs = []
        if nm_env and nm_query:
            for _ in range(max(5, rounds // 20)):
                theirs.append(timed(["notmuch", "search", "--limit=200", "--sort=newest-first", nm_query],
                                    nm_env))
        split = " ".join(f"{name} {percentile(ms, 50):.2f}" for name, ms in parts.items() if name != "app")
        rows.append((label, hits, percentile(server, 50), percentile(server, 99),
                     percentile(ours, 50), percentile(ours, 99),
                     percentile(theirs, 50) if theirs else None, percentile(theirs, 99) if theirs else None,
                     split))
    return rows


def quote(text):
    from urllib.parse import quote_plus
    return quote_plus(text)


def report_search(size, rows):
    print(f"\nsearch at {size} messages, ms: sidecar server time and HTTP request (keep-alive), "
          "notmuch search per process; load average {:.1f}; last column: p50 of the server's parts".format(
              os.getloadavg()[0]))
    print(f"  {'query':<16} {'total':>7} {'server p50':>10} {'p99':>6} | {'http p50':>8} {'p99':>6} | "
          f"{'notmuch p50':>11} {'p99':>7} | http/notmuch p50 | server parts")
    for label, hits, s50, s99, p50, p99, n50, n99, split in rows:
        theirs = f"{n50*1e3:11.2f} {n99*1e3:7.2f} | {p50/n50:6.3f}" if n50 else f"{'-':>11} {'-':>7} |      -"
        print(f"  {label:<16} {hits:>7} {s50*1e3:10.2f} {s99*1e3:6.2f} | {p50*1e3:8.2f} {p99*1e3:6.2f} | {theirs}"
              f"          | {split}")


def report_baseline_search(rows, earlier):
    """The same searches served by the --baseline binary from the same archive."""
    print("  the same searches by the baseline api, ms: HTTP p50 and p99, and ours/baseline")
    for (label, _, _, _, p50, p99, *_), (_, hits, _, _, b50, b99, *_) in zip(rows, earlier):
        print(f"  {label:<16} {hits:>7} {b50*1e3:8.2f} {b99*1e3:6.2f} | p50 {p50/b50:5.2f} p99 {p99/b99:5.2f}")


def report_recent(api):
    times, server, size = [], [], 0
    for _ in range(30):
        elapsed, body = api.get("/api/recent?limit=10000&db=all")
        times.append(elapsed)
        server.append(api.server_ms)
        size = len(body)
    rows = len(json.loads(body)["results"])
    print(f"\n/api/recent limit=10000: {rows} rows, {size/1e6:.2f} MB; server time p50 "
          f"{percentile(server, 50):.1f} ms, p99 {percentile(server, 99):.1f} ms; request on loopback "
          f"p50 {percentile(times, 50)*1e3:.1f} ms")


def run_size(args, work, count, copies, label, with_notmuch):
    mail = os.path.join(work, f"mail-{label}")
    home = os.path.join(work, f"home-{label}")
    total = count * copies
    if not os.path.isdir(home):
        if not os.path.isdir(mail):
            make_maildir(mail, count, copies)
        os.makedirs(home)
        ours, slices = timed_import(args.api, mail, api_env(home))
        line = f"\nimport of {total} messages: api import {ours:.1f} s ({total/ours:.0f} msg/s)"
        if len(slices) > 1:
            line += (" [msg/s per 100k: " + " ".join(f"{r:.0f}" for r in slices) +
                     f"; last/first {slices[-1]/slices[0]:.2f}]")
        if with_notmuch:
            theirs = timed(["notmuch", "new", "--quiet"], notmuch_env(work, mail, label))
            line += (f", notmuch new {theirs:.1f} s ({total/theirs:.0f} msg/s); "
                     f"throughput ratio {theirs/ours:.2f}x")
        if args.baseline and label == "base":
            earlier_home = os.path.join(work, "home-baseline")
            os.makedirs(earlier_home)
            earlier = timed([args.baseline, "import", mail], api_env(earlier_home))
            shutil.rmtree(earlier_home)
            line += (f"\n  baseline api import {earlier:.1f} s ({total/earlier:.0f} msg/s); "
                     f"speed-up {earlier/ours:.2f}x")
            if with_notmuch:
                line += f"; baseline throughput ratio against notmuch {theirs/earlier:.2f}x"
        print(line)
        report_size(mail, home)
    nm_env = notmuch_env(work, mail, label) if with_notmuch else None
    if nm_env and not os.listdir(os.path.join(work, f"notmuch-db-{label}")):
        timed(["notmuch", "new", "--quiet"], nm_env)
    api = Api(args.api, home)
    try:
        rows = search_latencies(api, nm_env, args.rounds)
        report_search(total, rows)
        if label == "base":
            report_recent(api)
    finally:
        api.close()
    if args.baseline:
        earlier = Api(args.baseline, home)
        try:
            report_baseline_search(rows, search_latencies(earlier, None, args.rounds))
        finally:
            earlier.close()


def report_extraction(args, work):
    """Files per second through the sandboxed children, against the bare tools."""
    sys.path.insert(0, HERE)
    from attachment_files import write_docx, write_pdf
    folder = os.path.join(work, "attachments")
    os.makedirs(folder, exist_ok=True)
    pdfs = [write_pdf(os.path.join(folder, f"{i}.pdf"), i) for i in range(args.files)]
    docxs = [write_docx(os.path.join(folder, f"{i}.docx"), i) for i in range(args.files)]

    def rate(runs):
        start = time.perf_counter()
        for cmd, stdin in runs:
            with open(stdin or os.devnull, "rb") as f:
                subprocess.run(cmd, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return len(runs) / (time.perf_counter() - start)

    ours_pdf = rate([([args.api, "extract-text", "pdf", p], None) for p in pdfs])
    bare_pdf = rate([(["pdftotext", "-enc", "UTF-8", p, "-"], None) for p in pdfs])
    ours_docx = rate([([args.api, "extract-text", "office"], d) for d in docxs])
    bare_docx = rate([(["unzip", "-p", d, "word/document.xml"], None) for d in docxs])
    print(f"\nattachment text, files/s: PDF {ours_pdf:.0f} (pdftotext bare {bare_pdf:.0f}, ratio "
          f"{ours_pdf/bare_pdf:.2f}); DOCX {ours_docx:.0f} (unzip bare {bare_docx:.0f}, ratio "
          f"{ours_docx/bare_docx:.2f})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--api", default="build/sidecar/api")
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--large-copies", type=int, default=10)
    ap.add_argument("--huge-copies", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--files", type=int, default=50)
    ap.add_argument("--work", default=None)
    ap.add_argument("--notmuch-up-to", type=int, default=200000,
                    help="compare with notmuch only up to this many messages")
    ap.add_argument("--only", default="base,large,huge,extraction",
                    help="the steps to run, of base, large, huge and extraction (with --work, an "
                         "archive and notmuch database kept there from an earlier run are used again)")
    ap.add_argument("--baseline", default=None,
                    help="an earlier api binary whose import and searches are timed too")
    args = ap.parse_args()
    steps = set(args.only.split(","))
    sys.stdout.reconfigure(line_buffering=True)
    args.api = os.path.abspath(args.api)
    if args.baseline:
        args.baseline = os.path.abspath(args.baseline)
    work = args.work or tempfile.mkdtemp(prefix="larkspire-bench-")
    try:
        if "base" in steps:
            run_size(args, work, args.count, 1, "base", args.count <= args.notmuch_up_to)
        if args.large_copies > 1 and "large" in steps:
            run_size(args, work, args.count, args.large_copies, "large",
                     args.count * args.large_copies <= args.notmuch_up_to)
        if args.huge_copies > 1 and "huge" in steps:
            run_size(args, work, args.count, args.huge_copies, "huge", False)
        if "extraction" in steps:
            report_extraction(args, work)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""IMAP archiving against mbsync on the same account, in the same run.

  bench/sidecar/imap.py [--api build/sidecar/api] [--count 10000] [--rounds 3]
                        [--baseline OTHER_API] [--mail MAILDIR]

A throw-away Dovecot serves a generated mailbox (--count messages, about 10 KB each) over
implicit TLS on loopback with a throw-away CA. Each round times
  * `api import imaps://...` into a fresh archive (fetch, parse, index),
  * `mbsync` copying the same account into a fresh Maildir (fetch and write only), and
  * `api import` of the Maildir mbsync wrote, into a fresh archive (parse and index only),
and reads each one's peak resident memory. Prints medians and the ratios mbsync / api
(above 1: the archive is faster than mbsync's bare copy) and local import / IMAP import
(what the network part costs). With --baseline, each round also times that binary's
`api import imaps://` (an earlier build), and the speed-up against it is printed. --mail
serves a Maildir made before (by make_maildir.py) instead of generating one. Not part of
`make test`.
"""
import argparse
import grp
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAIL_UID = 65534
USER, PASSWORD = "alice", "bench-password"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_certificates(d):
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-days", "2", "-subj", "/CN=Bench CA", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.crt"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-subj", "/CN=localhost", "-keyout", f"{d}/server.key", "-out", f"{d}/server.csr"])
    with open(f"{d}/ext", "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-days", "2", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.crt",
         "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-extfile", f"{d}/ext", "-out", f"{d}/server.crt"])
    os.chmod(f"{d}/server.key", 0o644)


def chown_tree(path):
    for root, dirs, files in os.walk(path):
        os.chown(root, MAIL_UID, MAIL_UID)
        for name in files:
            os.chown(os.path.join(root, name), MAIL_UID, MAIL_UID)


def start_dovecot(d, port):
    for sub in ("run", "state"):
        os.makedirs(f"{d}/{sub}", exist_ok=True)
    with open(f"{d}/passwd", "w") as f:
        f.write(f"{USER}:{{PLAIN}}{PASSWORD}\n")
    os.chmod(f"{d}/passwd", 0o640)
    os.chown(f"{d}/passwd", 0, grp.getgrnam("dovecot").gr_gid)
    with open(f"{d}/dovecot.conf", "w") as f:
        f.write(f"""base_dir = {d}/run
state_dir = {d}/state
instance_name = larkspire-bench-{port}
log_path = {d}/dovecot.log
protocols = imap
listen = 127.0.0.1
first_valid_uid = 100
auth_failure_delay = 0
mail_location = maildir:{d}/mail/%u
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = static
  args = uid={MAIL_UID} gid={MAIL_UID} home={d}/mail/%u
}}
namespace inbox {{
  inbox = yes
  separator = /
  mailbox Sent {{
    special_use = \\Sent
  }}
}}
ssl = required
ssl_cert = <{d}/server.crt
ssl_key = <{d}/server.key
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {port}
  }}
}}
""")
    proc = subprocess.Popen(["dovecot", "-F", "-c", f"{d}/dovecot.conf"], start_new_session=True)
    for _ in range(500):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.01)
    raise RuntimeError("dovecot did not start: " + open(f"{d}/dovecot.log").read())


def measured(cmd, env):
    """Runs cmd; returns (seconds, peak resident MB) of the child."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{cmd[0]} failed: {err}")
    return seconds, usage.ru_maxrss / 1024


def import_round(api, work, source, extra_env=None):
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    env = dict(os.environ, HOME=home, **(extra_env or {}))
    env.pop("XDG_RUNTIME_DIR", None)
    result = measured([api, "import", source], env)
    shutil.rmtree(home)
    return result


def mbsync_round(work, port, ca, then=None):
    target = tempfile.mkdtemp(dir=work, prefix="maildir-")
    os.makedirs(f"{target}/mail")
    config = os.path.join(target, "mbsyncrc")
    with open(config, "w") as f:
        f.write(f"""FSync no

IMAPAccount bench
Host localhost
Port {port}
User {USER}
Pass {PASSWORD}
SSLType IMAPS
CertificateFile {ca}

IMAPStore far
Account bench

MaildirStore near
Path {target}/mail/
Inbox {target}/mail/INBOX

Channel all
Far :far:
Near :near:
Patterns *
Create Near
Sync Pull
SyncState *
""")
    result = measured(["mbsync", "-q", "-c", config, "all"], dict(os.environ))
    after = then(f"{target}/mail") if then else None
    shutil.rmtree(target)
    return result, after


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--api", default="build/sidecar/api")
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--baseline", default=None, help="an earlier api binary, timed in the same rounds")
    ap.add_argument("--mail", default=None, help="a Maildir to serve instead of generating one")
    args = ap.parse_args()
    api = os.path.abspath(args.api)
    baseline = os.path.abspath(args.baseline) if args.baseline else None
    work = tempfile.mkdtemp(prefix="larkspire-imap-bench-")
    os.chmod(work, 0o755)
    dovecot = None
    try:
        make_certificates(work)
        inbox = f"{work}/mail/{USER}"
        if args.mail:
            shutil.copytree(args.mail, inbox)
            args.count = sum(len(os.listdir(os.path.join(inbox, sub))) for sub in ("cur", "new"))
        else:
            subprocess.run([sys.executable, os.path.join(HERE, "make_maildir.py"), inbox,
                            "--count", str(args.count)], check=True)
        os.makedirs(f"{inbox}/.Sent/cur", exist_ok=True)
        chown_tree(f"{work}/mail")
        size = sum(os.path.getsize(os.path.join(r, n)) for r, _, fs in os.walk(inbox) for n in fs)
        port = free_port()
        dovecot = start_dovecot(work, port)
        ca = f"{work}/ca.crt"
        # Dovecot indexes the mailbox on its first visit; neither contender pays for that.
        mbsync_round(work, port, ca)
        ours, theirs, local, earlier = [], [], [], []
        url = f"imaps://{USER}@localhost:{port}"
        imap_env = {"LARKSPIRE_CA_FILE": ca, "LARKSPIRE_IMAP_PASSWORD": PASSWORD}
        for _ in range(args.rounds):
            ours.append(import_round(api, work, url, imap_env))
            if baseline:
                earlier.append(import_round(baseline, work, url, imap_env))
            copied, imported = mbsync_round(work, port, ca, lambda maildir: import_round(api, work, maildir))
            theirs.append(copied)
            local.append(imported)
        api_s = statistics.median(s for s, _ in ours)
        mb_s = statistics.median(s for s, _ in theirs)
        local_s = statistics.median(s for s, _ in local)
        api_mem = max(m for _, m in ours)
        mb_mem = max(m for _, m in theirs)
        local_mem = max(m for _, m in local)
        print(f"IMAP over loopback TLS, {args.count} messages ({size / 1e6:.1f} MB), "
              f"median of {args.rounds} rounds:")
        print(f"  api import (fetch + parse + index): {api_s:.2f} s, {args.count / api_s:.0f} msg/s, "
              f"peak {api_mem:.0f} MB")
        print(f"  mbsync (fetch + write Maildir):     {mb_s:.2f} s, {args.count / mb_s:.0f} msg/s, "
              f"peak {mb_mem:.0f} MB")
        print(f"  api import of mbsync's Maildir:     {local_s:.2f} s, {args.count / local_s:.0f} msg/s, "
              f"peak {local_mem:.0f} MB")
        print(f"  local import time / IMAP import time: {local_s / api_s:.2f} (1: the network costs nothing)")
        print(f"  speed ratio mbsync time / api time: {mb_s / api_s:.2f} (at least 1 is the goal); "
              f"api peak memory {api_mem:.0f} MB (goal at most 200 MB)")
        if earlier:
            base_s = statistics.median(s for s, _ in earlier)
            base_mem = max(m for _, m in earlier)
            print(f"  baseline api import: {base_s:.2f} s, {args.count / base_s:.0f} msg/s, peak "
                  f"{base_mem:.0f} MB; mbsync / baseline {mb_s / base_s:.2f}; speed-up "
                  f"{base_s / api_s:.2f}x")
    finally:
        if dovecot:
            os.killpg(dovecot.pid, signal.SIGKILL)
            dovecot.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

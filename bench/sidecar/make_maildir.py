#!/usr/bin/env python3
"""Writes a Maildir of generated, realistic-looking mail for the sidecar benchmarks.

Bodies follow a Zipf-like word distribution over a large vocabulary (with some Arabic),
half the messages carry an HTML alternative, one in ten an attachment. With --copies K
the first pass is copied K-1 more times with fresh Message-IDs and later dates, which
builds a large archive quickly.
"""
import argparse
import base64
import itertools
import os
import random
import re

COMMON = """the of and to in is you that it he was for on are as with his they at be this have
from or one had by word but not what all were we when your can said there use an each which she do
how their if will up other about out many then them these so some her would make like him into time
has look two more write go see number no way could people my than first water been call who oil its
now find long down day did get come made may part meeting report quarterly invoice budget project
schedule review contract payment deadline update client team office travel hotel flight agenda
minutes proposal design release server database backup network security password account order
shipping delivery customer support ticket issue feedback survey training holiday birthday dinner
lunch coffee weekend family photo video music library archive search message attachment""".split()
ARABIC = "مرحبا اجتماع تقرير فاتورة مشروع موعد عقد شكرا كتاب المستشفى محمد أحمد السلام عليكم".split()
FIRST = "Ann Bob Carla Dev Ema Farid Gina Hugo Ines Jamal Kim Lea Mona Nour Omar Pia Rami Sara Tom Yara".split()
LAST = "Smith Haddad Novak Chen Garcia Okafor Rossi Khalil Berg Silva Ito Mansour Weber Kaya".split()


def vocabulary(rng, size):
    syllables = ["ka", "lo", "mi", "ren", "tas", "vor", "qu", "el", "an", "pri", "sto", "zu", "ne", "gal",
                 "dor", "fi", "om", "tra", "bel", "cy"]
    words = set()
    while len(words) < size:
        words.add("".join(rng.choice(syllables) for _ in range(rng.randint(2, 4))))
    return sorted(words)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=20000)
    ap.add_argument("--copies", type=int, default=1)
    ap.add_argument("--seed", type=int, default=7)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    rare = vocabulary(rng, 40000)
    # Zipf-like weights: common words dominate, the long tail stays searchable.
    words = COMMON + rare
    weights = [1.0 / (i + 1) ** 0.9 for i in range(len(words))]
    # Summed once: choices() with plain weights sums all 40,000 of them on every call (the
    # same draws either way).
    cum_weights = list(itertools.accumulate(weights))
    senders = [(f"{rng.choice(FIRST)} {rng.choice(LAST)}", f"user{i}@example{i % 40}.com") for i in range(600)]
    cur = os.path.join(args.out, "cur")
    os.makedirs(cur, exist_ok=True)
    for sub in ("new", "tmp"):
        os.makedirs(os.path.join(args.out, sub), exist_ok=True)
    base_date = 1_600_000_000
    paths = []
    for n in range(args.count):
        name, addr = senders[rng.randrange(len(senders))]
        subject = " ".join(rng.choices(words, cum_weights=cum_weights, k=rng.randint(3, 8)))
        paragraphs = []
        for _ in range(rng.randint(3, 14)):
            sentence = rng.choices(words, cum_weights=cum_weights, k=rng.randint(40, 120))
            if rng.random() < 0.1:
                sentence += rng.choices(ARABIC, k=rng.randint(3, 10))
            paragraphs.append(" ".join(sentence).capitalize() + ".")
        body = "\n\n".join(paragraphs)
        date = base_date + n * 1500 + rng.randint(0, 1400)
        headers = (f"From: {name} <{addr}>\nTo: me@example.org\nSubject: {subject}\n"
                   f"Date: {format_date(date)}\nMessage-ID: <bench-{n}@example.org>\nMIME-Version: 1.0\n")
        html = rng.random() < 0.5
        attach = rng.random() < 0.1
        if not html and not attach:
            text = headers + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + body + "\n"
        else:
            parts = [("text/plain; charset=utf-8", "8bit", body)]
            if html:
                parts.append(("text/html; charset=utf-8", "8bit",
                              "<html><body>" + "".join(f"<p>{p}</p>" for p in body.split("\n\n")) + "</body></html>"))
            inner = mime_multipart("alternative", parts, f"alt{n}") if html else None
            if attach:
                data = base64.encodebytes(rng.randbytes(rng.randint(1000, 20000))).decode()
                top = [("__raw__", "", inner)] if inner else [parts[0]]
                top.append((f"application/octet-stream; name=\"file-{n}.bin\"\nContent-Disposition: attachment; "
                            f"filename=\"file-{n}.bin\"", "base64", data))
                text = headers + mime_multipart("mixed", top, f"mix{n}")
            else:
                text = headers + inner
        path = os.path.join(cur, f"{n}.bench:2,S")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        paths.append(path)
    for copy in range(1, args.copies):
        shift = args.count * 1500 * copy
        for n, path in enumerate(paths):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            text = text.replace(f"<bench-{n}@example.org>", f"<bench-{n}-c{copy}@example.org>", 1)
            m = re.search(r"^Date: (.*)$", text, re.M)
            text = text.replace(m.group(0), f"Date: {format_date(base_date + n * 1500 + shift)}", 1)
            with open(os.path.join(cur, f"{n}-c{copy}.bench:2,S"), "w", encoding="utf-8") as f:
                f.write(text)


def mime_multipart(kind, parts, boundary):
    out = [f"Content-Type: multipart/{kind}; boundary=\"{boundary}\"\n\n"]
    for ctype, encoding, payload in parts:
        out.append(f"--{boundary}\n")
        if ctype == "__raw__":
            out.append(payload)
        else:
            out.append(f"Content-Type: {ctype}\nContent-Transfer-Encoding: {encoding}\n\n{payload}\n")
    out.append(f"--{boundary}--\n")
    return "".join(out)


def format_date(t):
    import email.utils
    return email.utils.formatdate(t, usegmt=True)


if __name__ == "__main__":
    main()

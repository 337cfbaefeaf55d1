#!/usr/bin/env python3
"""Writes a benchmark mailbox: N messages of mixed sizes (mostly text, a quarter with a base64
attachment, a few large ones), subjects plain and encoded in several charsets. Deterministic.

    make-mailbox.py DIR N
"""
import base64
import os
import random
import sys

SUBJECTS = [
    ("Weekly status {n}", None),
    ("Réunion numéro {n}", "iso-8859-1"),
    ("Grüße Nummer {n}", "utf-8"),
    ("Привет {n}", "koi8-r"),
    ("Καλημέρα {n}", "iso-8859-7"),
]


def encoded(text, charset):
    if charset is None:
        return text
    return "=?%s?B?%s?=" % (charset.upper(), base64.b64encode(text.encode(charset)).decode())


def body_text(rng, size):
    words = ["lorem", "ipsum", "dolor", "sit", "amet", "mail", "server", "rook", "list"]
    lines, length = [], 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(12))
        lines.append(line)
        length += len(line) + 1
    return "\n".join(lines) + "\n"


def attachment(rng, size):
    data = rng.randbytes(size)
    text = base64.b64encode(data).decode()
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\n"


def message(rng, n):
    template, charset = SUBJECTS[n % len(SUBJECTS)]
    head = [
        "From: Sender %d <sender%d@example.org>" % (n % 37, n % 37),
        "To: rook@localhost",
        "Subject: " + encoded(template.format(n=n), charset),
        "Date: Mon, 14 Dec 2026 10:%02d:%02d +0100" % (n // 60 % 60, n % 60),
        "Message-ID: <bench.%d@example.org>" % n,
        "MIME-Version: 1.0",
    ]
    kind = rng.random()
    if kind < 0.70:
        head.append("Content-Type: text/plain; charset=UTF-8")
        return "\n".join(head) + "\n\n" + body_text(rng, rng.randint(2000, 10000))
    size = rng.randint(15000, 80000) if kind < 0.95 else rng.randint(150000, 300000)
    boundary = "bench-%d" % n
    head.append('Content-Type: multipart/mixed; boundary="%s"' % boundary)
    return ("\n".join(head) + "\n\n--%s\nContent-Type: text/plain; charset=UTF-8\n\n" % boundary
            + body_text(rng, 1500)
            + "\n--%s\nContent-Type: application/octet-stream; name=\"data%d.bin\"\n"
              "Content-Disposition: attachment; filename=\"data%d.bin\"\n"
              "Content-Transfer-Encoding: base64\n\n" % (boundary, n, n)
            + attachment(rng, size) + "--%s--\n" % boundary)


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    rng = random.Random(1000)
    for n in range(1, count + 1):
        with open(os.path.join(directory, "%05d.eml" % n), "w", encoding="utf-8") as f:
            f.write(message(rng, n))


if __name__ == "__main__":
    main()

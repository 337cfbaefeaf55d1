#!/usr/bin/env python3
"""The mailbox listing written with Python's poplib and email packages, for comparison:
prints "There are N messages" and "k - subject" lines like rook-list.

    pop3-list.py HOST PORT USER PASSWORD_FILE CA_FILE
"""
import email
import email.header
import email.policy
import poplib
import ssl
import sys


def main():
    host, port, user, password_file, ca_file = sys.argv[1:6]
    with open(password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\r\n")
    context = ssl.create_default_context(cafile=ca_file)
    client = poplib.POP3_SSL(host, int(port), context=context)
    client.user(user)
    client.pass_(password)
    count = client.stat()[0]
    out = ["There are %d messages" % count]
    for k in range(1, count + 1):
        lines = client.retr(k)[1]
        message = email.message_from_bytes(b"\r\n".join(lines), policy=email.policy.default)
        subject = message["Subject"]
        out.append("%d - %s" % (k, "" if subject is None else str(subject)))
    client.quit()
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

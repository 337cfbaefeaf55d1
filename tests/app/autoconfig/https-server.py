#!/usr/bin/env python3
"""The web server of the discovery test network: files of ROOT/<host>/<path> over HTTPS (and
plain HTTP), with the behaviours of ROOT/../routes.json per host: "delay" (seconds before the
answer), "huge" (a body of that many bytes), "redirect" (a 302 to that address). Every request
is logged as one line "scheme host path?query"."""
import argparse
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse


def make_handler(root, routes, log, scheme):
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, status, body, content_type="application/xml"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            host = (self.headers.get("Host") or "").split(":")[0].lower()
            with lock, open(log, "a") as out:
                out.write(f"{scheme} {host} {self.path}\n")
            path = urllib.parse.urlsplit(self.path).path
            route = routes.get(host, {})
            if "delay" in route:
                time.sleep(route["delay"])
            if "redirect" in route:
                self.send_response(302)
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "huge" in route:
                head = b'<?xml version="1.0"?>\n<clientConfig version="1.1">\n<!-- '
                self.send_body(200, head + b"x" * route["huge"])
                return
            file = os.path.normpath(os.path.join(root, host, path.lstrip("/")))
            if not file.startswith(os.path.join(root, host) + os.sep) or not os.path.isfile(file):
                self.send_body(404, b"not found\n", "text/plain")
                return
            with open(file, "rb") as f:
                self.send_body(200, f.read())

    return Handler


def serve(address, handler, context=None):
    host, port = address.rsplit(":", 1)
    server = http.server.ThreadingHTTPServer((host, int(port)), handler)
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--https", action="append", required=True)
    parser.add_argument("--http", action="append", default=[])
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    with open(os.path.join(root, "..", "routes.json")) as f:
        routes = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    for address in args.https:
        serve(address, make_handler(root, routes, args.log, "https"), context)
    for address in args.http:
        serve(address, make_handler(root, routes, args.log, "http"))
    threading.Event().wait()


if __name__ == "__main__":
    main()

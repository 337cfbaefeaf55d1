#!/usr/bin/env python3
"""The user's part of the browser step, for the OAuth tests.

    browser-user.py OPTIONS_FILE URL

Follows URL (an authorization address, or a device verification address) the way a browser
does: redirects, cookies, and the provider's forms. It fills the sign-in form with the login
and password of OPTIONS_FILE, enters the user code where a device page asks for one, allows
the consent form and, at the end, loads the loopback redirect the provider sends it to.

OPTIONS_FILE holds KEY=VALUE lines:
    CA_FILE       the certificate authority of the provider's HTTPS server
    LOGIN         the account to sign in as
    PASSWORD      its password at the provider
    USER_CODE     the code to type into a device page that asks for one
    TAMPER        none (default), state (the redirect back carries another state) or
                  challenge (the authorization address carries another code_challenge)
    REPORT        a file this script writes its outcome to: "landed <status>" and the text of
                  the loopback page it landed on, "finished <status>" and the text of the
                  provider's last page (device flow), or "failed <reason>"

Only loopback addresses are followed; anything else is a failure.
"""
import base64
import os
import hashlib
import html.parser
import http.cookiejar
import ipaddress
import secrets
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

MAX_STEPS = 20
TIMEOUT = 20


class FormParser(html.parser.HTMLParser):
    """Collects the forms of a page, with their inputs, and the page's visible text."""

    def __init__(self):
        super().__init__()
        self.forms = []
        self.text = []
        self._form = None
        self._skip = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("style", "script"):
            self._skip += 1
        elif tag == "form":
            self._form = {"action": a.get("action", ""), "method": a.get("method", "get").lower(),
                          "id": a.get("id"), "fields": []}
            self.forms.append(self._form)
        elif tag in ("input", "button") and a.get("name"):
            # Inputs outside a form belong to the form their form= attribute names.
            owner = self._form
            if a.get("form"):
                owner = next((f for f in self.forms if f["id"] == a["form"]), owner)
            if owner is not None and a.get("type", "text") != "submit" and tag == "input":
                owner["fields"].append((a["name"], a.get("value", "")))

    def handle_endtag(self, tag):
        if tag in ("style", "script"):
            self._skip = max(0, self._skip - 1)
        elif tag == "form":
            self._form = None

    def handle_data(self, data):
        if data.strip() and not self._skip:
            self.text.append(data.strip())


def read_options(path):
    options = {"TAMPER": "none"}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                options[key] = value
    return options


def loopback(url):
    host = urllib.parse.urlsplit(url).hostname or ""
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        return None


def tamper_url(url, name, value):
    parts = urllib.parse.urlsplit(url)
    query = [(k, value if k == name else v) for k, v in urllib.parse.parse_qsl(parts.query)]
    return urllib.parse.urlunsplit(parts._replace(query=urllib.parse.urlencode(query)))


def other_challenge():
    verifier = secrets.token_urlsafe(48)
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def browse(options, url):
    context = ssl.create_default_context(cafile=options["CA_FILE"])
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=context),
                                         urllib.request.HTTPCookieProcessor(jar), NoRedirect())
    if options["TAMPER"] == "challenge":
        url = tamper_url(url, "code_challenge", other_challenge())
    data = None
    submitted = False
    for _ in range(MAX_STEPS):
        if not loopback(url):
            return "failed refusing to leave loopback: " + urllib.parse.urlsplit(url).netloc
        landing = urllib.parse.urlsplit(url).scheme == "http"
        if landing and options["TAMPER"] == "state":
            url = tamper_url(url, "state", secrets.token_urlsafe(16))
        request = urllib.request.Request(url, data=data)
        try:
            response = opener.open(request, timeout=TIMEOUT)
            status, body, location = response.status, response.read(), None
        except urllib.error.HTTPError as e:
            status, body, location = e.code, e.read(), e.headers.get("Location")
        data = None
        if location and 300 <= status < 400:
            url = urllib.parse.urljoin(url, location)
            continue
        page = FormParser()
        page.feed(body.decode("utf-8", "replace"))
        text = " ".join(page.text)
        if landing:
            return f"landed {status}\n{text}"
        forms = [f for f in page.forms if f["method"] == "post"]
        if status == 200 and not forms and submitted:
            # The device flow ends on the provider's own page.
            return f"finished {status}\n{text}"
        if status != 200 or not forms:
            return f"failed {status} at {urllib.parse.urlsplit(url).path}: {text[:300]}"
        form = forms[0]
        fields = []
        for name, value in form["fields"]:
            if name == "login":
                value = options["LOGIN"]
            elif name == "password":
                value = options["PASSWORD"]
            elif name == "user_code" and not value:
                value = options.get("USER_CODE", "")
            fields.append((name, value))
        url = urllib.parse.urljoin(url, form["action"] or url)
        data = urllib.parse.urlencode(fields).encode("ascii")
        submitted = True
    return "failed too many steps"


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    options = read_options(sys.argv[1])
    try:
        outcome = browse(options, sys.argv[2])
    except Exception as e:  # the report says what went wrong; the test reads it
        outcome = f"failed {type(e).__name__}: {e}"
    with open(options["REPORT"] + ".new", "w", encoding="utf-8") as f:
        f.write(outcome + "\n")
    os.replace(options["REPORT"] + ".new", options["REPORT"])
    return 1 if outcome.startswith("failed") else 0


if __name__ == "__main__":
    sys.exit(main())

"""One table of URLs and the answer each must get from every front that
serves a packed site: the web board (k6300-web, and the emulated board),
`fyrnpack serve`, and the prediction of `fyrnpack check` for a link to it.
Every leg reads the table from here, so the fronts cannot drift apart.

    make_site(folder)            writes the fixture site under folder
    ROWS                         (target, status, entry, content type)
    body_matches(entry, body)    the body a 200 must carry, live tags apart
    LIMIT_ROWS                   (what, request line bytes, field bytes, status)
                                 at the board's size limits and one byte past
    limit_request(host, line, fields)
                                 a request of exactly those sizes
    http_answer(port, target, host), raw_answer(port, request)
                                 (status, {name: value}, body) of a request
"""

import os
import re
import socket

# The fixture site: path in the folder -> contents. Every entry name differs,
# since the board's lookup finds only the first of two equal names.
SITE = {
    "index.htm": b"<!DOCTYPE html>\n<title>home</title>\n<p>Board <!--#sysName-->, up <!--#sysUpTime--></p>\n",
    "css/style.css": b"h1 { color: rgb(0, 102, 51) }\n",
    "js/app.js": b"document.title = 'app';\n",
    "img/logo.png": bytes(range(256)),  # every byte value, sent as it is
    "docs/my page.htm": b"<p>a space in the name</p>\n",
    "docs/nineteen-bytes.html": b"<p>19 bytes fill the name field</p>\n",
    "data/site.webmanifest": b'{"name": "site"}\n',
    "data/notes": b"no extension\n",
}

# (request target, status, the SITE file that answers or None, Content-Type).
# Errors carry the board's short page, text/html.
ROWS = [
    ("/", 200, "index.htm", "text/html"),
    ("/docs/", 200, "index.htm", "text/html"),            # a folder: its index, folders play no part
    ("/INDEX.HTM", 200, "index.htm", "text/html"),        # A-Z lowered
    ("/css/style.css", 200, "css/style.css", "text/css"),
    ("/Deep/Er/STYLE.Css", 200, "css/style.css", "text/css"),
    ("/style.css?v=2", 200, "css/style.css", "text/css"),  # query dropped
    ("/style.css#top", 200, "css/style.css", "text/css"),  # fragment dropped
    ("/my%20page.htm", 200, "docs/my page.htm", "text/html"),
    ("/%41pp.js", 200, "js/app.js", "text/javascript"),    # %41 is A, then lowered
    ("/a%2Fb%2Fapp.js", 200, "js/app.js", "text/javascript"),  # a decoded / separates too
    ("/img/logo.png", 200, "img/logo.png", "image/png"),
    ("/site.webmanifest", 200, "data/site.webmanifest", "application/manifest+json"),
    ("/notes", 200, "data/notes", "application/octet-stream"),
    ("/nineteen-bytes.html", 200, "docs/nineteen-bytes.html", "text/html"),
    ("/nineteen-bytes.htmlx", 404, None, "text/html"),    # 20 bytes: no entry can have it
    ("/missing.htm", 404, None, "text/html"),
    ("/%00", 400, None, "text/html"),                       # a NUL
    ("/style.css%00.png", 400, None, "text/html"),          # a NUL would cut the name short
]

# The board's request sizes (webserver.h): the request line before its line
# end, and what follows it up to the empty line's end.
LINE_BYTES = 127
FIELD_BYTES = 4096
LIMIT_ROWS = [
    ("request line at the limit", LINE_BYTES, 200, 404),  # its 113-byte name fits no entry
    ("request line past the limit", LINE_BYTES + 1, 200, 414),
    ("fields at the limit", None, FIELD_BYTES, 200),     # GET /index.htm
    ("fields past the limit", None, FIELD_BYTES + 1, 431),
]

REASONS = {400: "Bad Request", 404: "Not Found"}
TAG = re.compile(rb"<!--#\w+-->")


def make_site(folder):
    for path, data in SITE.items():
        full = os.path.join(folder, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)


def body_matches(entry, body):
    """True when body is the file `entry` of SITE, each live tag in it
    either left as it is or replaced by a value (text without '<')."""
    parts = TAG.split(SITE[entry])
    pattern = b"(?:<!--#\\w+-->|[^<]*)".join(re.escape(p) for p in parts)
    return re.fullmatch(pattern, body, re.S) is not None


def error_page(status):
    return ("<h1>%d %s</h1>\n" % (status, REASONS[status])).encode()


def limit_request(host, line, fields):
    """GET of a request line of `line` bytes (None: GET /index.htm) and
    `fields` bytes after it (Host, Connection: close and padding, the empty
    line included)."""
    target = "/index.htm" if line is None else "/" + "a" * (line - len("GET / HTTP/1.1"))
    request_line = "GET %s HTTP/1.1" % target
    assert line is None or len(request_line) == line
    fixed = "Host: %s\r\nConnection: close\r\n" % host
    pad = fields - len(fixed) - len("X-Pad: \r\n\r\n")
    text = "%s\r\n%sX-Pad: %s\r\n\r\n" % (request_line, fixed, "p" * pad)
    assert len(text) - len(request_line) - 2 == fields
    return text.encode("latin-1")


def http_answer(port, target, host):
    """Asks GET target on a new connection (Connection: close) and reads the
    answer to its end: (status, {lower-case name: value}, body)."""
    request = "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (target, host)
    return raw_answer(port, request.encode("latin-1"))


def raw_answer(port, request):
    got = b""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        while True:
            part = s.recv(65536)
            if not part:
                break
            got += part
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    if "content-length" in fields:
        body = body[:int(fields["content-length"])]
    return int(lines[0].split()[1]), fields, body

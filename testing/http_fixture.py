"""HTTP server for the tests: answers GET requests on one loopback address from a table of routes and records
every request it receives.

  --auth none|basic|digest   what a request must carry (Digest: RFC 7616 with MD5 and qop "auth")
  --cert/--key               TLS from the first byte with this certificate
The routes are read from <dir>/routes.json at every request ({"/path": "body", ...}; the path includes the
query), so a test may change them while the server runs. A path without a route gets 404. Every request becomes
one line of <dir>/requests.jsonl (method, path, headers, whether it was authorised). The bound port is written
to --port-file once the server listens. Run with Debian's /usr/bin/python3.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import signal
import ssl
import threading

REALM = "kro-test"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_digest(value):
    fields = {}
    rest = value.strip()
    while rest:
        name, sep, rest = rest.partition("=")
        if not sep:
            break
        name = name.strip().lower()
        rest = rest.lstrip()
        if rest.startswith('"'):
            end = rest.find('"', 1)
            if end < 0:
                break
            fields[name] = rest[1:end]
            rest = rest[end + 1:]
        else:
            token, _, rest = rest.partition(",")
            fields[name] = token.strip()
            rest = "," + rest
        rest = rest.lstrip().lstrip(",")
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def authorised(self):
        cfg = self.server.cfg
        if cfg.auth == "none":
            return True
        header = self.headers.get("Authorization", "")
        if cfg.auth == "basic" and header.startswith("Basic "):
            try:
                user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
            except Exception:
                return False
            return user == cfg.user and password == cfg.password
        if cfg.auth == "digest" and header.startswith("Digest "):
            f = parse_digest(header[7:])
            if f.get("username") != cfg.user or f.get("realm") != REALM or f.get("nonce") not in self.server.nonces:
                return False
            if f.get("uri") != self.path:
                return False
            ha1 = md5("%s:%s:%s" % (cfg.user, REALM, cfg.password))
            ha2 = md5("GET:%s" % f.get("uri", ""))
            if f.get("qop"):
                want = md5(":".join([ha1, f["nonce"], f.get("nc", ""), f.get("cnonce", ""), f["qop"], ha2]))
            else:
                want = md5("%s:%s:%s" % (ha1, f["nonce"], ha2))
            return f.get("response") == want
        return False

    def record(self, authorised):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "authorised": authorised,
        }
        with self.server.lock:
            with open(os.path.join(self.server.cfg.dir, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def send(self, code, body, extra=None):
        data = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        ok = self.authorised()
        self.record(ok)
        if not ok:
            cfg = self.server.cfg
            if cfg.auth == "basic":
                challenge = 'Basic realm="%s"' % REALM
            else:
                nonce = secrets.token_hex(16)
                with self.server.lock:
                    self.server.nonces.add(nonce)
                challenge = 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s"' % (REALM, nonce)
            self.send(401, "unauthorised", {"WWW-Authenticate": challenge})
            return
        try:
            with open(os.path.join(self.server.cfg.dir, "routes.json"), encoding="utf-8") as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        if self.path in routes:
            self.send(200, routes[self.path])
        else:
            self.send(404, "not found")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--cert")
    p.add_argument("--key")
    cfg = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server = http.server.ThreadingHTTPServer((cfg.address, cfg.port), Handler)
    server.daemon_threads = True
    server.cfg = cfg
    server.lock = threading.Lock()
    server.nonces = set()
    if cfg.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(cfg.cert, cfg.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = cfg.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, cfg.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()

"""SMTP sink for the tests: receives mail on 127.0.0.1 and writes each message as a JSON file.

Modes:
  plain     no TLS; AUTH LOGIN/PLAIN offered without TLS
  starttls  STARTTLS required before AUTH and MAIL
  tls       TLS from the first byte
  stall     accepts connections and never answers
Every received message becomes <dir>/mail/<n>.json. While the file <dir>/refuse exists, every message is
refused with 451 (a server that fails a pass). The bound port is written to --port-file once the sink listens.
Run with Debian's /usr/bin/python3 (python3-aiosmtpd).
"""

import argparse
import base64
import email
import email.policy
import json
import os
import signal
import socket
import ssl
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, implicit_tls):
        self.folder = folder
        self.implicit_tls = implicit_tls
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        if os.path.exists(os.path.join(self.folder, "refuse")):
            return "451 Try again later"
        msg = email.message_from_bytes(envelope.original_content or envelope.content, policy=email.policy.default)
        body_part = msg.get_body(preferencelist=("plain",)) if msg.is_multipart() else msg
        raw_body = body_part.get_content() if body_part is not None else ""
        body = raw_body.replace("\r\n", "\n")
        attachments = [
            {
                "filename": part.get_filename() or "",
                "content_type": part.get_content_type(),
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
            }
            for part in (msg.iter_attachments() if msg.is_multipart() else [])
        ]
        auth = session.auth_data
        login = auth.login.decode("utf-8", "replace") if isinstance(auth, LoginPassword) else ""
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "auth_user": login,
            "tls": self.implicit_tls or session.ssl is not None,
            "headers": {k.lower(): str(v) for k, v in msg.items()},
            "body": body,
            "raw_body": raw_body,
            "attachments": attachments,
        }
        with self.lock:
            self.count += 1
            n = self.count
        mail = os.path.join(self.folder, "mail")
        tmp = os.path.join(mail, "%04d.tmp" % n)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(mail, "%04d.json" % n))
        return "250 OK"


def make_authenticator(user, password):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        if not ok:
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=auth_data)

    return authenticator


def stall(port, port_file):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    write_port(port_file, s.getsockname()[1])
    held = []
    while True:
        c, _ = s.accept()
        held.append(c)


def write_port(port_file, port):
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, port_file)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--mode", default="plain", choices=["plain", "starttls", "tls", "stall"])
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="kro")
    p.add_argument("--password", default="secret")
    a = p.parse_args()
    os.makedirs(os.path.join(a.dir, "mail"), exist_ok=True)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if a.mode == "stall":
        stall(a.port, a.port_file)
        return
    port = a.port or free_port()
    ctx = None
    if a.mode in ("starttls", "tls"):
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
    kwargs = dict(
        hostname="127.0.0.1",
        port=port,
        authenticator=make_authenticator(a.user, a.password),
        auth_require_tls=a.mode == "starttls",
    )
    if a.mode == "starttls":
        kwargs.update(tls_context=ctx, require_starttls=True)
    elif a.mode == "tls":
        kwargs.update(ssl_context=ctx)
    controller = Controller(Handler(a.dir, a.mode == "tls"), **kwargs)
    controller.start()
    write_port(a.port_file, port)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()

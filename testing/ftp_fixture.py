"""FTP server for the tests: pyftpdlib on 127.0.0.1 over one folder, with a user that may write and a user that
may only read. The users and passwords come as "name:password" arguments; the bound port is written to
--port-file once the server listens. Run with Debian's /usr/bin/python3 (package python3-pyftpdlib).
"""

import argparse
import os
import signal
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--writer", required=True, help="name:password of the user that may write")
    parser.add_argument("--reader", required=True, help="name:password of the user that may only read")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    name, _, password = args.writer.partition(":")
    authorizer.add_user(name, password, args.root, perm="elradfmw")
    name, _, password = args.reader.partition(":")
    authorizer.add_user(name, password, args.root, perm="elr")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.masquerade_address = None
    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, args.port_file)
    signal.signal(signal.SIGTERM, lambda *_: server.close_all() or sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()

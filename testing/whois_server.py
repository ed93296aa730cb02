"""Whois server for the tests (RFC 3912 on one loopback address): reads a query up to its line end and answers
by what the query asks for.

  silent.test      accepts and never answers (the client's read time-out must end it)
  endless.test     sends lines without end until the client goes away
  anything else    "Domain: <query>" and a few lines with tabs and control characters, then closes
Every query received is appended to <dir>/queries.txt as the hex of its raw bytes, one line each. The bound
port is written to --port-file once the server listens. Run with Debian's /usr/bin/python3.
"""

import argparse
import os
import signal
import socket
import threading


def read_query(conn):
    data = b""
    while b"\n" not in data and len(data) < 4096:
        chunk = conn.recv(1024)
        if not chunk:
            break
        data += chunk
    return data


def serve(conn, folder):
    try:
        query = read_query(conn)
        with open(os.path.join(folder, "queries.txt"), "a") as f:
            f.write(query.hex() + "\n")
        text = query.strip().decode("utf-8", "replace")
        if text == "silent.test":
            conn.recv(1)  # until the client closes
        elif text == "endless.test":
            line = b"endless answer line\r\n" * 64
            while True:
                conn.sendall(line)
        else:
            conn.sendall(("Domain: %s\r\nOwner:\tTest Registry\x07\x1b[31m\r\nCountry: KR\r\n" % text)
                         .encode("utf-8"))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--port-file", required=True)
    cfg = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    tmp = cfg.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(tmp, cfg.port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, cfg.dir), daemon=True).start()


if __name__ == "__main__":
    main()

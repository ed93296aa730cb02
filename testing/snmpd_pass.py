#!/usr/bin/env python3
"""pass_persist handler of the snmpd test fixture: serves the objects of a values file that the tests write.

Values file, one entry a line ("#" starts a comment):
    <oid> <type> [value]      type: integer gauge counter counter64 timeticks ipaddress objectid string octet
                              (octet: hex bytes such as "00 1a ff"; string: the rest of the line, may be empty)
    delay <oid> <seconds>     answer a request for exactly <oid> (the first request of a walk of that
                              column) only after <seconds>
    endless <oid>             a column that never ends: <oid>.1, <oid>.2, ... each an integer of its index
    back <oid> <target>       the object after <oid> is <target> (an earlier one): a device that answers out
                              of order
The file is read again whenever it changed, so a test can change values between requests. A set stores the
new value and writes the file back.
"""
import os
import sys
import time

TYPES = {"integer", "gauge", "counter", "counter64", "timeticks", "ipaddress", "objectid", "string", "octet"}


def arcs(oid):
    oid = oid.strip().lstrip(".")
    if not oid:
        return ()
    return tuple(int(a) for a in oid.split("."))


class Store:
    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.values = {}  # arcs -> (type, value text)
        self.delays = []  # (arcs, seconds)
        self.endless = []  # arcs of columns without end
        self.back = {}  # arcs -> arcs of the earlier object that follows it
        self.order = []

    def reload(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        self.values = {}
        self.delays = []
        self.endless = []
        self.back = {}
        if stamp is None:
            self.order = []
            return
        with open(self.path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                parts = line.split(" ", 2)
                try:
                    if parts[0] == "delay":
                        self.delays.append((arcs(parts[1]), float(parts[2])))
                    elif parts[0] == "endless":
                        self.endless.append(arcs(parts[1]))
                    elif parts[0] == "back":
                        self.back[arcs(parts[1])] = arcs(parts[2])
                    elif len(parts) >= 2 and parts[1] in TYPES:
                        self.values[arcs(parts[0])] = (parts[1], parts[2] if len(parts) > 2 else "")
                except (ValueError, IndexError):
                    continue
        self.order = sorted(self.values)

    def save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            for oid, seconds in self.delays:
                f.write("delay %s %g\n" % (".".join(map(str, oid)), seconds))
            for oid in self.endless:
                f.write("endless %s\n" % ".".join(map(str, oid)))
            for oid, target in self.back.items():
                f.write("back %s %s\n" % (".".join(map(str, oid)), ".".join(map(str, target))))
            for key in self.order:
                kind, value = self.values[key]
                f.write("%s %s %s\n" % (".".join(map(str, key)), kind, value))
        os.replace(tmp, self.path)
        self.stamp = None

    def wait_for(self, key):
        for oid, seconds in self.delays:
            if key == oid:
                time.sleep(seconds)
                return

    def column_row(self, key):
        """The endless column that holds key and key's row in it, or (None, None)."""
        for column in self.endless:
            n = len(column)
            if len(key) == n + 1 and key[:n] == column and key[n] >= 1:
                return column, key[n]
        return None, None

    def lookup(self, key):
        """(type, value) of an object, or None."""
        if key in self.values:
            return self.values[key]
        column, row = self.column_row(key)
        return ("integer", str(row)) if column is not None else None

    def get(self, key):
        return key if self.lookup(key) is not None else None

    def getnext(self, key):
        if key in self.back:
            return self.back[key]
        found = None
        for candidate in self.order:
            if candidate > key:
                found = candidate
                break
        for column in self.endless:
            n = len(column)
            if key < column + (1,):
                candidate = column + (1,)
            elif key[:n] == column:
                candidate = column + (key[n] + 1,)
            else:
                continue
            if found is None or candidate < found:
                found = candidate
        return found


def answer(out, store, key):
    found = None if key is None else store.lookup(key)
    if found is None:
        out.write("NONE\n")
        return
    kind, value = found
    out.write(".%s\n%s\n%s\n" % (".".join(map(str, key)), kind, value))


def main():
    store = Store(sys.argv[1])
    inp = sys.stdin
    out = sys.stdout
    while True:
        command = inp.readline()
        if not command:
            return
        command = command.strip()
        if not command:
            # snmpd ends a set with an extra blank line: no answer belongs to it.
            continue
        if command == "PING":
            out.write("PONG\n")
        elif command in ("get", "getnext"):
            try:
                key = arcs(inp.readline())
            except ValueError:
                out.write("NONE\n")
                out.flush()
                continue
            store.reload()
            store.wait_for(key)
            answer(out, store, store.get(key) if command == "get" else store.getnext(key))
        elif command == "set":
            try:
                key = arcs(inp.readline())
            except ValueError:
                key = ()
            typed = inp.readline().rstrip("\n").split(" ", 1)
            store.reload()
            if key not in store.values:
                out.write("not-writable\n")
            else:
                kind = typed[0]
                value = typed[1] if len(typed) > 1 else ""
                if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
                    value = value[1:-1]
                store.values[key] = (kind, value)
                store.save()
                out.write("DONE\n")
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()

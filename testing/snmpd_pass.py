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
Permit-rule table of a switch (see RuleTable below):
    ruletable <base> <column> the scalars <base>.1.0 .. <base>.10.0 take a rule; a set of <base>.10.0 (Action)
                              to 1 appends a row to <column>, to 2 removes the rows whose comment (<base>.9.0)
                              equals the one set
    ruleindexes <n> ...       the indexes that new rows take, in this order (afterwards the highest + 1)
    rulerow\t<index>\t<fields> a row and the nine rule fields it was set with, tab-separated
    rejectmask                Action 1 fails while a MAC field holds a mask ("/"): a switch without masks
    hold <oid>                a set of exactly <oid> writes <values file>.held, then waits until
                              <values file>.release exists (at most 60 s) and removes both
Scripted progress of a switch (a firmware upgrade that it runs by itself):
    progress <oid> <trigger> <v1> <v2> ...
                              once <trigger> is set (any value), each get of <oid> answers the next of the
                              integers v1, v2, ... and then stays at the last; the line becomes
                              "playing <oid> <trigger> <values left>"
Request log:
    requestlog                every get and getnext from here on is appended to <values file>.requests as
                              "get <oid>" or "getnext <oid>", in the order snmpd passes them on
Every accepted set is appended to <values file>.sets as "<oid> <type> <value>", so a test sees what was sent
and in which order.
The file is read again whenever it changed, so a test can change values between requests. A set stores the
new value and writes the file back.
"""
import os
import sys
import time

RULE_FIELDS = 9  # PermitDeny .. Comment; the tenth scalar is Action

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
        self.rules = RuleTable()
        self.scripts = []  # [oid arcs, trigger arcs, playing, values left]
        self.log_requests = False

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
        self.rules = RuleTable()
        self.scripts = []
        self.log_requests = False
        if stamp is None:
            self.order = []
            return
        with open(self.path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line.strip() or line.lstrip().startswith("#"):
                    continue
                if self.rules.parse(line):
                    continue
                parts = line.split(" ", 2)
                try:
                    if parts[0] == "requestlog":
                        self.log_requests = True
                    elif parts[0] == "delay":
                        self.delays.append((arcs(parts[1]), float(parts[2])))
                    elif parts[0] == "endless":
                        self.endless.append(arcs(parts[1]))
                    elif parts[0] == "back":
                        self.back[arcs(parts[1])] = arcs(parts[2])
                    elif parts[0] in ("progress", "playing"):
                        rest = parts[2].split()
                        self.scripts.append([arcs(parts[1]), arcs(rest[0]), parts[0] == "playing", rest[1:]])
                    elif len(parts) >= 2 and parts[1] in TYPES:
                        self.values[arcs(parts[0])] = (parts[1], parts[2] if len(parts) > 2 else "")
                except (ValueError, IndexError):
                    continue
        self.rules.complete(self.values)
        self.order = sorted(self.values)

    def save(self):
        tmp = self.path + ".tmp"
        with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
            if self.log_requests:
                f.write("requestlog\n")
            for oid, seconds in self.delays:
                f.write("delay %s %g\n" % (".".join(map(str, oid)), seconds))
            for oid in self.endless:
                f.write("endless %s\n" % ".".join(map(str, oid)))
            for oid, target in self.back.items():
                f.write("back %s %s\n" % (".".join(map(str, oid)), ".".join(map(str, target))))
            for oid, trigger, playing, left in self.scripts:
                f.write("%s %s %s %s\n" % ("playing" if playing else "progress", ".".join(map(str, oid)),
                                            ".".join(map(str, trigger)), " ".join(left)))
            for line in self.rules.lines():
                f.write(line + "\n")
            for key in self.order:
                kind, value = self.values[key]
                f.write("%s %s %s\n" % (".".join(map(str, key)), kind, value))
        os.replace(tmp, self.path)
        self.stamp = None

    def play(self, key):
        """A get of a scripted object: it takes the next value of its script."""
        for script in self.scripts:
            oid, _, playing, left = script
            if oid == key and playing and left:
                self.values[key] = ("integer", left[0])
                if len(left) > 1:
                    script[3] = left[1:]
                self.order = sorted(self.values)
                self.save()
                return

    def triggered(self, key):
        for script in self.scripts:
            if script[1] == key:
                script[2] = True

    def log_set(self, key, kind, value):
        with open(self.path + ".sets", "a", encoding="utf-8", errors="surrogateescape") as f:
            f.write("%s %s %s\n" % (".".join(map(str, key)), kind, value))

    def log_request(self, command, key):
        if self.log_requests:
            with open(self.path + ".requests", "a", encoding="utf-8") as f:
                f.write("%s %s\n" % (command, ".".join(map(str, key))))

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


class RuleTable:
    """The permit-rule table of a switch: rule scalars that a set fills, an Action scalar that installs the
    rule as a new row of the index column or removes the rows of a comment."""

    def __init__(self):
        self.base = None  # arcs of the scalars
        self.column = None  # arcs of the index column
        self.indexes = []  # indexes that new rows take, in order
        self.rows = {}  # index -> list of the nine rule fields
        self.reject_mask = False
        self.holds = []  # arcs of objects whose set waits for the test's release

    def parse(self, line):
        if line.startswith("rulerow\t"):
            parts = line.split("\t")
            try:
                self.rows[int(parts[1])] = (parts[2:] + [""] * RULE_FIELDS)[:RULE_FIELDS]
            except (ValueError, IndexError):
                pass
            return True
        parts = line.split()
        if not parts:
            return False
        try:
            if parts[0] == "ruletable":
                self.base, self.column = arcs(parts[1]), arcs(parts[2])
            elif parts[0] == "ruleindexes":
                self.indexes = [int(p) for p in parts[1:]]
            elif parts[0] == "rejectmask":
                self.reject_mask = True
            elif parts[0] == "hold":
                self.holds.append(arcs(parts[1]))
            else:
                return False
        except (ValueError, IndexError):
            pass
        return True

    def scalar(self, n):
        return self.base + (n, 0)

    def complete(self, values):
        """Puts the scalars (when missing) and the rows' index cells among the served values."""
        if self.base is None:
            return
        for n in range(1, RULE_FIELDS + 2):
            values.setdefault(self.scalar(n), ("integer", "0") if n in (1, 2, 10) else ("string", ""))
        for index in self.rows:
            values[self.column + (index,)] = ("integer", str(index))

    def lines(self):
        if self.base is None:
            return []
        out = ["ruletable %s %s" % (".".join(map(str, self.base)), ".".join(map(str, self.column)))]
        if self.indexes:
            out.append("ruleindexes " + " ".join(map(str, self.indexes)))
        if self.reject_mask:
            out.append("rejectmask")
        out += ["hold " + ".".join(map(str, h)) for h in self.holds]
        out += ["rulerow\t%d\t%s" % (i, "\t".join(f)) for i, f in sorted(self.rows.items())]
        return out

    def hold(self, key, path):
        if key not in self.holds:
            return
        held, release = path + ".held", path + ".release"
        open(held, "w").close()
        deadline = time.monotonic() + 60
        while not os.path.exists(release) and time.monotonic() < deadline:
            time.sleep(0.02)
        for name in (held, release):
            try:
                os.remove(name)
            except OSError:
                pass

    def fields(self, values):
        return [values.get(self.scalar(n), ("", ""))[1] for n in range(1, RULE_FIELDS + 1)]

    def before_set(self, key, value, values):
        """An error answer for a set the switch refuses, else None."""
        if self.base is None or key != self.scalar(10) or value.strip() != "1" or not self.reject_mask:
            return None
        fields = self.fields(values)
        return "wrong-value" if "/" in fields[2] or "/" in fields[5] else None

    def after_set(self, key, value, values):
        if self.base is None or key != self.scalar(10):
            return
        fields = self.fields(values)
        if value.strip() == "1":
            index = self.indexes.pop(0) if self.indexes else max(self.rows, default=0) + 1
            self.rows[index] = fields
            values[self.column + (index,)] = ("integer", str(index))
        elif value.strip() == "2":
            for index in [i for i, f in self.rows.items() if f[8] == fields[8]]:
                del self.rows[index]
                values.pop(self.column + (index,), None)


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
            store.log_request(command, key)
            store.wait_for(key)
            if command == "get":
                store.play(key)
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
                store.rules.hold(key, store.path)
                failure = store.rules.before_set(key, value, store.values)
                if failure:
                    out.write(failure + "\n")
                else:
                    store.values[key] = (kind, value)
                    store.rules.after_set(key, value, store.values)
                    store.triggered(key)
                    store.log_set(key, kind, value)
                    store.order = sorted(store.values)
                    store.save()
                    out.write("DONE\n")
        else:
            out.write("NONE\n")
        out.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Mutated repositories through vorpane-cli: no hang, no crash, no wrong value with exit 0.

Each case is a copy of a seed repository (the tests' small project, a small and a larger demo)
damaged in one of two ways: bytes of the file flipped or overwritten (what a damaged disk or a
hostile file gives), or rows changed through SQL (cycles, parents that are not folders, odd
types, dates, names, positions, owners, schema entries, hash costs, missing keys). vorpane-cli
(build it with -DVORPANE_SANITIZE=ON) then lists the whole project under a time limit, and:

  hang      the run did not end within the time limit
  crash     a signal, a sanitizer report, or an exit status the tool does not have
  wrong     exit 0, but the workbook differs from what the file holds (read here on its own,
            without the file's indexes), a partial file is left, or a log line is forged
  saved     exit 0 and every checked cell is what the file holds
  refused   exit 1 (the run failed with a message), 2 or 3 (the login was refused)

Usage: bench/fuzz/fuzz_repository.py --cli build-test/bin/vorpane-cli [--cases 3000] [--seed 1]
       [--jobs 6] [--timeout 60] [--keep DIR] [--make-repository build-test/tests/make_fixture_repository]
Cases that hang, crash or come out wrong are copied to --keep (default: fuzz-findings/).
Needs python3-openpyxl. Runs with TZ=UTC and LC_ALL=C.UTF-8, as the tests do.
"""
import argparse
import collections
import concurrent.futures
import datetime
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

import openpyxl
from openpyxl.utils.escape import unescape


# (sheet, top folder, kind folder) of the walked kinds, in the run's order.
WALKS = [
    ("Hierarchies", "Schema Objects", "Hierarchies"),
    ("PartitionMappings", "Schema Objects", "Partition Mappings"),
    ("Transformations", "Schema Objects", "Transformations"),
    ("Templates", "Public Objects", "Templates"),
    ("Reports", "Public Objects", "Reports"),
    ("Metrics", "Public Objects", "Metrics"),
    ("Filters", "Public Objects", "Filters"),
    ("Prompts", "Public Objects", "Prompts"),
    ("CustomGroups", "Public Objects", "Custom Groups"),
    ("Consolidations", "Public Objects", "Consolidations"),
    ("DrillMaps", "Public Objects", "Drill Maps"),
    ("AutoStyles", "Public Objects", "AutoStyles"),
    ("Searches", "Public Objects", "Searches"),
]
SCHEMA_LISTS = [("Tables", "tables"), ("Attributes", "attributes"), ("Facts", "facts")]
DATE = re.compile(rb"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z$")
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")
LOG_LINE = re.compile(rb"^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?-")


class Refuse(Exception):
    """What the file holds cannot be listed without a failure: the tool must not exit 0."""


# ---- the seeds -------------------------------------------------------------------------------

def make_seeds(cli, make_repository, folder):
    seeds = []
    small = os.path.join(folder, "small.sqlite")
    subprocess.run([make_repository, small], check=True)
    seeds.append((small, "admin", "secret", "Zeta Project"))
    demo = os.path.join(folder, "demo.sqlite")
    subprocess.run([cli, "make-demo", "--out", demo, "--objects", "600", "--projects", "1"],
                   env=dict(os.environ, VORPANE_PASSWORD=""), check=True, capture_output=True)
    seeds.append((demo, "Administrator", "", "MicroStrategy Tutorial"))
    # Schema lists long enough to be read ahead in parts of a few hundred entries.
    larger = os.path.join(folder, "larger.sqlite")
    subprocess.run([cli, "make-demo", "--out", larger, "--objects", "12000", "--projects", "1"],
                   env=dict(os.environ, VORPANE_PASSWORD=""), check=True, capture_output=True)
    seeds.append((larger, "Administrator", "", "MicroStrategy Tutorial"))
    return seeds


# ---- mutations -------------------------------------------------------------------------------

ODD_DATES = ["0000-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "1899-12-31T23:59:59Z",
             "1900-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "2024-02-29T12:00:00Z",
             "2023-02-29T12:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00", "", None, 20240101,
             "2024-01-01T00:00:00Z\r\n2000-01-01 00:00:00-LoginSuccessfull-", "2024-01-01T24:00:00Z"]
ODD_TEXTS = ["", None, "a\r\nb", "nul\x00inside", "\x1b[31mred", "_x0041_", "=1+1", "'; DROP TABLE objects; --",
             "x" * 40000, "\u00e9\u0301", 42, 4.5, b"\xff\xfe\x00A", "Public Objects", "Reports", "Schema Objects"]


def sql_mutation(con, rnd):
    cur = con.cursor()
    objects = [r[0] for r in cur.execute("SELECT rowid FROM objects")]
    folders = [r[0] for r in cur.execute("SELECT rowid FROM objects WHERE type = 8")]
    ids = [r[0] for r in cur.execute("SELECT id FROM objects")]
    if not objects:
        return "no objects"
    one = rnd.choice(objects)
    kind = rnd.randrange(17)
    if kind == 0:  # a parent anywhere: cycles, parents that are not folders, the root under a folder
        cur.execute("UPDATE OR IGNORE objects SET parent_id = ? WHERE rowid = ?", (rnd.choice(ids), rnd.choice(folders or objects)))
        return "folder moved"
    if kind == 1:
        cur.execute("UPDATE OR IGNORE objects SET parent_id = ? WHERE rowid = ?", (rnd.choice(ids), one))
        return "object moved"
    if kind == 2:
        cur.execute("UPDATE OR IGNORE objects SET parent_id = ? WHERE rowid = ?",
                    (rnd.choice([None, "", "GONE", "x\r\ny\x00z"]), one))
        return "parent odd"
    if kind == 3:
        cur.execute("UPDATE objects SET type = ? WHERE rowid = ?", (rnd.choice([8, 3, "8x", 8.5, None, "8", -8, 2 ** 40 + 8]), one))
        return "type odd"
    if kind == 4:
        col = rnd.choice(["created", "modified"])
        cur.execute(f"UPDATE objects SET {col} = ? WHERE rowid = ?", (rnd.choice(ODD_DATES), one))
        return "date odd"
    if kind == 5:
        col = rnd.choice(["name", "description", "version", "id"])
        cur.execute(f"UPDATE OR IGNORE objects SET {col} = ? WHERE rowid = ?", (rnd.choice(ODD_TEXTS), one))
        return f"{col} odd"
    if kind == 6:
        cur.execute("DELETE FROM objects WHERE rowid = ?", (one,))
        return "object deleted"
    if kind == 7:
        cur.execute("UPDATE OR IGNORE objects SET position = ? WHERE rowid = ?", (rnd.choice([None, "x", 1, 0, -1, 2.5, 2 ** 62]), one))
        return "position odd"
    if kind == 8:
        cur.execute("UPDATE objects SET owner_id = ? WHERE rowid = ?", (rnd.choice([None, "GONE", ""]), one))
        return "owner odd"
    if kind == 9:
        cur.execute("UPDATE OR IGNORE schema_entries SET object_id = ? WHERE rowid = (SELECT rowid FROM schema_entries ORDER BY random() LIMIT 1)",
                    (rnd.choice(ids + ["GONE", None]),))
        return "schema entry odd"
    if kind == 10:
        cur.execute("UPDATE projects SET root_id = ?", (rnd.choice(ids + ["GONE"]),))
        return "root odd"
    if kind == 11:
        cur.execute("UPDATE objects SET hidden = ? WHERE rowid = ?", (rnd.choice([2, -1, "x", None, 1.5]), one))
        return "hidden odd"
    if kind == 12:
        cost = rnd.choice(["m=262145,t=1", "m=1048576,t=64", "m=32,t=4", "m=4294967295,t=1", "m=8,t=1", "m=,t=1"])
        cur.execute("UPDATE users SET password_hash = replace(replace(password_hash, 'm=32,t=1', ?), 'm=65536,t=2', ?)", (cost, cost))
        return "hash cost"
    if kind == 13:
        cur.executescript("CREATE TABLE bare AS SELECT * FROM objects; DROP TABLE objects; ALTER TABLE bare RENAME TO objects;"
                          "INSERT INTO objects SELECT * FROM objects WHERE rowid IN (SELECT rowid FROM objects ORDER BY random() LIMIT 2);")
        return "no keys, rows twice"
    if kind == 14:
        cur.execute("DROP INDEX IF EXISTS objects_by_parent")
        return "no index"
    if kind == 15:  # a folder's whole subtree under one of its own members
        if folders:
            f = rnd.choice(folders)
            child = cur.execute("SELECT o.id FROM objects o, objects f WHERE f.rowid = ? AND o.parent_id = f.id LIMIT 1", (f,)).fetchone()
            if child:
                cur.execute("UPDATE OR IGNORE objects SET parent_id = ? WHERE rowid = ?", (child[0], f))
        return "folder under its member"
    cur.execute("UPDATE OR IGNORE objects SET id = (SELECT id FROM objects WHERE rowid = ?) WHERE rowid = ?", (rnd.choice(objects), one))
    return "id taken"


def byte_mutation(path, rnd):
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        how = rnd.randrange(10)
        if how < 7:
            for _ in range(rnd.randint(1, 16)):
                at = rnd.randrange(0 if rnd.random() < 0.05 else 100, size)
                f.seek(at)
                b = f.read(1)
                f.seek(at)
                f.write(bytes([b[0] ^ (1 << rnd.randrange(8)) if rnd.random() < 0.7 else rnd.randrange(256)]))
            return "bytes flipped"
        if how < 9:
            at = rnd.randrange(100, size)
            f.seek(at)
            f.write(bytes(rnd.randrange(256) for _ in range(rnd.randint(2, 512))))
            return "bytes overwritten"
        f.truncate(rnd.randrange(100, size))
        return "cut short"


def mutate(seed_path, out, rnd):
    shutil.copy(seed_path, out)
    done = []
    if rnd.random() < 0.5:
        con = sqlite3.connect(out)
        con.execute("PRAGMA ignore_check_constraints = ON")
        for _ in range(rnd.choice([1, 1, 1, 2, 3])):
            try:
                done.append(sql_mutation(con, rnd))
            except sqlite3.Error:
                done.append("(a change SQLite refused)")
        con.commit()
        con.close()
        if rnd.random() < 0.2:
            done.append(byte_mutation(out, rnd))
    else:
        done.append(byte_mutation(out, rnd))
    return ", ".join(done)


# ---- what the file holds, read without its indexes ------------------------------------------

def sqlite_order(kind, v):
    """SQLite's order of values: NULL, numbers, text (bytes compared), blobs."""
    rank = {b"null": 0, b"integer": 1, b"real": 1, b"text": 2, b"blob": 3}[kind]
    return (rank, 0 if v is None else v)


def parse_date(text):
    m = DATE.match(text or b"")
    if not m:
        raise Refuse("bad date")
    y, mo, d, h, mi, s = (int(g) for g in m.groups())
    leap = y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)
    days = [31, 29 if leap else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    if not (1 <= mo <= 12 and 1 <= d <= days[mo - 1] and h <= 23 and mi <= 59 and s <= 59):
        raise Refuse("bad date")
    return (y, mo, d, h, mi, s)


def walk_text(date):
    y, mo, d, h, mi, s = date
    day = f"{y:04d}-{mo:02d}-{d:02d}"
    return day if (h, mi, s) == (0, 0, 0) else f"{day} {h:02d}:{mi:02d}:{s:02d}"


def cell_date(date):
    y, mo, d, h, mi, s = date
    if 1900 <= y <= 9999:
        return datetime.datetime(y, mo, d, h, mi, s)
    return f"{y:04d}-{mo:02d}-{d:02d}T{h:02d}:{mi:02d}:{s:02d}Z"


def plain(b):
    """The text as str when a cell shows it unchanged; None when it would be repaired."""
    if b is None:
        return ""
    try:
        t = b.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if len(t) > 30000 or any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F or c in "\ufffe\uffff" for c in t):
        return None
    return t


def expected_workbook(path, project):
    """Sheet name -> expected rows; raises Refuse where the run has to fail."""
    con = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    con.text_factory = bytes
    row = con.execute("SELECT id, root_id FROM projects WHERE name = ? COLLATE BINARY", (project,)).fetchone()
    if row is None:
        raise Refuse("no project")
    pid, root_id = row
    users = {}
    for uid, full in con.execute("SELECT CAST(id AS TEXT), CAST(full_name AS TEXT) FROM users NOT INDEXED"):
        users.setdefault(uid, []).append(full)
    cols = ("SELECT rowid, CAST(id AS TEXT), CAST(parent_id AS TEXT), typeof(position), position, CAST(type AS INTEGER), CAST(name AS TEXT),"
            " CAST(version AS TEXT), CAST(owner_id AS TEXT), CAST(created AS TEXT), CAST(modified AS TEXT),"
            " CAST(description AS TEXT), CAST(hidden AS INTEGER) FROM objects NOT INDEXED WHERE project_id = CAST(? AS TEXT)")
    objs = [dict(zip(("rowid", "id", "parent", "position_type", "position", "type", "name", "version", "owner", "created", "modified",
                      "description", "hidden"), r)) for r in con.execute(cols, (pid,))]
    by_id = collections.defaultdict(list)
    children = collections.defaultdict(list)
    for o in objs:
        by_id[o["id"] or b""].append(o)
        children[o["parent"]].append(o)
    for c in children.values():
        c.sort(key=lambda o: (sqlite_order(o["position_type"], o["position"]), o["rowid"]))
    roots = by_id.get(root_id or b"", [])
    if len(roots) != 1 or roots[0]["type"] != 8 or roots[0]["parent"] is not None:
        raise Refuse("root")
    # Anything the run lists must reach the root through folders only, without a cycle, and an
    # object ID names one object: otherwise the run must fail.
    for o in objs:
        if len(by_id[o["id"] or b""]) > 1:
            raise Refuse("id twice")
        if o is roots[0]:
            continue
        if o["parent"] is None:
            raise Refuse("no parent")
        p = by_id.get(o["parent"], [])
        if len(p) != 1 or p[0]["type"] != 8:
            raise Refuse("parent not a folder")
    seen_ok = {root_id}
    for o in objs:
        chain, at = set(), o
        while at["id"] not in seen_ok:
            if at["id"] in chain:
                raise Refuse("cycle")
            chain.add(at["id"])
            at = by_id[at["parent"]][0]
        seen_ok |= chain

    def names_path(folder):
        names = []
        while folder["id"] != root_id:
            names.append(folder["name"] or b"")
            folder = by_id[folder["parent"]][0]
        return b"".join(b"\\" + n for n in reversed(names)) or b"\\"

    def owner(o):
        if o["owner"] is None:
            return b""
        full = users.get(o["owner"])
        if not full or full[0] is None:
            raise Refuse("owner")
        return full[0]

    def member(folder, name):
        found = None
        for m in children.get(folder["id"], []):
            if m["name"] == name:
                found = m
        return found

    sheets = {}
    for sheet, lst in SCHEMA_LISTS:
        rows = []
        entries = con.execute("SELECT CAST(object_id AS TEXT) FROM schema_entries NOT INDEXED WHERE project_id = CAST(? AS TEXT)"
                              " AND list = ? ORDER BY position", (pid, lst)).fetchall()
        for (oid,) in entries:
            match = by_id.get(oid, [])
            if len(match) != 1:
                raise Refuse("schema entry")
            o = match[0]
            mod, cre = parse_date(o["modified"]), parse_date(o["created"])
            path = b"\\" if o is roots[0] else names_path(by_id[o["parent"]][0])
            rows.append((o, path, b" ", cell_date(cre), cell_date(mod), bool(o["hidden"])))
        sheets[sheet] = rows
    pub = member(roots[0], b"Public Objects")
    sch = member(roots[0], b"Schema Objects")
    if pub is None or sch is None:
        raise Refuse("top folder")
    for sheet, top, kind_name in WALKS:
        kind = member(pub if top == "Public Objects" else sch, kind_name.encode())
        rows = []
        if kind is not None and kind["type"] == 8:
            base = b"\\" + top.encode() + b"\\" + kind["name"]
            stack = [(iter(children.get(kind["id"], [])), base)]
            while stack:
                it, path = stack[-1]
                o = next(it, None)
                if o is None:
                    stack.pop()
                    continue
                if o["type"] == 8:
                    stack.append((iter(children.get(o["id"], [])), path + b"\\" + (o["name"] or b"")))
                    continue
                mod, cre = parse_date(o["modified"]), parse_date(o["created"])
                rows.append((o, path + b"\\" + (o["name"] or b""), owner(o), walk_text(cre), walk_text(mod),
                             "True" if o["hidden"] else "False"))
        if len(rows) > 1048575:
            raise Refuse("sheet full")
        sheets[sheet] = rows
    con.close()
    return sheets


def value(cell):
    v = cell.value
    return unescape(v) if isinstance(v, str) else v


def compare(workbook_path, sheets):
    """The first difference between the workbook and the file, or None."""
    with open(workbook_path, "rb") as f:
        wb = openpyxl.load_workbook(f, read_only=True)
        try:
            return compare_sheets(wb, sheets)
        finally:
            wb.close()


def compare_sheets(wb, sheets):
    general = {}
    for r in wb["General"].iter_rows(min_row=8, min_col=4, max_col=5, values_only=True):
        if r[0] is not None:
            general[r[0]] = r[1]
    for sheet, rows in sheets.items():
        got = list(wb[sheet].iter_rows(min_row=2, max_col=10))
        got = [g for g in got if any(c.value is not None for c in g)]
        if len(got) != len(rows):
            return f"{sheet}: {len(got)} rows, the file holds {len(rows)}"
        for i, (g, (o, path, own, cre, mod, hidden)) in enumerate(zip(got, rows), start=2):
            want = [i - 1, plain(o["name"]), plain(o["id"]), plain(o["version"]), plain(path), plain(own),
                    cre, mod, plain(o["description"]), hidden]
            for col, w in enumerate(want):
                if w is None:
                    continue  # a text the cell repairs
                v = value(g[col])
                if v is None:
                    v = ""
                if v != w:
                    return f"{sheet} row {i} column {col + 1}: {v!r}, the file holds {w!r}"
    labels = {"Tables": "Tables", "Attributes": "Attributes", "Facts": "Facts", "PartitionMappings": "Partition Mappings",
              "CustomGroups": "Custom Groups", "DrillMaps": "Drill Maps"}
    for sheet, rows in sheets.items():
        label = labels.get(sheet, sheet)
        if general.get(label) != len(rows):
            return f"General: {label} {general.get(label)!r}, the sheet holds {len(rows)}"
    return None


# ---- one case --------------------------------------------------------------------------------

def run_case(n, args, seeds, work, lock, slots):
    rnd = random.Random(args.seed * 1000003 + n)
    seed_path, user, password, project = seeds[n % len(seeds)]
    with lock:
        app = slots.pop()
    try:
        case = os.path.join(app, "case.sqlite")
        how = mutate(seed_path, case, rnd)
        out = os.path.join(app, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        log = os.path.join(app, "Log", "VorpaneLog.log")
        open(log, "wb").close()
        env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", LANG="C.UTF-8", VORPANE_PASSWORD=password,
                   ASAN_OPTIONS="detect_leaks=1:halt_on_error=1", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
        cmd = [os.path.join(app, "vorpane-cli"), "generate", "--server", case, "--user", user, "--project", project, "--out", out]
        try:
            res = subprocess.run(cmd, env=env, capture_output=True, timeout=args.timeout)
        except subprocess.TimeoutExpired:
            return finding(n, "hang", how, case, args, f"no end within {args.timeout} s")
        stderr = res.stderr.decode("utf-8", "replace")
        if res.returncode not in (0, 1, 2, 3) or SANITIZER.search(stderr):
            return finding(n, "crash", how, case, args, f"exit {res.returncode}: {stderr[-2000:]}")
        with open(log, "rb") as f:
            lines = f.read().split(b"\r\n")
        if lines[-1] != b"" or any(not LOG_LINE.match(l) for l in lines[:-1]) or len(lines) > 4:
            return finding(n, "wrong", how, case, args, f"log lines {lines[:6]!r}")
        made = os.listdir(out)
        if res.returncode != 0:
            if made:
                return finding(n, "wrong", how, case, args, f"exit {res.returncode} left {made}")
            first = stderr.strip().splitlines()[0] if stderr.strip() else ""
            return ("refused", how, re.sub(r"[0-9A-F]{32}|\d+", "N", first)[:90])
        if len(made) != 1:
            return finding(n, "wrong", how, case, args, f"saved, and the folder holds {made}")
        try:
            sheets = expected_workbook(case, project)
        except Refuse as e:
            return finding(n, "wrong", how, case, args, f"saved, but the file has to be refused ({e})")
        except sqlite3.DatabaseError as e:
            return ("saved-unchecked", how, f"the file cannot be read here: {e}")
        diff = compare(os.path.join(out, made[0]), sheets)
        if diff:
            return finding(n, "wrong", how, case, args, diff)
        return ("saved", how, "")
    finally:
        with lock:
            slots.append(app)


def finding(n, outcome, how, case, args, detail):
    os.makedirs(args.keep, exist_ok=True)
    shutil.copy(case, os.path.join(args.keep, f"case-{args.seed}-{n}.sqlite"))
    with open(os.path.join(args.keep, f"case-{args.seed}-{n}.txt"), "w") as f:
        f.write(f"{outcome}: {how}\n{detail}\n")
    return (outcome, how, detail[:300])


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--cli", required=True, help="vorpane-cli of the sanitizer build")
    p.add_argument("--cases", type=int, default=3000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--jobs", type=int, default=6)
    p.add_argument("--timeout", type=float, default=60)
    p.add_argument("--keep", default="fuzz-findings")
    p.add_argument("--make-repository", help="the tests' make_fixture_repository (default: beside the build's bin/)")
    args = p.parse_args()
    work = tempfile.mkdtemp(prefix="vorpane-fuzz-")
    try:
        make_repository = args.make_repository or os.path.join(
            os.path.dirname(os.path.dirname(os.path.abspath(args.cli))), "tests", "make_fixture_repository")
        seeds = make_seeds(os.path.abspath(args.cli), make_repository, work)
        slots = []
        for j in range(args.jobs):
            app = os.path.join(work, f"app{j}")
            os.makedirs(os.path.join(app, "Log"))
            shutil.copy(args.cli, app)
            slots.append(app)
        lock = threading.Lock()
        counts = collections.Counter()
        reasons = collections.Counter()
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = [pool.submit(run_case, n, args, seeds, work, lock, slots) for n in range(args.cases)]
            for i, fut in enumerate(concurrent.futures.as_completed(futures), start=1):
                outcome, how, detail = fut.result()
                counts[outcome] += 1
                if outcome == "refused":
                    reasons[detail] += 1
                elif outcome != "saved":
                    print(f"{outcome}: {how}: {detail}", flush=True)
                if i % 250 == 0:
                    print(f"{i} cases: {dict(counts)}", flush=True)
        print(f"\n{args.cases} mutated repositories (seed {args.seed}):")
        for outcome in ("saved", "saved-unchecked", "refused", "hang", "crash", "wrong"):
            print(f"  {outcome:16} {counts[outcome]}")
        print("most frequent refusals:")
        for reason, k in reasons.most_common(15):
            print(f"  {k:6}  {reason}")
        return 1 if counts["hang"] or counts["crash"] or counts["wrong"] else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

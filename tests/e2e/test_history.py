"""vorpane-cli history: a folder of inventories made over several weeks, read back by openpyxl,
LibreOffice (its PDF, drawn by pdftoppm), a CSV reader and a JSON reader."""
import csv
import datetime
import json
import os
import re
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest
import zipfile

import openpyxl

from test_cli import Install, load, make_repository
from test_compare import run_libreoffice

ADMIN = "245557864E0791F2B3362ECB8503BEF3"
METRICS_FOLDER = "AD67849C47D5B0B6498F4CF47A6A76AE"
NEW_METRIC = "00000000000000000000000000000A01"
FILTER_D = "77A040AB6C985A6461039A9E9342DAF4"
STORE = "09DB9930CC09EDAA2BBB1B8932844B2A"

# What changes before each week's inventory (the first week's is the fixture as it is).
WEEKS = [
    "",
    f"""INSERT INTO objects VALUES ('P1', '{NEW_METRIC}', '{METRICS_FOLDER}', 2, 4, 0, 'Metric New',
          '00000000000000000000000000000B01', '{ADMIN}', '2024-11-01T10:00:00Z', '2024-11-01T10:00:00Z', '', 0);
        UPDATE objects SET name = 'Shop' WHERE id = '{STORE}';""",
    f"""UPDATE objects SET name = 'Metric Newer' WHERE id = '{NEW_METRIC}';
        DELETE FROM objects WHERE id = '{FILTER_D}';""",
    f"""UPDATE objects SET description = 'now with a description', modified = '2024-12-01T08:30:00Z'
          WHERE id = '{NEW_METRIC}';""",
    f"""DELETE FROM objects WHERE id = '{NEW_METRIC}';""",
]
# Per week after the first: {kind: (added, removed, changed)} where anything changed.
EXPECTED_CHANGES = [
    {"Metrics": (1, 0, 0), "Attributes": (0, 0, 1)},
    {"Metrics": (0, 0, 1), "Filters": (0, 1, 0)},
    {"Metrics": (0, 0, 1)},
    {"Metrics": (0, 1, 0)},
]
KINDS = ["Tables", "Attributes", "Facts", "Hierarchies", "Partition Mappings", "Transformations", "Templates",
         "Reports", "Metrics", "Filters", "Prompts", "Custom Groups", "Consolidations", "Drill Maps", "AutoStyles",
         "Searches"]


def week_name(week):
    # Recorded inventories need no time in their names: these sort against the weeks.
    return f"inventory-{'edcba'[week]}.xls"


def old_name(week):
    # Days 8 to 10 of the earlier tool's names; by name they sort 10, 8, 9.
    return f"MSTR_VorpaneSheet_{8 + week}_1_2026_2_0.xls"


def run_start(path):
    """The run's start an inventory records, as local (UTC here) wall-clock time."""
    with zipfile.ZipFile(path) as z:
        custom = z.read("docProps/custom.xml").decode()
    text = re.search(r'name="Vorpane Run Start"[^>]*><vt:lpwstr>([^<]+)<', custom).group(1)
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")


def without_record(src, dst):
    """`src` as a workbook that records nothing of its run (as the earlier tool's)."""
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            if item.filename == "docProps/custom.xml":
                continue
            data = zin.read(item.filename)
            if item.filename in ("_rels/.rels", "[Content_Types].xml"):
                data = re.sub(rb"<(Relationship|Override)[^>]*custom[^>]*/>", b"", data)
            zout.writestr(item, data)


class History(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo)
        cls.folder = os.path.join(cls.inst.dir, "inventories")
        zeta = os.path.join(cls.folder, "Zeta Project")
        earlier = os.path.join(cls.folder, "earlier tool")
        os.makedirs(zeta)
        os.makedirs(earlier)
        cls.totals, cls.starts = [], []
        for week, sql in enumerate(WEEKS):
            if sql:
                with sqlite3.connect(cls.inst.repo) as db:
                    db.executescript(sql)
            if week:
                time.sleep(1.1)  # the record's start is to the second
            path = cls.generate("Zeta Project")
            general = load(path)["General"]
            cls.totals.append({general.cell(r, 4).value: general.cell(r, 5).value
                               for r in range(8, general.max_row + 1)})
            cls.starts.append(run_start(path))
            if week < 3:
                without_record(path, os.path.join(earlier, old_name(week)))
            shutil.move(path, os.path.join(zeta, week_name(week)))
        # Another project's inventory, a damaged copy, a file that is no workbook, a hidden one.
        alpha = os.path.join(cls.folder, "Alpha Project")
        os.makedirs(alpha)
        shutil.move(cls.generate("Alpha Project"), os.path.join(alpha, week_name(0)))
        with open(os.path.join(zeta, week_name(0)), "rb") as f:
            whole = f.read()
        with open(os.path.join(zeta, "MSTR_VorpaneSheet_20_1_2026_2_0.xls"), "wb") as f:
            f.write(whole[: len(whole) // 2])
        # A change report beside the inventories, as --compare-with leaves it.
        r = cls.inst.cli("compare", os.path.join(zeta, week_name(0)), os.path.join(zeta, week_name(1)),
                         "--out", zeta)
        assert r.returncode == 0, r.stderr
        cls.report = os.path.join("Zeta Project", os.path.basename(r.stdout.splitlines()[-1]))
        with open(os.path.join(cls.folder, "notes.txt"), "w") as f:
            f.write("weekly inventories\n")
        with open(os.path.join(zeta, ".partial"), "w") as f:
            f.write("a run not yet in place\n")

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    @classmethod
    def generate(cls, project):
        r = cls.inst.cli("generate", "--server", cls.inst.repo, "--user", "admin", "--project", project)
        assert r.returncode == 0, r.stderr
        return r.stdout.splitlines()[-1]

    def history(self, *args):
        out = tempfile.mkdtemp(prefix="vorpane-history-", dir=self.inst.dir)
        r = self.inst.cli("history", self.folder, "--out", out, *args)
        return r, out

    def check_skipped(self, stderr):
        lines = [l for l in stderr.splitlines() if l.startswith("vorpane-cli history: skipped ")]
        self.assertEqual(len(lines), 3, stderr)
        self.assertIn("skipped notes.txt: ", stderr)
        # This tool's own reports beside the inventories are counted, not named.
        self.assertIn("skipped 1 change report, history or record of this tool beside the inventories\n", stderr)
        self.assertIn("skipped Zeta Project/MSTR_VorpaneSheet_20_1_2026_2_0.xls: ", stderr)
        self.assertNotIn(".partial", stderr)

    def check_group(self, ws, filter_text, runs, weeks):
        """A group's sheet: its facts, one row per inventory in run order, the changes per pair."""
        weeks = list(weeks)
        cells = [[c.value for c in row] for row in ws.iter_rows()]
        facts = {row[0]: row[1] for row in cells[:6]}
        self.assertEqual(facts["Server"], self.inst.repo)
        self.assertEqual(facts["Project"], "Zeta Project")
        self.assertEqual(facts["Filter"], filter_text)
        self.assertEqual(facts["Inventories"], len(runs))
        start = next(i for i, row in enumerate(cells) if row[0] == "Run Time")
        heading = cells[start]
        self.assertEqual(heading[:2], ["Run Time", "File"])
        self.assertEqual([h for h in heading[2:] if h], KINDS)
        inventories = cells[start + 1: start + 1 + len(runs)]
        for week, (when, name), row in zip(weeks, runs, inventories):
            self.assertEqual(row[:2], [when, name])
            self.assertEqual(dict(zip(KINDS, row[2:2 + len(KINDS)])), self.totals[week])

        pairs_at = next(i for i, row in enumerate(cells) if row[0] == "From")
        self.assertEqual(cells[pairs_at][:5], ["From", "To", "Added", "Removed", "Changed"])
        pairs = cells[pairs_at + 1: pairs_at + len(runs)]
        for week, row in zip(weeks, pairs):
            expected = EXPECTED_CHANGES[week]
            self.assertEqual(row[:2], [runs[week][0], runs[week + 1][0]])
            self.assertEqual(tuple(row[2:5]), tuple(sum(v[i] for v in expected.values()) for i in range(3)))
        kinds_at = next(i for i, row in enumerate(cells) if i > pairs_at and row[0] == "From")
        self.assertEqual(cells[kinds_at][:6], ["From", "To", "Kind", "Added", "Removed", "Changed"])
        per_kind = {}
        for row in cells[kinds_at + 1:]:
            if row[0] is not None:
                per_kind[(row[1], row[2])] = tuple(row[3:6])
        self.assertEqual(len(per_kind), (len(runs) - 1) * len(KINDS))
        for week in weeks[:-1]:
            for kind in KINDS:
                self.assertEqual(per_kind[(runs[week + 1][0], kind)], EXPECTED_CHANGES[week].get(kind, (0, 0, 0)),
                                 (week, kind))
        return start

    def test_workbook_groups_orders_totals_and_changes(self):
        r, out = self.history()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_skipped(r.stderr)
        path = r.stdout.splitlines()[-1]
        self.assertEqual(os.path.dirname(path), out)
        self.assertRegex(os.path.basename(path), r"^MSTR_VorpaneHistory_\d{1,2}_\d{1,2}_\d{4}_\d{1,2}_\d{1,2}\.xlsx$")
        self.assertIn("Zeta Project (", r.stdout)
        self.assertIn("): 5 inventories, 4 compared with the one before", r.stdout)
        wb = openpyxl.load_workbook(path)
        self.assertEqual(wb.sheetnames, ["Alpha Project", "Zeta Project", "Zeta Project (2)", "Skipped"])

        ws = wb["Zeta Project"]
        self.check_group(ws, "every object", [(self.starts[w], os.path.join("Zeta Project", week_name(w)))
                                              for w in range(5)], range(5))
        # Without a record: by the General sheet's server and project and the file name's time.
        earlier = wb["Zeta Project (2)"]
        self.check_group(earlier, "not recorded", [(datetime.datetime(2026, 1, 8 + w, 2, 0),
                                                    os.path.join("earlier tool", old_name(w))) for w in range(3)],
                         range(3))
        self.assertIn("record nothing of their run", earlier["B5"].value)
        self.assertGreater(self.starts[1], self.starts[0])

        alpha = wb["Alpha Project"]
        self.assertEqual(alpha["B2"].value, "Alpha Project")
        self.assertEqual(alpha["B6"].value, 1)

        skipped = [tuple(r) for r in wb["Skipped"].iter_rows(values_only=True)]
        self.assertEqual(skipped[0], ("File", "Reason"))
        self.assertEqual(sorted(s[0] for s in skipped[1:]),
                         sorted([self.report, "Zeta Project/MSTR_VorpaneSheet_20_1_2026_2_0.xls", "notes.txt"]))
        self.assertIn((self.report, "a change report, not an inventory"), skipped)
        self.assertTrue(all(s[1] for s in skipped[1:]))

        # The charts: a line chart of the totals and a column chart of the changes where a
        # group has two inventories or more, drawn from the sheet's own cells.
        self.assertEqual([type(c).__name__ for c in ws._charts], ["LineChart", "BarChart"])
        self.assertEqual([type(c).__name__ for c in alpha._charts], ["LineChart"])
        with zipfile.ZipFile(path) as z:
            charts = sorted(n for n in z.namelist() if n.startswith("xl/charts/chart"))
            self.assertEqual(len(charts), 5)
            xml = "".join(z.read(n).decode() for n in charts)
        self.assertIn("<c:lineChart>", xml)
        self.assertIn("<c:barDir val=\"col\"/>", xml)
        start = next(r for r in range(1, ws.max_row + 1) if ws.cell(r, 1).value == "Run Time")
        self.assertIn(f"'Zeta Project'!$C${start + 1}:$C${start + 5}", xml)

    def test_libreoffice_opens_it_and_draws_the_charts(self):
        if not shutil.which("pdftoppm"):
            self.skipTest("pdftoppm (poppler-utils) is not installed")
        r, out = self.history()
        self.assertEqual(r.returncode, 0, r.stderr)
        work = tempfile.mkdtemp(prefix="vorpane-lo-", dir=self.inst.dir)
        shutil.copy(r.stdout.splitlines()[-1], os.path.join(work, "history.xlsx"))
        run_libreoffice(["--convert-to", "pdf", "--outdir", work, os.path.join(work, "history.xlsx")], work)
        # The first sheet is Alpha's (one chart); Zeta's starts on the next page.
        pages = subprocess.run(["pdftoppm", "-r", "40", os.path.join(work, "history.pdf"),
                                os.path.join(work, "page")], capture_output=True, timeout=120)
        self.assertEqual(pages.returncode, 0, pages.stderr)
        coloured = []
        for name in sorted(os.listdir(work)):
            if name.startswith("page") and name.endswith(".ppm"):
                coloured.append(coloured_pixels(os.path.join(work, name)))
        # Cells are black on white: colour is what the charts' series drew.
        self.assertGreaterEqual(len(coloured), 3)
        self.assertGreater(coloured[0], 50)
        self.assertGreater(coloured[1], 2 * coloured[0])  # two charts, more series

    def test_csv_and_json_hold_the_same_rows(self):
        for fmt in ("csv", "json"):
            with self.subTest(fmt=fmt):
                r, out = self.history("--format", fmt)
                self.assertEqual(r.returncode, 0, r.stderr)
                path = r.stdout.splitlines()[-1]
                self.assertTrue(path.endswith(".csv" if fmt == "csv" else ".jsonl"))
                with open(path, newline="", encoding="utf-8") as f:
                    records = list(csv.DictReader(f)) if fmt == "csv" else [json.loads(l) for l in f]
                zeta = [x for x in records if x["project"] == "Zeta Project" and x["filter"] == "every object"]
                self.assertEqual({x["recorded"] for x in zeta if x["record"] != "skipped"},
                                 {"True"} if fmt == "csv" else {True})
                totals = {}
                for x in zeta:
                    if x["record"] == "inventory":
                        totals.setdefault(x["file"], {})[x["kind"]] = int(x["total"])
                self.assertEqual(len(totals), 5)
                self.assertEqual(totals[os.path.join("Zeta Project", week_name(1))]["metrics"],
                                 self.totals[1]["Metrics"])
                changes = {}
                names = [os.path.join("Zeta Project", week_name(w)) for w in range(5)]
                for x in zeta:
                    if x["record"] == "changes":
                        week = names.index(x["file"]) - 1
                        self.assertEqual(x["previous_file"], names[week])
                        changes[(week, x["kind"])] = (int(x["added"]), int(x["removed"]), int(x["changed"]))
                self.assertEqual(changes[(0, "metrics")], (1, 0, 0))
                self.assertEqual(changes[(1, "filters")], (0, 1, 0))
                self.assertEqual(changes[(3, "metrics")], (0, 1, 0))
                self.assertEqual(changes[(2, "tables")], (0, 0, 0))
                skipped = sorted(x["file"] for x in records if x["record"] == "skipped")
                self.assertEqual(skipped, sorted([self.report, "Zeta Project/MSTR_VorpaneSheet_20_1_2026_2_0.xls",
                                                  "notes.txt"]))

    def test_histories_saved_at_once_in_one_minute_keep_each_its_own_file(self):
        # Each run reads a folder of its own, told apart by a file it skips and names; all save
        # into one folder in the same minute, so all want the same name.
        runs = 4
        for fmt, ext in (("xlsx", ".xlsx"), ("csv", ".csv"), ("json", ".jsonl")):
            with self.subTest(fmt=fmt):
                work = tempfile.mkdtemp(prefix="vorpane-at-once-", dir=self.inst.dir)
                out = os.path.join(work, "out")
                os.mkdir(out)
                folders = []
                for i in range(runs):
                    folder = os.path.join(work, f"in{i}")
                    shutil.copytree(os.path.join(self.folder, "Alpha Project"), folder)
                    with open(os.path.join(folder, f"run {i}.txt"), "w") as f:
                        f.write("not an inventory\n")
                    folders.append(folder)
                procs = [subprocess.Popen([os.path.join(self.inst.dir, "vorpane-cli"), "history", folder,
                                           "--out", out, "--format", fmt],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                         for folder in folders]
                printed = []
                for p in procs:
                    stdout, stderr = p.communicate(timeout=600)
                    self.assertEqual(p.returncode, 0, stderr)
                    printed.append(stdout.splitlines()[-1])
                self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(p) for p in printed))
                for i, path in enumerate(printed):
                    self.assertTrue(path.endswith(ext), path)
                    if fmt == "xlsx":
                        wb = openpyxl.load_workbook(path)
                        skipped = [r[0] for r in wb["Skipped"].iter_rows(min_row=2, values_only=True)]
                        self.assertEqual(wb["Alpha Project"]["B6"].value, 1)
                    else:
                        with open(path, newline="", encoding="utf-8") as f:
                            records = list(csv.DictReader(f)) if fmt == "csv" else [json.loads(l) for l in f]
                        skipped = [x["file"] for x in records if x["record"] == "skipped"]
                        self.assertTrue(any(x["record"] == "inventory" for x in records))
                    self.assertEqual(skipped, [f"run {i}.txt"], path)

    def test_id_tells_an_objects_life(self):
        r = self.inst.cli("history", self.folder, "--id", NEW_METRIC.lower())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_skipped(r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 11, r.stdout)
        self.assertEqual(lines[0], f'Server "{self.inst.repo}", project "Zeta Project", filter: every object '
                                   f'(5 inventories)')
        when = [f"  {self.starts[w]} Zeta Project/{week_name(w)}: " for w in range(5)]
        self.assertEqual(lines[1], when[1] + 'first listed: Metrics "Metric New" in \\Public Objects\\Metrics\\Metric New')
        self.assertEqual(lines[2], when[2] + 'Name: "Metric New" → "Metric Newer"')
        self.assertEqual(lines[3], when[2] + 'Path: "\\Public Objects\\Metrics\\Metric New" → '
                                             '"\\Public Objects\\Metrics\\Metric Newer"')
        self.assertEqual(lines[4], when[3] + 'Modified: 2024-11-01 10:00:00 → 2024-12-01 08:30:00')
        self.assertEqual(lines[5], when[3] + 'Description: "" → "now with a description"')
        self.assertEqual(lines[6], when[4] + 'gone (last listed as Metrics "Metric Newer" in '
                                             '\\Public Objects\\Metrics\\Metric Newer)')
        # The same object in the copies that record nothing, a group of their own.
        self.assertEqual(lines[7], f'Server "{self.inst.repo}", project "Zeta Project", filter: not recorded '
                                   f'(3 inventories)')
        old = [f"  2026-01-{8 + w:02d} 02:00:00 earlier tool/{old_name(w)}: " for w in range(3)]
        self.assertEqual(lines[8], old[1] + 'first listed: Metrics "Metric New" in \\Public Objects\\Metrics\\Metric New')
        self.assertEqual(lines[9], old[2] + 'Name: "Metric New" → "Metric Newer"')
        self.assertTrue(lines[10].startswith(old[2] + "Path: "))

    def test_id_of_an_object_no_inventory_lists(self):
        r = self.inst.cli("history", self.folder, "--id", "F" * 32)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("none of the 9 inventories", r.stderr)

    def test_an_inventory_damaged_inside_a_sheet_leaves_its_group(self):
        # Its "General" reads, its Metrics sheet does not: the weeks around it are compared.
        folder = tempfile.mkdtemp(prefix="vorpane-damaged-", dir=self.inst.dir)
        for week in range(3):
            shutil.copy(os.path.join(self.folder, "Zeta Project", week_name(week)), folder)
        middle = os.path.join(folder, week_name(1))
        with zipfile.ZipFile(os.path.join(self.folder, "Zeta Project", week_name(1))) as zin:
            book = zin.read("xl/workbook.xml").decode()
            rels = zin.read("xl/_rels/workbook.xml.rels").decode()
            rid = re.search(r'<sheet name="Metrics" sheetId="\d+" r:id="(rId\d+)"', book).group(1)
            part = "xl/" + re.search(rf'Id="{rid}"[^>]*Target="([^"]+)"', rels).group(1)
            with zipfile.ZipFile(middle, "w", zipfile.ZIP_DEFLATED) as zout:
                for item in zin.infolist():
                    data = zin.read(item.filename)
                    zout.writestr(item, data[: len(data) // 2] if item.filename == part else data)
        out = tempfile.mkdtemp(prefix="vorpane-out-", dir=self.inst.dir)
        r = self.inst.cli("history", folder, "--out", out, "--format", "csv")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(f"skipped {week_name(1)}: ", r.stderr)
        with open(r.stdout.splitlines()[-1], newline="", encoding="utf-8") as f:
            records = list(csv.DictReader(f))
        self.assertEqual(sorted({x["file"] for x in records if x["record"] == "inventory"}),
                         sorted([week_name(0), week_name(2)]))
        changes = {x["kind"]: (int(x["added"]), int(x["removed"]), int(x["changed"]))
                   for x in records if x["record"] == "changes"}
        self.assertEqual({x["previous_file"] for x in records if x["record"] == "changes"}, {week_name(0)})
        self.assertEqual(changes["metrics"], (1, 0, 0))
        self.assertEqual(changes["filters"], (0, 1, 0))
        self.assertEqual(changes["attributes"], (0, 0, 1))
        self.assertEqual([x["file"] for x in records if x["record"] == "skipped"], [week_name(1)])

    def test_a_folder_without_inventories_writes_nothing(self):
        empty = tempfile.mkdtemp(prefix="vorpane-none-", dir=self.inst.dir)
        with open(os.path.join(empty, "MSTR_VorpaneSheet_1_1_2026_2_0.xls"), "w") as f:
            f.write("not a workbook")
        out = tempfile.mkdtemp(prefix="vorpane-out-", dir=self.inst.dir)
        r = self.inst.cli("history", empty, "--out", out)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no inventory could be read", r.stderr)
        self.assertEqual(os.listdir(out), [])


class HistoryAcrossTimeZones(unittest.TestCase):
    def test_id_tells_no_change_where_only_the_runs_time_zone_differs(self):
        # The dates of a run in Tokyo read nine hours later than a run in UTC: the same instants,
        # which the change report does not count as changes, nor must the object's life.
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo)
        folder = os.path.join(inst.dir, "weeks")
        os.mkdir(folder)
        for week, (tz, sql) in enumerate([("UTC", ""), ("Asia/Tokyo", f"UPDATE objects SET name = 'Shop' WHERE id = '{STORE}';")]):
            if sql:
                with sqlite3.connect(inst.repo) as db:
                    db.executescript(sql)
                time.sleep(1.1)
            r = inst.cli("generate", "--server", inst.repo, "--user", "admin", "--project", "Zeta Project", tz=tz)
            self.assertEqual(r.returncode, 0, r.stderr)
            shutil.move(r.stdout.splitlines()[-1], os.path.join(folder, week_name(week)))
        r = inst.cli("history", folder, "--id", STORE, tz="UTC")
        self.assertEqual(r.returncode, 0, r.stderr)
        changes = [l.split(": ", 2)[1] for l in r.stdout.splitlines()[1:]]
        self.assertEqual(changes, ["first listed", "Name"], r.stdout)
        out = os.path.join(inst.dir, "out")
        os.mkdir(out)
        r = inst.cli("history", folder, "--out", out, "--format", "json", tz="UTC")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(r.stdout.splitlines()[-1], encoding="utf-8") as f:
            changed = {x["kind"]: x["changed"] for x in map(json.loads, f) if x["record"] == "changes"}
        self.assertEqual(changed["attributes"], 1)
        self.assertEqual(sum(changed.values()), 1)


class HistoryOfAwkwardProjectNames(unittest.TestCase):
    def history_of(self, project):
        """The history of one inventory of the small project renamed `project`: its path."""
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo, f"UPDATE projects SET name = '{project}' WHERE name = 'Zeta Project';")
        folder = os.path.join(inst.dir, "weeks")
        os.mkdir(folder)
        r = inst.cli("generate", "--server", inst.repo, "--user", "admin", "--project", project)
        self.assertEqual(r.returncode, 0, r.stderr)
        shutil.move(r.stdout.splitlines()[-1], os.path.join(folder, week_name(0)))
        out = os.path.join(inst.dir, "out")
        os.mkdir(out)
        r = inst.cli("history", folder, "--out", out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.splitlines()[-1]

    def test_a_sheet_named_like_a_hidden_file_has_its_charts_drawn(self):
        # A sheet ".hidden" must be quoted in the charts' ranges, or they are drawn empty.
        history = self.history_of(".hidden")
        with zipfile.ZipFile(history) as z:
            ranges = {f for name in z.namelist() if name.startswith("xl/charts/")
                      for f in re.findall(r"<c:f>([^<]*)</c:f>", z.read(name).decode())}
        self.assertTrue(ranges)
        self.assertEqual({f for f in ranges if not f.startswith("'.hidden'!")}, set())
        if not shutil.which("pdftoppm"):
            self.skipTest("pdftoppm (poppler-utils) is not installed")
        work = os.path.dirname(history)
        shutil.copy(history, os.path.join(work, "history.xlsx"))
        run_libreoffice(["--convert-to", "pdf", "--outdir", work, os.path.join(work, "history.xlsx")], work)
        subprocess.run(["pdftoppm", "-r", "40", "-f", "1", "-l", "1", os.path.join(work, "history.pdf"),
                        os.path.join(work, "page")], capture_output=True, timeout=120, check=True)
        page = [n for n in os.listdir(work) if n.startswith("page") and n.endswith(".ppm")]
        self.assertGreater(coloured_pixels(os.path.join(work, page[0])), 50)

    def test_a_project_named_history_gets_a_sheet_name_excel_takes(self):
        history = self.history_of("history")
        self.assertEqual(openpyxl.load_workbook(history).sheetnames, ["history (2)", "Skipped"])


def coloured_pixels(ppm):
    """Pixels whose red, green and blue differ markedly: not black, grey or white."""
    with open(ppm, "rb") as f:
        data = f.read()
    # P6 <width> <height> <max>\n then RGB bytes.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pixels = data[pos + 1:]
    count = 0
    for i in range(0, len(pixels) - 2, 3):
        r, g, b = pixels[i], pixels[i + 1], pixels[i + 2]
        if max(r, g, b) - min(r, g, b) > 60:
            count += 1
    return count


if __name__ == "__main__":
    unittest.main()

"""vorpane-cli compare: two inventories of repositories that differ by every kind of change,
the report read back by openpyxl, LibreOffice, a CSV reader and a JSON reader."""
import csv
import datetime
import glob
import hashlib
import io
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import warnings
import zipfile

import openpyxl

from test_cli import Install, load, make_repository
from zip_parts import write_package

ADMIN, JOERG = "245557864E0791F2B3362ECB8503BEF3", "DE655412DBA22997D612DD51D0865B11"
NEW_METRIC = "00000000000000000000000000000A01"

# Every kind of change, made to a copy of the fixture's repository.
CHANGES_SQL = f"""
INSERT INTO objects VALUES ('P1', '{NEW_METRIC}', 'AD67849C47D5B0B6498F4CF47A6A76AE', 2, 4, 0, 'Metric New',
  '00000000000000000000000000000B01', '{ADMIN}', '2024-11-01T10:00:00Z', '2024-11-01T10:00:00Z', 'brand new', 0);
DELETE FROM objects WHERE id = '77A040AB6C985A6461039A9E9342DAF4';                         -- filter D
DELETE FROM schema_entries WHERE object_id = '5846E1217B73671DC57D9324B5519EC3';           -- table LU_REGION
UPDATE objects SET parent_id = 'F41CBF66EDE0FE60DE0F8B7857FBD3A5', position = 2
  WHERE id = '700522D246066D8E010FC330B49549BA';                                           -- Metric 1 moved
UPDATE objects SET name = 'Revenue by Area' WHERE id = 'E70A3BC7130B836A4F874ABE8A7C4E7F';
UPDATE objects SET description = 'Grid for every report' WHERE id = '82A86E448B35A9028306E89C8E1EC1F3';
UPDATE objects SET owner_id = '{JOERG}' WHERE id = '811FC194A456EE77CF07FEB792583A0B';     -- Quarter Consolidation
UPDATE objects SET hidden = 1 WHERE id = '3966B3AABA43B9FD5207BB27D0691B1C';               -- Sales Dashboard
UPDATE objects SET version = '00000000000000000000000000000B02', modified = '2024-12-01T08:30:00Z'
  WHERE id = 'A397F7C00FC8D3BE1DD2EDE8AC5A2663';                                           -- Metric 2
UPDATE objects SET modified = '2024-12-24T18:00:00Z', hidden = 1
  WHERE id = '9A1A072D28B2114A0A0325C9EC2359EB';                                           -- table LU_DAY
UPDATE objects SET created = '2023-01-01T00:00:00Z' WHERE id = '787025E66567920C43541B2E5DD29E73';  -- Geo Drill
UPDATE objects SET parent_id = '08ED4DCE034BF9D18A67754A1CD8669B', position = 7
  WHERE id = 'DD9ACF7495B68CCB1CC0125FA74DCE44';                                           -- Metric 3 to Filters
UPDATE objects SET name = 'Shop' WHERE id = '09DB9930CC09EDAA2BBB1B8932844B2A';            -- attribute Store
UPDATE objects SET description = 'Where things are' WHERE id = '728C738C9D7C002F5A8761C5DA6D6D57';  -- hierarchy
"""

# (kind, ID, what changed, old, new); values as normalised below.
EXPECTED_CHANGED = {
    ("Metrics", "700522D246066D8E010FC330B49549BA", "Path", "\\Public Objects\\Metrics\\Metric 1",
     "\\Public Objects\\Metrics\\Level 2\\Metric 1"),
    ("Reports", "E70A3BC7130B836A4F874ABE8A7C4E7F", "Name", "Revenue by Region", "Revenue by Area"),
    ("Reports", "E70A3BC7130B836A4F874ABE8A7C4E7F", "Path", "\\Public Objects\\Reports\\Revenue by Region",
     "\\Public Objects\\Reports\\Revenue by Area"),
    ("Templates", "82A86E448B35A9028306E89C8E1EC1F3", "Description", "", "Grid for every report"),
    ("Consolidations", "811FC194A456EE77CF07FEB792583A0B", "Owner", "Ada Admin", "Jörg Müller"),
    ("Reports", "3966B3AABA43B9FD5207BB27D0691B1C", "Hidden", "False", "True"),
    ("Metrics", "A397F7C00FC8D3BE1DD2EDE8AC5A2663", "Version", "2BA0A2C3C66A65EE4565CDC5E3E9563C",
     "00000000000000000000000000000B02"),
    ("Metrics", "A397F7C00FC8D3BE1DD2EDE8AC5A2663", "Modified", "2024-02-02 12:00:00", "2024-12-01 08:30:00"),
    ("Tables", "9A1A072D28B2114A0A0325C9EC2359EB", "Modified", "2024-06-15 00:00:00", "2024-12-24 18:00:00"),
    ("Tables", "9A1A072D28B2114A0A0325C9EC2359EB", "Hidden", "False", "True"),
    ("Drill Maps", "787025E66567920C43541B2E5DD29E73", "Created", "2024-01-10 09:00:00", "2023-01-01 00:00:00"),
    ("Filters", "DD9ACF7495B68CCB1CC0125FA74DCE44", "Kind", "Metrics", "Filters"),
    ("Filters", "DD9ACF7495B68CCB1CC0125FA74DCE44", "Path", "\\Public Objects\\Metrics\\Level 2\\Level 3\\Metric 3",
     "\\Public Objects\\Filters\\Metric 3"),
    ("Attributes", "09DB9930CC09EDAA2BBB1B8932844B2A", "Name", "Store", "Shop"),
    ("Hierarchies", "728C738C9D7C002F5A8761C5DA6D6D57", "Description", "", "Where things are"),
}
EXPECTED_ADDED = {("Metrics", NEW_METRIC)}
EXPECTED_REMOVED = {("Filters", "77A040AB6C985A6461039A9E9342DAF4"), ("Tables", "5846E1217B73671DC57D9324B5519EC3")}
# kind: (old total, new total, added, removed, changed, moved)
EXPECTED_SUMMARY = {
    "Tables": (4, 3, 0, 1, 1, 0), "Attributes": (2, 2, 0, 0, 1, 0), "Facts": (1, 1, 0, 0, 0, 0),
    "Hierarchies": (1, 1, 0, 0, 1, 0), "Partition Mappings": (1, 1, 0, 0, 0, 0),
    "Transformations": (1, 1, 0, 0, 0, 0), "Templates": (1, 1, 0, 0, 1, 0), "Reports": (7, 7, 0, 0, 2, 1),
    "Metrics": (9, 9, 1, 0, 2, 1), "Filters": (4, 4, 0, 1, 1, 1), "Prompts": (1, 1, 0, 0, 0, 0),
    "Custom Groups": (0, 0, 0, 0, 0, 0), "Consolidations": (1, 1, 0, 0, 1, 0), "Drill Maps": (1, 1, 0, 0, 1, 0),
    "AutoStyles": (1, 1, 0, 0, 0, 0),
}
# The new inventory leaves out searches: that kind is not compared.
NEW_KINDS = ("tables,attributes,facts,hierarchies,partition-mappings,transformations,templates,reports,"
             "metrics,filters,prompts,custom-groups,consolidations,drill-maps,autostyles")
HEADINGS = ("S.No.", "Object Name", "Object ID", "Object VersionID", "Object Path", "Owner",
            "Creation Date", "Modified Date", "Description", "Hidden")
KIND_SHEETS = {"Tables": "Tables", "Attributes": "Attributes", "Facts": "Facts", "Hierarchies": "Hierarchies",
               "Partition Mappings": "PartitionMappings", "Transformations": "Transformations",
               "Templates": "Templates", "Reports": "Reports", "Metrics": "Metrics", "Filters": "Filters",
               "Prompts": "Prompts", "Custom Groups": "CustomGroups", "Consolidations": "Consolidations",
               "Drill Maps": "DrillMaps", "AutoStyles": "AutoStyles", "Searches": "Searches"}

MONTH_FIRST = re.compile(r"^(\d{1,2})/(\d{1,2})/(\d{4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?(?: ([AP]M))?)?$")
ISO = re.compile(r"^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?$")


def norm(value):
    """One text for a value however a reader gives it: dates ISO, Booleans True/False."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "True" if value else "False"
    if isinstance(value, datetime.datetime):
        return value.replace(microsecond=0).strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, (int, float)):
        return str(int(value)) if float(value).is_integer() else str(value)
    text = str(value)
    if text in ("TRUE", "FALSE"):  # LibreOffice shows Boolean cells so
        return text.capitalize()
    m = ISO.match(text)
    if m:
        y, mo, d, h, mi, s = (int(g or 0) for g in m.groups())
        return datetime.datetime(y, mo, d, h, mi, s).strftime("%Y-%m-%d %H:%M:%S")
    m = MONTH_FIRST.match(text)
    if m:
        mo, d, y, h, mi, s = (int(g or 0) for g in m.groups()[:6])
        if m.group(7):
            h = h % 12 + (12 if m.group(7) == "PM" else 0)
        return datetime.datetime(y, mo, d, h, mi, s).strftime("%Y-%m-%d %H:%M:%S")
    return text


def inventory_rows(path):
    """{(kind, ID): the row's ten values, normalised} of an inventory, by openpyxl."""
    wb = load(path)
    rows = {}
    for kind, sheet in KIND_SHEETS.items():
        ws = wb[sheet]
        for r in ws.iter_rows(min_row=2, values_only=True):
            if r and len(r) >= 3 and r[2]:
                rows[(kind, r[2])] = tuple(norm(v) for v in r[:10])
    return wb, rows


class Report:
    """A change report as sets of normalised records, whatever its format."""

    def __init__(self, added, removed, changed, summary=None):
        self.added, self.removed, self.changed, self.summary = added, removed, changed, summary

    @classmethod
    def from_xlsx(cls, path):
        wb = openpyxl.load_workbook(path)
        assert wb.sheetnames == ["Summary", "Added", "Removed", "Changed"], wb.sheetnames
        lists = {}
        for name in ("Added", "Removed", "Changed"):
            ws = wb[name]
            lists[name] = [tuple(norm(v) for v in r) for r in ws.iter_rows(min_row=2, values_only=True)]
        summary = {}
        for r in wb["Summary"].iter_rows(min_row=8, values_only=True):
            if r[0]:
                summary[r[0]] = r[1:8]
        return cls.from_lists(lists, summary), wb

    @classmethod
    def from_lists(cls, lists, summary=None):
        added = {(r[0],) + tuple(r[1:11]) for r in lists["Added"]}
        removed = {(r[0],) + tuple(r[1:11]) for r in lists["Removed"]}
        changed = {(r[0], r[1], r[2], r[3], r[4], r[5]) for r in lists["Changed"]}
        return cls(added, removed, changed, summary)

    @classmethod
    def from_records(cls, records):
        lists = {"Added": [], "Removed": [], "Changed": []}
        for rec in records:
            values = [norm(rec[k]) for k in ("serial", "name", "id", "version", "path", "owner", "created",
                                             "modified", "description", "hidden")]
            if rec["change"] == "changed":
                lists["Changed"].append((rec["kind"], rec["id"], rec["name"], rec["field"], norm(rec["old"]),
                                         norm(rec["new"])))
            else:
                lists["Added" if rec["change"] == "added" else "Removed"].append((rec["kind"], *values))
        return cls.from_lists(lists)


def run_libreoffice(args, home):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        raise unittest.SkipTest("LibreOffice is not installed")
    subprocess.run([soffice, "--headless", "--norestore", *args], env=dict(os.environ, HOME=home),
                   capture_output=True, timeout=300, check=True)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class CompareInventories(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo)
        cls.work = os.path.join(cls.inst.dir, "work")
        os.mkdir(cls.work)
        cls.old = cls.generate(cls.inst.repo, "old.xls", "--kinds", "all")
        cls.new_repo = os.path.join(cls.inst.dir, "new.sqlite")
        make_repository(cls.new_repo, CHANGES_SQL)
        cls.new = cls.generate(cls.new_repo, "new.xls", "--kinds", NEW_KINDS)
        cls.old_wb, cls.old_rows = inventory_rows(cls.old)
        cls.new_wb, cls.new_rows = inventory_rows(cls.new)

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    @classmethod
    def generate(cls, repo, name, *args, env=None):
        res = cls.inst.cli("generate", "--server", repo, "--user", "admin", "--project", "Zeta Project", *args,
                           env=env)
        assert res.returncode == 0, res.stderr
        path = os.path.join(cls.work, name)
        os.replace(res.stdout.splitlines()[-1], path)
        return path

    def compare(self, old, new, *args):
        out = tempfile.mkdtemp(dir=self.work)
        before = (digest(old), digest(new))
        res = self.inst.cli("compare", old, new, "--out", out, *args)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertEqual((digest(old), digest(new)), before, "an input was written to")
        path = res.stdout.splitlines()[-1]
        self.assertEqual(os.listdir(out), [os.path.basename(path)])
        return res, path

    def expected(self):
        changed = {(k, i, norm(self.new_rows[(k, i)][1]), what, o, n) for k, i, what, o, n in EXPECTED_CHANGED}
        added = {(k,) + self.new_rows[(k, i)] for k, i in EXPECTED_ADDED}
        removed = {(k,) + self.old_rows[(k, i)] for k, i in EXPECTED_REMOVED}
        return added, removed, changed

    def assert_report(self, report):
        added, removed, changed = self.expected()
        self.assertEqual(report.changed, changed)
        self.assertEqual(report.added, added)
        self.assertEqual(report.removed, removed)

    def test_without_out_the_report_goes_into_the_tools_sheets_folder(self):
        elsewhere = tempfile.mkdtemp(dir=self.work)
        before = set(os.listdir(self.inst.sheets))
        res = self.inst.cli("compare", self.old, self.new, cwd=elsewhere)
        self.assertEqual(res.returncode, 0, res.stderr)
        path = res.stdout.splitlines()[-1]
        self.assertEqual(os.path.dirname(path), self.inst.sheets)
        self.assertEqual(set(os.listdir(self.inst.sheets)) - before, {os.path.basename(path)})
        self.assertEqual(os.listdir(elsewhere), [])
        os.remove(path)

    def test_xlsx_report_holds_every_change_and_is_a_list_to_filter(self):
        res, path = self.compare(self.old, self.new)
        self.assertRegex(os.path.basename(path), r"^MSTR_VorpaneChanges_\d{1,2}_\d{1,2}_\d{4}_\d{1,2}_\d{1,2}\.xlsx$")
        report, wb = Report.from_xlsx(path)
        self.assert_report(report)
        lines = res.stdout.splitlines()[:-1]
        # Two repository files are two servers: each total says whose.
        self.assertIn(f"Metrics: 9 on {self.inst.repo} \u2192 9 on {self.new_repo}, 1 added, 0 removed, 2 changed",
                      lines)
        self.assertIn("Searches: not compared, only the old inventory lists it", lines)
        for kind, (old_total, new_total, added, removed, changed, moved) in EXPECTED_SUMMARY.items():
            self.assertEqual(report.summary[kind][:6], (old_total, new_total, added, removed, changed, moved), kind)
            self.assertEqual(report.summary[kind][6], "Yes")
        self.assertTrue(report.summary["Searches"][6].startswith("No"))
        ws = wb["Summary"]
        self.assertEqual([[c.value for c in r] for r in ws.iter_rows(max_row=4, max_col=3)],
                         [["Inventory", "Old", "New"], ["File", "old.xls", "new.xls"],
                          ["Server", self.inst.repo, self.new_repo], ["Project", "Zeta Project", "Zeta Project"]])
        self.assertEqual(ws["A7"].value, "Kind")
        self.assertEqual(ws.auto_filter.ref, f"A7:H{ws.max_row}")
        for name, width in (("Added", 11), ("Removed", 11), ("Changed", 6)):
            ws = wb[name]
            self.assertEqual(ws.freeze_panes, "A2", name)
            self.assertTrue(all(c.font.b for c in ws[1]), name)
            self.assertEqual(ws.auto_filter.ref, f"A1:{openpyxl.utils.get_column_letter(width)}{ws.max_row}", name)
        self.assertEqual(tuple(c.value for c in wb["Added"][1]), ("Kind",) + HEADINGS)
        self.assertEqual(tuple(c.value for c in wb["Changed"][1]),
                         ("Kind", "Object ID", "Object Name", "What Changed", "Old Value", "New Value"))
        # Dates and Booleans of the schema sheets stay values, as the inventory has them.
        by_what = {(r[0].value, r[3].value): r for r in wb["Changed"].iter_rows(min_row=2)}
        self.assertEqual(by_what[("Tables", "Modified")][5].value, datetime.datetime(2024, 12, 24, 18, 0))
        self.assertIs(by_what[("Tables", "Hidden")][5].value, True)
        self.assertEqual(by_what[("Reports", "Hidden")][5].value, "True")

    def test_libreoffice_reads_the_report(self):
        _, path = self.compare(self.old, self.new)
        out = tempfile.mkdtemp(dir=self.work)
        src = os.path.join(out, "report.xlsx")
        shutil.copy(path, src)
        run_libreoffice(["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                         "--outdir", out, src], out)
        lists = {}
        for name in ("Added", "Removed", "Changed"):
            with open(os.path.join(out, f"report-{name}.csv"), encoding="utf-8", newline="") as f:
                lists[name] = [tuple(norm(v) for v in r) for r in list(csv.reader(f))[1:]]
        report = Report.from_lists(lists)
        added, removed, changed = self.expected()
        # LibreOffice writes numbers and dates by their display format: compare what it shows as text.
        self.assertEqual({r[:3] + r[4:5] for r in report.changed}, {r[:3] + r[4:5] for r in changed})
        self.assertEqual({r[:4] for r in report.added | report.removed}, {r[:4] for r in added | removed})
        self.assertEqual(len(report.changed), len(changed))

    def test_csv_and_json_lines_hold_the_same_records(self):
        _, path = self.compare(self.old, self.new, "--format", "csv")
        self.assertTrue(path.endswith(".csv"))
        with open(path, "rb") as f:
            raw = f.read()
        self.assertIn(b"\r\n", raw)
        rows = list(csv.DictReader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertEqual({r["change"] for r in rows}, {"added", "removed", "changed"})
        self.assert_report(Report.from_records(rows))

        _, path = self.compare(self.old, self.new, "--format", "json")
        self.assertTrue(path.endswith(".jsonl"))
        with open(path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        self.assert_report(Report.from_records(records))
        hidden = [r for r in records if r["change"] == "changed" and r["field"] == "Hidden" and r["kind"] == "Tables"]
        self.assertIs(hidden[0]["new"], True)

    def test_one_thread_finds_the_same(self):
        # By default the biggest kind's new sheet is read on a thread of its own; not with one.
        _, path = self.compare(self.old, self.new, "--threads", "1")
        report, _ = Report.from_xlsx(path)
        self.assert_report(report)

    def test_no_change_gives_empty_lists(self):
        copy = os.path.join(self.work, "copy.xls")
        shutil.copy(self.old, copy)
        res, path = self.compare(self.old, copy)
        report, _ = Report.from_xlsx(path)
        self.assertEqual((report.added, report.removed, report.changed), (set(), set(), set()))
        self.assertIn("Searches: 1 \u2192 1, 0 added, 0 removed, 0 changed", res.stdout)

    def test_old_inventory_saved_by_libreoffice(self):
        out = tempfile.mkdtemp(dir=self.work)
        src = os.path.join(out, "old.xlsx")
        shutil.copy(self.old, src)
        converted = os.path.join(out, "converted")
        os.mkdir(converted)
        run_libreoffice(["--convert-to", "xlsx", "--outdir", converted, src], out)
        saved = os.path.join(converted, "old.xlsx")
        with zipfile.ZipFile(saved) as z:
            self.assertIn("xl/sharedStrings.xml", z.namelist())  # not our own inline strings
        _, path = self.compare(saved, self.new)
        report, _ = Report.from_xlsx(path)
        self.assert_report(report)

    def test_windows_tool_workbook_with_month_first_dates(self):
        # As the Windows tool saved it: shared strings, an .xls name, walk dates month first.
        wb = load(self.old)
        for sheet in KIND_SHEETS.values():
            if sheet in ("Tables", "Attributes", "Facts"):
                continue
            for row in wb[sheet].iter_rows(min_row=1, min_col=7, max_col=8):
                for cell in row:
                    if isinstance(cell.value, str) and ISO.match(cell.value):
                        d = datetime.datetime.strptime(norm(cell.value), "%Y-%m-%d %H:%M:%S")
                        hour = d.hour % 12 or 12
                        text = f"{d.month}/{d.day}/{d.year}"
                        if d.time() != datetime.time(0):
                            text += f" {hour}:{d.minute:02d}:{d.second:02d} {'PM' if d.hour >= 12 else 'AM'}"
                        cell.value = text
        # As a person left it: Metrics re-sorted by name descending, a row filtered away, a column
        # of notes after J and a sheet of their own.
        ws = wb["Metrics"]
        rows = sorted(([c.value for c in r] for r in ws.iter_rows(min_row=2)), key=lambda r: r[1], reverse=True)
        for i, values in enumerate(rows, start=2):
            for j, v in enumerate(values, start=1):
                ws.cell(i, j).value = v
        ws.cell(1, 11).value = "Reviewed by"
        ws.cell(2, 11).value = "Jörg"
        ws.row_dimensions[3].hidden = True
        wb.create_sheet("Notes")["A1"] = "checked in December"
        windows = os.path.join(self.work, "MSTR_VorpaneSheet_20_12_2026_21_51.xls")
        with open(windows, "wb") as f:
            wb.save(f)
        self.assertRegex(load(windows)["Metrics"]["G2"].value, r"^\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d{2}:\d{2} [AP]M$")
        _, path = self.compare(windows, self.new)
        report, wb = Report.from_xlsx(path)
        self.assert_report(report)
        self.assertEqual(wb["Summary"]["B5"].value, datetime.datetime(2026, 12, 20, 21, 51))

    def test_inventory_written_in_en_us_against_one_in_c_utf8(self):
        env = dict(os.environ, LC_ALL="en_US.UTF-8", LANG="en_US.UTF-8")
        us = self.generate(self.inst.repo, "us.xls", "--kinds", "all", env=env)
        self.assertRegex(load(us)["Metrics"]["G2"].value, r"^\d{2}/\d{2}/\d{4} \d{2}:\d{2}:\d{2} [AP]M$")
        _, path = self.compare(us, self.new)
        report, _ = Report.from_xlsx(path)
        self.assert_report(report)

    def test_generate_with_compare_with_writes_both(self):
        res = self.inst.cli("generate", "--server", self.new_repo, "--user", "admin", "--project", "Zeta Project",
                            "--kinds", NEW_KINDS, "--compare-with", self.old)
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        inventory, report_path = lines.index(next(l for l in lines if l.endswith(".xls"))), lines[-1]
        self.assertEqual(os.path.dirname(report_path), self.inst.sheets)
        self.assertLess(inventory, len(lines) - 1)
        self.assertIn(f"Metrics: 9 on {self.inst.repo} \u2192 9 on {self.new_repo}, 1 added, 0 removed, 2 changed",
                      lines)
        report, _ = Report.from_xlsx(report_path)
        self.assert_report(report)
        for name in os.listdir(self.inst.sheets):
            os.remove(os.path.join(self.inst.sheets, name))

        res = self.inst.cli("generate", "--server", self.new_repo, "--user", "admin", "--project", "Zeta Project",
                            "--compare-with", os.path.join(self.work, "missing.xls"))
        self.assertEqual(res.returncode, 1)
        self.assertIn("nothing was generated", res.stderr)
        self.assertEqual(os.listdir(self.inst.sheets), [])

        # One named for a later minute, in the output folder: the new inventory would replace it.
        future = os.path.join(self.inst.sheets, "MSTR_VorpaneSheet_1_1_2099_0_0.xls")
        shutil.copy(self.old, future)
        res = self.inst.cli("generate", "--server", self.new_repo, "--user", "admin", "--project", "Zeta Project",
                            "--compare-with", future)
        self.assertEqual(res.returncode, 1)
        self.assertIn("would replace", res.stderr)
        self.assertEqual(os.listdir(self.inst.sheets), [os.path.basename(future)])
        self.assertEqual(digest(future), digest(self.old))
        os.remove(future)

        # The same file by another path: the output folder through a link, or a hard link.
        link = os.path.join(self.work, "sheets-link")
        os.symlink(self.inst.sheets, link)
        elsewhere = os.path.join(self.work, "previous.xls")
        for name, out, previous, place in (
                ("folder by a link", link, future, lambda: shutil.copy(self.old, future)),
                ("hard link", self.inst.sheets, elsewhere,
                 lambda: (shutil.copy(self.old, elsewhere), os.link(elsewhere, future)))):
            with self.subTest(name):
                place()
                res = self.inst.cli("generate", "--server", self.new_repo, "--user", "admin", "--project",
                                    "Zeta Project", "--out", out, "--compare-with", previous)
                self.assertEqual(res.returncode, 1, res.stdout)
                self.assertIn("would replace", res.stderr)
                self.assertIn("nothing was generated", res.stderr)
                self.assertEqual(os.listdir(self.inst.sheets), [os.path.basename(future)])
                self.assertEqual(digest(future), digest(self.old))
                os.remove(future)
        os.remove(link)
        os.remove(elsewhere)

        not_a_workbook = os.path.join(self.work, "notes.xls")
        with open(not_a_workbook, "w") as f:
            f.write("not a workbook\n")
        res = self.inst.cli("generate", "--server", self.new_repo, "--user", "admin", "--project", "Zeta Project",
                            "--compare-with", not_a_workbook)
        self.assertEqual(res.returncode, 1)
        self.assertIn("the inventory is saved", res.stderr)
        saved = os.listdir(self.inst.sheets)
        self.assertEqual(len(saved), 1)
        self.assertTrue(saved[0].startswith("MSTR_VorpaneSheet_"))
        os.remove(os.path.join(self.inst.sheets, saved[0]))


def rezip(source, target, replace=None, drop=(), add=None, level=zipfile.ZIP_DEFLATED):
    """A copy of the zip `source` with some parts replaced, dropped or added."""
    replace, add = replace or {}, add or {}
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", level) as zout:
        for item in zin.infolist():
            if item.filename in drop:
                continue
            zout.writestr(item.filename, replace.get(item.filename, zin.read(item.filename)))
        for name, data in add.items():
            zout.writestr(name, data)


# No single allocation past 16 MiB (AddressSanitizer ends the program): what a small file
# makes the compare hold shows, without measuring the whole process.
ALLOCATION_CAP = {"ASAN_OPTIONS": "max_allocation_size_mb=16"}


def parts_of(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, z.read(i.filename)) for i in z.infolist()]


def damage_stored(source, target, part, old, new):
    """A copy with `part` stored, and bytes `old` in its data changed to `new` (as long), the
    CRC-32 left as it was in both headers."""
    assert len(old) == len(new)
    rezip(source, target, level=zipfile.ZIP_STORED)
    with zipfile.ZipFile(target) as z:
        info = z.getinfo(part)
    with open(target, "rb") as f:
        data = bytearray(f.read())
    name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
    start = info.header_offset + 30 + name_len + extra_len
    at = data.index(old, start, start + info.compress_size)
    data[at:at + len(old)] = new
    with open(target, "wb") as f:
        f.write(bytes(data))


def sheet_part(path, sheet):
    with zipfile.ZipFile(path) as z:
        book = z.read("xl/workbook.xml").decode()
        rels = z.read("xl/_rels/workbook.xml.rels").decode()
    rid = re.search(r'<sheet name="%s" sheetId="\d+" r:id="(rId\d+)"' % sheet, book).group(1)
    return "xl/" + re.search(r'Id="%s"[^>]*Target="([^"]+)"|Target="([^"]+)"[^>]*Id="%s"' % (rid, rid), rels).group(1)


class BadInputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo)
        res = cls.inst.generate("--kinds", "all")
        cls.good = os.path.join(cls.inst.dir, "good.xls")
        os.replace(res.stdout.splitlines()[-1], cls.good)

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def path(self, name):
        return os.path.join(self.inst.dir, name)

    def test_each_bad_input_ends_with_one_message_and_no_report(self):
        metrics = sheet_part(self.good, "Metrics")
        with zipfile.ZipFile(self.good) as z:
            metrics_xml = z.read(metrics).decode()
            book_xml = z.read("xl/workbook.xml").decode()
        with open(self.good, "rb") as f:
            good_bytes = f.read()

        def write(name, data):
            with open(self.path(name), "wb") as f:
                f.write(data)
            return self.path(name)

        def encrypted():
            # The zip entry of a sheet marked encrypted (general purpose flag, bit 0).
            data = bytearray(good_bytes)
            name = metrics.encode()
            for sig, flag_at, name_len_at, name_at in ((b"PK\x01\x02", 8, 28, 46), (b"PK\x03\x04", 6, 26, 30)):
                pos = data.find(sig)
                while pos >= 0:
                    n = struct.unpack_from("<H", data, pos + name_len_at)[0]
                    if bytes(data[pos + name_at:pos + name_at + n]) == name:
                        struct.pack_into("<H", data, pos + flag_at, struct.unpack_from("<H", data, pos + flag_at)[0] | 1)
                    pos = data.find(sig, pos + 4)
            return write("encrypted.xls", bytes(data))

        def bomb():
            # A sheet that expands more than 1000 times: rows padded with a long run of blanks.
            padded = metrics_xml.replace("<sheetData>", "<sheetData>" + " " * (64 << 20), 1)
            rezip(self.good, self.path("bomb.xls"), replace={metrics: padded.encode()})
            return self.path("bomb.xls")

        def duplicate():
            wb = load(self.good)
            ws = wb["Metrics"]
            ws.append([c.value for c in ws[3]])
            with open(self.path("duplicate.xls"), "wb") as f:
                wb.save(f)
            return self.path("duplicate.xls"), ws["C3"].value, ws.max_row

        def rezipped(name, **kw):
            rezip(self.good, self.path(name), **kw)
            return self.path(name)

        def shared_string(text):
            # A sheet whose Name cell takes its text from a shared-string table of one item.
            rels = z_read(self.good, "xl/_rels/workbook.xml.rels").decode()
            rels = rels.replace("</Relationships>", '<Relationship Id="rId999" Type="http://schemas.openxmlformats.org/'
                                'officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                                "</Relationships>")
            sst = ('<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/'
                   'spreadsheetml/2006/main">' + text + "</sst>")
            sheet = re.sub(r'<c r="B2" t="inlineStr"><is><t>[^<]*</t></is></c>', '<c r="B2" t="s"><v>0</v></c>',
                           metrics_xml, count=1)
            return {"replace": {"xl/_rels/workbook.xml.rels": rels.encode(), metrics: sheet.encode()},
                    "add": {"xl/sharedStrings.xml": sst.encode()}}

        def many_entries():
            rezip(self.good, self.path("entries.xls"), add={f"extra/{i}": b"" for i in range(100001)},
                  level=zipfile.ZIP_STORED)
            return self.path("entries.xls")

        def duplicate_entry(name):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")  # zipfile warns of the name it is told to write twice
                return rezipped(f"twice-{len(name)}-{name[0]}.xls", add={name: metrics_xml.replace("Metric", "Metrix").encode()})

        def overlapping():
            filters = sheet_part(self.good, "Filters")
            parts = [(n, d) for n, d in parts_of(self.good) if n != filters]
            write_package(self.path("overlap.xls"), parts, aliases={filters: metrics})
            return self.path("overlap.xls")

        def z_read(path, part):
            with zipfile.ZipFile(path) as z:
                return z.read(part)

        def entry_past_the_count():
            # A second Metrics entry in the directory, past the count of the end record: minizip
            # stops at the count, other readers read the directory to its end.
            write_package(self.path("past-count.xls"),
                          parts_of(self.good) + [(metrics, metrics_xml.replace("Metric", "Metrix").encode())])
            with open(self.path("past-count.xls"), "rb") as f:
                data = bytearray(f.read())
            count = struct.unpack_from("<H", data, len(data) - 12)[0]
            struct.pack_into("<HH", data, len(data) - 14, count - 1, count - 1)
            return write("past-count.xls", bytes(data))

        def broken_local_header(part):
            # The signature of the part's local header damaged: the directory still names it.
            with zipfile.ZipFile(self.good) as z:
                at = z.getinfo(part).header_offset
            data = bytearray(good_bytes)
            data[at + 3] = 5
            return write("local-header.xls", bytes(data))

        general = sheet_part(self.good, "General")
        damage_stored(self.good, self.path("crc-sheet.xls"), metrics, b"<t>Metric", b"<t>Metrix")
        damage_stored(self.good, self.path("crc-general.xls"), general, b"Zeta Project", b"Zeta Prodect")
        damage_stored(self.good, self.path("crc-record.xls"), "docProps/custom.xml", b"Zeta Project", b"Zeta Prodect")
        dup, dup_id, dup_row = duplicate()
        doctype = '<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>'
        cases = [
            ("not a workbook", write("text.xls", b"S.No.,Object Name\n1,x\n"), "is not a workbook"),
            ("truncated", write("cut.xls", good_bytes[: len(good_bytes) // 2]), "damaged or truncated"),
            ("password-protected", write("protected.xls", bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 4096),
             "password-protected"),
            ("encrypted entry", encrypted(), "is encrypted"),
            ("zip bomb", bomb(), "past the bound"),
            ("doctype and entities", rezipped("doctype.xls", replace={
                metrics: metrics_xml.replace('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', doctype, 1).encode()}),
             "document type declaration"),
            ("no General sheet", rezipped("nogeneral.xls", replace={
                "xl/workbook.xml": book_xml.replace('name="General"', 'name="Allgemein"').encode()}),
             'no sheet "General"'),
            ("heading missing", rezipped("noheading.xls", replace={
                metrics: metrics_xml.replace("<t>Object ID</t>", "<t>Objekt-ID</t>", 1).encode()}),
             'sheet "Metrics", has no heading "Object ID"'),
            ("kind sheet missing", rezipped("nosheet.xls", replace={
                "xl/workbook.xml": re.sub(r'<sheet name="Metrics"[^>]*/>', "", book_xml).encode()}),
             'no sheet "Metrics"'),
            ("not well-formed", rezipped("broken.xls", replace={metrics: metrics_xml[: len(metrics_xml) // 2].encode()}),
             "not well-formed XML"),
            ("ID twice", dup, f'sheet "Metrics" lists the Object ID {dup_id} twice, in rows 3 and {dup_row}'),
            ("same file twice", self.good, "the same file"),
            # Damaged packages.
            ("a sheet changed under its CRC-32", self.path("crc-sheet.xls"), "its checksum or size does not match"),
            ("General changed under its CRC-32", self.path("crc-general.xls"), "its checksum or size does not match"),
            # The run record is a part like the others: its damage is the file's, not a warning.
            ("the run record changed under its CRC-32", self.path("crc-record.xls"), "its checksum or size does not match"),
            ("the run record's local header damaged", broken_local_header("docProps/custom.xml"),
             "(docProps/custom.xml) is damaged"),
            ("an entry past the count of the end record", entry_past_the_count(),
             "its zip directory does not hold the entries its end record counts"),
            ("two entries of one name", duplicate_entry(metrics), "two zip entries named"),
            ("two entries of one name in two cases", duplicate_entry(metrics.upper()), "two zip entries named"),
            ("entries that share their data", overlapping(), "share their data"),
            ("more zip entries than a workbook has", many_entries(), "more than 100000 zip entries"),
            # Bounds on memory and time.
            ("elements nested deep", rezipped("nested.xls", replace={
                metrics: metrics_xml.replace("<sheetData>", "<sheetData>" + "<x>" * 1000 + "</x>" * 1000, 1).encode()}),
             "deeper than 256 levels"),
            ("a tag of 3 MiB", rezipped("long-tag.xls", replace={
                metrics: metrics_xml.replace('<c r="A2"', '<c r="A2" note="' + "a" * (3 << 20) + '"', 1).encode()}),
             "more than 2 MiB"),
            ("a cell text longer than a cell holds", rezipped("long-text.xls", replace={
                metrics: re.sub(r'(<c r="B2" t="inlineStr"><is><t>)', r"\1" + "x" * 40000, metrics_xml, count=1).encode()}),
             "longer than a cell may hold (32767 characters)"),
            ("a shared text longer than a cell holds", rezipped("long-shared.xls", **shared_string(
                "<si><t>" + "y" * 40000 + "</t></si>")), "longer than a cell may hold (32767 characters)"),
            ("more cells in a row than a row holds", rezipped("wide.xls", replace={
                metrics: metrics_xml.replace('<row r="1">', '<row r="1">' + "<c/>" * 17000, 1).encode()}),
             "holds more cells than a row holds (16384)"),
            ("a row numbered past the last row", rezipped("far-row.xls", replace={
                metrics: metrics_xml.replace("</sheetData>", '<row r="9223372036854775807"><c r="C1"><v>1</v></c></row>'
                                             '<row><c r="C1"><v>2</v></c></row></sheetData>', 1).encode()}),
             "past the last row a sheet holds (1048576)"),
            ("an Object ID of empty text", rezipped("empty-id.xls", replace={
                metrics: re.sub(r'<c r="C2" t="inlineStr"><is><t>[^<]*</t>', '<c r="C2" t="inlineStr"><is><t></t>',
                                metrics_xml, count=1).encode()}),
             'sheet "Metrics", row 2 has no Object ID'),
        ]
        res = self.inst.cli("compare", self.good, dup, "--out", self.path("no-such-folder"))
        self.assertEqual(res.returncode, 1)
        self.assertIn("does not exist", res.stderr)
        self.assertFalse(os.path.exists(self.path("no-such-folder")))
        res = self.inst.cli("compare", self.good, dup, "--out", dup)
        self.assertEqual(res.returncode, 1)
        self.assertIn(f"the output folder {dup} is not a folder", res.stderr)
        for name, bad, message in cases:
            with self.subTest(name):
                out = tempfile.mkdtemp(dir=self.inst.dir)
                before = digest(bad)
                for old, new in ((bad, self.good), (self.good, bad)):
                    res = self.inst.cli("compare", old, new, "--out", out, env=dict(os.environ, **ALLOCATION_CAP))
                    self.assertEqual(res.returncode, 1, res.stdout + res.stderr)
                    self.assertIn(message, res.stderr)
                    self.assertEqual(len(res.stderr.strip().splitlines()), 1, res.stderr)
                    self.assertEqual(res.stdout, "")
                    self.assertEqual(os.listdir(out), [])
                self.assertEqual(digest(bad), before)

    def test_sound_inputs_read_as_the_original(self):
        metrics, general = sheet_part(self.good, "Metrics"), sheet_part(self.good, "General")
        with zipfile.ZipFile(self.good) as z:
            metrics_xml = z.read(metrics).decode()
            general_xml = z.read(general).decode()
            rels = z.read("xl/_rels/workbook.xml.rels").decode()
        target = metrics[len("xl/"):]
        write_package(self.path("zip64.xls"), parts_of(self.good), zip64=True)
        cases = [
            ("sizes only in ZIP64 extra fields", self.path("zip64.xls"), {}),
            ("a relationship target in other case", {
                "xl/_rels/workbook.xml.rels": rels.replace(f'Target="{target}"', f'Target="{target.upper()}"')}, {}),
            ("a cell of another namespace in a row", {metrics: re.sub(
                r'(<c r="B2" t="inlineStr"><is><t>[^<]*</t></is></c>)',
                r'\1<ext:c xmlns:ext="urn:example:ext" r="B2" t="inlineStr"><is><t>Not a name</t></is></ext:c>',
                metrics_xml, count=1)}, {}),
            ("SpreadsheetML under a prefix of its own", {metrics: re.sub(r"<(/?)(?!\?)([A-Za-z]+)", r"<\1x:\2", metrics_xml)
                                                          .replace('xmlns="', 'xmlns:x="', 1)}, {}),
            ("totals that claim more than a sheet holds", {general: re.sub(
                r"<v>\d+</v>", "<v>9223372036854775807</v>", general_xml)}, {}),
            ("a text of 32 MiB in a column compared nowhere", {metrics: re.sub(
                r'(<c r="J2"[^>]*>.*?</c>)', r'\1<c r="K2" t="inlineStr"><is><t>' + "k" * (32 << 20) + "</t></is></c>",
                metrics_xml, count=1)}, {}),
            # The label of Tables gone: every kind below it is still read.
            ("a blank in General's list of kinds", {general: re.sub(
                r'<c r="D8" t="inlineStr"><is><t>Tables</t></is></c>', "", general_xml)},
             {"Tables": "Tables: not compared, only the old inventory lists it"}),
        ]
        for name, change, lines in cases:
            with self.subTest(name):
                if isinstance(change, dict):
                    bad = self.path("sound.xls")
                    rezip(self.good, bad, replace={k: v.encode() for k, v in change.items()})
                else:
                    bad = change
                out = tempfile.mkdtemp(dir=self.inst.dir)
                res = self.inst.cli("compare", self.good, bad, "--out", out, env=dict(os.environ, **ALLOCATION_CAP))
                self.assertEqual(res.returncode, 0, res.stderr)
                # A changed "General" no longer agrees with the run record the package carries.
                warning = ("vorpane-cli compare: warning: sound.xls: its run record is not taken: its kinds or "
                           'totals are not those of its sheet "General"\n') if general in change else ""
                self.assertEqual(res.stderr, warning)
                summary = res.stdout.splitlines()[:-1]
                self.assertEqual(len(summary), len(KIND_SHEETS), summary)
                for line in summary:
                    kind = line.split(":")[0]
                    if kind in lines:
                        self.assertEqual(line, lines[kind])
                    else:
                        self.assertRegex(line, r": (\d+) → \1, 0 added, 0 removed, 0 changed$")

    def test_bad_usage_exits_2(self):
        for args, reason in ((("compare", self.good), "compare OLD NEW"),
                             (("compare", self.good, self.good, "--format", "pdf"), "--format takes xlsx, csv or json"),
                             (("compare", self.good, self.good, "--kinds", "nope"), 'unknown kind "nope"')):
            with self.subTest(args=args):
                res = self.inst.cli(*args)
                self.assertEqual(res.returncode, 2)
                self.assertIn(reason, res.stderr)
        self.assertIn("vorpane-cli compare OLD NEW", self.inst.cli("--help").stdout)


if __name__ == "__main__":
    unittest.main()

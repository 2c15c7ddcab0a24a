"""generate --format csv and json: the workbook's rows, read back by csv, json and openpyxl."""
import csv
import datetime
import io
import json
import os
import unittest

import openpyxl
import openpyxl.utils.exceptions

from test_cli import Install, load, make_repository, text

# The kinds in their order: the name vorpane-cli takes, the sheet, schema rows or walk rows.
KINDS = [("tables", "Tables", True), ("attributes", "Attributes", True), ("facts", "Facts", True),
         ("hierarchies", "Hierarchies", False), ("partition-mappings", "PartitionMappings", False),
         ("transformations", "Transformations", False), ("templates", "Templates", False),
         ("reports", "Reports", False), ("metrics", "Metrics", False), ("filters", "Filters", False),
         ("prompts", "Prompts", False), ("custom-groups", "CustomGroups", False),
         ("consolidations", "Consolidations", False), ("drill-maps", "DrillMaps", False),
         ("autostyles", "AutoStyles", False), ("searches", "Searches", False)]
FIELDS = ["kind", "S.No.", "Object Name", "Object ID", "Object VersionID", "Object Path", "Owner",
          "Creation Date", "Modified Date", "Description", "Hidden"]
# A name that CSV must quote, JSON must escape and no reader may take for a formula.
AWKWARD = '=a,"b"\r\nc'


def iso(value):
    """A workbook date (a date-time cell, or the C locale's text) as the records write it."""
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    fmt = "%Y-%m-%d %H:%M:%S" if " " in value else "%Y-%m-%d"
    return datetime.datetime.strptime(value, fmt).strftime("%Y-%m-%d %H:%M:%S")


def workbook_rows(path):
    wb = load(path)
    rows = []
    for kind, sheet, schema in KINDS:
        ws = wb[sheet]
        first = 1 if sheet == "Hierarchies" else 2  # the one listed sheet without a heading row
        for r in range(first, ws.max_row + 1):
            v = [text(ws.cell(r, c)) for c in range(1, 11)]
            if v[0] is None:
                continue
            v = ["" if x is None else x for x in v]
            hidden = v[9] if schema else {"True": True, "False": False}[v[9]]
            rows.append([kind, v[0], *v[1:6], iso(v[6]), iso(v[7]), v[8], hidden])
    return rows


class Formats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo, "UPDATE objects SET name = '=a,\"b\"' || char(13) || char(10) "
                                       "|| 'c' WHERE name = 'Revenue by Region';")
        cls.results = {f: cls.inst.generate("--kinds", "all", "--format", f) for f in ("xlsx", "csv", "json")}

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def saved(self, fmt):
        res = self.results[fmt]
        self.assertEqual(res.returncode, 0, res.stderr)
        return res.stdout.splitlines()[-1]

    def test_the_same_status_lines_file_names_and_log_lines(self):
        lines = {f: r.stdout.splitlines() for f, r in self.results.items()}
        for fmt, ext in (("csv", ".csv"), ("json", ".jsonl")):
            self.assertEqual(lines[fmt][:-1], lines["xlsx"][:-1], fmt)
            path = self.saved(fmt)
            self.assertEqual(os.path.dirname(path), self.inst.sheets)
            self.assertRegex(os.path.basename(path), r"^MSTR_VorpaneSheet_\d+_\d+_\d+_\d+_\d+" + ext.replace(".", r"\.") + "$")
        entries = [line.split(b"-", 3)[-1] for line in self.inst.log_lines().split(b"\r\n") if line]
        self.assertEqual(entries, [b"LoginSuccessfull-", b"MSTRConnection Successfull"] * 3)
        # Only the three files and the record files' run records: nothing left under another name.
        saved = [os.path.basename(self.saved(f)) for f in ("xlsx", "csv", "json")]
        self.assertEqual(sorted(os.listdir(self.inst.sheets)),
                         sorted(saved + [saved[1] + ".run.json", saved[2] + ".run.json"]))

    def test_csv_and_json_hold_the_workbooks_rows(self):
        want = workbook_rows(self.saved("xlsx"))
        self.assertIn(AWKWARD, [row[2] for row in want])
        with open(self.saved("csv"), "rb") as f:
            raw = f.read()
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertIn(b'"=a,""b""\r\nc"', raw)
        records = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
        self.assertEqual(records[0], FIELDS)
        got_csv = [[r[0], int(r[1]), *r[2:10], {"True": True, "False": False}[r[10]]] for r in records[1:]]
        self.assertEqual(got_csv, want)

        with open(self.saved("json"), "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        objects = [json.loads(line) for line in lines[:-1]]
        self.assertTrue(all(list(o) == FIELDS for o in objects))
        self.assertEqual([[o[k] for k in FIELDS] for o in objects], want)

        # The totals on "General" count the same rows.
        general = load(self.saved("xlsx"))["General"]
        totals = {general.cell(r, 4).value: general.cell(r, 5).value for r in range(8, general.max_row + 1)}
        self.assertEqual(sum(totals.values()), len(want))

    def test_bad_usage(self):
        for args, message in ((["--format", "xls"], "--format takes xlsx, csv or json"),
                              (["--extension", "csv"], "--extension takes xls or xlsx"),
                              (["--format", "csv", "--extension", "xlsx"], "--extension goes with --format xlsx"),
                              (["--format", "csv", "--compare-with", self.saved("xlsx")],
                               "--compare-with goes with --format xlsx")):
            res = self.inst.generate(*args)
            self.assertEqual(res.returncode, 2, args)
            self.assertIn(message, res.stderr)


class WorkbookExtension(unittest.TestCase):
    def test_extension_xlsx_saves_the_same_workbook_under_a_name_readers_take(self):
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo)
        results = [inst.generate("--kinds", "all", *args) for args in ((), ("--extension", "xlsx"))]
        for res in results:
            self.assertEqual(res.returncode, 0, res.stderr)
        xls, xlsx = (res.stdout.splitlines()[-1] for res in results)
        # Both named for the minute of their run.
        self.assertRegex(os.path.basename(xlsx), r"^MSTR_VorpaneSheet_\d+_\d+_\d+_\d+_\d+\.xlsx$")
        self.assertEqual(results[1].stdout.splitlines()[:-1], results[0].stdout.splitlines()[:-1])
        # openpyxl, as DuckDB's read_xlsx, goes by the name: it refuses the .xls name and opens
        # the .xlsx one by its path.
        with self.assertRaises(openpyxl.utils.exceptions.InvalidFileException):
            openpyxl.load_workbook(xls)
        self.assertEqual(openpyxl.load_workbook(xlsx).sheetnames, load(xls).sheetnames)
        self.assertEqual(workbook_rows(xlsx), workbook_rows(xls))


if __name__ == "__main__":
    unittest.main()

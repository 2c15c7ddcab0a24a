"""generate --dependencies: what uses what, read back by openpyxl, csv and json."""
import csv
import glob
import json
import os
import subprocess
import unittest

from test_cli import Install, load, make_repository, text
from test_formats import KINDS

FIXTURES = os.environ.get("VORPANE_FIXTURES",
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
DEPENDENCIES_SQL = os.path.join(FIXTURES, "dependencies.sql")

REGION = ("Attributes", "Region", "C3CFAFC39A5762D4155612914286DCBB",
          "\\Schema Objects\\Attributes\\Geography\\Region")
STORE = ("Attributes", "Store", "09DB9930CC09EDAA2BBB1B8932844B2A",
         "\\Schema Objects\\Attributes\\Geography\\Store")
METRIC_1 = ("Metrics", "Metric 1", "700522D246066D8E010FC330B49549BA",
            "\\Public Objects\\Metrics\\Metric 1")
METRIC_2 = ("Metrics", "Metric 2", "A397F7C00FC8D3BE1DD2EDE8AC5A2663",
            "\\Public Objects\\Metrics\\Level 2\\Metric 2")
GRID = ("Templates", "Basic Grid", "82A86E448B35A9028306E89C8E1EC1F3",
        "\\Public Objects\\Templates\\Basic Grid")
REVENUE_BY_REGION = ("Reports", "Revenue by Region", "E70A3BC7130B836A4F874ABE8A7C4E7F",
                     "\\Public Objects\\Reports\\Revenue by Region")
FACT_SALES = ("Tables", "FACT_SALES", "EA63496FD5E138B993E25C2D1DAE75E0",
              "\\Schema Objects\\Tables\\FACT_SALES")
MISSING = (None, "(missing)", "00000000DEAD00000000000000000000", None)

# Every direct use among the listed objects, in the kinds' order, then the walks' order, then
# the used objects' IDs.
DEPENDENCIES = [
    (REGION, ("Tables", "LU_REGION", "5846E1217B73671DC57D9324B5519EC3", "\\Schema Objects\\Tables\\LU_REGION")),
    (STORE, ("Tables", "LU_STORE", "E3808649E1D729382180326B54CEBBCB", "\\Schema Objects\\Tables\\LU_STORE")),
    (("Facts", "Revenue", "756F39C91169EA18F6D0FD63D5177D0E", "\\Schema Objects\\Facts\\Revenue"), FACT_SALES),
    (("Hierarchies", "Geography", "728C738C9D7C002F5A8761C5DA6D6D57", "\\Schema Objects\\Hierarchies\\Geography"), STORE),
    (("Hierarchies", "Geography", "728C738C9D7C002F5A8761C5DA6D6D57", "\\Schema Objects\\Hierarchies\\Geography"), REGION),
    (("Partition Mappings", "Sales PMT", "DE1939C31681B0F464DAE05CA4AAFE4E",
      "\\Schema Objects\\Partition Mappings\\Sales PMT"), FACT_SALES),
    (("Transformations", "Last Year", "C6186D818538BFCE777D7F3E7A783BE3", "\\Schema Objects\\Transformations\\Last Year"),
     ("Tables", "LU_DAY", "9A1A072D28B2114A0A0325C9EC2359EB", "\\Schema Objects\\Tables\\LU_DAY")),
    (("Transformations", "Last Year", "C6186D818538BFCE777D7F3E7A783BE3", "\\Schema Objects\\Transformations\\Last Year"),
     REGION),
    (GRID, METRIC_1),
    (GRID, REGION),
    (REVENUE_BY_REGION, MISSING),
    (REVENUE_BY_REGION, ("Filters", "A", "1C2533D45BFAD3577FE8D466AAE4BBDD", "\\Public Objects\\Filters\\A")),
    (REVENUE_BY_REGION, METRIC_1),
    (REVENUE_BY_REGION, GRID),
    (REVENUE_BY_REGION, ("Prompts", "Region Prompt", "D71F2730421AE8007CE13B7C157363D4",
                         "\\Public Objects\\Prompts\\Region Prompt")),
    (("Reports", "Umsatz März", "4FAA130FD22E12F9E6A46E7A6FB525A3", "\\Public Objects\\Reports\\Sales\\Umsatz März"),
     METRIC_1),
    (("Reports", "Umsatz März", "4FAA130FD22E12F9E6A46E7A6FB525A3", "\\Public Objects\\Reports\\Sales\\Umsatz März"),
     METRIC_2),
    (("Reports", "Sales Dashboard", "3966B3AABA43B9FD5207BB27D0691B1C", "\\Public Objects\\Reports\\Sales Dashboard"),
     REVENUE_BY_REGION),
    (METRIC_1, ("Facts", "Revenue", "756F39C91169EA18F6D0FD63D5177D0E", "\\Schema Objects\\Facts\\Revenue")),
    (METRIC_1, METRIC_2),
    (METRIC_2, METRIC_1),
    (("Filters", "A", "1C2533D45BFAD3577FE8D466AAE4BBDD", "\\Public Objects\\Filters\\A"), REGION),
    (("Prompts", "Region Prompt", "D71F2730421AE8007CE13B7C157363D4", "\\Public Objects\\Prompts\\Region Prompt"), STORE),
    (("Consolidations", "Quarter Consolidation", "811FC194A456EE77CF07FEB792583A0B",
      "\\Public Objects\\Consolidations\\Quarter Consolidation"), REGION),
    (("Drill Maps", "Geo Drill", "787025E66567920C43541B2E5DD29E73", "\\Public Objects\\Drill Maps\\Geo Drill"), GRID),
    (("Drill Maps", "Geo Drill", "787025E66567920C43541B2E5DD29E73", "\\Public Objects\\Drill Maps\\Geo Drill"), REGION),
]

# (sheet, name): (uses, used by). Used by counts the personal report in a profile folder, and
# neither the use by no object nor the metric's use of itself.
COUNTS = {
    ("Tables", "FACT_SALES"): (0, 2), ("Attributes", "Region"): (1, 6), ("Attributes", "Store"): (1, 2),
    ("Facts", "Revenue"): (1, 1), ("Templates", "Basic Grid"): (2, 2),
    ("Reports", "Revenue by Region"): (5, 1), ("Reports", "Umsatz März"): (2, 0),
    ("Metrics", "Metric 1"): (2, 5), ("Metrics", "Metric 2"): (1, 2), ("Metrics", "Metric 3"): (0, 0),
    ("Transformations", "Last Year"): (2, 0), ("DrillMaps", "Geo Drill"): (2, 0),
}

UNUSED = {("Transformations", "Last Year"), ("Filters", "B"), ("Filters", "C"), ("Filters", "D"),
          ("Drill Maps", "Geo Drill"), ("AutoStyles", "Corporate Style"),
          ("Consolidations", "Quarter Consolidation")} | {
    ("Metrics", "Metric %d" % i) for i in range(3, 10)}
USABLE = {"Tables", "Attributes", "Facts", "Metrics", "Filters", "Prompts", "Templates", "CustomGroups",
          "Consolidations", "DrillMaps", "AutoStyles", "Transformations"}
LABEL = {"PartitionMappings": "Partition Mappings", "CustomGroups": "Custom Groups", "DrillMaps": "Drill Maps"}


def flat(pair):
    return tuple(pair[0]) + tuple(pair[1])


class Workbook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo, DEPENDENCIES_SQL)
        cls.result = cls.inst.generate("--dependencies")
        cls.wb = load(cls.result.stdout.splitlines()[-1])

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def test_sheets_after_the_others(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(self.wb.sheetnames[-2:], ["Dependencies", "Unused"])
        self.assertEqual(len(self.wb.sheetnames), 22)

    def test_dependencies_cell_by_cell(self):
        ws = self.wb["Dependencies"]
        rows = [tuple(text(c) for c in row) for row in ws.iter_rows(min_row=1, max_col=8)]
        self.assertEqual(rows[0], ("Kind", "Object Name", "Object ID", "Object Path", "Used Kind",
                                   "Used Object Name", "Used Object ID", "Used Object Path"))
        self.assertEqual(rows[1:], [flat(d) for d in DEPENDENCIES])

    def test_one_thread_writes_the_same_sheets(self):
        # On one thread the two sheets are filled on the run's own; else on one of their own.
        result = self.inst.generate("--dependencies", "--threads", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        one = load(result.stdout.splitlines()[-1])
        for sheet in ("Dependencies", "Unused", "Metrics", "Tables"):
            self.assertEqual([[c.value for c in row] for row in one[sheet].iter_rows()],
                             [[c.value for c in row] for row in self.wb[sheet].iter_rows()], sheet)

    def test_uses_and_used_by_after_the_ten_columns(self):
        for sheet in ("Tables", "Metrics"):
            self.assertEqual([text(c) for c in self.wb[sheet][1]][10:], ["Uses", "Used By"])
        seen = set()
        for _, sheet, _ in KINDS:
            ws = self.wb[sheet]
            for r in range(2, ws.max_row + 1):
                name = text(ws.cell(r, 2))
                uses, used_by = ws.cell(r, 11).value, ws.cell(r, 12).value
                self.assertIsInstance(uses, int, (sheet, name))
                if (sheet, name) in COUNTS:
                    self.assertEqual((uses, used_by), COUNTS[(sheet, name)], (sheet, name))
                    seen.add((sheet, name))
        self.assertEqual(seen, set(COUNTS))

    def test_unused_lists_the_rows_that_nothing_uses_as_their_sheets_do(self):
        ws = self.wb["Unused"]
        self.assertEqual([text(c) for c in ws[1]], ["Kind", "S.No.", "Object Name", "Object ID", "Object VersionID",
                                                    "Object Path", "Owner", "Creation Date", "Modified Date",
                                                    "Description", "Hidden"])
        unused = [[ws.cell(r, c).value for c in range(1, 12)] for r in range(2, ws.max_row + 1)]
        self.assertEqual({(u[0], u[2]) for u in unused}, UNUSED)
        # Each row is its kind sheet's row, cell for cell, in the sheets' order.
        expected = []
        for _, sheet, _ in KINDS:
            if sheet not in USABLE:
                continue
            kind = self.wb[sheet]
            for r in range(2, kind.max_row + 1):
                if kind.cell(r, 12).value == 0:
                    expected.append([LABEL.get(sheet, sheet)] + [kind.cell(r, c).value for c in range(1, 11)])
        self.assertEqual(unused, expected)

    def test_general_is_as_without_dependencies(self):
        inst = Install()
        try:
            make_repository(inst.repo, DEPENDENCIES_SQL)
            plain = load(inst.generate().stdout.splitlines()[-1])
            self.assertEqual(plain.sheetnames, self.wb.sheetnames[:-2])
            for name in plain.sheetnames:
                for row in plain[name].iter_rows():
                    for c in row:
                        if (name, c.coordinate) == ("General", "E4"):  # the server: a path of its own
                            continue
                        self.assertEqual(self.wb[name][c.coordinate].value, c.value, (name, c.coordinate))
                self.assertLessEqual(plain[name].max_column, 10, name)
        finally:
            inst.cleanup()


class Records(unittest.TestCase):
    def setUp(self):
        self.inst = Install()
        make_repository(self.inst.repo, DEPENDENCIES_SQL)

    def tearDown(self):
        self.inst.cleanup()

    def test_csv_and_json_carry_the_counts_and_a_second_file_of_the_uses(self):
        for fmt, ext in (("csv", ".csv"), ("json", ".jsonl")):
            with self.subTest(fmt):
                result = self.inst.generate("--dependencies", "--format", fmt)
                self.assertEqual(result.returncode, 0, result.stderr)
                path = result.stdout.splitlines()[-1]
                uses_path = path[:-len(ext)] + "_dependencies" + ext
                with open(path, encoding="utf-8", newline="") as f:
                    records = list(csv.DictReader(f)) if fmt == "csv" else [json.loads(l) for l in f]
                with open(uses_path, encoding="utf-8", newline="") as f:
                    uses = list(csv.DictReader(f)) if fmt == "csv" else [json.loads(l) for l in f]
                by_name = {(r["kind"], r["Object Name"]): r for r in records}
                metric = by_name[("metrics", "Metric 1")]
                self.assertEqual((str(metric["uses"]), str(metric["used_by"])), ("2", "5"))
                report = by_name[("reports", "Revenue by Region")]
                if fmt == "json":
                    self.assertEqual(report["uses_ids"], [d[1][2] for d in DEPENDENCIES if d[0] == REVENUE_BY_REGION])
                    self.assertEqual(metric["uses"], 2)
                else:
                    self.assertNotIn("uses_ids", report)
                got = [tuple(u[k] or None for k in ("kind", "name", "id", "path", "used_kind", "used_name",
                                                       "used_id", "used_path")) for u in uses]
                self.assertEqual(got, [flat(d) for d in DEPENDENCIES])
                for p in (path, uses_path):
                    os.remove(p)

    def test_without_the_option_nothing_changes(self):
        result = self.inst.generate("--format", "json")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(result.stdout.splitlines()[-1], encoding="utf-8") as f:
            self.assertNotIn("uses", json.loads(f.readline()))
        self.assertEqual(glob.glob(os.path.join(self.inst.sheets, "*_dependencies*")), [])


class WithoutTheTable(unittest.TestCase):
    def test_fails_the_run_saying_the_repository_holds_no_dependencies(self):
        inst = Install()
        try:
            make_repository(inst.repo)
            for fmt in ("xlsx", "csv"):
                result = inst.generate("--dependencies", "--format", fmt)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("holds no dependencies", result.stderr)
                self.assertIn("-Error in Dependencies-", inst.log_lines().decode())
                self.assertEqual(os.listdir(inst.sheets), [])
            self.assertEqual(inst.generate().returncode, 0)
        finally:
            inst.cleanup()


class ChangeReport(unittest.TestCase):
    """The reach of a change: removed and changed objects with the old inventory's "Used By"."""

    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        old_repo, new_repo = cls.inst.repo, os.path.join(cls.inst.dir, "new.sqlite")
        make_repository(old_repo, DEPENDENCIES_SQL)
        make_repository(new_repo, DEPENDENCIES_SQL)
        subprocess.run(["sqlite3", new_repo,
                        # Metric 2, which two objects use, is deleted; the report drops its filter;
                        # the attribute that six objects use is renamed.
                        "DELETE FROM objects WHERE id = '%s';" % METRIC_2[2] +
                        "DELETE FROM dependencies WHERE object_id = '%s' AND component_id = "
                        "'1C2533D45BFAD3577FE8D466AAE4BBDD';" % REVENUE_BY_REGION[2] +
                        "UPDATE objects SET name = 'Sales Region' WHERE id = '%s';" % REGION[2]], check=True)
        cls.books = {}
        for name, repo, extra in (("old", old_repo, ["--dependencies"]), ("new", new_repo, ["--dependencies"]),
                                  ("plain", new_repo, [])):
            out = os.path.join(cls.inst.dir, name)
            os.mkdir(out)
            res = cls.inst.cli("generate", "--server", repo, "--user", "admin", "--project", "Zeta Project",
                               "--out", out, *extra)
            assert res.returncode == 0, res.stderr
            cls.books[name] = res.stdout.splitlines()[-1]

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def compare(self, old, new, *args):
        out = os.path.join(self.inst.dir, "report-%s-%s-%s" % (old, new, "-".join(args)))
        os.mkdir(out)
        res = self.inst.cli("compare", self.books[old], self.books[new], "--out", out, *args)
        self.assertEqual(res.returncode, 0, res.stderr)
        return res, res.stdout.splitlines()[-1]

    def test_removed_and_changed_carry_the_old_used_by_and_the_summary_counts_removed_while_used(self):
        res, path = self.compare("old", "new")
        # (The two repositories' names differ: the line names both.)
        self.assertRegex(res.stdout, r"Metrics: 9 .*\u2192 8 .*, 0 added, 1 removed, 0 changed, 1 removed while used")
        wb = load(path)
        removed = wb["Removed"]
        self.assertEqual(removed.cell(1, 12).value, "Used By")
        rows = [[c.value for c in row] for row in removed.iter_rows(min_row=2)]
        self.assertEqual([(r[0], r[2], r[11]) for r in rows], [("Metrics", "Metric 2", 2)])
        changed = wb["Changed"]
        self.assertEqual([c.value for c in changed[1]],
                         ["Kind", "Object ID", "Object Name", "What Changed", "Old Value", "New Value", "Used By"])
        got = {(r[1], r[3]): (r[4], r[5], r[6]) for r in changed.iter_rows(min_row=2, values_only=True)}
        self.assertEqual(got[(REGION[2], "Name")], ("Region", "Sales Region", 6))
        self.assertEqual(got[(REVENUE_BY_REGION[2], "Uses")], (5, 4, 1))
        summary = wb["Summary"]
        heads = [c.value for c in summary[7]]
        self.assertEqual(heads[8], "Removed While Used")
        by_kind = {r[0]: r[8] for r in summary.iter_rows(min_row=8, values_only=True)}
        self.assertEqual((by_kind["Metrics"], by_kind["Reports"]), (1, 0))

    def test_records_carry_used_by(self):
        _, path = self.compare("old", "new", "--format", "json")
        with open(path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        removed = [r for r in records if r["change"] == "removed"]
        self.assertEqual([(r["name"], r["used_by"]) for r in removed], [("Metric 2", 2)])
        uses = [r for r in records if r["change"] == "changed" and r["field"] == "Uses"]
        self.assertIn((REVENUE_BY_REGION[2], 5, 4, 1), [(r["id"], r["old"], r["new"], r["used_by"]) for r in uses])

    def test_without_dependencies_on_both_sides_the_report_is_as_before(self):
        res, path = self.compare("old", "plain")
        self.assertNotIn("removed while used", res.stdout)
        wb = load(path)
        self.assertEqual(wb["Removed"].max_column, 11)
        self.assertEqual(wb["Changed"].max_column, 6)
        self.assertNotIn("Uses", [r[3] for r in wb["Changed"].iter_rows(min_row=2, values_only=True)])


if __name__ == "__main__":
    unittest.main()

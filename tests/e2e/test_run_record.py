"""Inventories that say what they are: the run record in each inventory, what compare refuses,
--compare-with FOLDER, and names taken by another project's inventory."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile
from xml.etree import ElementTree

import openpyxl

from test_cli import Install, load, make_repository
from test_compare import digest, rezip, run_libreoffice

FILTER_ARGS = ("--modified", "--from", "2024-01-01", "--to", "2024-12-31")
FILTER_TEXT = "only the objects modified from 2024-01-01 to 2024-12-31"


def properties(path):
    """The custom document properties, read with the standard library's zip and XML."""
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("docProps/custom.xml"))
    return {p.get("name"): p[0].text or "" for p in root}


def set_property(source, target, name, value):
    """A copy of `source` whose custom property `name` holds `value` (raw XML text)."""
    with zipfile.ZipFile(source) as z:
        xml = z.read("docProps/custom.xml").decode()
    pattern = r'(name="%s"><vt:\w+>)[^<]*(</vt:\w+>)' % re.escape(name)
    assert re.search(pattern, xml), name
    xml = re.sub(pattern, lambda m: m.group(1) + value + m.group(2), xml)
    rezip(source, target, replace={"docProps/custom.xml": xml.encode()})
    return target


def without_record(source, target):
    rezip(source, target, drop=("docProps/custom.xml",))
    return target


def wait_for_a_fresh_minute():
    """Runs that must share a minute's name start early in a minute."""
    while time.localtime().tm_sec > 45:
        time.sleep(1)


class InstalledRepository(unittest.TestCase):
    """A copy of the tool with the small project's repository and a folder to work in."""

    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo)
        cls.work = os.path.join(cls.inst.dir, "work")
        os.mkdir(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()


class RunRecord(InstalledRepository):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The same project on a second server: a copy of the repository, the same project ID.
        cls.repo2 = os.path.join(cls.inst.dir, "production.sqlite")
        shutil.copy(cls.inst.repo, cls.repo2)
        cls.full = cls.generate("full.xls")
        cls.full_b = cls.generate("full_b.xls")
        cls.filtered = cls.generate("filtered.xls", *FILTER_ARGS)
        cls.alpha = cls.generate("alpha.xls", project="Alpha Project")
        cls.production = cls.generate("production.xls", server=cls.repo2)

    @classmethod
    def generate(cls, name, *args, project="Zeta Project", server=None, out=None):
        res = cls.inst.cli("generate", "--server", server or cls.inst.repo, "--user", "admin", "--project", project,
                           "--out", out or cls.inst.sheets, *args)
        assert res.returncode == 0, res.stderr
        path = res.stdout.splitlines()[-1]
        if name is None:
            return path
        target = os.path.join(cls.work, name)
        os.replace(path, target)
        return target

    def path(self, name):
        return os.path.join(self.work, name)

    def compare(self, old, new, *args):
        out = tempfile.mkdtemp(dir=self.work)
        before = (digest(old), digest(new))
        res = self.inst.cli("compare", old, new, "--out", out, *args)
        self.assertEqual((digest(old), digest(new)), before, "an input was written to")
        return res, out

    def test_every_inventory_records_its_run(self):
        props = properties(self.filtered)
        self.assertEqual(props["Vorpane Record"], "1")
        self.assertEqual(props["Vorpane Server"], self.inst.repo)
        self.assertEqual(props["Vorpane Project"], "Zeta Project")
        self.assertEqual(props["Vorpane Project ID"], "P1")
        self.assertEqual(props["Vorpane User"], "admin")
        self.assertEqual((props["Vorpane Filter"], props["Vorpane First Day"], props["Vorpane Last Day"]),
                         ("modified", "2024-01-01", "2024-12-31"))
        self.assertRegex(props["Vorpane Run Start"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(props["Vorpane Version"], self.inst.cli("--version").stdout.split()[-1])
        self.assertEqual(props["Vorpane UTC Offset"], "+00:00")
        general = load(self.filtered)["General"]
        totals = {r[3]: r[4] for r in general.iter_rows(min_row=8, values_only=True) if r[3]}
        kinds = props["Vorpane Kinds"].split(",")
        self.assertEqual(len(kinds), 16)
        self.assertEqual(len(totals), 16)
        self.assertEqual(sum(int(props["Vorpane Total " + k]) for k in kinds), sum(totals.values()))
        self.assertEqual(int(props["Vorpane Total reports"]), totals["Reports"])
        self.assertEqual(properties(self.full)["Vorpane Filter"], "full")
        self.assertNotIn("Vorpane First Day", properties(self.full))

    def test_csv_and_json_lines_carry_the_record_beside_them(self):
        for fmt, ext in (("csv", ".csv"), ("json", ".jsonl")):
            with self.subTest(fmt):
                path = self.generate(None, "--format", fmt, *FILTER_ARGS, out=tempfile.mkdtemp(dir=self.work))
                self.assertTrue(path.endswith(ext))
                with open(path + ".run.json") as f:
                    record = json.load(f)
                self.assertEqual((record["server"], record["project"], record["project_id"], record["filter"],
                                  record["first_day"]), (self.inst.repo, "Zeta Project", "P1", "modified", "2024-01-01"))
                with open(path) as f:
                    lines = f.read().splitlines()
                self.assertEqual(sum(record["total_" + k] for k in record["kinds"].split(",")), len(lines) - (fmt == "csv"))
                if fmt == "json":
                    self.assertTrue(all("Object ID" in json.loads(line) for line in lines))
                else:
                    self.assertTrue(lines[0].startswith("kind,S.No.,"))

    def test_compare_refuses_what_it_cannot_compare(self):
        cases = [
            ("full against filtered", self.full, self.filtered, (),
             f"lists {FILTER_TEXT}; the old {self.full} lists every object"),
            ("two projects", self.full, self.alpha, (), '"Zeta Project" (ID P1)'),
        ]
        for name, old, new, args, message in cases:
            with self.subTest(name):
                res, out = self.compare(old, new, *args)
                self.assertEqual(res.returncode, 1, res.stdout + res.stderr)
                self.assertIn(message, res.stderr)
                self.assertIn(old, res.stderr)
                self.assertIn(new, res.stderr)
                self.assertEqual(len(res.stderr.strip().splitlines()), 1, res.stderr)
                self.assertEqual((res.stdout, os.listdir(out)), ("", []))

    def test_compare_goes_on_where_the_inventories_are_alike_or_it_is_told_to(self):
        cases = [
            ("the same filter", self.full, self.full_b, ()),
            ("the same project on two servers", self.full, self.production, ()),
            ("two projects with --any-project", self.full, self.alpha, ("--any-project",)),
        ]
        for name, old, new, args in cases:
            with self.subTest(name):
                res, out = self.compare(old, new, *args)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertEqual(res.stderr, "")
                self.assertEqual(len(os.listdir(out)), 1)
        res, _ = self.compare(self.full, self.production)
        self.assertIn(f"Reports: 7 on {self.inst.repo} \u2192 7 on {self.repo2}, 0 added, 0 removed, 0 changed",
                      res.stdout.splitlines())

    def test_inventories_without_a_record_are_compared_with_a_warning_where_a_kind_lost_most(self):
        # A bigger project, where a filtered inventory loses many objects of a kind.
        demo = os.path.join(self.inst.dir, "demo.sqlite")
        subprocess.run([os.path.join(self.inst.dir, "vorpane-cli"), "make-demo", "--out", demo, "--objects", "3000"],
                       check=True, capture_output=True)
        def demo_inventory(name, *args):
            res = self.inst.cli("generate", "--server", demo, "--user", "Administrator", "--project",
                                "MicroStrategy Tutorial", "--out", self.inst.sheets, "--kinds", "reports,metrics",
                                *args, password="")
            self.assertEqual(res.returncode, 0, res.stderr)
            os.replace(res.stdout.splitlines()[-1], self.path(name))
            return self.path(name)
        full = without_record(demo_inventory("demo_full_r.xls"), self.path("demo_full.xls"))
        filtered = demo_inventory("demo_filtered.xls", "--modified", "--on", "2024-01-01")
        for name, old, new in (("neither records", full, without_record(filtered, self.path("demo_filt.xls"))),
                               ("one records", full, filtered)):
            with self.subTest(name):
                res, out = self.compare(old, new)
                self.assertEqual(res.returncode, 0, res.stderr)
                warnings = [l for l in res.stderr.splitlines() if "may not be alike" in l]
                self.assertEqual(len(warnings), 2, res.stderr)  # reports and metrics
                self.assertRegex(warnings[0], r"^vorpane-cli compare: warning: Reports: \d+ of \d+ objects removed")
                report = openpyxl.load_workbook(os.path.join(out, os.listdir(out)[0]))["Summary"]
                texts = [c for r in report.iter_rows(values_only=True) for c in r if isinstance(c, str)]
                self.assertIn("Warning", texts)
                self.assertTrue(any("may not be alike" in t for t in texts))
        # Without records, alike inventories are compared as before: no warning.
        res, _ = self.compare(full, without_record(demo_inventory("demo_full2.xls"), self.path("demo_full3.xls")))
        self.assertEqual((res.returncode, res.stderr), (0, ""))

    def test_damaged_properties_are_taken_as_absent_with_a_warning(self):
        with zipfile.ZipFile(self.filtered) as z:
            custom = z.read("docProps/custom.xml").decode()
        cases = [
            ("a 10 MB value", set_property(self.filtered, self.path("huge.xls"), "Vorpane Project",
                                             os.urandom(5 << 20).hex()),
             "longer than any"),
            ("control characters", set_property(self.filtered, self.path("ctl.xls"), "Vorpane Server", "demo&#9;x"),
             "control characters"),
            ("a filter that names no filter",
             set_property(self.filtered, self.path("nofilter.xls"), "Vorpane Filter", "everything"), "names no filter"),
            ("a date that is no date",
             set_property(self.filtered, self.path("nodate.xls"), "Vorpane First Day", "2024-13-45"), "is no date"),
            ("totals that contradict General",
             set_property(self.filtered, self.path("totals.xls"), "Vorpane Total reports", "999"), "General"),
            ("not well-formed", rezip(self.filtered, self.path("broken.xls"),
                                      replace={"docProps/custom.xml": custom[: len(custom) // 2].encode()})
             or self.path("broken.xls"), "damaged"),
        ]
        for name, damaged, says in cases:
            with self.subTest(name):
                # Taken as absent: a filtered inventory compares with a full one, with a warning.
                res, out = self.compare(self.full, damaged)
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertIn(f"vorpane-cli compare: warning: {os.path.basename(damaged)}: ", res.stderr)
                self.assertIn(says, res.stderr)
                self.assertLess(len(res.stderr), 2000)
                self.assertEqual(len(os.listdir(out)), 1)

    def test_a_libreoffice_resave_keeps_the_record(self):
        home = tempfile.mkdtemp(dir=self.work)
        out = tempfile.mkdtemp(dir=self.work)
        source = os.path.join(home, "filtered.xlsx")
        shutil.copy(self.filtered, source)
        run_libreoffice(["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out, source], home)
        resaved = os.path.join(out, "filtered.xlsx")
        self.assertEqual(properties(resaved)["Vorpane Filter"], "modified")
        self.assertEqual(properties(resaved)["Vorpane Project ID"], "P1")
        res, _ = self.compare(self.full, resaved)
        self.assertEqual(res.returncode, 1)
        self.assertIn(FILTER_TEXT, res.stderr)
        res, _ = self.compare(self.filtered, resaved)
        self.assertEqual((res.returncode, res.stderr), (0, ""))

    def test_compare_with_a_folder_takes_the_newest_earlier_inventory_of_this_project_and_filter(self):
        folder = tempfile.mkdtemp(dir=self.work)
        # By the run starts they record (not the files' times): the older one of this project,
        # then newer ones of another project and another filter.
        for source, name, start in ((self.full, "MSTR_VorpaneSheet_1_1_2026_2_0.xls", "2026-01-01T02:00:00Z"),
                                    (self.alpha, "MSTR_VorpaneSheet_2_1_2026_2_0.xls", "2026-01-02T02:00:00Z"),
                                    (self.filtered, "MSTR_VorpaneSheet_3_1_2026_2_0.xls", "2026-01-03T02:00:00Z"),
                                    (self.production, "MSTR_VorpaneSheet_4_1_2026_2_0.xls", "2026-01-04T02:00:00Z")):
            set_property(source, os.path.join(folder, name), "Vorpane Run Start", start)
        os.utime(os.path.join(folder, "MSTR_VorpaneSheet_1_1_2026_2_0.xls"), (0, 0))
        before = sorted(os.listdir(folder))
        res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project", "Zeta Project",
                            "--out", folder, "--compare-with", folder)
        self.assertEqual(res.returncode, 0, res.stderr)
        report = res.stdout.splitlines()[-1]
        summary = openpyxl.load_workbook(report)["Summary"]
        self.assertEqual(summary["B2"].value, "MSTR_VorpaneSheet_1_1_2026_2_0.xls")
        inventory = [l for l in res.stdout.splitlines() if l.endswith(".xls")]
        self.assertEqual(summary["C2"].value, os.path.basename(inventory[-1]))
        self.assertTrue(set(before) <= set(os.listdir(folder)))
        # A folder with none: the inventory is saved, nothing compared, exit 0.
        empty = tempfile.mkdtemp(dir=self.work)
        res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project", "Alpha Project",
                            "--out", empty, "--compare-with", empty)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("nothing to compare with", res.stderr)
        self.assertEqual(os.listdir(empty), [os.path.basename(res.stdout.splitlines()[-1])])

    def test_a_name_taken_by_another_projects_inventory_keeps_it(self):
        folder = tempfile.mkdtemp(dir=self.work)
        wait_for_a_fresh_minute()
        zeta = self.generate(None, out=folder)
        alpha_res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project",
                                  "Alpha Project", "--out", folder)
        alpha = alpha_res.stdout.splitlines()[-1]
        zeta_again = self.generate(None, out=folder)
        self.assertEqual(alpha, zeta[: -len(".xls")] + "_2.xls")
        self.assertIn(f"Saved in: {folder} as {os.path.basename(alpha)}", alpha_res.stdout)
        self.assertEqual(zeta_again, zeta)  # the same server and project: replaced
        self.assertEqual(sorted(os.listdir(folder)), sorted([os.path.basename(zeta), os.path.basename(alpha)]))
        self.assertEqual(properties(alpha)["Vorpane Project"], "Alpha Project")
        # Record files alike, by their companions.
        csv_folder = tempfile.mkdtemp(dir=self.work)
        wait_for_a_fresh_minute()
        zeta_csv = self.generate(None, "--format", "csv", out=csv_folder)
        alpha_csv = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project", "Alpha Project",
                                  "--out", csv_folder, "--format", "csv").stdout.splitlines()[-1]
        self.assertEqual(alpha_csv, zeta_csv[: -len(".csv")] + "_2.csv")
        with open(alpha_csv + ".run.json") as f:
            self.assertEqual(json.load(f)["project"], "Alpha Project")
        self.assertEqual(self.generate(None, "--format", "csv", out=csv_folder), zeta_csv)
        self.assertEqual(len(os.listdir(csv_folder)), 4)
        # Change reports alike: another project's report under the name is kept.
        out = tempfile.mkdtemp(dir=self.work)
        wait_for_a_fresh_minute()
        first = self.inst.cli("compare", self.full, self.full_b, "--out", out).stdout.splitlines()[-1]
        second = self.inst.cli("compare", self.alpha, alpha, "--out", out).stdout.splitlines()[-1]
        third = self.inst.cli("compare", self.full, self.full_b, "--out", out).stdout.splitlines()[-1]
        self.assertEqual(second, first[: -len(".xlsx")] + "_2.xlsx")
        self.assertEqual(third, first)
        self.assertEqual(len(os.listdir(out)), 2)


class LocalesAndTimeZones(InstalledRepository):
    """Inventories of one repository made under other locales and time zones compare equal."""

    def generate(self, name, lang="C.UTF-8", tz="UTC"):
        env = dict(os.environ, LANG=lang, LC_ALL=lang)
        res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project", "Zeta Project",
                            "--out", self.inst.sheets, env=env, tz=tz)
        self.assertEqual(res.returncode, 0, res.stderr)
        path = os.path.join(self.work, name)
        os.replace(res.stdout.splitlines()[-1], path)
        return path

    def changes(self, old, new, lang="C.UTF-8"):
        out = tempfile.mkdtemp(dir=self.work)
        res = self.inst.cli("compare", old, new, "--out", out, "--format", "json",
                            env=dict(os.environ, LANG=lang, LC_ALL=lang), tz="UTC")
        self.assertEqual(res.returncode, 0, res.stderr)
        with open(res.stdout.splitlines()[-1]) as f:
            return [json.loads(line) for line in f]

    def test_other_locales_and_time_zones_compare_equal(self):
        plain = self.generate("plain.xls")
        german = self.generate("german.xls", lang="de_DE.UTF-8")
        self.assertRegex(load(german)["Metrics"]["G2"].value, r"^\d\d\.\d\d\.\d{4}")
        cases = [
            ("de_DE", german),
            ("en_US, 12-hour times", self.generate("us.xls", lang="en_US.UTF-8")),
            ("ko_KR", self.generate("korean.xls", lang="ko_KR.UTF-8")),
            ("Asia/Tokyo", self.generate("tokyo.xls", tz="Asia/Tokyo")),
            ("America/New_York, summer and winter dates", self.generate("new_york.xls", tz="America/New_York")),
            ("de_DE in Europe/Berlin", self.generate("berlin.xls", lang="de_DE.UTF-8", tz="Europe/Berlin")),
        ]
        for name, other in cases:
            for reader in ("C.UTF-8", "en_US.UTF-8"):
                with self.subTest(name, reader=reader):
                    self.assertEqual(self.changes(plain, other, reader), [])
                    self.assertEqual(self.changes(other, plain, reader), [])
        # Neither side in UTC nor in C.UTF-8.
        self.assertEqual(self.changes(self.generate("tokyo2.xls", tz="Asia/Tokyo"), german), [])

    def test_without_a_record_text_dates_of_any_locale_are_read(self):
        plain = self.generate("plain_nr.xls")
        for lang in ("de_DE.UTF-8", "fi_FI.UTF-8", "en_GB.UTF-8"):
            with self.subTest(lang):
                other = without_record(self.generate("other.xls", lang=lang), os.path.join(self.work, "bare.xls"))
                self.assertEqual(self.changes(plain, other), [])


if __name__ == "__main__":
    unittest.main()

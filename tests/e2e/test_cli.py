"""vorpane-cli run as a person runs it, its workbook read back by independent readers."""
import datetime
import os
import resource
import signal
import shutil
import subprocess
import tempfile
import unittest

import openpyxl
from openpyxl.utils.escape import unescape

BIN = os.environ["VORPANE_BIN"]
MAKE_REPOSITORY = os.environ["VORPANE_MAKE_REPOSITORY"]

SHEETS = ["General", "Tables", "Attributes", "Facts", "Hierarchies", "PartitionMappings",
          "Transformations", "Templates", "Reports", "Documents", "Metrics", "Filters", "Prompts",
          "CustomGroups", "Consolidations", "DrillMaps", "AutoStyles", "Searches",
          "MD_Secu_Filters", "Subtotals"]
HEADINGS = ("S.No.", "Object Name", "Object ID", "Object VersionID", "Object Path", "Owner",
            "Creation Date", "Modified Date", "Description", "Hidden")
UNHEADED = {"General", "Hierarchies", "MD_Secu_Filters"}


def make_repository(path, extra_sql=""):
    """The small project's repository, built as the unit tests build theirs."""
    subprocess.run([MAKE_REPOSITORY, path] + ([extra_sql] if extra_sql else []), check=True)


class Install:
    """A copy of the tool in a folder of its own: its Log/ and VorpaneSheets/ sit beside it."""

    def __init__(self, log=True, sheets=True):
        self.dir = tempfile.mkdtemp(prefix="vorpane-e2e-")
        shutil.copy(os.path.join(BIN, "vorpane-cli"), self.dir)
        if log:
            os.mkdir(os.path.join(self.dir, "Log"))
            open(self.log_file, "wb").close()
        if sheets:
            os.mkdir(self.sheets)
        self.repo = os.path.join(self.dir, "server.sqlite")

    @property
    def log_file(self):
        return os.path.join(self.dir, "Log", "VorpaneLog.log")

    @property
    def sheets(self):
        return os.path.join(self.dir, "VorpaneSheets")

    def cli(self, *args, password="secret", stdin=None, tz=None, env=None, cwd=None):
        env = dict(env or os.environ)
        if tz:
            env["TZ"] = tz
        env.pop("VORPANE_PASSWORD", None)
        if password is not None:
            env["VORPANE_PASSWORD"] = password
        return subprocess.run([os.path.join(self.dir, "vorpane-cli"), *args], env=env, cwd=cwd,
                              input=stdin, capture_output=True, text=True, timeout=600)

    def generate(self, *args, **kw):
        return self.cli("generate", "--server", self.repo, "--user", "admin",
                        "--project", "Zeta Project", *args, **kw)

    def log_lines(self):
        with open(self.log_file, "rb") as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def load(path):
    # openpyxl goes by the file name's extension; the workbook keeps its own .xls name.
    with open(path, "rb") as f:
        return openpyxl.load_workbook(f)


def text(cell):
    return unescape(cell.value) if isinstance(cell.value, str) else cell.value


class GenerateAll(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inst = Install()
        make_repository(cls.inst.repo)
        cls.result = cls.inst.generate("--kinds", "all", "--full")
        cls.path = cls.result.stdout.splitlines()[-1]
        cls.wb = load(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def test_saves_every_sheet_in_order_with_headings_where_they_belong(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertEqual(os.path.dirname(self.path), self.inst.sheets)
        self.assertRegex(os.path.basename(self.path), r"^MSTR_VorpaneSheet_\d{1,2}_\d{1,2}_\d{4}_\d{1,2}_\d{1,2}\.xls$")
        self.assertEqual(self.wb.sheetnames, SHEETS)
        for name in SHEETS:
            row1 = tuple(c.value for c in self.wb[name][1])
            if name in UNHEADED:
                self.assertTrue(all(v is None for v in row1), name)
            else:
                self.assertEqual(row1[:10], HEADINGS, name)
        for name in ("Documents", "Subtotals", "MD_Secu_Filters"):
            self.assertLessEqual(self.wb[name].max_row, 1, name)

    def test_general_sheet_cells_and_bold_marks(self):
        ws = self.wb["General"]
        self.assertEqual(ws["D4"].value, "Server Name")
        self.assertEqual(ws["E4"].value, self.inst.repo)
        self.assertEqual(ws["D5"].value, "Project Name")
        self.assertEqual(ws["E5"].value, "Zeta Project")
        self.assertEqual((ws["D7"].value, ws["E7"].value), ("Objects Name", "Total Objects"))
        bold = {c.coordinate for row in ws.iter_rows() for c in row if c.value is not None and c.font.b}
        self.assertEqual(bold, {"D4", "E5", "D7", "E7"})
        rows = [(ws.cell(r, 4).value, ws.cell(r, 5).value) for r in range(8, ws.max_row + 1)]
        self.assertEqual(rows, [
            ("Tables", 4), ("Attributes", 2), ("Facts", 1), ("Hierarchies", 1),
            ("Partition Mappings", 1), ("Transformations", 1), ("Templates", 1), ("Reports", 7),
            ("Metrics", 9), ("Filters", 4), ("Prompts", 1), ("Custom Groups", 0),
            ("Consolidations", 1), ("Drill Maps", 1), ("AutoStyles", 1), ("Searches", 1)])
        for r in range(8, ws.max_row + 1):
            self.assertEqual(ws.cell(r, 5).data_type, "n")
        for row in ws.iter_rows(min_row=1, max_row=3):
            self.assertTrue(all(c.value is None for c in row))

    def test_only_the_schema_sheets_widen_their_date_columns(self):
        # Width 18 (as the file stores it, with a column's padding): a date-time value fits.
        for name in SHEETS:
            widths = {k: (d.min, d.max, d.width) for k, d in self.wb[name].column_dimensions.items()
                      if d.customWidth}
            want = {"G": (7, 8, 18.7109375)} if name in ("Tables", "Attributes", "Facts") else {}
            self.assertEqual(widths, want, name)

    def test_schema_rows_carry_values_and_walk_rows_carry_texts(self):
        t = self.wb["Tables"]
        self.assertEqual([t.cell(r, 2).value for r in range(2, 6)], ["LU_STORE", "LU_DAY", "LU_REGION", "FACT_SALES"])
        self.assertEqual(t["A2"].value, 1)
        self.assertEqual(t["E2"].value, "\\Schema Objects\\Tables")
        self.assertEqual(t["F2"].value, " ")
        self.assertEqual(t["G2"].value, datetime.datetime(2022, 5, 1, 8, 0))
        self.assertTrue(t["G2"].is_date and t["H2"].is_date)
        self.assertEqual(t["H5"].value, datetime.datetime(2024, 6, 15, 23, 59, 59))
        self.assertIs(t["J5"].value, True)
        self.assertIs(t["J2"].value, False)
        self.assertEqual(t["I2"].value, "Stores")

        r = self.wb["Reports"]
        second = [c.value for c in r[3]]
        self.assertEqual(second[0], 2)
        self.assertEqual(second[1:], ["Umsatz März", second[2], second[3], "\\Public Objects\\Reports\\Sales\\Umsatz März",
                                      "Jörg Müller", "2024-03-02", "2024-03-02", second[8], "True"])
        self.assertRegex(second[2], r"^[0-9A-F]{32}$")
        for col in "BCDEFGHJ":
            self.assertEqual(r[col + "3"].data_type, "s", col)
        # An empty description leaves the cell empty: the format has no empty text cell.
        self.assertIsNone(r["I3"].value)
        self.assertEqual((r["G2"].value, r["H2"].value), ("2024-03-01 10:00:00", "2024-03-05 14:30:00"))

    def test_paths_name_every_folder_down_to_the_object(self):
        r = self.wb["Reports"]
        top = "\\Public Objects\\Reports\\"
        # "Sales" ends with the folder "Regional", which has members: the rows after it are
        # back at the Reports folder.
        self.assertEqual([(text(r.cell(row, 2)), text(r.cell(row, 5))) for row in range(2, r.max_row + 1)], [
            ("Revenue by Region", top + "Revenue by Region"),
            ("Umsatz März", top + "Sales\\Umsatz März"),
            ("売上レポート", top + "Sales\\Regional\\売上レポート"),
            ("Sales Dashboard", top + "Sales Dashboard"),
            ('=HYPERLINK("http://x","y")', top + '=HYPERLINK("http://x","y")'),
            ("_x0041_", top + "_x0041_"),
            ("2024-01-05", top + "2024-01-05"),
        ])

    def test_names_reach_the_cells_as_text(self):
        r = self.wb["Reports"]
        names = {text(r.cell(row, 2)): r.cell(row, 2) for row in range(2, r.max_row + 1)}
        for name in ('=HYPERLINK("http://x","y")', "_x0041_", "2024-01-05", "売上レポート"):
            self.assertIn(name, names)
            self.assertEqual(names[name].data_type, "s")
        descriptions = [r.cell(row, 9).value for row in range(2, r.max_row + 1)]
        self.assertIn("'; DROP TABLE objects; --", descriptions)
        self.assertIn("=1+1", descriptions)
        self.assertIn("00123", descriptions)

    def test_walks_list_every_depth_depth_first(self):
        m = self.wb["Metrics"]
        self.assertEqual([m.cell(row, 2).value for row in range(2, 11)], [f"Metric {i}" for i in range(1, 10)])
        self.assertEqual([m.cell(row, 1).value for row in range(2, 11)], list(range(1, 10)))
        f = self.wb["Filters"]
        self.assertEqual([f.cell(row, 2).value for row in range(2, 6)], ["A", "B", "C", "D"])
        self.assertEqual(f["E4"].value, "\\Public Objects\\Filters\\F\\G\\C")
        # Documents kept beside Reports are not reports.
        reports = [self.wb["Reports"].cell(row, 2).value for row in range(2, 9)]
        self.assertNotIn("Board Pack", reports)
        self.assertNotIn("Decoy", reports)

    def test_libreoffice_opens_the_workbook(self):
        soffice = shutil.which("soffice") or shutil.which("libreoffice")
        if not soffice:
            self.skipTest("LibreOffice is not installed")
        out = tempfile.mkdtemp(prefix="vorpane-lo-")
        try:
            src = os.path.join(out, "book.xlsx")
            shutil.copy(self.path, src)
            env = dict(os.environ, HOME=out)
            subprocess.run([soffice, "--headless", "--norestore", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,9",
                            "--outdir", out, src], env=env, capture_output=True, timeout=300, check=True)
            with open(os.path.join(out, "book-Reports.csv"), encoding="utf-8") as f:
                content = f.read()
            self.assertIn("Revenue by Region", content)
            self.assertIn('"=HYPERLINK(""http://x"",""y"")"', content)
            self.assertIn("_x0041_", content)
            self.assertNotIn("_x005F", content)
        finally:
            shutil.rmtree(out, ignore_errors=True)


class DateCells(unittest.TestCase):
    def test_dates_a_cell_cannot_hold_become_iso_text_and_years_keep_four_digits(self):
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo, """
            UPDATE objects SET created = '0000-01-01T00:00:00Z', modified = '9999-12-31T23:59:59Z' WHERE name = 'LU_STORE';
            UPDATE objects SET created = '1900-01-01T00:00:00Z', modified = '1899-12-31T23:59:59Z' WHERE name = 'LU_DAY';
            UPDATE objects SET created = '0033-05-06T00:00:00Z', modified = '0999-01-02T03:04:05Z' WHERE name = 'Basic Grid';
        """)
        cases = [
            ("UTC", [("0000-01-01T00:00:00Z", datetime.datetime(9999, 12, 31, 23, 59, 59)),
                     (datetime.datetime(1900, 1, 1), "1899-12-31T23:59:59Z")],
             ("0033-05-06", "0999-01-02 03:04:05")),
            # 14 hours ahead (as Pacific/Kiritimati today): the last second of 9999 is in 10000
            # there, the last of 1899 in 1900.
            ("<+14>-14", [("0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"),
                                    (datetime.datetime(1900, 1, 1, 14), datetime.datetime(1900, 1, 1, 13, 59, 59))],
             ("0033-05-06 14:00:00", "0999-01-02 17:04:05")),
        ]
        for tz, tables, template in cases:
            with self.subTest(tz=tz):
                res = inst.generate("--kinds", "tables,templates", tz=tz)
                self.assertEqual(res.returncode, 0, res.stderr)
                wb = load(res.stdout.splitlines()[-1])
                t = wb["Tables"]
                self.assertEqual([(t.cell(r, 7).value, t.cell(r, 8).value) for r in (2, 3)], tables)
                g = wb["Templates"]
                self.assertEqual((g["G2"].value, g["H2"].value), template)


class ThreeKinds(unittest.TestCase):
    def test_status_log_and_general_lines_to_the_character(self):
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo)
        res = inst.generate("--kinds", "tables,metrics,searches")
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.split("\n")
        self.assertEqual(lines[:-2], [
            "Connecting MSTR.......", "MSTR Connected, Connecting Excel........", "Excel Connected",
            "Generating Table List.....", "Completed Tables", "Generating Metric List", "Completed Metrics",
            "Generating Search List", "Searches List Completed", "Saving Excel File", "Excel File Saved",
            "Vorpane File Sccessfully Generated, Saved in: " + inst.sheets])
        self.assertEqual(lines[-1], "")
        log = inst.log_lines()
        self.assertTrue(log.endswith(b"\r\n"))
        entries = log.split(b"\r\n")[:-1]
        self.assertEqual(len(entries), 2)
        self.assertRegex(entries[0].decode(), r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}-LoginSuccessfull-$")
        self.assertRegex(entries[1].decode(), r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}-MSTRConnection Successfull$")
        ws = load(lines[-2])["General"]
        self.assertEqual([(ws.cell(r, 4).value, ws.cell(r, 5).value) for r in range(7, ws.max_row + 1)],
                         [("Objects Name", "Total Objects"), ("Tables", 4), ("Metrics", 9), ("Searches", 1)])

    def test_date_filters(self):
        inst = Install()
        self.addCleanup(inst.cleanup)
        make_repository(inst.repo)
        cases = [
            (("--modified", "--on", "2024-06-15"), "Tables", ["LU_DAY", "FACT_SALES"]),
            (("--created", "--from", "2024-09-28", "--to", "2024-10-03"), "Filters", ["A", "B", "C"]),
            (("--created", "--from", "2024-09-29", "--to", "2024-10-02"), "Filters", ["B", "C"]),
            (("--modified", "--on", "2030-01-01"), "Filters", []),
        ]
        for args, sheet, want in cases:
            with self.subTest(args=args):
                res = inst.generate("--kinds", "tables,filters", *args)
                self.assertEqual(res.returncode, 0, res.stderr)
                ws = load(res.stdout.splitlines()[-1])[sheet]
                got = [ws.cell(r, 2).value for r in range(2, ws.max_row + 1)]
                self.assertEqual(got, want)
                self.assertEqual([ws.cell(r, 1).value for r in range(2, ws.max_row + 1)], list(range(1, len(want) + 1)))


class Failures(unittest.TestCase):
    def setUp(self):
        self.inst = Install()
        self.addCleanup(self.inst.cleanup)
        make_repository(self.inst.repo)

    def assert_no_workbook(self, folder=None):
        folder = folder or self.inst.sheets
        if os.path.isdir(folder):
            self.assertEqual(os.listdir(folder), [])

    def last_log_message(self):
        entries = self.inst.log_lines().split(b"\r\n")[:-1]
        return entries[-1].decode()[len("2026-01-01 00:00:00"):]

    def test_login_refusals_exit_3_and_log_nothing(self):
        for server, password, message in ((self.inst.repo, "wrong", "Incorrect login/password"),
                                          ("no-such-server", "secret", "LoginFailure-Incorrect server name.")):
            with self.subTest(server=server):
                res = self.inst.cli("generate", "--server", server, "--user", "admin", "--project", "Zeta Project", password=password)
                self.assertEqual(res.returncode, 3)
                self.assertEqual(res.stderr.strip(), message)
                self.assertEqual(self.inst.log_lines(), b"")
        self.assert_no_workbook()

    def test_failures_log_their_line_and_leave_no_file(self):
        cases = [
            ("unknown project", (), "", "-MSTRConnectionFailure-no project named \"Nope\" on this server", ("--project", "Nope")),
            ("bad date in a metric at level 3", ("--kinds", "metrics"),
             "UPDATE objects SET modified = 'yesterday' WHERE name = 'Metric 3';", "-Error in C-V-", ()),
            ("owner that names no user in a report", ("--kinds", "reports"),
             "UPDATE objects SET owner_id = 'GONE' WHERE name = 'Revenue by Region';", "- Error A_Loop - ", ()),
            ("schema entry that names no object", ("--kinds", "facts"),
             "INSERT INTO schema_entries VALUES ('P1', 'facts', 99, 'GONE');", "-Error in Getting Facts -", ()),
            ("no Public Objects", ("--kinds", "tables"),
             "UPDATE objects SET name = 'Private' WHERE name = 'Public Objects';",
             "-Error in Find Obj No.-no folder named \"Public Objects\" in the project's root folder", ()),
        ]
        for name, args, sql, want, override in cases:
            with self.subTest(name):
                make_repository(self.inst.repo + ".case", sql)
                os.replace(self.inst.repo + ".case", self.inst.repo)
                project = override or ("--project", "Zeta Project")
                res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", *project, *args)
                self.assertEqual(res.returncode, 1, res.stdout + res.stderr)
                self.assertEqual(self.last_log_message(), want)
                self.assertIn(want, res.stderr)
                self.assertNotIn(".xls", res.stdout)
                self.assert_no_workbook()

    def test_outside_text_cannot_forge_log_lines(self):
        forged = "\r\n2000-01-01 00:00:00-LoginSuccessfull-"
        cases = [
            ("--project", (("--project", "Nope" + forged),), "",
             '-MSTRConnectionFailure-no project named "Nope\\r\\n2000-01-01 00:00:00-LoginSuccessfull-" on this server'),
            ("parent ID", (("--project", "Zeta Project"),),
             "UPDATE objects SET parent_id = 'X' || char(13, 10, 0) || 'Y' WHERE name = 'Basic Grid';",
             "object 82A86E448B35A9028306E89C8E1EC1F3 has a parent X\\r\\n\\x00Y that does not exist"),
        ]
        for name, (project,), sql, want in cases:
            with self.subTest(name):
                make_repository(self.inst.repo + ".case", sql)
                os.replace(self.inst.repo + ".case", self.inst.repo)
                open(self.inst.log_file, "wb").close()
                res = subprocess.run([os.path.join(self.inst.dir, "vorpane-cli"), "generate", "--server", self.inst.repo,
                                      "--user", "admin", *project], env=dict(os.environ, VORPANE_PASSWORD="secret"),
                                     capture_output=True, timeout=600)
                self.assertEqual(res.returncode, 1, res.stderr)
                entries = self.inst.log_lines().split(b"\r\n")[:-1]
                self.assertEqual(len(entries), 2, entries)
                self.assertTrue(entries[0].endswith(b"-LoginSuccessfull-"))
                self.assertIn(want.encode(), entries[1])
                self.assertNotIn(b"\r", res.stderr)
                self.assertNotIn(b"\0", res.stderr)
                self.assertIn(want.encode(), res.stderr)

    def test_missing_output_folder_fails_at_saving(self):
        shutil.rmtree(self.inst.sheets)
        res = self.inst.generate("--kinds", "tables")
        self.assertEqual(res.returncode, 1)
        self.assertTrue(self.last_log_message().startswith("-Error in Saving Excel-cannot create a file in "))
        self.assertIn("Saving Excel File", res.stdout)
        self.assertFalse(os.path.exists(self.inst.sheets))

    def test_full_disk_fails_at_saving_and_leaves_nothing(self):
        demo = os.path.join(self.inst.dir, "big.sqlite")
        self.assertEqual(self.inst.cli("make-demo", "--out", demo, "--objects", "20000", "--projects", "1").returncode, 0)

        def small_disk():
            # Files may grow to 256 KiB: like a disk that fills up while the workbook is written.
            resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        env = dict(os.environ, VORPANE_PASSWORD="secret")
        # Each output, written on the run's thread or on one of its own.
        for args in ((), ("--format", "csv"), ("--format", "json"), ("--format", "json", "--threads", "1")):
            with self.subTest(args=args):
                res = subprocess.run([os.path.join(self.inst.dir, "vorpane-cli"), "generate", "--server", demo,
                                      "--user", "Administrator", "--project", "MicroStrategy Tutorial", *args],
                                     env=env, capture_output=True, text=True, timeout=600, preexec_fn=small_disk)
                self.assertEqual(res.returncode, 1, res.stdout + res.stderr)
                self.assertTrue(self.last_log_message().startswith("-Error in Saving Excel-"), self.last_log_message())
                self.assertIn("File too large", res.stderr)
                self.assert_no_workbook()

    def test_damaged_repository_file_fails_cleanly(self):
        demo = os.path.join(self.inst.dir, "demo.sqlite")
        self.assertEqual(self.inst.cli("make-demo", "--out", demo, "--objects", "20000", "--projects", "1").returncode, 0)
        size = os.path.getsize(demo)
        for name, damage in (("cut short", lambda f: f.truncate(size // 2)),
                             ("pages overwritten", lambda f: (f.seek(size // 5), f.write(b"\xa5" * 65536)))):
            with self.subTest(name):
                damaged = os.path.join(self.inst.dir, "damaged.sqlite")
                shutil.copy(demo, damaged)
                with open(damaged, "r+b") as f:
                    damage(f)
                res = self.inst.cli("generate", "--server", damaged, "--user", "Administrator",
                                    "--project", "MicroStrategy Tutorial")
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertIn("database disk image is malformed", res.stderr)
                self.assertRegex(self.last_log_message(), r"^-(LoginFailure|MSTRConnectionFailure|Error in [^-]+)-")
                self.assert_no_workbook()

    def test_failed_run_keeps_an_existing_workbook_whole(self):
        res = self.inst.generate("--kinds", "tables")
        path = res.stdout.splitlines()[-1]
        with open(path, "rb") as f:
            before = f.read()
        make_repository(self.inst.repo + ".case", "UPDATE objects SET created = 'x' WHERE name = 'Basic Grid';")
        os.replace(self.inst.repo + ".case", self.inst.repo)
        res = self.inst.generate("--kinds", "tables,templates")
        self.assertEqual(res.returncode, 1)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.listdir(self.inst.sheets), [os.path.basename(path)])

    def test_without_log_file_nothing_is_created(self):
        # No Log folder; a Log folder whose log was deleted: logging stopped, and stays so.
        for keep_folder in (False, True):
            with self.subTest(keep_folder=keep_folder):
                inst = Install(log=keep_folder)
                self.addCleanup(inst.cleanup)
                if keep_folder:
                    os.remove(inst.log_file)
                make_repository(inst.repo)
                res = inst.generate("--kinds", "facts")
                self.assertEqual(res.returncode, 0, res.stderr)
                self.assertFalse(os.path.exists(inst.log_file))
                self.assertEqual(os.path.exists(os.path.join(inst.dir, "Log")), keep_folder)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.inst = Install()
        self.addCleanup(self.inst.cleanup)
        make_repository(self.inst.repo)

    def test_projects_and_password_sources(self):
        res = self.inst.cli("projects", "--server", self.inst.repo, "--user", "admin", password=None,
                            stdin="secret\nignored\n")
        self.assertEqual(res.returncode, 3)  # no --password-stdin: the password is empty
        res = self.inst.cli("projects", "--server", self.inst.repo, "--user", "admin", "--password-stdin",
                            password=None, stdin="secret\nignored\n")
        self.assertEqual((res.returncode, res.stdout), (0, "Zeta Project\nAlpha Project\n"), res.stderr)
        res = self.inst.cli("projects", "--server", self.inst.repo, "--user", "Administrator", password=None)
        self.assertEqual(res.returncode, 0, res.stderr)
        # An empty line is the empty password; no line at all is no password.
        for stdin, status in (("\n", 0), ("", 2)):
            with self.subTest(stdin=stdin):
                res = self.inst.cli("projects", "--server", self.inst.repo, "--user", "Administrator",
                                    "--password-stdin", password=None, stdin=stdin)
                self.assertEqual(res.returncode, status, res.stderr)
                if status == 2:
                    self.assertIn("no password on standard input", res.stderr)

    def test_a_log_that_is_not_a_regular_file_ends_the_run_at_once(self):
        os.remove(self.inst.log_file)
        os.mkfifo(self.inst.log_file)
        res = self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin", "--project", "Zeta Project")
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn("the log " + self.inst.log_file + " is not a regular file", res.stderr)
        self.assertEqual(os.listdir(self.inst.sheets), [])

    def test_make_demo_into_a_folder_says_so(self):
        folder = os.path.join(self.inst.dir, "repositories")
        os.mkdir(folder)
        for out in (folder, folder + "/"):
            with self.subTest(out=out):
                res = self.inst.cli("make-demo", "--out", out)
                self.assertEqual(res.returncode, 1)
                self.assertIn(out + " names a folder, not a file", res.stderr)
                self.assertEqual(os.listdir(folder), [])

    def test_bad_usage_exits_2_with_a_reason(self):
        cases = [
            (("generate", "--server", "s", "--user", "u"), "missing --project"),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--kinds", "tables,nope"), 'unknown kind "nope"'),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--created"), "--created needs --on"),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--modified", "--from", "2024-02-02", "--to", "2024-02-01"), "--from is after --to"),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--full", "--on", "2024-02-02"), "go with --created or --modified"),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--created", "--on", "2024-02-30"), "YYYY-MM-DD"),
            (("generate", "--server", "s", "--user", "u", "--project", "p", "--created", "--on", "0000-01-01"),
             "--on takes a date from 1900-01-01 to 9999-12-31"),
            (("generate", "--password", "x"), "unknown option --password"),
            (("frobnicate",), "unknown command"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                res = self.inst.cli(*args)
                self.assertEqual(res.returncode, 2)
                self.assertIn(reason, res.stderr)
        res = self.inst.cli("--help")
        self.assertEqual(res.returncode, 0)
        self.assertIn("Exit status:", res.stdout)


if __name__ == "__main__":
    unittest.main()

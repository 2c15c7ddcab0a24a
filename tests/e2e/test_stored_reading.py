"""Every cell as it was: a run of today's writer read by openpyxl and by LibreOffice's CSV export,
against a stored reading of the workbooks that the libxlsxwriter writer saved for the same
projects (the demo project and the small fixture with every edge case).

The stored reading is a digest per sheet of (cell, value type, value, bold) from openpyxl and of
each sheet's CSV text from LibreOffice, the cell with the server's name left out (it names a
path). Run this file with --store OLD_DEMO.xls OLD_FIXTURE.xls to write the reading again.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
STORED = os.path.join(os.environ.get("VORPANE_FIXTURES", os.path.join(HERE, "..", "fixtures")),
                      "stored_reading.json")
SERVER_CELL = ("General", "E4")


def openpyxl_reading(path):
    with open(path, "rb") as f:
        book = openpyxl.load_workbook(f)
    out = {}
    for sheet in book.worksheets:
        h = hashlib.sha256()
        for row in sheet.iter_rows():
            for c in row:
                if (sheet.title, c.coordinate) == SERVER_CELL or (c.value is None and not c.font.b):
                    continue
                h.update(repr((c.coordinate, type(c.value).__name__, c.value, bool(c.font.b))).encode())
        out[sheet.title] = h.hexdigest()
    return out


def libreoffice_reading(path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if not soffice:
        return None
    out = tempfile.mkdtemp(prefix="vorpane-lo-")
    try:
        src = os.path.join(out, "book.xlsx")
        shutil.copy(path, src)
        env = dict(os.environ, HOME=out)
        # Every sheet to its own CSV file (sheet -1), UTF-8, as the cells show.
        subprocess.run([soffice, "--headless", "--norestore", "--convert-to",
                        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                        "--outdir", out, src], env=env, capture_output=True, timeout=600, check=True)
        reading = {}
        for name in sorted(os.listdir(out)):
            if not name.startswith("book-") or not name.endswith(".csv"):
                continue
            with open(os.path.join(out, name), encoding="utf-8") as f:
                lines = f.read().splitlines()
            sheet = name[len("book-"):-len(".csv")]
            if sheet == SERVER_CELL[0] and len(lines) >= 4:
                fields = lines[3].split(",")
                if len(fields) >= 5:
                    fields[4] = ""
                lines[3] = ",".join(fields)
            reading[sheet] = hashlib.sha256("\n".join(lines).encode()).hexdigest()
        return reading
    finally:
        shutil.rmtree(out, ignore_errors=True)


def reading(path):
    return {"openpyxl": openpyxl_reading(path), "libreoffice": libreoffice_reading(path)}


class StoredReading(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(STORED, encoding="utf-8") as f:
            cls.stored = json.load(f)
        cls.dir = tempfile.mkdtemp(prefix="vorpane-stored-")
        shutil.copy(os.path.join(os.environ["VORPANE_BIN"], "vorpane-cli"), cls.dir)
        os.mkdir(os.path.join(cls.dir, "VorpaneSheets"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_cli(self, *args, password):
        env = dict(os.environ, VORPANE_PASSWORD=password)
        res = subprocess.run([os.path.join(self.dir, "vorpane-cli"), *args], env=env,
                             capture_output=True, text=True, timeout=600)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        return res.stdout.splitlines()[-1] if res.stdout else ""

    def check(self, name, path):
        got = reading(path)
        want = self.stored[name]
        self.assertEqual(got["openpyxl"], want["openpyxl"], "openpyxl reading of " + name)
        if got["libreoffice"] is None:
            self.skipTest("LibreOffice is not installed")
        self.assertEqual(got["libreoffice"], want["libreoffice"], "LibreOffice reading of " + name)

    def test_demo_project(self):
        repo = os.path.join(self.dir, "demo.sqlite")
        self.run_cli("make-demo", "--out", repo, password="")
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                path = self.run_cli("generate", "--server", repo, "--user", "Administrator",
                                    "--project", "MicroStrategy Tutorial", "--threads", threads,
                                    password="")
                self.check("demo", path)
                os.remove(path)

    def test_fixture_with_every_edge_case(self):
        repo = os.path.join(self.dir, "server.sqlite")
        subprocess.run([os.environ["VORPANE_MAKE_REPOSITORY"], repo], check=True)
        path = self.run_cli("generate", "--server", repo, "--user", "admin", "--project",
                            "Zeta Project", "--kinds", "all", "--full", password="secret")
        self.check("fixture", path)
        os.remove(path)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--store":
        with open(STORED, "w", encoding="utf-8") as f:
            json.dump({"demo": reading(sys.argv[2]), "fixture": reading(sys.argv[3])}, f, indent=1,
                      sort_keys=True)
            f.write("\n")
    else:
        unittest.main()

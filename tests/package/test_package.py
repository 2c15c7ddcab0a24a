"""The installed tool: the .deb unpacked into a fresh root and run with an empty home.

VORPANE_DEB is the package; it was built once by the package_build fixture.
"""
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

DEB = os.environ["VORPANE_DEB"]
VERSION = os.environ["VORPANE_VERSION"]


class InstalledTool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorpane-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)
        cls.cli_path = os.path.join(cls.root, "usr", "bin", "vorpane-cli")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vorpane-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.tool = os.path.join(self.home, ".local", "share", "vorpane")
        self.log = os.path.join(self.tool, "Log", "VorpaneLog.log")

    def cli(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "VORPANE_"))}
        env.update(HOME=self.home, VORPANE_PASSWORD="")
        return subprocess.run([self.cli_path, *args], env=env, cwd=self.home, capture_output=True,
                              text=True, timeout=300)

    def test_first_start_makes_the_tool_folder_and_the_demo_server_works(self):
        res = self.cli("--version")
        self.assertEqual((res.returncode, res.stdout), (0, f"vorpane-cli {VERSION}\n"), res.stderr)
        self.assertEqual(sorted(os.listdir(self.tool)), ["Log", "VorpaneSheets", "repositories"])
        self.assertEqual(os.path.getsize(self.log), 0)

        res = self.cli("projects", "--server", "demo", "--user", "Administrator")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("MicroStrategy Tutorial", res.stdout.splitlines())

        res = self.cli("generate", "--server", "demo", "--user", "Administrator",
                       "--project", "MicroStrategy Tutorial", "--kinds", "facts,metrics")
        self.assertEqual(res.returncode, 0, res.stderr)
        saved = res.stdout.splitlines()[-1]
        sheets = os.path.join(self.tool, "VorpaneSheets")
        self.assertEqual(os.path.dirname(saved), sheets)
        self.assertEqual(glob.glob(os.path.join(sheets, "*")), [saved])
        self.assertRegex(os.path.basename(saved), r"^MSTR_VorpaneSheet_\d+_\d+_\d+_\d+_\d+\.xls$")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(2), b"PK")
        self.assertIn(f"Vorpane File Sccessfully Generated, Saved in: {sheets}", res.stdout)
        with open(self.log, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertTrue(any(b"-LoginSuccessfull-" in line for line in lines), lines)

        # A deleted log stops logging: the next start does not make it again.
        os.remove(self.log)
        res = self.cli("projects", "--server", "demo", "--user", "Administrator")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertFalse(os.path.exists(self.log))
        self.assertEqual(sorted(os.listdir(self.tool)), ["Log", "VorpaneSheets", "repositories"])

    def test_menu_entry_icon_and_manual_pages_are_in_place(self):
        share = os.path.join(self.root, "usr", "share")
        with open(os.path.join(share, "applications", "org.vorpane.Vorpane.desktop")) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertTrue(os.access(os.path.join(self.root, "usr", "bin", entry["Exec"]), os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(share, "icons", "hicolor", "scalable", "apps",
                                                    entry["Icon"] + ".svg")))
        self.assertIn("Office", entry["Categories"].split(";"))
        for page in ("vorpane.1.gz", "vorpane-cli.1.gz"):
            self.assertTrue(os.path.isfile(os.path.join(share, "man", "man1", page)), page)
        self.assertTrue(os.path.isfile(os.path.join(share, "bash-completion", "completions", "vorpane-cli")))


if __name__ == "__main__":
    unittest.main()

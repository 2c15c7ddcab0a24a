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


class ScheduledInventory(unittest.TestCase):
    """The package's systemd user units: verified, and their command run as the unit runs it."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vorpane-deb-")
        subprocess.run(["dpkg-deb", "-x", DEB, cls.root], check=True)
        cls.units = os.path.join(cls.root, "usr", "lib", "systemd", "user")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def unit(self, name):
        with open(os.path.join(self.units, name)) as f:
            return f.read()

    @unittest.skipUnless(shutil.which("systemd-analyze"), "no systemd-analyze")
    def test_the_units_verify_cleanly(self):
        runtime = tempfile.mkdtemp(prefix="vorpane-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chmod(runtime, 0o700)
        files = [os.path.join(self.units, f) for f in
                 ("vorpane-inventory@.service", "vorpane-inventory@.timer")]
        # Documentation= is checked against the package's own manual pages.
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime,
                   MANPATH=os.path.join(self.root, "usr", "share", "man"))
        for scope in (["--user"], []):
            res = subprocess.run(["systemd-analyze", *scope, "verify", *files], env=env,
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual((res.returncode, res.stdout + res.stderr), (0, ""), scope)
        timer = self.unit("vorpane-inventory@.timer")
        self.assertIn("OnCalendar=weekly", timer.splitlines())
        self.assertIn("WantedBy=timers.target", timer.splitlines())

    def exec_start(self):
        """The service's command as systemd hands it to /bin/sh: lines joined, $$ as $."""
        text = self.unit("vorpane-inventory@.service").replace("\\\n", " ")
        line = next(l for l in text.splitlines() if l.startswith("ExecStart="))
        command = line[len("ExecStart="):]
        self.assertTrue(command.startswith("/bin/sh -c '") and command.endswith("'"), command)
        return command[len("/bin/sh -c '"):-1].replace("$$", "$")

    def run_unit(self, home, conf, password):
        """Runs the command with the environment and credential the unit gives it."""
        credentials = os.path.join(home, "credentials")
        os.makedirs(credentials, exist_ok=True)
        with open(os.path.join(credentials, "vorpane-password"), "w") as f:
            f.write(password)
        os.chmod(os.path.join(credentials, "vorpane-password"), 0o400)
        env = {"HOME": home, "PATH": os.path.join(self.root, "usr", "bin") + ":/usr/bin:/bin",
               "CREDENTIALS_DIRECTORY": credentials, **conf}
        return subprocess.run(["/bin/sh", "-c", self.exec_start()], env=env, cwd=home,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=300)

    def test_the_service_lists_the_project_and_compares_with_the_newest_inventory(self):
        home = tempfile.mkdtemp(prefix="vorpane-home-")
        self.addCleanup(shutil.rmtree, home, True)
        earlier, later = os.path.join(home, "earlier"), os.path.join(home, "later")
        os.makedirs(earlier)
        os.makedirs(later)
        conf = {"VORPANE_SERVER": "demo", "VORPANE_USER": "Administrator",
                "VORPANE_PROJECT": "MicroStrategy Tutorial", "VORPANE_OUT": earlier,
                "VORPANE_FORMAT": "xlsx"}
        res = self.run_unit(home, conf, "")
        self.assertEqual(res.returncode, 0, res.stderr)
        first = res.stdout.splitlines()[-1]
        self.assertEqual(os.path.dirname(first), earlier)
        # An older inventory beside it, and a newer one: the newest is the one compared with.
        newest = os.path.join(earlier, "MSTR_VorpaneSheet_1_1_2020_2_0.xls")
        os.rename(first, newest)
        shutil.copy(newest, os.path.join(earlier, "MSTR_VorpaneSheet_1_1_2019_2_0.xls"))
        os.utime(os.path.join(earlier, "MSTR_VorpaneSheet_1_1_2019_2_0.xls"), (0, 0))
        res = self.run_unit(home, dict(conf, VORPANE_OUT=later, VORPANE_PREVIOUS=earlier), "")
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.splitlines()
        self.assertTrue(lines[-1].startswith(os.path.join(later, "MSTR_VorpaneChanges_")), lines)
        self.assertIn("0 added, 0 removed, 0 changed", res.stdout)

        # The password is the credential's: a wrong one is refused.
        res = self.run_unit(home, dict(conf, VORPANE_OUT=later), "wrong\n")
        self.assertEqual((res.returncode, res.stderr), (3, "Incorrect login/password\n"))


if __name__ == "__main__":
    unittest.main()

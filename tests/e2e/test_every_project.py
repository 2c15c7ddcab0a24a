"""generate --all-projects: one login, every project into a folder of its own, a summary."""
import os
import re
import sqlite3
import time
import unittest

from test_cli import Install, load, make_repository

ADMIN = "245557864E0791F2B3362ECB8503BEF3"


def project_sql(number, name, root_id=None):
    """A small project: its root, "Public Objects" with one report, "Schema Objects"."""
    pid = f"X{number}"
    ids = [f"{number:02d}{k:030X}" for k in range(5)]
    root = root_id or ids[0]
    quoted = name.replace("'", "''")

    def row(oid, parent, pos, typ, oname):
        p = f"'{parent}'" if parent else "NULL"
        return (f"INSERT INTO objects VALUES ('{pid}', '{oid}', {p}, {pos}, {typ}, 0, '{oname}', "
                f"'{oid[::-1]}', '{ADMIN}', '2024-01-10T09:00:00Z', '2024-01-10T09:00:00Z', '', 0);")
    rows = [f"INSERT INTO projects VALUES ('{pid}', '{quoted}', {100 + number}, '{root}');"]
    if root_id is None:
        rows += [row(ids[0], None, 1, 8, quoted), row(ids[1], ids[0], 1, 8, "Public Objects"),
                 row(ids[2], ids[1], 1, 8, "Reports"), row(ids[3], ids[2], 1, 3, f"Report of {quoted}"),
                 row(ids[4], ids[0], 2, 8, "Schema Objects")]
    return "\n".join(rows)


class EveryProject(unittest.TestCase):
    def setUp(self):
        self.inst = Install()
        self.out = os.path.join(self.inst.dir, "all")
        os.mkdir(self.out)

    def tearDown(self):
        self.inst.cleanup()

    def run_all(self, *extra, **kw):
        return self.inst.cli("generate", "--server", self.inst.repo, "--user", "admin",
                             "--all-projects", "--out", self.out, *extra, **kw)

    def saved(self):
        """folder -> its inventories' names."""
        return {d: sorted(os.listdir(os.path.join(self.out, d))) for d in sorted(os.listdir(self.out))}

    def project_of(self, path):
        return load(path)["General"]["E5"].value

    def test_the_demo_server_every_project_in_its_own_folder(self):
        demo = os.path.join(self.inst.dir, "demo.sqlite")
        self.assertEqual(self.inst.cli("make-demo", "--out", demo, "--objects", "300", password="").returncode, 0)
        r = self.inst.cli("generate", "--server", demo, "--user", "Administrator", "--all-projects",
                          "--out", self.out, "--kinds", "reports,metrics", password="")
        self.assertEqual(r.returncode, 0, r.stderr)
        names = ["MicroStrategy Tutorial", "Sales Analytics", "Finance Reporting"]
        self.assertEqual(sorted(self.saved()), sorted(names))
        lines = r.stdout.splitlines()
        self.assertEqual([l for l in lines if l.startswith("Project: ")], [f"Project: {n}" for n in names])
        self.assertEqual(lines[-1], "3 projects: 3 saved, 0 failed")
        # Each project's block: its name, its status lines as a single run's, its saved path.
        blocks = "\n".join(lines[:-1]).split("Project: ")[1:]
        for name, block in zip(names, blocks):
            block = block.splitlines()
            self.assertEqual(block[0], name)
            self.assertEqual(block[1], "Connecting MSTR.......")
            self.assertEqual(block[-2], "Vorpane File Sccessfully Generated, Saved in: " + os.path.join(self.out, name))
            self.assertEqual(os.path.dirname(block[-1]), os.path.join(self.out, name))
            self.assertRegex(os.path.basename(block[-1]), r"^MSTR_VorpaneSheet_[\d_]+\.xls$")
            self.assertEqual(self.project_of(block[-1]), name)
        log = self.inst.log_lines().decode().split("\r\n")
        messages = [re.sub(r"^[\d\- :]+(?=-)", "", l) for l in log if l]
        self.assertEqual(messages, ["-LoginSuccessfull-"] + ["-MSTRConnection Successfull"] * 3)

    def test_a_failing_project_is_told_and_the_others_are_saved(self):
        make_repository(self.inst.repo, project_sql(1, "Broken", root_id="FF" * 16) + "\n" + project_sql(2, "Last"))
        r = self.run_all("--format", "csv")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "4 projects: 3 saved, 1 failed")
        self.assertIn('project "Broken": -MSTRConnectionFailure-', r.stderr)
        # The one after the failure is listed too; the failed one leaves no folder.
        saved = self.saved()
        self.assertEqual(sorted(saved), ["Alpha Project", "Last", "Zeta Project"])
        for files in saved.values():
            self.assertEqual(len([f for f in files if f.endswith(".csv")]), 1, files)
        log = self.inst.log_lines().decode()
        self.assertEqual(log.count("-LoginSuccessfull-"), 1)
        self.assertEqual(log.count("-MSTRConnectionFailure-"), 1)
        self.assertEqual(log.count("-MSTRConnection Successfull"), 3)

    def test_names_that_need_making_safe_get_distinct_folders(self):
        names = ["Sales/EMEA", "Sales_EMEA", "..", ".hidden", "zeta project", "a" * 190 + "/" + "é" * 10]
        make_repository(self.inst.repo, "\n".join(project_sql(i + 1, n) for i, n in enumerate(names)))
        r = self.run_all("--kinds", "reports")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "8 projects: 8 saved, 0 failed")
        saved = self.saved()
        self.assertEqual(len(saved), 8)
        by_project = {self.project_of(os.path.join(self.out, d, files[0])): d for d, files in saved.items()}
        self.assertEqual(sorted(by_project), sorted(names + ["Zeta Project", "Alpha Project"]))
        self.assertEqual(by_project["Sales_EMEA"], "Sales_EMEA")
        self.assertRegex(by_project["Sales/EMEA"], r"^Sales_EMEA~[0-9a-f]{8}$")
        # A name made safe is marked even where no other project has its safe form.
        self.assertRegex(by_project[".."], r"^__~[0-9a-f]{8}$")
        self.assertRegex(by_project[".hidden"], r"^_hidden~[0-9a-f]{8}$")
        # Two names a file system that ignores case would take for one.
        self.assertEqual(by_project["Zeta Project"], "Zeta Project")
        self.assertRegex(by_project["zeta project"], r"^zeta project~[0-9a-f]{8}$")
        long_folder = by_project[names[-1]]
        self.assertLessEqual(len(long_folder.encode()), 200)
        self.assertRegex(long_folder, "^" + "a" * 190 + "_~[0-9a-f]{8}$")  # cut to make room for the mark
        for d in saved:
            self.assertEqual(os.path.dirname(os.path.realpath(os.path.join(self.out, d))), os.path.realpath(self.out))
        self.assertIn("Project: Sales/EMEA (folder Sales_EMEA~", r.stdout)

    def test_compare_with_takes_each_projects_previous_inventory_from_its_folder(self):
        make_repository(self.inst.repo)
        first = self.run_all("--kinds", "reports,metrics")
        self.assertEqual(first.returncode, 0, first.stderr)
        with sqlite3.connect(self.inst.repo) as db:
            db.executescript("UPDATE objects SET name = 'Revenue by Area' WHERE id = 'E70A3BC7130B836A4F874ABE8A7C4E7F';"
                             + project_sql(3, "Newcomer"))
        time.sleep(1.1)  # the records' starts are to the second
        second = self.run_all("--kinds", "reports,metrics", "--compare-with", self.out)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(second.stdout.splitlines()[-1], "3 projects: 3 saved, 0 failed")
        blocks = dict(b.split("\n", 1) for b in second.stdout.split("Project: ")[1:])
        self.assertIn("Reports: 7 → 7, 0 added, 0 removed, 1 changed\n", blocks["Zeta Project"])
        self.assertIn("Reports: 0 → 0, 0 added, 0 removed, 0 changed\n", blocks["Alpha Project"])
        self.assertIn(os.path.join(self.out, "Newcomer") + " holds no earlier inventory", second.stderr)
        saved = self.saved()
        for project in ("Zeta Project", "Alpha Project"):
            inventories = [f for f in saved[project] if f.startswith("MSTR_VorpaneSheet_")]
            reports = [f for f in saved[project] if f.startswith("MSTR_VorpaneChanges_")]
            self.assertEqual(len(inventories), 2, saved[project])  # the previous one is kept
            self.assertEqual(len(reports), 1, saved[project])
            self.assertIn(os.path.join(self.out, project, reports[0]), blocks[project])
        self.assertEqual([f for f in saved["Newcomer"] if f.startswith("MSTR_VorpaneChanges_")], [])

    def test_a_login_that_may_open_no_project_fails(self):
        make_repository(self.inst.repo, "DELETE FROM objects; DELETE FROM projects;")
        r = self.run_all()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stdout.splitlines()[-1], "0 projects: 0 saved, 0 failed")
        self.assertIn("lists no project that this user may open", r.stderr)
        self.assertEqual(os.listdir(self.out), [])

    def test_a_refused_login_lists_nothing(self):
        make_repository(self.inst.repo)
        r = self.run_all(password="wrong")
        self.assertEqual(r.returncode, 3)
        self.assertEqual(os.listdir(self.out), [])
        self.assertNotIn("projects:", r.stdout)


if __name__ == "__main__":
    unittest.main()

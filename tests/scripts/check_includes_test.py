#!/usr/bin/env python3
"""The include check on small trees of its own: which includes it lets pass, which it refuses and why."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "check-includes.py")

RULES = """
[low]
files low/
[archive]
files low/archive/
uses  low
[middle]
# a file of another folder built into this layer
files middle/ top/folder_helper.*
uses  low
[top]
files top/
uses  middle
allow top/log.cpp side/side.h
[side]
files side/
uses  low
[everything]
files tests/
uses  *
"""


def run_checker(files, rules=RULES):
    """Writes the files (path -> text) and the rules into a fresh folder and runs the check there."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in {**files, "include_rules.txt": rules}.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckIncludesTest(unittest.TestCase):
    def test_includes_are_judged_by_the_layers_they_join(self):
        cases = [
            # (name, the including file, the include, exit code, words of the message)
            ("its own layer", "middle/a.cpp", "middle/b.h", 0, []),
            ("a layer it uses", "middle/a.cpp", "low/b.h", 0, []),
            ("a layer below one it uses", "top/a.cpp", "low/b.h", 0, []),
            ("a sub-folder of its own is a layer of its own", "low/a.cpp", "low/archive/z.h", 1,
             ['low/a.cpp:1: #include "low/archive/z.h" points up: [archive] (include_rules.txt:4) is not '
              "below [low], which uses no other layer (include_rules.txt:2)"]),
            ("a layer above it", "low/a.cpp", "middle/b.h", 1,
             ['#include "middle/b.h" points up: [middle] (include_rules.txt:7)']),
            ("a layer beside it", "middle/a.cpp", "side/b.h", 1,
             ["points sideways: [side] (include_rules.txt:15) is not below [middle], which uses low "
              "(include_rules.txt:10)"]),
            ("the file its allow line names", "top/log.cpp", "side/side.h", 0, []),
            ("another file of that layer", "top/other.cpp", "side/side.h", 1, ["points sideways"]),
            ("a file placed by name in a lower layer", "middle/a.cpp", "top/folder_helper.h", 0, []),
            ("a file that may include everything", "tests/t.cpp", "top/x.h", 0, []),
            ("a header that is no file of the tree", "top/a.cpp", "moc_generated.h", 0, []),
            ("a file in no layer", "elsewhere/a.cpp", "low/b.h", 1, ["elsewhere/a.cpp: belongs to no layer"]),
        ]
        for name, path, header, code, words in cases:
            with self.subTest(name):
                returned, output = run_checker({path: f'#include "{header}"\n#include <vector>\n'})
                self.assertEqual(returned, code, output)
                for word in words:
                    self.assertIn(word, output)

    def test_a_table_that_cannot_be_followed_is_refused(self):
        cases = [
            ("layers that use each other", "[a]\nfiles a/\nuses b\n[b]\nfiles b/\nuses a\n", "in a circle"),
            ("a layer that is not there", "[a]\nfiles a/\nuses nowhere\n", "uses nowhere, which is no layer"),
            ("a layer named twice", "[a]\nfiles a/\n[a]\nfiles b/\n", "named twice"),
            ("a line that is no rule", "[a]\nfiles a/\nneeds b\n", "not a rule"),
        ]
        for name, rules, words in cases:
            with self.subTest(name):
                returned, output = run_checker({"a/a.cpp": "\n"}, rules)
                self.assertEqual(returned, 2, output)
                self.assertIn(words, output)


if __name__ == "__main__":
    unittest.main()

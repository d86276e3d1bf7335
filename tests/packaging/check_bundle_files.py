#!/usr/bin/env python3
"""The files of the Mac bundle that Linux can make and read: the iconset that iconutil turns into
the .icns, and the Info.plist of the template filled as packaging/macos/Bundle.cmake fills it.

    check_bundle_files.py MAKE_ICONSET SOURCE_DIR"""
import os
import plistlib
import re
import struct
import subprocess
import sys
import tempfile
import unittest

MAKE_ICONSET, SOURCE = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def fill(template, values):
    return re.sub(r"@([A-Z_]+)@", lambda m: values[m.group(1)], template)


class IconsetTest(unittest.TestCase):
    def test_every_size_iconutil_expects_at_one_and_two_times(self):
        with tempfile.TemporaryDirectory() as folder:
            iconset = os.path.join(folder, "Tavro.iconset")
            subprocess.run([MAKE_ICONSET, os.path.join(SOURCE, "resources/icons/status.svg"), iconset],
                           check=True)
            names = sorted(os.listdir(iconset))
            self.assertEqual(len(names), 10)
            for points in (16, 32, 128, 256, 512):
                self.assertEqual(png_size(os.path.join(iconset, f"icon_{points}x{points}.png")),
                                 (points, points))
                self.assertEqual(png_size(os.path.join(iconset, f"icon_{points}x{points}@2x.png")),
                                 (2 * points, 2 * points))

    def test_a_picture_that_is_none_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            bad = os.path.join(folder, "bad.svg")
            with open(bad, "w") as f:
                f.write("not a picture")
            run = subprocess.run([MAKE_ICONSET, bad, os.path.join(folder, "out.iconset")],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("cannot read", run.stderr)


class InfoPlistTest(unittest.TestCase):
    def read(self, prerelease_entry=""):
        with open(os.path.join(SOURCE, "packaging/macos/Info.plist.in")) as f:
            template = f.read()
        text = fill(template, {"TAVRO_BUNDLE_EXECUTABLE": "Tavro",
                               "TAVRO_BUNDLE_IDENTIFIER": "com.tavro.Tavro",
                               "PROJECT_VERSION": "1.2.3", "TAVRO_MACOS_MINIMUM": "10.15",
                               "TAVRO_PRERELEASE_ENTRY": prerelease_entry})
        return plistlib.loads(text.encode())

    def test_an_agent_without_dock_icon_with_the_project_version(self):
        info = self.read()
        self.assertIs(info["LSUIElement"], True)
        self.assertEqual(info["CFBundleIdentifier"], "com.tavro.Tavro")
        self.assertEqual(info["CFBundleVersion"], "1.2.3")
        self.assertEqual(info["CFBundleShortVersionString"], "1.2.3")
        self.assertEqual(info["CFBundleExecutable"], "Tavro")
        self.assertEqual(info["LSMinimumSystemVersion"], "10.15")
        self.assertEqual(info["CFBundleIconFile"], "Tavro.icns")
        self.assertNotIn("Prerelease", info)

    def test_a_prerelease_number_is_an_entry_of_its_own(self):
        with open(os.path.join(SOURCE, "packaging/macos/Bundle.cmake")) as f:
            entry = re.search(r'set\(TAVRO_PRERELEASE_ENTRY "(.*)"\)', f.read()).group(1)
        entry = entry.replace("\\t", "\t").replace("\\n", "\n").replace("${TAVRO_PRERELEASE}", "4")
        self.assertEqual(self.read(entry)["Prerelease"], "4")

    def test_the_launch_agent_starts_the_bundles_headless_program(self):
        with open(os.path.join(SOURCE, "packaging/macos/com.tavro.Tavro.plist"), "rb") as f:
            agent = plistlib.load(f)
        self.assertEqual(agent["ProgramArguments"],
                         ["/Applications/Tavro.app/Contents/MacOS/tavro-service"])


if __name__ == "__main__":
    unittest.main()

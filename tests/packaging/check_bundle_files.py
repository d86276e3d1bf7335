#!/usr/bin/env python3
"""The files of the Mac bundle that Linux can make and read: the iconset that iconutil turns into
the .icns, the Info.plist of the template filled as packaging/macos/Bundle.cmake fills it, the
LaunchAgent, the install rules of the bundle, and the finishing step (packaging/macos/finish-bundle)
replayed over fake macdeployqt, otool, PlistBuddy and codesign.

    check_bundle_files.py MAKE_ICONSET SOURCE_DIR"""
import json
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

    def test_no_app_nap_and_a_reason_for_apple_events(self):
        info = self.read()
        self.assertIs(info["LSAppNapIsDisabled"], True)
        self.assertIn("Terminal", info["NSAppleEventsUsageDescription"])


def read_source(path):
    with open(os.path.join(SOURCE, path)) as f:
        return f.read()


class LaunchAgentTest(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(SOURCE, "packaging/macos/com.tavro.Tavro.plist"), "rb") as f:
            self.agent = plistlib.load(f)

    def test_restarted_after_a_failure_or_a_signal_and_never_after_status_0(self):
        # launchd restarts on anything but exit status 0 with SuccessfulExit false (a signal is
        # no status 0); "already running" is status 0 in the headless program.
        self.assertEqual(self.agent["KeepAlive"], {"SuccessfulExit": False})
        self.assertIs(self.agent["RunAtLoad"], True)
        headless = read_source("service/Tavro.Headless.h")
        self.assertRegex(headless, r"cExitServedByAnotherCopy = 0;")
        self.assertIn(".AlreadyRunningExitCode = Tavro::THeadless::cExitServedByAnotherCopy",
                      read_source("app/main.Service.cpp"))

    def test_not_throttled_and_logging_to_the_users_logs_folder(self):
        self.assertEqual(self.agent["ProcessType"], "Interactive")
        for key in ("StandardOutPath", "StandardErrorPath"):
            self.assertTrue(self.agent[key].startswith("~/Library/Logs/Tavro/"), self.agent[key])


class InstallRulesTest(unittest.TestCase):
    def test_the_deployment_target_is_the_bundles_minimum_and_set_before_project(self):
        top = read_source("CMakeLists.txt")
        self.assertLess(top.index("\ninclude(packaging/macos/DeploymentTarget.cmake)"),
                        re.search(r"^project\(", top, re.M).start())
        target = read_source("packaging/macos/DeploymentTarget.cmake")
        self.assertRegex(target, r'set\(CMAKE_OSX_DEPLOYMENT_TARGET "12\.0" CACHE')
        bundle = read_source("packaging/macos/Bundle.cmake")
        self.assertIn('set(TAVRO_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")', bundle)
        self.assertIn("<string>@TAVRO_MACOS_MINIMUM@</string>",
                      read_source("packaging/macos/Info.plist.in"))

    def test_both_programs_find_the_bundles_frameworks_and_the_bundle_is_finished_last(self):
        bundle = read_source("packaging/macos/Bundle.cmake")
        self.assertRegex(bundle, r'set_target_properties\(tavro tavro-service PROPERTIES INSTALL_RPATH '
                                 r'"@executable_path/\.\./Frameworks"\)')
        self.assertIn("install(TARGETS tavro BUNDLE DESTINATION Applications)", bundle)
        service_rule = bundle.index("install(TARGETS tavro-service RUNTIME DESTINATION "
                                    "Applications/${TAVRO_BUNDLE_EXECUTABLE}.app/Contents/MacOS)")
        finish = bundle.index("packaging/macos/finish-bundle")
        self.assertLess(bundle.index("install(TARGETS tavro BUNDLE"), finish)
        self.assertLess(service_rule, finish)
        self.assertIn("--macdeployqt", bundle[finish:])
        self.assertIn("FATAL_ERROR", bundle[finish:])

    def test_the_tray_may_send_apple_events_under_the_hardened_runtime(self):
        with open(os.path.join(SOURCE, "packaging/macos/Tavro.entitlements"), "rb") as f:
            self.assertEqual(plistlib.load(f), {"com.apple.security.automation.apple-events": True})


FAKE_CODESIGN = """#!/usr/bin/env python3
import json, sys
with open(sys.argv[0] + ".calls", "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""
# otool -l: the minimum macOS of a file, from a table of file names.
FAKE_OTOOL = """#!/usr/bin/env python3
import json, os, sys
table = json.load(open(sys.argv[0] + ".table"))
name = os.path.basename(sys.argv[-1])
if name not in table:
    print(sys.argv[-1] + ": is not an object file"); sys.exit(1)
print("Load command 9\\n      cmd LC_BUILD_VERSION\\n  cmdsize 32\\n platform 1\\n    minos " + table[name] + "\\n      sdk 15.0")
"""
FAKE_PLISTBUDDY = """#!/usr/bin/env python3
import plistlib, sys
command, path = sys.argv[2], sys.argv[3]
with open(path, "rb") as f:
    info = plistlib.load(f)
verb, key = command.split(" ")[0], command.split(" ")[1].lstrip(":")
if verb == "Print":
    print(info[key])
else:
    info[key] = command.split(" ", 2)[2]
    with open(path, "wb") as f:
        plistlib.dump(info, f)
"""
# What macdeployqt leaves: Qt as frameworks, other libraries as dylibs, the plug-ins.
FAKE_MACDEPLOYQT = """#!/usr/bin/env python3
import json, os, sys
with open(sys.argv[0] + ".calls", "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
contents = os.path.join(sys.argv[1], "Contents")
for path in ("Frameworks/QtCore.framework/Versions/A/QtCore",
             "Frameworks/QtWidgets.framework/Versions/A/QtWidgets",
             "Frameworks/QtCore.framework/Versions/A/Resources/Info.plist",
             "Frameworks/libplist-2.0.4.dylib", "PlugIns/platforms/libqcocoa.dylib",
             "PlugIns/styles/libqmacstyle.dylib"):
    os.makedirs(os.path.dirname(os.path.join(contents, path)), exist_ok=True)
    open(os.path.join(contents, path), "w").close()
"""


class FinishBundleTest(unittest.TestCase):
    """The finishing step's argument vectors, replayed over fake tools."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        base = self.folder.name
        self.root = os.path.join(base, "root")
        self.app = os.path.join(base, "stage/Applications/Tavro.app")
        os.makedirs(os.path.join(self.app, "Contents/MacOS"))
        for program in ("Tavro", "tavro-service"):
            path = os.path.join(self.app, "Contents/MacOS", program)
            open(path, "w").close()
            os.chmod(path, 0o755)
        with open(os.path.join(self.app, "Contents/Info.plist"), "wb") as f:
            plistlib.dump({"CFBundleIdentifier": "com.tavro.Tavro",
                           "LSMinimumSystemVersion": "12.0"}, f)
        self.codesign = self.fake("usr/bin/codesign", FAKE_CODESIGN)
        self.otool = self.fake("usr/bin/otool", FAKE_OTOOL)
        self.fake("usr/libexec/PlistBuddy", FAKE_PLISTBUDDY)
        self.macdeployqt = os.path.join(base, "qt/bin/macdeployqt")
        os.makedirs(os.path.dirname(self.macdeployqt))
        with open(self.macdeployqt, "w") as f:
            f.write(FAKE_MACDEPLOYQT)
        os.chmod(self.macdeployqt, 0o755)
        self.minimums({"Tavro": "12.0", "tavro-service": "12.0", "QtCore": "12.0"})

    def fake(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        os.chmod(full, 0o755)
        return full

    def minimums(self, table):
        with open(self.otool + ".table", "w") as f:
            json.dump(table, f)

    def finish(self, identity=None, macdeployqt=None):
        env = dict(os.environ, TAVRO_TOOL_ROOT=self.root)
        env.pop("TAVRO_CODESIGN_IDENTITY", None)
        if identity:
            env["TAVRO_CODESIGN_IDENTITY"] = identity
        return subprocess.run(
            [os.path.join(SOURCE, "packaging/macos/finish-bundle"), self.app,
             "--identifier", "com.tavro.Tavro",
             "--entitlements", os.path.join(SOURCE, "packaging/macos/Tavro.entitlements"),
             "--macdeployqt", macdeployqt if macdeployqt is not None else self.macdeployqt],
            env=env, capture_output=True, text=True)

    def calls(self, fake):
        if not os.path.exists(fake + ".calls"):
            return []
        with open(fake + ".calls") as f:
            return [json.loads(line) for line in f]

    def expected_signing(self, sign):
        contents = self.app + "/Contents"
        entitlements = os.path.join(SOURCE, "packaging/macos/Tavro.entitlements")
        return [sign + [contents + "/PlugIns/platforms/libqcocoa.dylib"],
                sign + [contents + "/PlugIns/styles/libqmacstyle.dylib"],
                sign + [contents + "/Frameworks/QtCore.framework"],
                sign + [contents + "/Frameworks/QtWidgets.framework"],
                sign + [contents + "/Frameworks/libplist-2.0.4.dylib"],
                sign + ["--identifier", "com.tavro.Tavro.tavro-service",
                        contents + "/MacOS/tavro-service"],
                sign + ["--identifier", "com.tavro.Tavro", "--entitlements", entitlements,
                        self.app],
                ["--verify", "--strict", "--deep", self.app]]

    def test_qt_is_deployed_for_both_programs_then_the_bundle_is_signed_ad_hoc_inside_out(self):
        run = self.finish()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.calls(self.macdeployqt),
                         [[self.app, "-executable=" + self.app + "/Contents/MacOS/tavro-service",
                           "-always-overwrite"]])
        self.assertEqual(self.calls(self.codesign), self.expected_signing(["-s", "-", "--force"]))
        self.assertIn("signed ad hoc as com.tavro.Tavro", run.stdout)

    def test_an_identity_signs_with_the_hardened_runtime_and_a_timestamp(self):
        identity = "Developer ID Application: Jane Doe (TEAM123)"
        run = self.finish(identity)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.calls(self.codesign), self.expected_signing(
            ["-s", identity, "--force", "--options", "runtime", "--timestamp"]))

    def test_frameworks_that_need_a_newer_macos_raise_the_bundles_minimum(self):
        self.minimums({"Tavro": "12.0", "tavro-service": "12.0", "QtCore": "14.0",
                       "libplist-2.0.4.dylib": "13.5"})
        run = self.finish()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Contents/Frameworks/QtCore.framework/Versions/A/QtCore needs macOS 14.0",
                      run.stderr)
        with open(os.path.join(self.app, "Contents/Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["LSMinimumSystemVersion"], "14.0")

    def test_binaries_within_the_minimum_leave_it_as_it_is(self):
        self.minimums({"Tavro": "11.0", "tavro-service": "12.0", "QtCore": "12.0"})
        run = self.finish()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("is raised", run.stderr)
        with open(os.path.join(self.app, "Contents/Info.plist"), "rb") as f:
            self.assertEqual(plistlib.load(f)["LSMinimumSystemVersion"], "12.0")

    def test_without_macdeployqt_nothing_is_signed_and_the_install_fails(self):
        run = self.finish(macdeployqt="")
        self.assertEqual(run.returncode, 1)
        self.assertIn("macdeployqt was not found", run.stderr)
        self.assertEqual(self.calls(self.codesign), [])

    def test_a_failed_signature_fails_the_install(self):
        with open(self.codesign, "a") as f:
            f.write("sys.exit(1 if sys.argv[-1].endswith('tavro-service') else 0)\n")
        run = self.finish()
        self.assertEqual(run.returncode, 1)
        self.assertIn("signing " + self.app + "/Contents/MacOS/tavro-service failed", run.stderr)


if __name__ == "__main__":
    unittest.main()

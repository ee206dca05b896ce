"""The .deb and .rpm that cpack made: their files are exactly what the
install target installs, their fields come from the package identity, the
desktop entry validates, lintian finds nothing that the packaging could
mend, every binary has Debian's hardening, no file names the tree it was
built in, and the program unpacked from the .deb runs end to end.

No RPM system runs here: the .rpm is only read with rpm's query options.
"""

import configparser
import glob
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["TAMBLE_BUILD_DIR"]
SOURCE = os.environ["TAMBLE_SOURCE_DIR"]
PACKAGES = os.environ["TAMBLE_PACKAGES_DIR"]
NAME = os.environ["TAMBLE_PACKAGE_NAME"]
VERSION = os.environ["TAMBLE_VERSION_TEXT"]
# The .deb is unpacked here, and the end-to-end harness runs the program
# from here.
ROOT = os.path.join(PACKAGES, "deb-root")
os.environ["TAMBLE_BINARY"] = os.path.join(ROOT, "usr", "bin", NAME)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import Session, wait_until  # noqa: E402

APP_ID = harness.APP_ID
DESCRIPTION = "Tamble - Social Media AI (Pellmarrow)"
AUTHORS = "Pellmarrow LLC"
ENTRY = f"/usr/share/applications/{APP_ID}.desktop"

# lintian's errors and warnings that the bundle settings themselves cause:
# no long description, a maintainer without an address, no change log, no
# copyright or licence file.
EXPECTED_LINTIAN = {
    ("E", "extended-description-is-empty"),
    ("E", "malformed-contact"),
    ("E", "no-changelog"),
    ("E", "no-copyright-file"),
}


def run(*argv, **kw):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True, **kw).stdout


def architecture():
    return run("dpkg", "--print-architecture").strip()


def deb_path():
    return os.path.join(PACKAGES, f"{NAME}_{VERSION}_{architecture()}.deb")


def rpm_path():
    found = glob.glob(os.path.join(PACKAGES, f"{NAME}-{VERSION}-1.*.rpm"))
    if len(found) != 1:
        raise AssertionError(f"expected one .rpm in {PACKAGES}, found {found}")
    return found[0]


def tree(root):
    """Every entry under root: path (from /) to (kind, permissions, link target)."""
    entries = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            kind = "l" if stat.S_ISLNK(st.st_mode) else "d" if stat.S_ISDIR(st.st_mode) else "-"
            target = os.readlink(path) if kind == "l" else ""
            perms = "" if kind == "l" else oct(stat.S_IMODE(st.st_mode))
            entries["/" + os.path.relpath(path, root)] = (kind, perms, target)
    return entries


def files(root):
    """Every regular file under root."""
    for dirpath, _dirnames, filenames in os.walk(root):
        for name in filenames:
            path = os.path.join(dirpath, name)
            if not os.path.islink(path):
                yield path


def elf_files(root):
    for path in files(root):
        with open(path, "rb") as f:
            if f.read(4) == b"\x7fELF":
                yield path


def cet_marked(path):
    """The x86 control-flow protection properties of an ELF file's notes."""
    feature = re.search(r"x86 feature: (.*)$", run("readelf", "-nW", path), re.M)
    return {f.strip() for f in feature.group(1).split(",")} >= {"IBT", "SHSTK"} if feature else False


def start_files_cet_marked():
    """Whether the C library's start files, linked into every program, carry
    the control-flow protection properties. A linked file carries them only
    when every object in it does: Debian 12's C library is built without them,
    so no program linked there has them, whatever it is compiled with."""
    return all(cet_marked(run("cc", f"-print-file-name={f}").strip()) for f in ("Scrt1.o", "crti.o", "crtn.o"))


def global_functions_without_endbr(path):
    """The global functions of an ELF file's .text (from its symbol table, or
    the dynamic one when stripped) whose first instruction is not the
    indirect-branch target mark that -fcf-protection puts at the start of
    every function that can be called from elsewhere. _start is the C
    library's own."""
    with open(path, "rb") as f:
        data = f.read()
    text = re.search(r"\[\s*(\d+)\]\s+\.text\s", run("readelf", "-SW", path)).group(1)
    loads = [(int(vaddr, 16), int(offset, 16), int(size, 16)) for offset, vaddr, size in
             re.findall(r"^\s*LOAD\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)",
                        run("readelf", "-lW", path), re.M)]
    table = run("readelf", "-sW", path)
    if ".symtab" not in table:
        table = run("readelf", "--dyn-syms", "-W", path)
    functions = {}
    for line in table.splitlines():
        fields = line.split()
        if (len(fields) >= 8 and fields[3] == "FUNC" and fields[4] in ("GLOBAL", "WEAK") and fields[6] == text
                and fields[7] != "_start"):
            address = int(fields[1], 16)
            offset = next(off + address - vaddr for vaddr, off, size in loads if vaddr <= address < vaddr + size)
            functions[fields[7]] = data[offset:offset + 4] == b"\xf3\x0f\x1e\xfa"
    assert functions, f"{path} defines no global function"
    return sorted(name for name, marked in functions.items() if not marked)


def hardening_faults(path):
    """What the ELF file at path lacks of the hardening of Debian's packages:
    stack protector, FORTIFY_SOURCE, RELRO with BIND_NOW, position-independent
    code (and an executable marked PIE), and on x86 control-flow protection."""
    header = run("readelf", "-hW", path)
    dynamic = run("readelf", "-dW", path)
    segments = run("readelf", "-lW", path)
    symbols = {line.split()[7].split("@")[0] for line in run("readelf", "--dyn-syms", "-W", path).splitlines()
               if re.match(r"\s*\d+:", line) and len(line.split()) >= 8}

    def flags(tag):
        found = re.search(rf"\({tag}\)\s+(?:Flags:)?(.*)$", dynamic, re.M)
        return found.group(1).split() if found else []

    faults = []
    if not re.search(r"^\s*Type:\s+DYN\b", header, re.M):
        faults.append("not position-independent (ELF type is not DYN)")
    if re.search(r"^\s*INTERP\b", segments, re.M) and "PIE" not in flags("FLAGS_1"):
        faults.append("an executable without the PIE flag")
    if "TEXTREL" in flags("FLAGS") or "(TEXTREL)" in dynamic:
        faults.append("text relocations")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        faults.append("no RELRO segment")
    if "BIND_NOW" not in flags("FLAGS"):
        faults.append("no BIND_NOW")
    if "__stack_chk_fail" not in symbols:
        faults.append("no stack protector (__stack_chk_fail)")
    if not any(re.fullmatch(r"__\w+_chk", s) for s in symbols):
        faults.append("no FORTIFY_SOURCE (no __*_chk function)")
    if re.search(r"Machine:\s+(Advanced Micro Devices X86-64|Intel 80386)", header):
        # The properties where the C library's start files allow them; the
        # code compiled for it in any case.
        if start_files_cet_marked() and not cet_marked(path):
            faults.append("no IBT and SHSTK properties (-fcf-protection)")
        unmarked = global_functions_without_endbr(path)
        if unmarked:
            faults.append(f"{len(unmarked)} global functions without endbr64 (-fcf-protection), "
                          f"such as {unmarked[0]}")
    return faults


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class Packages(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamble-package-")
        # What the install target puts under the packages' prefix.
        cls.installed_root = os.path.join(cls.dir, "installed")
        run("cmake", "--install", BUILD, "--prefix", "/usr", env=dict(os.environ, DESTDIR=cls.installed_root))
        cls.installed = tree(cls.installed_root)
        cls.root = ROOT
        shutil.rmtree(ROOT, ignore_errors=True)
        run("dpkg-deb", "-x", deb_path(), ROOT)
        cls.control = os.path.join(cls.dir, "control")
        run("dpkg-deb", "-e", deb_path(), cls.control)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(ROOT, ignore_errors=True)

    def test_deb_holds_exactly_what_the_install_target_installs(self):
        listed = {}
        for line in run("dpkg-deb", "-c", deb_path()).splitlines():
            # drwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/bin/
            # lrwxrwxrwx root/root 0 2026-01-01 00:00 ./usr/bin/x -> ../y
            mode, owner, _size, _date, _time, rest = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            path, _, target = rest.partition(" -> ")
            path = path[1:].rstrip("/")
            if not path:
                continue
            kind = mode[0]
            perms = "" if kind == "l" else oct(stat.S_IMODE(_mode_bits(mode)))
            listed[path] = (kind, perms, target)
        self.assertEqual(listed, self.installed)

    def test_rpm_holds_exactly_what_the_install_target_installs(self):
        out = run("rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES} %{FILELINKTOS}\n]", rpm_path())
        listed = {}
        for line in out.splitlines():
            mode, path, *target = line.split(" ")
            kind = mode[0]
            perms = "" if kind == "l" else oct(stat.S_IMODE(_mode_bits(mode)))
            listed[path] = (kind, perms, target[0] if target else "")
        self.assertEqual(set(run("rpm", "-qpl", rpm_path()).split()), set(listed))
        # Files and links alike; of the directories, only the package's own.
        own_dir = f"/usr/libexec/{NAME}"
        expected = {p: e for p, e in self.installed.items() if e[0] != "d" or p == own_dir}
        self.assertEqual(listed, expected)

    def test_program_layout(self):
        self.assertEqual(self.installed["/usr/bin/" + NAME], ("l", "", f"../libexec/{NAME}/{NAME}"))
        self.assertEqual(self.installed[f"/usr/libexec/{NAME}/{NAME}"][:2], ("-", "0o755"))
        self.assertIn(f"/usr/libexec/{NAME}/{NAME}-app.so", self.installed)
        # The package's binaries are stripped.
        for binary in (f"usr/libexec/{NAME}/{NAME}", f"usr/libexec/{NAME}/{NAME}-app.so"):
            self.assertRegex(run("file", "-b", os.path.join(self.root, binary)), r", stripped$")

    def test_every_binary_is_hardened(self):
        # The install target's binaries and the package's stripped ones.
        faults = {f"{label}: {os.path.relpath(path, root)}": hardening_faults(path)
                  for label, root in (("install", self.installed_root), ("deb", self.root))
                  for path in elf_files(root)}
        self.assertEqual(len(faults), 4, faults)
        self.assertEqual(faults, {binary: [] for binary in faults})

    def test_no_file_names_the_source_or_build_tree(self):
        trees = sorted({os.path.abspath(SOURCE), os.path.realpath(SOURCE),
                        os.path.abspath(BUILD), os.path.realpath(BUILD)})
        naming = []
        for label, root in (("install", self.installed_root), ("deb", self.root), ("deb control", self.control)):
            for dirpath, _dirnames, filenames in os.walk(root):
                for name in filenames:
                    path = os.path.join(dirpath, name)
                    if os.path.islink(path):
                        content = os.readlink(path).encode()
                    else:
                        with open(path, "rb") as f:
                            content = f.read()
                        # The manual page is read as man reads it.
                        if name.endswith(".gz"):
                            content = gzip.decompress(content)
                    naming += [f"{label}: {os.path.relpath(path, root)} names {t}" for t in trees
                               if t.encode() in content]
        self.assertEqual(naming, [])

    def test_fatal_report_names_the_source_file_relative_to_the_tree(self):
        with Session(display=False) as s:
            app = s.launch(DISPLAY=None, WAYLAND_DISPLAY=None)
            self.assertEqual(app.wait(), 101)
            self.assertRegex(app.stderr(), r"\) panicked at src/window/main_window\.cpp:\d+:\d+:\n"
                                           r"Failed to initialize gtk backend!\n")

    def test_deb_fields_come_from_the_package_identity(self):
        fields = dict(line.split(": ", 1) for line in
                      run("dpkg-deb", "-f", deb_path(), "Package", "Version", "Architecture",
                          "Maintainer", "Description").splitlines())
        self.assertEqual(fields, {"Package": NAME, "Version": VERSION, "Architecture": architecture(),
                                  "Maintainer": AUTHORS, "Description": DESCRIPTION})
        depends = [d.strip().split(" ")[0] for d in run("dpkg-deb", "-f", deb_path(), "Depends").split(",")]
        # Computed from the binaries, and the certificate store.
        for package in ("ca-certificates", "libwebkit2gtk-4.1-0", "libgtk-3-0", "libglib2.0-0", "libc6"):
            self.assertIn(package, depends)
        # No maintainer scripts: the control archive holds the fields and the checksums.
        members = run("sh", "-c", f"dpkg-deb --ctrl-tarfile '{deb_path()}' | tar -t").split()
        self.assertEqual(sorted(m for m in members if m not in ("./", ".")), ["./control", "./md5sums"])

    def test_rpm_fields(self):
        self.assertEqual(run("rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{EPOCH} %{SUMMARY}",
                             rpm_path()),
                         f"{NAME} {VERSION} 1 0 {DESCRIPTION}")
        requires = run("rpm", "-qp", "--requires", rpm_path()).split("\n")
        self.assertIn("ca-certificates", requires)
        self.assertTrue(any(r.startswith("libwebkit2gtk-4.1.so.0") for r in requires), requires)
        self.assertEqual(run("rpm", "-qp", "--scripts", rpm_path()), "")

    def test_lintian_finds_only_what_the_bundle_settings_cause(self):
        out = subprocess.run(["lintian", "--no-tag-display-limit", deb_path()],
                             capture_output=True, text=True).stdout
        found = {(line[0], line.split()[2]) for line in out.splitlines() if line[:2] in ("E:", "W:")}
        self.assertEqual(found, EXPECTED_LINTIAN, out)

    def test_desktop_entry(self):
        path = self.root + ENTRY
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path)
        self.assertEqual(dict(entry["Desktop Entry"]), {
            "Type": "Application", "Name": "Tamble", "Comment": DESCRIPTION, "Exec": NAME, "Icon": NAME,
            "StartupWMClass": NAME, "Terminal": "false"})
        # Exec names the program on the search path, Icon the theme's files.
        self.assertTrue(os.path.lexists(os.path.join(self.root, "usr/bin", NAME)))
        for size in (32, 128, 256):
            icon = os.path.join(self.root, f"usr/share/icons/hicolor/{size}x{size}/apps/{NAME}.png")
            self.assertEqual(png_size(icon), (size, size))

    def test_unpacked_program_opens_its_window_and_closes_with_status_0(self):
        with Session() as s:
            app = s.launch()
            wid = s.wait_for_window()
            # The unpacked launcher runs, through the link in bin/. (The file
            # itself is compared: the link's text names it from the process's
            # own mount namespace.)
            self.assertTrue(os.path.samefile(f"/proc/{app.pid}/exe",
                                             os.path.join(ROOT, "usr/libexec", NAME, NAME)))
            wait_until(lambda: any(r["path"] == "/?app=social" for r in s.site.requests()), 20,
                       what="the start page")
            self.assertIn('"Tamble"', s.xprop(wid, "_NET_WM_NAME"))
            # The class by which the desktop entry's StartupWMClass finds it.
            self.assertIn(f'"{NAME}"', s.xprop(wid, "WM_CLASS"))
            s.close_window(wid)
            self.assertEqual(app.wait(), 0)


def _mode_bits(text):
    """Permission bits of an ls-style mode text such as -rwxr-xr-x."""
    bits = 0
    for ch, bit in zip(text[1:10], (0o400, 0o200, 0o100, 0o40, 0o20, 0o10, 0o4, 0o2, 0o1)):
        if ch != "-":
            bits |= bit
    return bits


if __name__ == "__main__":
    unittest.main()

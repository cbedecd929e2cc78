#!/usr/bin/env python3
"""Builds the Debian packages from the build folder with cpack and checks
them: each holds its programs and files, with stripped binaries, a copyright
file and a changelog; the dependencies name the shared libraries the programs
need and what the fleet imports, and the board's package needs no Qt; lintian
finds no error; and the programs unpacked, away from the build tree, run.

    deb_test.py BUILD_DIR
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from checklist import Checklist  # noqa: E402

BUILD = sys.argv[1]
checks = Checklist()
check, run = checks.check, checks.run

DOC = ["./usr/share/doc/%s/copyright", "./usr/share/doc/%s/changelog.gz"]
PACKAGES = {
    "fyrnpack": [
        "./usr/bin/fyrnpack", "./usr/bin/fyrnpack-serve",
        "./usr/lib/cmake/Fyrnpack/FyrnpackConfig.cmake", "./usr/lib/cmake/Fyrnpack/FyrnpackConfigVersion.cmake",
        "./usr/lib/cmake/Fyrnpack/FyrnpackTargets.cmake", "./usr/lib/cmake/Fyrnpack/FyrnpackFunctions.cmake",
        "./usr/include/fyrnpack/romnode.h", "./usr/share/fyrnpack/firmware/romnode.cpp",
        "./usr/share/man/man1/fyrnpack.1.gz", "./usr/share/bash-completion/completions/fyrnpack",
    ],
    "fyrnpack-dialog": [
        "./usr/bin/fyrnpack-dialog", "./usr/share/applications/fyrnpack-dialog.desktop",
        "./usr/share/icons/hicolor/48x48/apps/fyrnpack-dialog.png",
    ],
    "k6300-board": [
        "./usr/bin/k6300-snmp", "./usr/bin/k6300-snmp-v2c", "./usr/bin/k6300-wol", "./usr/bin/k6300-tcpserver",
        "./usr/bin/k6300-fleet",
        "./usr/share/snmp/mibs/K6300-MIB.txt",
    ],
}
# Each package's Depends must name these (and Recommends the third item).
RELATIONS = {
    "fyrnpack": (["libc6", "libstdc++6"], ["libqt6", "python3"], ["bash-completion"]),
    "fyrnpack-dialog": (["libc6", "libstdc++6", "libqt6widgets6"], ["python3"], []),
    "k6300-board": (["libc6", "libstdc++6", "python3", "python3-pysnmp4"], ["libqt6"], ["snmp"]),
}


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def lintian(debs):
    p = subprocess.run(["lintian", "--tag-display-limit", "0", *debs], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=240)
    tags = [line for line in p.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    for line in tags:
        print("     lintian: " + line)
    errors = [line for line in tags if line.startswith("E: ")]
    check(not errors, "lintian finds no error (%d errors, %d other tags)" % (len(errors), len(tags) - len(errors)))


def main():
    tmp = tempfile.mkdtemp(prefix="fyrnpack-deb-")
    try:
        run(["cpack", "-G", "DEB", "-B", tmp, "--config", os.path.join(BUILD, "CPackConfig.cmake")])
        debs = {field(d, "Package"): d for d in glob.glob(os.path.join(tmp, "*.deb"))}
        if not check(sorted(debs) == sorted(PACKAGES), "cpack wrote the packages %s" % sorted(debs)):
            return 1
        for package, deb in sorted(debs.items()):
            listing = run(["dpkg-deb", "-c", deb])
            paths = {line.split()[-1] if " -> " not in line else line.split()[-3] for line in listing.splitlines()}
            for p in PACKAGES[package] + [d % package for d in DOC]:
                check(p in paths, "%s holds %s" % (package, p))
            depends, recommends = field(deb, "Depends"), field(deb, "Recommends")
            names = {re.split(r"[ (]", d.strip())[0] for d in depends.split(",") if d.strip()}
            need, avoid, recommended = RELATIONS[package]
            for dep in need:
                check(dep in names, "%s depends on %s (Depends: %s)" % (package, dep, depends))
            for dep in avoid:
                check(not any(n.startswith(dep) for n in names), "%s does not depend on %s*" % (package, dep))
            for rec in recommended:
                check(rec in recommends.split(", "), "%s recommends %s" % (package, rec))
            root = os.path.join(tmp, "strip-" + package)
            run(["dpkg-deb", "-x", deb, root])
            for program in glob.glob(os.path.join(root, "usr", "bin", "*")):
                with open(program, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                sections = run(["readelf", "-S", "-W", program])
                check(".debug_info" not in sections and ".symtab" not in sections,
                      "%s: %s is stripped" % (package, os.path.basename(program)))
        lintian(sorted(debs.values()))

        board = os.path.join(tmp, "strip-k6300-board", "usr", "bin")
        for program in ("k6300-snmp", "k6300-fleet"):
            check(run([os.path.join(board, program), "--version"]).startswith(program + " "),
                  "the unpacked %s runs" % program)

        deb = debs["fyrnpack"]
        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "-x", deb, root])
        fyrnpack = os.path.join(root, "usr", "bin", "fyrnpack")
        check(run([fyrnpack, "--version"]).startswith("fyrnpack "), "the unpacked fyrnpack runs")
        site = os.path.join(tmp, "a.htm")
        with open(site, "w") as f:
            f.write("<p>a</p>\n")
        out = os.path.join(tmp, "a.hex")
        run([fyrnpack, "image", "--format", "ihex", "-o", out, site])
        check("a.htm" in run([fyrnpack, "list", out]), "the unpacked fyrnpack packs and lists an image")
        man = run(["man", "-l", "-P", "cat", os.path.join(root, "usr", "share", "man", "man1", "fyrnpack.1.gz")],
                  env=dict(os.environ, MANWIDTH="80")) if shutil.which("man") else None
        if man is not None:
            check("--format" in man, "the man page documents --format")
            synopsis = man.split("SYNOPSIS")[1].split("DESCRIPTION")[0] if "SYNOPSIS" in man else ""
            for command in ("image", "source", "check", "list", "extract", "serve"):
                check(re.search(r"^\s+fyrnpack\s+%s\b" % command, synopsis, re.M) is not None,
                      "the man page's synopsis has a line for fyrnpack " + command)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

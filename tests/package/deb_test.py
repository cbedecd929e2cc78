#!/usr/bin/env python3
"""Builds the Debian package from the build folder with cpack and checks it:
its contents hold the programs, the CMake package, the man page, the bash
completion and the desktop entry; its dependencies name the shared libraries
the programs need; and the programs unpacked from it, away from the build
tree, run.

    deb_test.py BUILD_DIR
"""
import glob
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from checklist import Checklist  # noqa: E402

BUILD = sys.argv[1]
checks = Checklist()
check, run = checks.check, checks.run


EXPECTED = [
    "./usr/bin/fyrnpack", "./usr/bin/fyrnpack-dialog", "./usr/bin/fyrnpack-serve",
    "./usr/bin/k6300-snmp", "./usr/bin/k6300-snmp-v2c", "./usr/bin/k6300-wol", "./usr/bin/k6300-tcpserver",
    "./usr/lib/cmake/Fyrnpack/FyrnpackConfig.cmake", "./usr/lib/cmake/Fyrnpack/FyrnpackConfigVersion.cmake",
    "./usr/lib/cmake/Fyrnpack/FyrnpackTargets.cmake", "./usr/lib/cmake/Fyrnpack/FyrnpackFunctions.cmake",
    "./usr/include/fyrnpack/romnode.h", "./usr/share/fyrnpack/firmware/romnode.cpp",
    "./usr/share/man/man1/fyrnpack.1", "./usr/share/bash-completion/completions/fyrnpack",
    "./usr/share/applications/fyrnpack-dialog.desktop",
    "./usr/share/icons/hicolor/48x48/apps/fyrnpack-dialog.png",
]


def main():
    tmp = tempfile.mkdtemp(prefix="fyrnpack-deb-")
    try:
        run(["cpack", "-G", "DEB", "-B", tmp, "--config", os.path.join(BUILD, "CPackConfig.cmake")])
        debs = glob.glob(os.path.join(tmp, "*.deb"))
        if not check(len(debs) == 1, "cpack wrote one .deb (%s)" % [os.path.basename(d) for d in debs]):
            return 1
        deb = debs[0]
        listing = run(["dpkg-deb", "-c", deb])
        paths = {line.split()[-1] if " -> " not in line else line.split()[-3] for line in listing.splitlines()}
        for p in EXPECTED:
            check(p in paths, "the package holds " + p)
        depends = run(["dpkg-deb", "-f", deb, "Depends"])
        for lib in ("libc6", "libstdc++6", "libqt6widgets6"):
            check(lib in depends, "the package depends on %s (Depends: %s)" % (lib, depends.strip()))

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
        man = run(["man", "-l", "-P", "cat", os.path.join(root, "usr", "share", "man", "man1", "fyrnpack.1")],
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

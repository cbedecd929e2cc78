#!/usr/bin/env python3
"""Installs Fyrnpack into a temporary prefix and builds the example firmware
against it, with Ninja and with Makefiles, from a copy of the example so its
site can be changed:

- the first build runs every step; a second one has nothing to do;
- touching one web file reruns the two packing steps and nothing else: the
  outputs keep their bytes and times, so nothing is compiled; then nothing
  is left to do;
- editing one, adding a file to the site's folder and removing it again
  rerun the steps and what is built from romfs.c (its object, the library,
  the link), but not main.cpp, which includes only romfs.h;
  with Ninja a file in the excluded drafts folder is no dependency at all;
- the firmware, run on QEMU's netduino2 with the HEX image loaded at
  ROM_BASE, finds every file of the site by search_file and search_file_rom;
  both steps take SHORTEN, so a long-named page added to the copy's site is
  in both under its short name and the packed index.htm links to that;
- objcopy turns the HEX image, and an S-record one, back into the raw image
  byte for byte, first address ROM_BASE.

    example_test.py BUILD_DIR EXAMPLE_DIR
"""
import os
import re
import shutil
import json
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from checklist import Checklist  # noqa: E402
from contract import ROM_BASE  # noqa: E402

BUILD, EXAMPLE = sys.argv[1], sys.argv[2]
checks = Checklist()
check, run = checks.check, checks.run


# What a build ran: the packing steps by their comments, objects by name.
STEP = re.compile(r"(Packing the ROM image|Writing romfs\.h and romfs\.c|Building \w+ object \S*?([\w.]+)\.obj"
                  r"|Linking \w+ (?:static library|executable) (\S+))")


def steps(output):
    found = set()
    for m in STEP.finditer(output):
        if m.group(1).startswith("Packing"):
            found.add("image")
        elif m.group(1).startswith("Writing"):
            found.add("sources")
        elif m.group(2):
            found.add(m.group(2))
        else:
            found.add(os.path.basename(m.group(3)))
    return found


PACK_STEPS = {"image", "sources"}
SITE_STEPS = PACK_STEPS | {"romfs.c", "libsite_sources.a", "web-firmware.elf"}
ALL_STEPS = SITE_STEPS | {"main.cpp", "startup.c", "romnode.cpp"}


def site_files(fyrnpack, site):
    """The names the firmware must find: the site less its drafts folder, as
    --shorten packs them; one file for each on disk."""
    records = json.loads(run([fyrnpack, "list", "--json", "--shorten", "--exclude", "drafts", site]))["records"]
    on_disk = sum(len(files) for root, dirs, files in os.walk(site) if "drafts" not in root.split(os.sep))
    check(len(records) == on_disk, "the site's %d files are all packed (%d records)" % (on_disk, len(records)))
    return sorted(r["name"] for r in records)


def run_firmware(fyrnpack, build, site):
    cmd = ["qemu-system-arm", "-M", "netduino2", "-nographic", "-monitor", "none", "-serial", "none",
           "-semihosting-config", "enable=on,target=native",
           "-kernel", os.path.join(build, "web-firmware.elf"),
           "-device", "loader,file=" + os.path.join(build, "site.hex")]
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return check(False, "the firmware finished within 60 s")
    out = p.stdout.replace("\r", "")
    names = site_files(fyrnpack, site)
    check(p.returncode == 0, "the firmware exits with status 0 (got %d)" % p.returncode)
    for n in names:
        check(re.search(r"^found %s \d+ bytes by search_file and search_file_rom$" % re.escape(n), out, re.M)
              is not None, "the firmware finds %s by both lookups" % n)
    check("%d of %d files found by both lookups" % (len(names), len(names)) in out,
          "the firmware's summary counts all %d files" % len(names))


LONG_PAGE = "k6300-evb-datasheet.htm"  # 23 bytes: over the image's 19


def add_long_named_page(site):
    """A page whose name the image cannot hold, linked from index.htm."""
    with open(os.path.join(site, LONG_PAGE), "w") as f:
        f.write('<!DOCTYPE html>\n<html><head><title>K6300-EVB data sheet</title></head>\n'
                '<body><p><a href="index.htm">Back</a></p></body></html>\n')
    index = os.path.join(site, "index.htm")
    with open(index) as f:
        page = f.read()
    with open(index, "w") as f:
        f.write(page.replace("</body>", '<p><a href="%s">Data sheet</a></p></body>' % LONG_PAGE, 1))


def shorten_packed(fyrnpack, tmp, image):
    """SHORTEN reached the image: the long name is packed short and the
    packed index.htm links to the short name, not the long one."""
    names = [r["name"] for r in json.loads(run([fyrnpack, "list", "--json", image]))["records"]]
    short = [n for n in names if n.startswith("k6300-evb-~")]
    check(len(short) == 1 and len(short[0]) <= 19 and LONG_PAGE not in names,
          "the image holds %s under a short name (%s)" % (LONG_PAGE, names))
    out = os.path.join(tmp, "extracted")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    run([fyrnpack, "extract", "-C", out, image, "index.htm"])
    page = open(os.path.join(out, "index.htm")).read()
    check(short and 'href="%s"' % short[0] in page and LONG_PAGE not in page,
          "the packed index.htm links to the short name")


def first_address(text_file, form):
    out = run(["objdump", "-h", "-I", form, text_file])
    m = re.search(r"^\s*0\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)", out, re.M)
    return int(m.group(1), 16) if m else None


# Calls the package refuses at configure time, with the message it gives.
MISUSES = [
    ("fyrnpack_add_image(TARGET t FORMAT ihex FOLDERS site)", "fyrnpack_add_image: OUTPUT is required"),
    ("fyrnpack_add_image(TARGET t OUTPUT t.hex FORMAT elf FOLDERS site)", "FORMAT is bin, ihex or srec, not elf"),
    ("fyrnpack_add_image(TARGET t OUTPUT t.rom FOLDERS nowhere)", "nowhere is not a folder"),
    ("fyrnpack_add_sources(TARGET t OUTPUT_DIR gen)", "give FOLDERS or FILES to pack"),
    ("fyrnpack_add_sources(TARGET t OUTPUT_DIR gen FOLDER site)", "unknown arguments FOLDER;site"),
    ("fyrnpack_add_sources(TARGET t OUTPUT_DIR gen BUDGET 4k FOLDERS site)", "BUDGET is a number of bytes, not 4k"),
]


def misuses(tmp, prefix):
    for call, message in MISUSES:
        src = os.path.join(tmp, "misuse")
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(os.path.join(src, "site"))
        with open(os.path.join(src, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.20)\nproject(misuse NONE)\n"
                    "find_package(Fyrnpack 3 REQUIRED)\n%s\n" % call)
        p = subprocess.run(["cmake", "-S", src, "-B", os.path.join(src, "build"), "-DCMAKE_PREFIX_PATH=" + prefix],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        check(p.returncode != 0 and message in " ".join(p.stdout.split()),
              "configuring %s fails: %s" % (call, message))


def main():
    tmp = tempfile.mkdtemp(prefix="fyrnpack-example-")
    try:
        prefix = os.path.join(tmp, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        fyrnpack = os.path.join(prefix, "bin", "fyrnpack")
        misuses(tmp, prefix)
        src = os.path.join(tmp, "src")
        shutil.copytree(EXAMPLE, src, ignore=shutil.ignore_patterns("build*"))
        site = os.path.join(src, "site")
        add_long_named_page(site)
        for generator, tool in (("Ninja", "ninja"), ("Unix Makefiles", "make")):
            print("== " + generator, flush=True)
            build = os.path.join(tmp, "build-" + tool)
            run(["cmake", "-S", src, "-B", build, "-G", generator,
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(src, "cmake", "arm-none-eabi.cmake"),
                 "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON"])

            def build_steps():
                return steps(run(["cmake", "--build", build]))

            def idle(what):
                if tool == "ninja":
                    out = run(["ninja", "-C", build, "-n"])
                    check("no work to do" in out, "%s: ninja -n has no work to do" % what)
                else:
                    check(build_steps() == set(), "%s: make has no work to do" % what)

            check(build_steps() == ALL_STEPS, "first build runs every step")
            idle("after the first build")
            run_firmware(fyrnpack, build, site)

            # File times have a granularity; step past it before each change.
            time.sleep(1.1)
            os.utime(os.path.join(site, "css", "style.css"))
            ran = build_steps()
            check(ran == PACK_STEPS, "touching css/style.css reruns exactly %s (ran %s)"
                  % (sorted(PACK_STEPS), sorted(ran)))
            idle("after touching a file")

            time.sleep(1.1)
            with open(os.path.join(site, "css", "style.css"), "a") as f:
                f.write("/* edited */\n")
            ran = build_steps()
            check(ran == SITE_STEPS, "editing css/style.css reruns exactly %s (ran %s)"
                  % (sorted(SITE_STEPS), sorted(ran)))
            idle("after editing a file")

            if tool == "ninja":
                # The excluded folder is not walked, so it is no dependency.
                time.sleep(1.1)
                os.utime(os.path.join(site, "drafts", "todo.txt"))
                idle("after touching a file in the excluded drafts folder")

            time.sleep(1.1)
            added = os.path.join(site, "img", "added.txt")
            with open(added, "w") as f:
                f.write("added to the folder\n")
            ran = build_steps()
            check(ran == SITE_STEPS, "adding img/added.txt reruns the site's steps (ran %s)" % sorted(ran))
            idle("after adding a file")
            run_firmware(fyrnpack, build, site)

            time.sleep(1.1)
            os.remove(added)
            ran = build_steps()
            check(ran == SITE_STEPS, "removing img/added.txt reruns the site's steps (ran %s)" % sorted(ran))
            idle("after removing a file")

            raw = os.path.join(tmp, "site.rom")
            run([fyrnpack, "image", "--shorten", "--exclude", "drafts", "-o", raw, site])
            hexfile = os.path.join(build, "site.hex")
            back = os.path.join(tmp, "back.bin")
            run(["objcopy", "-I", "ihex", "-O", "binary", hexfile, back])
            check(open(back, "rb").read() == open(raw, "rb").read(),
                  "objcopy -I ihex of the build's site.hex gives the raw image byte for byte")
            check(first_address(hexfile, "ihex") == ROM_BASE, "site.hex starts at 0x08004de4")
            shorten_packed(fyrnpack, tmp, raw)
            srec = os.path.join(tmp, "site.s19")
            run([fyrnpack, "image", "--shorten", "--exclude", "drafts", "--format", "srec", "-o", srec, site])
            run(["objcopy", "-I", "srec", "-O", "binary", srec, back])
            check(open(back, "rb").read() == open(raw, "rb").read(),
                  "objcopy -I srec of the S-records gives the raw image byte for byte")
            check(first_address(srec, "srec") == ROM_BASE, "the S-records start at 0x08004de4")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

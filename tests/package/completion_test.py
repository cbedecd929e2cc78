#!/usr/bin/env python3
"""The bash completion against the program it completes: every command and,
for each, exactly the long options its help names; the format's values after
--format; file names after an option that takes a path. bash-completion's own
helpers are stood in for (its _init_completion splits the words, _filedir
offers files), so the test needs bash alone.

    completion_test.py COMPLETION_FILE FYRNPACK
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from checklist import Checklist  # noqa: E402

COMPLETION, FYRNPACK = sys.argv[1], sys.argv[2]
checks = Checklist()

STANDINS = r'''
_init_completion() { words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; cur=${words[cword]}; prev=${words[cword-1]}; }
_filedir() { COMPREPLY=(FILES); }
'''


def complete(*words):
    """What the completion offers for the command line `words`, the last one
    being completed."""
    script = STANDINS + "source %s\nCOMP_WORDS=(fyrnpack %s)\nCOMP_CWORD=%d\n_fyrnpack\nprintf '%%s\\n' \"${COMPREPLY[@]}\"\n" % (
        COMPLETION, " ".join("'%s'" % w for w in words), len(words))
    out = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, text=True, timeout=30).stdout
    return set(out.split())


def main():
    help_text = checks.run([FYRNPACK, "--help"])
    # "-o, --output OUTPUT" and "--format FORMAT": each short form's long name.
    long_of = {}
    for m in re.finditer(r"^  (?:(-\w), )?(--[\w-]+)", help_text, re.M):
        if m.group(1):
            long_of[m.group(1)] = m.group(2)
        long_of[m.group(2)] = m.group(2)
    commands = re.findall(r"^  (\w+)\n", help_text.split("Commands:")[1].split("Options:")[0], re.M)
    checks.check(complete("") == set(commands) | {"--help", "--version"},
                 "the command names: %s" % sorted(complete("")))
    for command, listed in re.findall(r"^  (\w+)\n(?:      (?!options:).*\n)*      options: (.*)$", help_text, re.M):
        expected = {long_of[o] for o in listed.split()} | {"--help"}
        offered = complete(command, "--")
        checks.check(offered == expected, "%s: the options of its help (%s, offered %s)"
                     % (command, sorted(expected), sorted(offered)))
    serve_usage = checks.run([FYRNPACK, "serve", "--help"]).split("\n\n")[0]
    serve_options = set(re.findall(r"--[\w-]+", serve_usage)) | {"--null", "--help"}
    checks.check(complete("serve", "--") == serve_options, "serve: the options of its usage")
    checks.check(complete("image", "--format", "") == {"bin", "ihex", "srec"}, "--format offers bin, ihex, srec")
    checks.check(complete("image", "--format", "i") == {"ihex"}, "--format i offers ihex")
    for option in ("-o", "--depfile", "--output-dir", "-C"):
        checks.check(complete("image", option, "") == {"FILES"}, "a file name after " + option)
    checks.check(complete("list", "") == {"FILES"}, "a file name as an operand")
    return checks.status()


if __name__ == "__main__":
    sys.exit(main())

"""The flash region of the ROM image, as App/include/rom_region.h states it."""

import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "App", "include", "rom_region.h")


def _define(name):
    with open(_HEADER) as f:
        return int(re.search(r"^#define %s (0x[0-9A-Fa-f]+)" % name, f.read(), re.M).group(1), 16)


ROM_BASE = _define("ROM_BASE")
ROM_SIZE = _define("ROM_SIZE")
ROM_END = ROM_BASE + ROM_SIZE

"""The web browser checks of tests/web/web_browser.py (headless Chromium on
the fixture site: stylesheet, script, picture, live values, the board's 404,
the LED form) against the web build on the emulated board.

Run: /usr/bin/python3 emulated_web_browser.py BIN_DIR TARGET_DIR [unittest arguments]
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "web"))
sys.dont_write_bytecode = True  # keep the source tree clean

import web_browser  # noqa: E402
from emulated import EmulatedWebBoard  # noqa: E402

if __name__ == "__main__":
    bin_dir, target = sys.argv[1], sys.argv[2]

    def emulated_board(_program, site, env=None):
        return EmulatedWebBoard(os.path.join(target, "k6300-web.elf"), os.path.join(bin_dir, "k6300-bridge"),
                                os.path.join(bin_dir, "fyrnpack"), site, env=env)

    web_browser.WebBoard = emulated_board
    unittest.main(module=web_browser, argv=[sys.argv[0]] + sys.argv[3:])

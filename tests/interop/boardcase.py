"""The base of the interop tests: one board program per test class."""

import unittest

import snmpdecode
from board import Board


class BoardCase(unittest.TestCase):
    """A test class's board: the program (set by the test's main) started
    once for the class with board_env, checked alive after each test, and
    every raw answer of the class decoded by tshark and pysnmp at its end."""

    program = None
    board_env = None

    @classmethod
    def setUpClass(cls):
        cls.board = Board(cls.program, env=cls.board_env)
        cls.board.start()

    @classmethod
    def tearDownClass(cls):
        cls.board.stop()
        problems = snmpdecode.check_answers(cls.board.raw_answers, cls.board.port)
        if problems:
            raise AssertionError("answers that do not decode:\n" + "\n".join(
                f"{hexed}: {problem}" for _, hexed, problem in problems))

    def tearDown(self):
        self.assertTrue(self.board.alive(), "the board process ended:\n" + self.board.stderr())

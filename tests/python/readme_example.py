"""The README's example session: one test passes, the other forgets to type
the second number and fails (so its name does not start with test_, and only
the README's command collects it)."""


def test_gcd(board):
    board.type("12\r18\r")
    board.expect("GCD = 6")


def test_forgets_the_second_number(board):
    board.type("12\r")
    board.expect("GCD = ", within=0.5)

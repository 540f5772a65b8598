"""Programs that several of CTracer's suites trace, written into module files by the
`make_program` fixture; lines end in marker comments that name them (Program.line)."""


def entry(program, marker):
    """The negative line that stands for the outside of the code starting at `marker`."""
    return -program.line(marker)


PLAIN = """
def add(a, b):          # def
    total = a + b       # sum
    if total > 100:     # test
        total = 100     # clamp
    return total        # ret
"""

LOOP = """
def total(n):           # def
    s = 0               # init
    for i in range(n):  # for
        s += i          # add
    return s            # ret
"""

GENERATOR = """
def numbers():          # def
    yield 1             # y1
    x = 2               # mid
    yield x             # y2
def consume():          # cdef
    return list(numbers())  # cret
"""

FRAMES = """
import sys
def callee():                       # cdef
    return sys._getframe()          # cret
def caller():                       # kdef
    inner = callee()                # kcall
    return sys._getframe(), inner   # kret
"""

TOP = """
def top(down, n):           # tdef
    depth = down(n)         # tcall
    return depth            # tret
"""

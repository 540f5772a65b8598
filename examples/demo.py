"""The main job: shows each native module at work on data the demo makes itself.

Each area has its own file ``demo_<area>.py`` with a ``run(shared)`` function; ``shared`` is a
dict in which earlier sections leave what later ones reuse (for example the test image).
"""
import importlib
import pathlib
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SECTIONS = ["quenta", "zarvex", "strell", "h5fd", "tracer"]


def main() -> int:
    sys.path.insert(0, str(HERE))
    shared: dict = {}
    for name in SECTIONS:
        section = importlib.import_module(f"demo_{name}")
        print(f"== {section.TITLE} ==")
        start = time.perf_counter()
        section.run(shared)
        print(f"   ({time.perf_counter() - start:.2f} s)\n")
    print("demo finished: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Writes small seed corpora for the fuzz targets: a few well-formed inputs each, so the
fuzzers start from the formats' real structure instead of from nothing."""
import pathlib
import random
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))

from images import byte_offset_reference  # noqa: E402


def byte_offset_streams(rng):
    import numpy as np
    for scale in (3, 300, 70_000, 3_000_000_000):
        values = rng.integers(-scale, scale, 200, dtype=np.int64)
        yield byte_offset_reference(values)
    yield bytes.fromhex("05FB80E80380008" "0A0860100")
    yield bytes.fromhex("800080000000800000008" "0FFFFFFFF")


# The opcode numbering of fuzz_code_shape (an opcode's low four bits say what it is); the
# running interpreter's other opcodes are plain (14).
FLOW_OPCODES = {"CACHE": 0, "EXTENDED_ARG": 1, "RESUME": 2, "JUMP_FORWARD": 3, "JUMP_BACKWARD": 4,
                "JUMP_BACKWARD_NO_INTERRUPT": 5, "POP_JUMP_IF_FALSE": 6, "POP_JUMP_IF_TRUE": 6,
                "POP_JUMP_IF_NONE": 6, "POP_JUMP_IF_NOT_NONE": 6, "POP_JUMP_FORWARD_IF_FALSE": 6,
                "POP_JUMP_FORWARD_IF_TRUE": 6, "FOR_ITER": 7, "SEND": 8, "RETURN_VALUE": 9,
                "RETURN_CONST": 9, "YIELD_VALUE": 10, "RAISE_VARARGS": 11, "RERAISE": 11,
                "CALL": 12, "CALL_KW": 12, "CALL_FUNCTION_EX": 12}


def flow_samples():
    def loops(xs):
        for x in xs:
            if x:
                continue
            while x > 3:
                x -= 1
                if x == 5:
                    break
            else:
                x = 0
        return x

    def handlers(f):
        try:
            f()
        except (KeyError, ValueError) as e:
            return e
        finally:
            f = None
        with open(f) as g:
            g.read()

    def gen(xs):
        yield 1
        yield from xs
        try:
            yield 2
        except GeneratorExit:
            raise

    async def coro(a):
        async with a as b:
            await b
        return [x async for x in a]

    return [loops, handlers, gen, coro]


def code_shape_input(function):
    """One input of fuzz_code_shape: the function's code, remapped onto the target's opcodes,
    with the events a run of every way through it would report."""
    import dis
    code = function.__code__
    units = bytearray(code.co_code)
    for at in range(0, len(units), 2):
        units[at] = FLOW_OPCODES.get(dis.opname[units[at]], 14)
    events = bytearray()

    def event(kind, a, b=0):
        events.extend(struct.pack("<BHH", kind, a & 0xFFFF, b & 0xFFFF))

    last_line = None
    raised = not code.co_exceptiontable
    for ins in dis.get_instructions(code):
        kind = FLOW_OPCODES.get(ins.opname, 14)
        target = ins.argval if isinstance(ins.argval, int) else 0
        line = ins.positions.lineno if ins.positions else None
        if line is not None and line != last_line:
            event(6, ins.offset)
            last_line = line
        if kind in (6, 7):
            event(1, ins.offset, ins.offset + 2)
        if kind in (3, 4, 6, 7):
            event(1, ins.offset, target)
        if kind == 2 and ins.arg:
            event(4, ins.offset)
        for number, event_kind in ((9, 2), (10, 3), (12, 7)):
            if kind == number:
                event(event_kind, ins.offset)
        if kind == 12 and not raised:
            event(9, ins.offset, ins.offset)
            raised = True
    header = struct.pack("<BHHHH", 2, code.co_firstlineno, len(units), len(code.co_linetable),
                         len(code.co_exceptiontable))
    return header + bytes(units) + code.co_linetable + code.co_exceptiontable + bytes(events)


def seeds():
    import numpy as np
    rng = np.random.default_rng(0)
    r = random.Random(0)
    streams = list(byte_offset_streams(rng))
    yield "fuzz_byte_offset_decode", [struct.pack("<H", 200) + s for s in streams]
    yield "fuzz_byte_offset_encode", [rng.integers(-2**40, 2**40, 64, dtype=np.int64).tobytes(),
                                      rng.integers(-100, 100, 64, dtype=np.int64).tobytes(),
                                      bytes(64)]
    # TY5: random bytes, and long plain stretches (one value per byte) with rare exception forms
    # for the vector kernel's blocks.
    plain = [bytes([255, 0]) + bytes(0xFE if k % 97 == 50 else r.randrange(254) for k in range(300)),
             bytes([255, 0]) + bytes([0xFF] * 64 + [0x00] * 64 + [0xFE, 0x80, 0x01] + [0x7F] * 40)]
    yield "fuzz_ty5_decode", [bytes(r.randrange(256) for _ in range(64)) for _ in range(3)] + plain
    header = b"\n CCP4 packed image, X: %04d, Y: %04d\n"
    yield "fuzz_pck_decode", [header % (8, 8) + bytes(r.randrange(256) for _ in range(80)),
                              b"\n CCP4 packed image V2, X: %04d, Y: %04d\n" % (5, 7) + bytes(64),
                              bytes([8, 0, 8, 0]) + bytes(r.randrange(256) for _ in range(80))]
    yield "fuzz_pck_encode", [bytes([4, 0, 4, 0]) + bytes(r.randrange(256) for _ in range(64)),
                              bytes([1, 0, 9, 0]) + bytes(36)]
    yield "fuzz_cif_scanner", [
        b"data_test\n_item.a 1\n_item.b 'quoted value'\nloop_\n_x.y\n1 2 3\n;\ntext field\n;\n# comment\n",
        b"_a \"dq 'x' y\"\r\n--CIF-BINARY-FORMAT-SECTION--\nbin\x00\x01;'\"\n--CIF-BINARY-FORMAT-SECTION----\n_b 2\n",
        b"--CIF-BINARY-FORMAT-SECTION--\nunterminated\n"]
    yield "fuzz_code_shape", [code_shape_input(f) for f in flow_samples()]
    yield "fuzz_launcher", ["C:\\Program Files\\App\\orvane_launcher.exe\x00-c \"print(1)\"".encode("utf-16-le"),
                            "/opt/app/orvane_launcher.exe\x00--config x y".encode("utf-16-le"),
                            "noseparator\x00".encode("utf-16-le")]


def main(out_dir: str) -> None:
    root = pathlib.Path(out_dir)
    for target, inputs in seeds():
        folder = root / target
        folder.mkdir(parents=True, exist_ok=True)
        for k, data in enumerate(inputs):
            (folder / f"seed-{k}").write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else str(HERE / "corpus"))

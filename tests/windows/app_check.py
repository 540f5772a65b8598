"""The application's own work with the native modules, end to end, as the bundle's interpreter
runs it: imports the five modules by their full names, decodes and re-encodes byte-offset
streams of both widths and a mar345 image, decodes a TY5 stream, tokenizes CIF text, reads the
HDF5 driver identifiers and traces a function.

    python app_check.py RESULT.json

Writes what it found (or the traceback of what failed) as JSON, since the windowless
interpreter has no console to report to.
"""
import importlib
import json
import sys
import traceback

MODULES = ["lumora.ext.zarvex", "lumora.ext.quenta", "lumora.ext._strell", "kelvra.h5fd",
           "tallyra.tracer"]
CIF_TEXT = (b"data_scan_01\n_diffrn.id  'beam line 2'\n# a comment\n"
            b"loop_\n_frame.id\n_frame.exposure\n1 0.5\n2 0.75\n"
            b";\nfree text\n;\n_end 'x'\n")


def mar345_file(packed, pairs):
    """Header with the HIGH line, overflow records of 8 (address, value) pairs, pack image."""
    import numpy as np
    text = b"mar345 end-to-end image\nHIGH %8d\nEND OF HEADER\n" % len(pairs)
    flat = [number for pair in pairs for number in pair]
    flat += [0] * (-len(flat) % 16)
    return text.ljust(4096, b" ") + np.array(flat, dtype="<i4").tobytes() + packed


def byte_offset(quenta, np):
    values = np.array([0, 1, -1, 127, -128, 129, 32767, -32768, 40000, -2**31, 2**31 - 1,
                       2**40, -2**40, 5, 5, 5], dtype=np.int64)
    stream = quenta.comp_cbf(values).tobytes()
    decoded = quenta.dec_cbf(stream, len(values))
    return {"stream": stream.hex(),
            "exact": bool(np.array_equal(decoded, values)) and decoded.dtype == np.int64,
            "re_encoded_equal": quenta.comp_cbf(decoded).tobytes() == stream}


def byte_offset32(quenta, np):
    values = np.array([0, 1, -1, 127, -128, 129, 32767, -32768, 40000, -2**31, 2**31 - 1, 5],
                      dtype=np.int32)
    stream = quenta.comp_cbf32(values).tobytes()
    decoded = quenta.dec_cbf32(stream, len(values))
    return {"stream": stream.hex(),
            "exact": bool(np.array_equal(decoded, values)) and decoded.dtype == np.int32}


def ty5(quenta):
    # Two escapes and their forms; the decoder reports each form it meets on sys.stdout (None
    # in the windowless interpreter, where nothing is shown).
    return quenta.dec_TY5(bytes.fromhex("7F 7F 7F FE 80 01 80 FE 90 FF"), None).tolist()


def mar345(zarvex, np):
    rng = np.random.default_rng(2024)
    image = rng.integers(0, 3000, size=(40, 56)).astype(np.int64)
    spots = rng.choice(image.size, size=9, replace=False)
    image.ravel()[spots] = rng.integers(65536, 5_000_000, size=spots.size)
    stream_image = np.minimum(image, 65535)
    packed = zarvex.compress_pck(stream_image)
    pairs = [(int(a), int(image.ravel()[a])) for a in sorted(spots)]
    decoded = zarvex.uncompress_pck(mar345_file(packed, pairs))
    return {"packed_size": len(packed),
            "packed_head": packed[:64].hex(),
            "exact": bool(np.array_equal(decoded, image)) and decoded.dtype == np.uint32,
            "re_encoded_equal": zarvex.compress_pck(np.minimum(decoded, 65535)) == packed}


def cif(strell):
    return [token.decode("latin-1") for token in strell.split_tokens(CIF_TEXT)]


def hdf5_drivers(h5fd):
    names = ["CORE", "FAMILY", "LOG", "MULTI", "SEC2", "STDIO", "WINDOWS", "MPIO", "MPIPOSIX"]
    flags = ["LOG_LOC_READ", "LOG_FILE_IO", "LOG_NUM_IO", "LOG_TIME_IO", "LOG_ALLOC", "LOG_ALL",
             "MEM_DEFAULT", "MEM_NTYPES", "MPIO_INDEPENDENT", "MPIO_COLLECTIVE"]
    return {"ids": {n: getattr(h5fd, n) for n in names},
            "flags": {n: getattr(h5fd, n) for n in flags}}


def traced_lines(tracer_module):
    def work(n):
        total = 0
        for i in range(n):
            if i % 2:
                total += i
        return total

    code = work.__code__
    disposition = tracer_module.CFileDisposition()
    for field in ("original_filename", "canonical_filename", "source_filename"):
        setattr(disposition, field, code.co_filename)
    disposition.trace, disposition.reason = True, "measured"
    disposition.file_tracer, disposition.has_dynamic_filename = None, False
    tracer = tracer_module.CTracer()
    tracer.should_trace = lambda filename, frame: disposition if filename == code.co_filename else None
    tracer.check_include = lambda filename, frame: True
    tracer.warn = lambda *args: None
    tracer.data, tracer.file_tracers, tracer.should_trace_cache = {}, {}, {}
    tracer.trace_arcs = False
    tracer.start()
    try:
        answer = work(5)
    finally:
        tracer.stop()
    lines = sorted(number - code.co_firstlineno for number in tracer.data.get(code.co_filename, ()))
    return {"answer": answer, "lines": lines}


def main(result_path):
    result = {"executable": sys.executable, "version": list(sys.version_info[:3])}
    try:
        modules = {name: importlib.import_module(name) for name in MODULES}
        import numpy as np
        result["numpy"] = np.__version__
        result["module_files"] = {name: module.__file__ for name, module in modules.items()}
        result["byte_offset"] = byte_offset(modules["lumora.ext.quenta"], np)
        result["byte_offset32"] = byte_offset32(modules["lumora.ext.quenta"], np)
        result["ty5"] = ty5(modules["lumora.ext.quenta"])
        result["mar345"] = mar345(modules["lumora.ext.zarvex"], np)
        result["cif"] = cif(modules["lumora.ext._strell"])
        result["hdf5"] = hdf5_drivers(modules["kelvra.h5fd"])
        result["trace"] = traced_lines(modules["tallyra.tracer"])
    except BaseException:
        result["error"] = traceback.format_exc()
    with open(result_path, "w", encoding="utf-8") as out:
        json.dump(result, out, indent=1, sort_keys=True)


if __name__ == "__main__":
    main(sys.argv[1])

"""Small helpers the suites share (imported by name, so kept out of conftest.py)."""


def last_traceback_entry(excinfo):
    """(function name, file name) of the innermost traceback entry of a raised exception."""
    tb = excinfo.value.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename


def memory_holder(array):
    """The object at the end of an array's chain of bases: what keeps its memory alive."""
    while getattr(array, "base", None) is not None:
        array = array.base
    return array


def held_bytes(array) -> int:
    """How many bytes a result keeps alive: the size of the memory at the end of its bases."""
    return memoryview(memory_holder(array)).nbytes

"""Small helpers the suites share (imported by name, so kept out of conftest.py)."""


def last_traceback_entry(excinfo):
    """(function name, file name) of the innermost traceback entry of a raised exception."""
    tb = excinfo.value.__traceback__
    while tb.tb_next is not None:
        tb = tb.tb_next
    return tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename

"""The HDF5 file-driver identifiers and flag constants that kelvra.h5fd publishes."""
from kelvra import h5fd

TITLE = "kelvra.h5fd: HDF5 file-driver constants"

DRIVERS = ["CORE", "FAMILY", "LOG", "MPIO", "MPIPOSIX", "MULTI", "SEC2", "STDIO", "WINDOWS"]


def run(shared: dict) -> None:
    print(f"   {'driver':<10} {'identifier':>20}  hex")
    for name in DRIVERS:
        value = getattr(h5fd, name)
        assert type(value) is int, name
        shown = f"{value:#018x}" if value >= 0 else "(none)"
        print(f"   {name:<10} {value:>20}  {shown}")
    registered = [getattr(h5fd, n) for n in DRIVERS if n not in ("MPIO", "MPIPOSIX", "WINDOWS")]
    assert len(set(registered)) == len(registered) and min(registered) >= 0
    assert h5fd.WINDOWS == h5fd.SEC2 and h5fd.MPIO == h5fd.MPIPOSIX == -1
    assert h5fd.LOG_ALL == 0x1FFFF and h5fd.MEM_NTYPES == 7
    log_flags = {n: v for n, v in vars(h5fd).items() if n.startswith("LOG_")}
    print(f"   {len(log_flags)} log flags, LOG_ALL = {h5fd.LOG_ALL:#x}; "
          f"{h5fd.MEM_NTYPES} memory types; WINDOWS is SEC2, no MPI drivers")


if __name__ == "__main__":
    print(f"== {TITLE} ==")
    run({})

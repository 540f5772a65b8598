"""The file an example script writes: the one named on the command line, or one in a temporary
directory. An existing file is replaced only when the user says so (--force)."""
import argparse
import pathlib


def output_path(argv, description: str, default: pathlib.Path) -> pathlib.Path:
    """The path to write from `argv` ([FILE] [--force]); exits with a usage error when FILE
    exists and --force is not given."""
    parser = argparse.ArgumentParser(prog=pathlib.Path(argv[0]).name, description=description)
    parser.add_argument("file", nargs="?", type=pathlib.Path,
                        help="the file to write (default: one in a temporary directory)")
    parser.add_argument("--force", action="store_true", help="replace FILE if it exists")
    args = parser.parse_args(argv[1:])
    if args.file is None:
        return default
    if args.file.exists() and not args.force:
        parser.error(f"{args.file} exists; give --force to replace it")
    return args.file

"""Whether a second thread could pay in uncompress_pck: the version-1 decoder on the 3450 x 3450
mar345-like image beside its two stages run apart (bench/pck_decode_stages.cpp, built here
with the system's C++ compiler at -O3 against the codec's sources): unpacking the bit fields
into differences, and the predictor pass over them. A split into two threads, one per stage,
can at best take the longer stage's time. No target: the printed ratios are the measurement."""
import pathlib
import subprocess
import sys
import sysconfig
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ZARVEX = HERE.parent / "ext" / "zarvex"
sys.path.insert(0, str(HERE.parent / "examples"))

from demo_zarvex import mar345_like  # noqa: E402


def main() -> int:
    image = np.ascontiguousarray(np.minimum(mar345_like(), 65535), dtype=np.uint16)
    compiler = (sysconfig.get_config_var("CXX") or "c++").split()[0]
    with tempfile.TemporaryDirectory() as directory:
        program = pathlib.Path(directory) / "pck_decode_stages"
        raw = pathlib.Path(directory) / "image.u16"
        image.tofile(raw)
        # The pack core's sources the program links, its headers named from the project root.
        core = [str(ZARVEX / name) for name in ("pck_decode.cpp", "pck_encode.cpp", "pck_output_file.cpp")]
        subprocess.run([compiler, "-O3", "-DNDEBUG", "-std=c++17", f"-I{HERE.parent}", "-o", str(program),
                        str(HERE / "pck_decode_stages.cpp"), *core], check=True)
        return subprocess.run([str(program), str(raw), str(image.shape[1]), str(image.shape[0])]).returncode


if __name__ == "__main__":
    sys.exit(main())

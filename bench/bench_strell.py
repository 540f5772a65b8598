"""CIF tokenizing speed on a ~5 MB CIF text of varied blocks (items, loops, quoted values,
text fields, comments), built here.

References, interleaved with split_tokens in one run:
- a compiled re.findall tokenizer of the same fields (checked to give them), the usual
  pure-Python way of writing this;
- bytes.split(), the cost of making one object per blank-separated word;
- bytes.count(b"\\n"), the floor of one pass over the bytes.

Targets: split_tokens within 1.10 x bytes.split() (making the objects is most of both; the
scan is the rest), and at least 6 x faster than the regex tokenizer.
"""
import pathlib
import random
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext._strell import split_tokens  # noqa: E402

TARGET_BYTES = 5_000_000

TOKEN_RE = re.compile(
    rb"(?m)^;([^\n]*(?:\n(?!;)[^\n]*)*)\n;"    # text field
    rb"|^#[^\n]*"                               # comment line
    rb"|'((?:[^']|'(?!\s))*)'(?=\s|$)"          # single-quoted string
    rb"|\"((?:[^\"]|\"(?!\s))*)\"(?=\s|$)"      # double-quoted string
    rb"|(\S+)")                                 # word


def regex_fields(text: bytes) -> list:
    return [(t[0] or t[1] or t[2] or t[3]).strip()
            for t in TOKEN_RE.findall(text) if any(t)]


def cif_text(seed: int = 3) -> bytes:
    rng = random.Random(seed)
    words = ["ALA", "GLY", "SER", "HOH", "MET", "N", "CA", "C", "O", "CB", ".", "?", "A", "B"]
    blocks = []
    size = 0
    serial = 0
    while size < TARGET_BYTES:
        kind = rng.random()
        if kind < 0.45:  # an atom loop: many short words and numbers
            rows = []
            for _ in range(rng.randint(20, 80)):
                serial += 1
                rows.append(f"ATOM {serial} {rng.choice(words)} {rng.choice(words)} . "
                            f"{rng.choice(words)} A {rng.randint(1, 400)} "
                            f"{rng.uniform(-99, 99):.3f} {rng.uniform(-99, 99):.3f} "
                            f"{rng.uniform(-99, 99):.3f} 1.00 {rng.uniform(2, 80):.2f} ?")
            block = ("loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
                     "_atom_site.label_atom_id\n_atom_site.label_alt_id\n_atom_site.label_comp_id\n"
                     "_atom_site.label_asym_id\n_atom_site.label_seq_id\n_atom_site.Cartn_x\n"
                     "_atom_site.Cartn_y\n_atom_site.Cartn_z\n_atom_site.occupancy\n"
                     "_atom_site.B_iso_or_equiv\n_atom_site.pdbx_formal_charge\n" + "\n".join(rows) + "\n")
        elif kind < 0.75:  # items with quoted values
            lines = []
            for k in range(rng.randint(5, 20)):
                value = " ".join(rng.choice(words).lower() for _ in range(rng.randint(2, 6)))
                quote = rng.choice(["'", '"'])
                lines.append(f"_struct_item.name_{k} {quote}{value} it's{quote}")
                lines.append(f"_struct_item.value_{k} {rng.uniform(0, 1000):.4f}")
            block = "\n".join(lines) + "\n"
        elif kind < 0.9:  # a text field
            body = "\n".join(" ".join(rng.choice(words).lower() + ";" * (rng.random() < 0.1)
                                      for _ in range(rng.randint(4, 12)))
                             for _ in range(rng.randint(2, 10)))
            block = f"_struct.pdbx_description\n;\n{body}\n;\n"
        else:  # comments
            block = "".join(f"# remark {rng.randint(0, 999)}: {' '.join(rng.choices(words, k=8))}\n"
                            for _ in range(rng.randint(1, 5)))
        blocks.append(block)
        size += len(block)
    return ("data_bench\n" + "".join(blocks)).encode()


def main() -> int:
    text = cif_text()
    fields = split_tokens(text)
    assert regex_fields(text) == fields, "the regex tokenizer must give the same fields"
    words = len(text.split())
    print(f"   text {len(text) / 1e6:.2f} MB, {len(fields)} fields, {words} blank-separated words")
    medians = interleaved_medians({
        "split_tokens": lambda: split_tokens(text),
        "re.findall tokenizer": lambda: TOKEN_RE.findall(text),
        "bytes.split()": lambda: text.split(),
        "bytes.count(b'\\n')": lambda: text.count(b"\n"),
    }, repeats=15)
    report("CIF tokenizing (~5 MB)", medians, "split_tokens", payload_bytes=len(text), items=len(fields))
    ok = check_target("split_tokens / bytes.split()", medians["split_tokens"] / medians["bytes.split()"], 1.10)
    ok &= check_target("re.findall / split_tokens", medians["re.findall tokenizer"] / medians["split_tokens"],
                       6.0, at_most=False)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

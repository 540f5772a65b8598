"""Downloads one pinned source distribution from the package index that pip is configured with,
without preparing it: pip would run the archive's setup.py to read its metadata, and this
archive is only ever read as a zip.

    python3 fetch_sdist.py PINS_FILE DEST_DIR

PINS_FILE holds lines `name==version --hash=sha256:HEX`; the file lands in DEST_DIR once its
sha256 matches (a cached copy that matches is kept)."""
import hashlib
import html.parser
import os
import pathlib
import re
import ssl
import subprocess
import sys
import urllib.parse
import urllib.request


def configured_index() -> str:
    """The index URL as pip would use it: environment, pip's configuration, pip's default."""
    if os.environ.get("PIP_INDEX_URL"):
        return os.environ["PIP_INDEX_URL"]
    found = subprocess.run([sys.executable, "-m", "pip", "config", "get", "global.index-url"],
                           capture_output=True, text=True)
    if found.returncode == 0 and found.stdout.strip():
        return found.stdout.strip()
    from pip._internal.models.index import PyPI
    return PyPI.simple_url


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.hrefs += [value for key, value in attrs if key == "href" and value]


def ssl_context():
    cert = os.environ.get("PIP_CERT")
    return ssl.create_default_context(cafile=cert) if cert else ssl.create_default_context()


def fetch(url: str) -> bytes:
    with urllib.request.urlopen(url, context=ssl_context(), timeout=180) as response:
        return response.read()


def main(pins_file: str, dest_dir: str) -> None:
    dest = pathlib.Path(dest_dir)
    dest.mkdir(parents=True, exist_ok=True)
    index = configured_index().rstrip("/") + "/"
    for line in pathlib.Path(pins_file).read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        match = re.fullmatch(r"([A-Za-z0-9._-]+)==(\S+)\s+--hash=sha256:([0-9a-f]{64})", line)
        if not match:
            sys.exit(f"fetch_sdist: cannot read pin: {line}")
        name, version, digest = match.groups()
        project = re.sub(r"[-_.]+", "-", name).lower()
        wanted = {f"{n}-{version}.tar.gz" for n in (name, project, project.replace("-", "_"))}
        cached = [p for p in dest.iterdir() if p.name in wanted]
        if cached and hashlib.sha256(cached[0].read_bytes()).hexdigest() == digest:
            continue
        page_url = urllib.parse.urljoin(index, project + "/")
        links = Links()
        links.feed(fetch(page_url).decode("utf-8", "replace"))
        for href in links.hrefs:
            url = urllib.parse.urljoin(page_url, href)
            filename = urllib.parse.unquote(urllib.parse.urlparse(url).path.rsplit("/", 1)[-1])
            if filename in wanted:
                break
        else:
            sys.exit(f"fetch_sdist: no {name} {version} source archive at {page_url}")
        data = fetch(url)
        if hashlib.sha256(data).hexdigest() != digest:
            sys.exit(f"fetch_sdist: {filename} does not match its pinned sha256")
        (dest / filename).write_bytes(data)


if __name__ == "__main__":
    main(*sys.argv[1:])

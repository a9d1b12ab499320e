"""Every file or folder of the repository that the docs or a comment names exists.

Where paths are looked for:
- README.md and docs/*.md: a file name with one of SOURCE_SUFFIXES anywhere in
  the text, and a folder (a name ending in "/") inside backticks;
- comments (`//` in C++ under cpp/, `#` in Python, CMake and the Makefile):
  a file name with one of SOURCE_SUFFIXES.

A name resolves, strictly, against one of these and nothing else:
1. the repository root (`cpp/bindings/quote/push_dispatch.hpp`, `tests/sim/`);
2. the include roots `cpp/`, `cpp/core/`, `cpp/bindings/`, as the code names
   its files (`runtime/gil_release.hpp`, `fieldread/fixed_fields.hpp`,
   `core/<feed>/`), and `tests/`, where pytest runs (`T=test_logger.py`);
3. a folder named nearby: the folder of any path resolved before it in the
   same paragraph, table row or comment block (`trade/homedesk.cpp` ->
   `ordercodec/parse_reply.cpp`, `parse_match.cpp`), and for a comment the
   commented file's own folder;
4. a bare file name (no "/") with no folder nearby: the one file in the
   repository that has that name; a name two files share must be written
   with its folder. A bare name in GENERIC_NAMES names a kind of file (every
   module folder's `module.cpp`), not one file: skipped.

`<feed>` stands for each of FEEDS and every one of them must exist, but for
the templates in FEED_TEMPLATE_EXCEPTIONS, which name the feeds they hold for.
Any other placeholder (`<sub>/<name>.cpp`) or a wildcard makes a pattern, not
a path: skipped. So are build outputs (BUILD_OUTPUTS), absolute paths and
addresses. A failure names the stale path and where it is written.
"""
import os
import pathlib
import re
import tokenize

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SEARCH_ROOTS = ("cpp", "cpp/core", "cpp/bindings", "tests")
FEEDS = ("homefeed", "overseasfeed", "equityfeed")
FEED_TEMPLATE_EXCEPTIONS = {
    # The stock feed has no history bars.
    "<feed>/history_bars.cpp": ("homefeed", "overseasfeed"),
}
GENERIC_NAMES = ("module.cpp", "__init__.py")
SOURCE_SUFFIXES = ("cpp", "hpp", "py", "pyi", "md", "cmake", "toml", "supp")
BUILD_OUTPUTS = ("build/", ".venv/", "logs/", "./logs/", "pkg/")

_NAME = r"[\w.<>-]"
_FILE = re.compile(
    rf"(?<![\w/.<>:*-])((?:{_NAME}+/)*{_NAME}+\.(?:{'|'.join(SOURCE_SUFFIXES)}))(?![\w/*-])"
)
_FOLDER = re.compile(rf"`((?:{_NAME}+/)+)`")


def _is_pattern(name):
    return "*" in name or bool(re.search(r"<(?!feed>)[^>]*>", name))


def _expansions(name):
    if "<feed>" not in name:
        return [name]
    feeds = FEED_TEMPLATE_EXCEPTIONS.get(name, FEEDS)
    return [name.replace("<feed>", feed) for feed in feeds]


def _repository_files():
    files = {}
    for folder, subfolders, names in os.walk(ROOT):
        if pathlib.Path(folder) == ROOT:
            subfolders[:] = [name for name in subfolders if name not in SKIPPED_TOP]
        for name in names:
            files.setdefault(name, []).append(pathlib.Path(folder, name))
    return files


SKIPPED_TOP = ("build", ".venv", ".git", "logs")
_BY_NAME = _repository_files()


def _resolve(name, nearby):
    """The existing paths `name` names, one per expansion, or None when any expansion is missing."""
    found = []
    for concrete in _expansions(name):
        bases = [ROOT, *(ROOT / r for r in SEARCH_ROOTS), *nearby]
        hits = [base / concrete for base in bases if (base / concrete).exists()]
        if not hits and not nearby and "/" not in concrete and len(_BY_NAME.get(concrete, ())) == 1:
            hits = _BY_NAME[concrete]
        if not hits:
            return None
        found.extend(hits)
    return found


def _names_in(text, folders):
    """(position, name) of each path-like name in text, in order."""
    names = [(m.start(1), m.group(1)) for m in _FILE.finditer(text)]
    if folders:
        names += [(m.start(1), m.group(1)) for m in _FOLDER.finditer(text)]
    return sorted(names)


def _stale_in_blocks(blocks, where, folders, own_folder=None):
    stale = []
    for line, text in blocks:
        nearby = [own_folder] if own_folder else []
        for position, name in _names_in(text, folders):
            if _is_pattern(name) or name in GENERIC_NAMES or name.startswith(BUILD_OUTPUTS + ("/", "~", ".")):
                continue
            hits = _resolve(name, nearby)
            if hits is None:
                stale.append(f"{where}:{line + text.count(chr(10), 0, position)}: {name}")
                continue
            for hit in hits:
                folder = hit if hit.is_dir() else hit.parent
                if folder not in nearby:
                    nearby.append(folder)
    return stale


def _markdown_blocks(text):
    """(first line, text) of each paragraph, list run and table row; fences count as paragraphs."""
    blocks, current, start = [], [], 0
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("|"):
            if current:
                blocks.append((start, "\n".join(current)))
                current = []
            blocks.append((number, line))
        elif not line.strip() or line.startswith("#"):
            if current:
                blocks.append((start, "\n".join(current)))
                current = []
        else:
            if not current:
                start = number
            current.append(line)
    if current:
        blocks.append((start, "\n".join(current)))
    return blocks


def _comment_blocks(lines):
    """(first line, text) of each run of consecutive comment lines, given (line number, comment text)."""
    blocks, last = [], None
    for number, comment in lines:
        if blocks and last == number - 1:
            blocks[-1] = (blocks[-1][0], blocks[-1][1] + "\n" + comment)
        else:
            blocks.append((number, comment))
        last = number
    return blocks


_CPP_COMMENT = re.compile(r'^(?:[^"/]|"(?:[^"\\]|\\.)*"|/(?!/))*//(.*)$')


def _cpp_comments(path):
    out = []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = _CPP_COMMENT.match(line)
        if match:
            out.append((number, match.group(1)))
    return out


def _python_comments(path):
    with tokenize.open(path) as source:
        return [(tok.start[0], tok.string[1:]) for tok in tokenize.generate_tokens(source.readline)
                if tok.type == tokenize.COMMENT]


def _hash_comments(path):
    return [(number, line.split("#", 1)[1])
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1)
            if line.lstrip().startswith("#")]


def _tracked(pattern):
    return sorted(ROOT.glob(pattern))


def _documents():
    return [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


def _commented_files():
    files = [(p, _cpp_comments) for p in _tracked("cpp/**/*.[ch]pp")]
    files += [(p, _python_comments) for pattern in ("tests/**/*.py", "bench/**/*.py", "examples/**/*.py",
                                                    "korvane/**/*.py") for p in _tracked(pattern)]
    files += [(p, _hash_comments) for p in [*_tracked("cmake/*.cmake"), ROOT / "CMakeLists.txt", ROOT / "Makefile"]]
    return files


@pytest.mark.parametrize("document", _documents(), ids=lambda p: p.name)
def test_paths_in_docs_exist(document):
    blocks = _markdown_blocks(document.read_text(encoding="utf-8"))
    stale = _stale_in_blocks(blocks, document.relative_to(ROOT), folders=True)
    assert not stale, "paths that are not in the repository:\n" + "\n".join(stale)


def test_paths_in_comments_exist():
    stale = []
    for path, comments in _commented_files():
        blocks = _comment_blocks(comments(path))
        stale += _stale_in_blocks(blocks, path.relative_to(ROOT), folders=False, own_folder=path.parent)
    assert not stale, "paths that are not in the repository:\n" + "\n".join(stale)


@pytest.mark.parametrize("text, stale", [
    ("`cpp/bindings/quote/push_dispatch.hpp`, `push_dispatch.hpp` and `homefill.hpp`", []),
    ("`homedesk.cpp`, then `ordercodec/parse_reply.cpp`, `parse_match.cpp`", []),
    ("a `connection.cpp`", ["connection.cpp"]),
    ("`cpp/bindings/core/client_calls.hpp`", ["cpp/bindings/core/client_calls.hpp"]),
    ("beside `cpp/bindings/core/tcpclient.cpp` sits `log_line.hpp`", ["log_line.hpp"]),
    ("`runtime/gil_release.hpp`; `core/<feed>/`; `quote/` then `<feed>/connection.cpp`", []),
    ("`<feed>/bars.cpp` after `cpp/core/`", ["<feed>/bars.cpp"]),
    ("`<sub>/<name>.cpp`, `cpp/fuzz/*_fuzz.cpp`, `build/wheel/x.cpp`, `/tmp/a.py`", []),
])
def test_resolution_rule(text, stale):
    found = _stale_in_blocks([(1, text)], "text", folders=True)
    assert found == [f"text:1: {name}" for name in stale]

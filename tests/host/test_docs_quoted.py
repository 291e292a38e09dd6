"""What README.md and docs/ quote stands in the tree: every source path a code
span or block names (scripts/..., examples/..., tests/..., modules/...) exists,
every page a link names exists, and every option a quoted command line gives
to `brenko`, `boardsim` or a shipped script is one that program takes (its
`-h`/`--help` text, or the script's own text). A rename then cannot leave a
page naming what is gone."""
import glob
import os
import re
import subprocess

import pytest

SRC = os.environ["FLASH_SOURCE_DIR"]
BIN = os.path.join(os.environ["FLASH_BINARY_DIR"], "bin")
PAGES = [os.path.join(SRC, "README.md")] + sorted(glob.glob(os.path.join(SRC, "docs", "*.md")))
ROOTS = "scripts|examples|tests|sim|modules|packer|support|python|bench|fuzz|docs"
# a source path, not one inside build/ or another folder; a template (<x>, *) is no path
PATH = re.compile(r"(?<![\w./$-])((?:%s)/[\w./-]*)(?![\w./<*{$-])" % ROOTS)
OPTION = re.compile(r"^--?[A-Za-z][\w-]*$")
COMMAND_END = {"|", "||", "&&", ";", "#", ">", "2>", "<"}


def made_by_runs():
    """The source folders a run writes (the tree's ignored /folder/ entries):
    a page names them, a fresh clone has none."""
    with open(os.path.join(SRC, ".gitignore")) as f:
        return tuple(line.strip().strip("/") for line in f if re.fullmatch(r"/[\w./-]+/", line.strip()))


def quoted(text):
    """The page's code: its indented blocks' lines (a line ending in a
    backslash joined to the next) and its inline spans."""
    lines, prose = [], []
    joined = False
    for line in text.splitlines():
        if joined:
            lines[-1] = lines[-1][:-1] + " " + line.strip()
        else:
            (lines if line.startswith("    ") else prose).append(line)
        joined = line.startswith("    ") and line.endswith("\\") or joined and line.endswith("\\")
    spans = re.findall(r"`([^`]+)`", " ".join(prose))
    return [l.strip() for l in lines] + spans


def help_options(*command):
    out = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, (command, out.stderr)
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", out.stdout))


def script_text(path):
    """A script's text, with the text of the source files it hands its arguments to."""
    with open(path, errors="replace") as f:
        text = f.read()
    for name in re.findall(r"\$top/([\w./-]+)", text):
        full = os.path.join(SRC, name)
        if os.path.isfile(full):
            with open(full, errors="replace") as f:
                text += f.read()
    return text


@pytest.fixture(scope="module")
def programs():
    return {"brenko": help_options(os.path.join(BIN, "brenko"), "-h"),
            "boardsim": help_options(os.path.join(BIN, "boardsim"), "--help")}


def commands(code):
    """(program, its options) of each command a piece of code runs."""
    words = code.replace('"', " ").split()
    for i, word in enumerate(words):
        name = os.path.basename(word.strip("$(){}"))
        if name in ("brenko", "boardsim") or re.fullmatch(r"(scripts|examples)/[\w.-]+", word):
            program = name if name in ("brenko", "boardsim") else word
            opts = []
            for w in words[i + 1:]:
                if w in COMMAND_END or w.startswith("#"):
                    break
                if OPTION.match(w):
                    opts.append(w)
            yield program, opts


def each_page():
    for page in PAGES:
        with open(page) as f:
            yield os.path.relpath(page, SRC), f.read()


def test_every_quoted_path_and_linked_page_exists():
    missing = []
    made = made_by_runs()
    for page, text in each_page():
        for code in quoted(text):
            for path in PATH.findall(code):
                if any(path.rstrip("./") == m or path.startswith(m + "/") for m in made):
                    continue
                if not os.path.exists(os.path.join(SRC, path.rstrip("."))):
                    missing.append((page, path))
        for link in re.findall(r"\]\(([^)#\s]+)", text):
            if "://" not in link and not os.path.exists(os.path.join(SRC, os.path.dirname(page), link)):
                missing.append((page, link))
    assert missing == []


def test_every_quoted_option_is_one_its_program_takes(programs):
    wrong = []
    for page, text in each_page():
        for code in quoted(text):
            for program, opts in commands(code):
                if program in programs:
                    known = programs[program]
                    wrong += [(page, program, o) for o in opts if o not in known]
                elif os.path.isfile(os.path.join(SRC, program)):
                    body = script_text(os.path.join(SRC, program))
                    wrong += [(page, program, o) for o in opts if o not in body]
    assert wrong == []


def test_the_pages_quote_something_of_each_kind(programs):
    """The checks above see the pages' commands: a parser that reads nothing passes nothing."""
    seen = {p for _, text in each_page() for code in quoted(text) for p, _ in commands(code)}
    assert {"brenko", "boardsim", "scripts/demo", "scripts/test"} <= seen, seen

"""The build cannot exhaust the machine's memory whatever -j it is given: the
binding units (the pybind11 ones, 1.5 GB each to compile) run in a Ninja pool
whose depth the configure step took from the memory. The suite's tests that
build in the tree never run at once."""
import glob
import json
import os
import re
import subprocess

BUILD = os.environ["FLASH_BINARY_DIR"]
SOURCE = os.environ["FLASH_SOURCE_DIR"]
JOB_BYTES = 1.6 * 2**30
HEAVY = sorted(os.path.relpath(p, SOURCE) for pattern in
               ("python/*.cpp", "python/*/*.cpp", "tests/host/modules/*.cpp")
               for p in glob.glob(os.path.join(SOURCE, pattern)))


def ninja_graph():
    """The pools (name: depth) and each compiled source's pool (None: no pool)."""
    def read(name):
        with open(os.path.join(BUILD, name)) as f:
            text = f.read()
        return text + "".join(read(n) for n in re.findall(r"^include (\S+)$", text, re.M))
    text = read("build.ninja")
    pools = {m[1]: int(m[2]) for m in re.finditer(r"^pool (\S+)\n\s+depth = (\d+)", text, re.M)}
    units = {}
    for edge in re.finditer(r"^build \S+\.o: \S+ (\S+\.cpp)[^\n]*\n((?:[ \t]+[^\n]*\n)*)", text, re.M):
        pool = re.search(r"^\s+pool = (\S+)", edge[2], re.M)
        units[os.path.relpath(edge[1], SOURCE)] = pool[1] if pool else None
    return pools, units


def memory_jobs():
    with open("/proc/meminfo") as f:
        total = int(re.search(r"^MemTotal:\s+(\d+) kB", f.read(), re.M)[1]) * 1024
    return max(1, int(total // JOB_BYTES))


def test_every_binding_unit_compiles_in_a_pool_the_memory_bounds():
    pools, units = ninja_graph()
    assert HEAVY and set(HEAVY) <= set(units), sorted(set(HEAVY) - set(units))
    assert [u for u in HEAVY if units[u] is None] == [], "compiled outside any pool"
    for pool in {units[u] for u in HEAVY}:
        assert 1 <= pools[pool] <= memory_jobs(), pool


def test_the_tests_that_build_in_the_tree_never_run_at_once():
    # Two builds at once in one tree race on the build log's compaction.
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=BUILD, capture_output=True, text=True, check=True)
    locks = {}
    for t in json.loads(shown.stdout)["tests"]:
        if "--build" in t.get("command", []):
            props = {p["name"]: p["value"] for p in t.get("properties", [])}
            locks[t["name"]] = set(props.get("RESOURCE_LOCK", []))
    assert locks, "no test builds in the tree"
    assert set.intersection(*locks.values()), locks

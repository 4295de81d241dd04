#!/usr/bin/env python3
"""Runs clang-tidy (configured by the repository's .clang-tidy) over the project's
own sources as the given build directories compile them.

Usage: scripts/tidy.py [-j JOBS] BUILD_DIR [EXTRA_BUILD_DIR...]

BUILD_DIR must hold a compile_commands.json; the further directories (another
build's) are used when they hold one. Only sources under src/, tests/, bench/,
fuzz/ and tools/ are checked, each once (the first directory that compiles it
wins). A finding in a header shows once however many sources include it.

Results are kept in the user's cache directory ($VQ_TIDY_CACHE, or
$XDG_CACHE_HOME/vq-node-adm/tidy, or ~/.cache/vq-node-adm/tidy), keyed by the
tool, its configuration, the compile command and the contents of the source and
of every header the last build saw it include, all with paths relative to the
checkout: an unchanged source is not checked again, in this checkout or in
another clone. Results unused for 30 days go. Exits 1 when there is any finding
or clang-tidy fails on a source.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
SOURCE_DIRS = ("src/", "tests/", "bench/", "fuzz/", "tools/")
TIDY = os.environ.get("CLANG_TIDY", "clang-tidy-22")
# Cached results not used for this long are removed.
CACHE_DAYS = 30
# A diagnostic's first line: path:line:col: severity: text [check-name]
DIAGNOSTIC = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*?)(?: \[([^\]]+)\])?$")


def relative(path):
    path = os.path.realpath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def load_sources(build_dirs):
    """(source path relative to the root, build directory, compile-database entry) per
    project source."""
    chosen = {}
    for i, build in enumerate(build_dirs):
        db = os.path.join(build, "compile_commands.json")
        if not os.path.exists(db):
            if i == 0:
                sys.exit(f"tidy: {db} is missing: build first")
            continue
        with open(db, encoding="utf-8") as f:
            for entry in json.load(f):
                path = os.path.join(entry["directory"], entry["file"])
                rel = relative(path)
                if rel.startswith(SOURCE_DIRS) and rel not in chosen:
                    chosen[rel] = (os.path.realpath(build), entry)
    return [(rel, build, entry) for rel, (build, entry) in sorted(chosen.items())]


def object_path(entry):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    return args[args.index("-o") + 1] if "-o" in args else None


def ninja_deps(build):
    """Object path (as in the build directory) -> the files the last build read for it."""
    try:
        out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True,
                             text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps = {}
    current = None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = deps.setdefault(line.split(":", 1)[0], [])
        elif current is not None:
            current.append(line.strip())
    return deps


class Files:
    """File times and contents, each read once per run."""

    def __init__(self):
        self.known = {}
        self.times = {}

    def mtime(self, path):
        if path not in self.times:
            try:
                self.times[path] = os.stat(path).st_mtime_ns
            except OSError:
                self.times[path] = None
        return self.times[path]

    def hash(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]


def config_hash():
    """The contents of every .clang-tidy that can apply to a checked source."""
    h = hashlib.sha256()
    paths = [os.path.join(ROOT, ".clang-tidy")]
    for top in SOURCE_DIRS:
        for folder, dirs, names in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            if ".clang-tidy" in names:
                paths.append(os.path.join(folder, ".clang-tidy"))
    for path in paths:
        if os.path.exists(path):
            with open(path, "rb") as f:
                h.update(relative(path).encode() + b"\0" + f.read())
    return h.hexdigest()


def cache_dir():
    if os.environ.get("VQ_TIDY_CACHE"):
        return os.environ["VQ_TIDY_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "vq-node-adm", "tidy")


def checkout_relative(text):
    """The text with the checkout's own path taken out, so that another clone of it
    gives the same key."""
    return text.replace(ROOT + os.sep, "").replace(ROOT, ".")


def cache_key(entry, deps, files, salt):
    """The key of a source's result, or None when the build's record of what it
    includes may be out of date (a file newer than the object)."""
    output = object_path(entry)
    if not deps or output is None:
        return None
    built = files.mtime(os.path.join(entry["directory"], output))
    h = hashlib.sha256(salt.encode())
    h.update(checkout_relative(json.dumps(entry, sort_keys=True)).encode())
    for dep in deps:
        path = os.path.realpath(os.path.join(entry["directory"], dep))
        when = files.mtime(path)
        if built is None or when is None or when > built:
            return None
        h.update(checkout_relative(path).encode())
        h.update(files.hash(path).encode())
    return h.hexdigest()


# Stands for the checkout's path in a cached result.
ROOT_MARK = "@checkout@"


def store(path, result):
    stored = {k: v.replace(ROOT, ROOT_MARK) if isinstance(v, str) else v
              for k, v in result.items()}
    # Written whole, then renamed: another run may be reading the cache.
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(stored, f)
    os.replace(tmp, path)


def load(path):
    with open(path, encoding="utf-8") as f:
        stored = json.load(f)
    os.utime(path)
    return {k: v.replace(ROOT_MARK, ROOT) if isinstance(v, str) else v
            for k, v in stored.items()}


def prune(cache):
    """Removes the results not used for CACHE_DAYS."""
    cutoff = time.time() - CACHE_DAYS * 86400
    for name in os.listdir(cache):
        path = os.path.join(cache, name)
        try:
            if os.stat(path).st_mtime < cutoff:
                os.unlink(path)
        except OSError:
            pass


def run_tidy(build, rel):
    # The compile database may ask for -Werror; clang's own warnings are not
    # this check's business (gcc's -Werror build covers them).
    cmd = [TIDY, "--quiet", "-p", build, "--extra-arg=-Wno-error", os.path.join(ROOT, rel)]
    proc = subprocess.run(cmd, capture_output=True, text=True, cwd=ROOT)
    return {"status": proc.returncode, "stdout": proc.stdout, "stderr": proc.stderr}


def diagnostics(stdout):
    """Splits clang-tidy's output into (first line, full text) per diagnostic."""
    blocks = []
    for line in stdout.splitlines():
        m = DIAGNOSTIC.match(line)
        if m:
            check = (m.group(6) or "").replace(",-warnings-as-errors", "")
            head = f"{relative(m.group(1))}:{m.group(2)}:{m.group(3)}: {m.group(5)}"
            if check:
                head += f" [{check}]"
            blocks.append([head, [head], check or m.group(4)])
        elif blocks:
            blocks[-1][1].append(line.replace(ROOT + os.sep, ""))
    return blocks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-j", type=int, default=len(os.sched_getaffinity(0)),
                        help="parallel clang-tidy runs (one per CPU)")
    parser.add_argument("build_dirs", nargs="+")
    args = parser.parse_args()

    sources = load_sources(args.build_dirs)
    try:
        version = subprocess.run([TIDY, "--version"], capture_output=True, text=True,
                                 check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        sys.exit(f"tidy: {TIDY} is missing: run scripts/setup.sh")
    salt = version + config_hash()

    deps_by_dir = {}
    files = Files()
    cache = cache_dir()
    os.makedirs(cache, exist_ok=True)

    results = {}
    todo = []
    for rel, build, entry in sources:
        if build not in deps_by_dir:
            deps_by_dir[build] = ninja_deps(build)
        deps = deps_by_dir[build].get(object_path(entry))
        key = cache_key(entry, deps, files, salt)
        cached = os.path.join(cache, key + ".json") if key else None
        if cached and os.path.exists(cached):
            results[rel] = load(cached)
        else:
            todo.append((rel, build, cached))

    print(f"tidy: {len(sources)} sources, {len(sources) - len(todo)} unchanged since their "
          f"last check, checking {len(todo)} with -j{args.j}", flush=True)
    with concurrent.futures.ThreadPoolExecutor(max(1, args.j)) as pool:
        futures = {pool.submit(run_tidy, build, rel): (rel, cached)
                   for rel, build, cached in todo}
        for future in concurrent.futures.as_completed(futures):
            rel, cached = futures[future]
            result = future.result()
            results[rel] = result
            if cached:
                store(cached, result)
    prune(cache)

    seen = set()
    by_check = collections.Counter()
    files = set()
    failed = []
    for rel in sorted(results):
        result = results[rel]
        blocks = diagnostics(result["stdout"])
        for head, text, check in blocks:
            if head in seen:
                continue
            seen.add(head)
            by_check[check] += 1
            files.add(head.split(":", 1)[0])
            print("\n".join(text))
        if result["status"] != 0 and not blocks:
            failed.append(rel)
            print(f"tidy: clang-tidy failed on {rel}:\n{result['stderr']}", file=sys.stderr)

    if seen:
        summary = ", ".join(f"{check} {n}" for check, n in by_check.most_common())
        print(f"tidy: {len(seen)} findings in {len(files)} files ({summary})")
    if failed:
        print(f"tidy: clang-tidy failed on {len(failed)} sources", file=sys.stderr)
    if seen or failed:
        return 1
    print("tidy: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())

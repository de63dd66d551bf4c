#!/usr/bin/env python3
"""Cases for scripts/check-layers, each on a small checkout built in a temporary folder: a clean
one passes, and each kind of broken rule fails naming the file and line that breaks it."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")

LAYERS = """# Layers
Prose may name `high/` without placing it.

## low
Modules: `low/` `side/`

## high
Modules: `high/`

## top
Library: `toolkit_interactive`
Modules: `top/`
"""

CMAKE = "set(TOOLKIT_INTERACTIVE_MODULES top)\n"

CLEAN = {
    "toolkit/LAYERS.md": LAYERS,
    "toolkit/src/low/low.hpp": "#pragma once\n#include <string>\n",
    "toolkit/src/low/low.cpp": '#include "low/low.hpp"\n',
    "toolkit/src/side/side.hpp": '#pragma once\n#include "low/low.hpp"\n',
    "toolkit/src/high/high.cpp": '#include "low/low.hpp"\n#include "side/side.hpp"\n',
    "toolkit/src/top/top.cpp": '#include "high/high.cpp"\n',
    "toolkit/CMakeLists.txt": "add_library(toolkit STATIC)\n" + CMAKE,
    "orvik/src/page.hpp": "#pragma once\n",
    "runner/src/main.cpp": '#include "high/high.cpp"\n#include "top/top.cpp"\n#include "page.hpp"\n'
                           '#include "cli.hpp"\n#include "run/command.hpp"\n',
    "runner/src/cli.hpp": "#pragma once\n",
    "runner/src/cli.cpp": '#include "cli.hpp"\n',
    "runner/src/run/command.hpp": '#pragma once\n#include "cli.hpp"\n',
}

# (name, files added to or replacing the clean checkout, texts the failing output must hold)
CASES = [
    ("upward include", {"toolkit/src/low/low.cpp": '#include "low/low.hpp"\n#include "high/high.cpp"\n'},
     ["toolkit/src/low/low.cpp:2:", "low/ (low) includes toolkit/src/high/high.cpp (high)"]),
    ("cycle inside a layer", {"toolkit/src/low/low.hpp": '#pragma once\n#include "side/side.hpp"\n'},
     ["modules in a cycle", "toolkit/src/low/low.hpp:2", "toolkit/src/side/side.hpp:2"]),
    ("loose file", {"toolkit/src/stray.cpp": "int x;\n"},
     ["toolkit/src/stray.cpp: a loose file"]),
    ("module in no layer", {"toolkit/src/extra/extra.cpp": "int y;\n"},
     ["module extra/ is in no layer"]),
    ("mapped module without a folder", {"toolkit/LAYERS.md": LAYERS.replace("`side/`", "`side/` `gone/`")},
     ["module gone/ has no folder"]),
    ("module in two layers", {"toolkit/LAYERS.md": LAYERS + "\n## top\nModules: `low/`\n"},
     ["module low/ is placed in two layers"]),
    ("runner modules in a cycle", {"runner/src/cli.cpp": '#include "cli.hpp"\n#include "run/command.hpp"\n'},
     ["runner modules in a cycle: cli -> run -> cli", "runner/src/cli.cpp:2", "runner/src/run/command.hpp:2"]),
    ("library used the wrong way", {"orvik/src/page.hpp": '#pragma once\n#include "low/low.hpp"\n'},
     ["orvik/src/page.hpp:2: orvik includes toolkit/src/low/low.hpp"]),
    ("toolkit uses the library above it", {"toolkit/src/high/high.cpp": '#include "top/top.cpp"\n'},
     ["toolkit/src/high/high.cpp:1: toolkit includes toolkit/src/top/top.cpp; toolkit may not use "
      "toolkit_interactive"]),
    ("built above, placed below", {"toolkit/CMakeLists.txt": "set(TOOLKIT_INTERACTIVE_MODULES top high)\n"},
     ["toolkit/CMakeLists.txt:1: module high/ is built into toolkit_interactive but toolkit/LAYERS.md "
      "places it in toolkit"]),
    ("placed above, built below", {"toolkit/CMakeLists.txt": "add_library(toolkit STATIC)\n"},
     ["module top/ is placed in toolkit_interactive by toolkit/LAYERS.md but built into toolkit"]),
    ("a layer of the toolkit above the library above it",
     {"toolkit/LAYERS.md": LAYERS + "\n## last\nModules: `last/`\n", "toolkit/src/last/last.cpp": "int z;\n"},
     ["layer last of toolkit comes after a layer of a library above it"]),
    ("a library that is not the toolkit's", {"toolkit/LAYERS.md": LAYERS.replace("`toolkit_interactive`", "`runner`")},
     ["layer top names no library of the toolkit"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    failures = []
    code, out = run(CLEAN)
    if code != 0:
        failures.append(f"clean checkout: exit {code}\n{out}")
    for name, change, expected in CASES:
        code, out = run({**CLEAN, **change})
        missing = [text for text in expected if text not in out]
        if code != 1 or missing:
            failures.append(f"{name}: exit {code}, missing {missing}\n{out}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

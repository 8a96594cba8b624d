#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The README's install lines, run as a newcomer runs them after ./scripts/run.sh.

Every `cmake --install DIR --prefix P` line in the README must name a folder a script builds. That
folder is configured here afresh with the script's own configure line (cheap: no compiling), the
products of the targets its build line names are copied in from this build (they are the same
programs), and then the README's line itself runs, with its prefix moved into a scratch folder, and
after it the README's uninstall line. An install rule that needs something the script did not build
fails here as it would for the user.
Usage: readme_install_test.py SOURCE_DIR BUILD_DIR WORK_DIR VERSION
"""

import os
import shlex
import shutil
import subprocess
import sys

source, build, work, version = sys.argv[1:5]


def fail(message):
    print(f"readme install: {message}", file=sys.stderr)
    sys.exit(1)


def commands(path, indented):
    """The shell commands of a script, or of a Markdown file's indented code lines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    lines = []
    for line in text.replace("\\\n", " ").splitlines():
        if indented:
            if not line.startswith("    "):
                continue
            line = line.split(" #")[0]
        line = line.strip()
        if line.startswith("#") or (indented and "cmake" not in line):
            continue
        try:
            lines.append(shlex.split(line))
        except ValueError:  # not a command: text in a code block
            pass
    return lines


def option(words, name):
    return words[words.index(name) + 1] if name in words else None


scripts = {}  # build folder -> (script, configure arguments, targets)
for script in ("run.sh", "package-deb.sh"):
    configure, targets = {}, {}
    for words in commands(os.path.join(source, "scripts", script), indented=False):
        if words[:1] != ["cmake"]:
            continue
        if "-B" in words:
            configure[option(words, "-B")] = [w for i, w in enumerate(words[1:], 1)
                                             if w not in ("-S", "-B") and words[i - 1] not in ("-S", "-B")]
        elif "--build" in words:
            named = words[words.index("--target") + 1:] if "--target" in words else ["all"]
            targets[option(words, "--build")] = [w for w in named if not w.startswith("-")]
    for folder, arguments in configure.items():
        if folder not in targets:
            fail(f"scripts/{script} configures {folder} but does not build it")
        scripts[folder] = (script, arguments, targets[folder])

installs = [w for w in commands(os.path.join(source, "README.md"), indented=True)
            if "cmake" in w and "--install" in w]
if not installs:
    fail("the README gives no `cmake --install` line")
with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
    uninstalls = [line.strip() for line in f if line.startswith("    ") and "install_manifest.txt" in line]
if not uninstalls:
    fail("the README says nowhere how to remove an install without a package")

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
configured = {}
for n, words in enumerate(installs):
    line = " ".join(words)
    if words[0] == "sudo":
        words = words[1:]
    folder, prefix = option(words, "--install"), option(words, "--prefix")
    if folder not in scripts:
        fail(f"`{line}`: no script builds {folder} (known: {', '.join(sorted(scripts))})")
    script, arguments, targets = scripts[folder]
    if "all" in targets:
        fail(f"`{line}`: scripts/{script} builds all of {folder}; this test copies named targets only")
    tree = os.path.join(work, folder)
    if folder not in configured:
        r = subprocess.run(["cmake", "-S", source, "-B", tree, *arguments], capture_output=True, text=True)
        if r.returncode != 0:
            fail(f"configuring {folder} as scripts/{script} does failed:\n{r.stdout}{r.stderr}")
        for target in targets:
            q = subprocess.run(["ninja", "-C", tree, "-t", "query", target], capture_output=True, text=True)
            # "target:", "  input: phony", then its inputs indented, then "  outputs:".
            inputs = q.stdout.split("input:", 1)[-1].split("outputs:", 1)[0].splitlines()[1:]
            outputs = [i.strip() for i in inputs if i.strip() and not i.strip().startswith("|")]
            if q.returncode != 0 or not outputs:
                fail(f"ninja does not know the target {target} of scripts/{script}: {q.stdout}{q.stderr}")
            for output in outputs:
                built = os.path.join(build, output)
                if not os.path.isfile(built):
                    fail(f"this build has no {output} to stand for {target}")
                os.makedirs(os.path.dirname(os.path.join(tree, output)), exist_ok=True)
                shutil.copy2(built, os.path.join(tree, output))
        configured[folder] = tree
    scratch_prefix = os.path.join(work, f"prefix-{n}", prefix.lstrip("~/").lstrip("/"))
    run = [words[0], *[scratch_prefix if w == prefix else configured[folder] if w == folder else w
                       for w in words[1:]]]
    r = subprocess.run(run, capture_output=True, text=True)
    if r.returncode != 0:
        fail(f"`{line}` after scripts/{script} failed:\n{r.stdout}{r.stderr}")
    for f in ("bin/zelvo", "libexec/zelvo/tolvane", "share/applications/io.github.zelvo.Zelvo.desktop",
              "share/metainfo/io.github.zelvo.Zelvo.metainfo.xml", "share/man/man1/zelvo.1.gz",
              "share/man/man1/tolvane.1.gz", "share/doc/zelvo/copyright"):
        if not os.path.isfile(os.path.join(scratch_prefix, f)):
            fail(f"`{line}` installed no {f}")
    out = subprocess.run([os.path.join(scratch_prefix, "bin", "zelvo"), "--version"], capture_output=True,
                         text=True, env={k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")})
    if out.stdout.strip() != f"zelvo {version}":
        fail(f"the installed zelvo says {out.stdout!r} {out.stderr!r}")
    # The README's uninstall line removes every file the install put there.
    for removal in uninstalls:
        if f"{folder}/" not in removal:
            continue
        command = removal.removeprefix("sudo ").replace(f"{folder}/", configured[folder] + "/")
        r = subprocess.run(["bash", "-c", command], capture_output=True, text=True)
        left = [os.path.join(d, f) for d, _, files in os.walk(scratch_prefix) for f in files]
        if r.returncode != 0 or left:
            fail(f"`{removal}` after `{line}`: {r.stderr} left {left}")
    print(f"readme install: `{line}` works after scripts/{script}")
shutil.rmtree(work, ignore_errors=True)

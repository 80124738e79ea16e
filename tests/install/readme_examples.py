#!/usr/bin/env python3
"""Runs every example of README.md as a user following it would, in order.

Usage: readme_examples.py README BUILD WORK

WORK (made anew) stands for the clone's folder: its `scripts` is the
sources' and its `build/default` the build BUILD, and HOME is a folder of
its own, so that the set-up lines (`cmake --install build/default --prefix
~/.local`, the PATH) run as written. What counts as an example, in fenced
blocks:

- in a block without a language, each line `$ COMMAND` (continued on the
  next line after a final backslash); the lines after it that start with
  `>` are what is typed (its standard input, else none), and the other
  lines, "..." aside, must appear on its standard output in that order;
- a `bash` block that starts with `#!`: a SLURM job script, run with
  stand-ins for srun (which runs its command) and scontrol, once for each
  task of its `#SBATCH --array`;
- any other `bash` block as shell lines, each of which must succeed, and a
  `python` block with python3.

Each ends with status 0. A block of commands whose first one starts with
`scripts/` begins at the clone's folder; every other one goes on in the
folder and with the variables the one before it left. Blocks in other
languages (R) are listed as not run.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path


def blocks(readme):
    """The fenced blocks: (line number, language, lines)."""
    found, lines, language, start = [], None, None, 0
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("```"):
            if lines is None:
                lines, language, start = [], line[3:].strip(), number
            else:
                found.append((start, language, lines))
                lines = None
        elif lines is not None:
            lines.append(line)
    return found


def commands(lines):
    """The `$` commands of a block: (command, typed lines, transcript)."""
    found = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            i += 1
            continue
        command = lines[i][2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command += "\n" + lines[i]
        typed, transcript = [], []
        i += 1
        while i < len(lines) and not lines[i].startswith("$ "):
            if lines[i].startswith(">"):
                typed.append(lines[i][1:].removeprefix(" "))
            elif lines[i].strip() != "...":
                transcript.append(lines[i].rstrip())
            i += 1
        found.append((command, typed, transcript))
    return found


class Session:
    """A shell session: the folder and the variables carry from one command
    to the next."""

    def __init__(self, work, environment):
        self.root = work / "clone"
        self.cwd = self.root
        self.state = work / "session"
        self.state.mkdir()
        (self.state / "env").write_text("")
        self.environment = environment

    def run(self, script, stdin="", extra=None):
        """Runs `script` with `extra` variables for it alone."""
        extra = extra or {}
        exports = "".join(f"export {name}={shlex.quote(value)}\n" for name, value in extra.items())
        unsets = "".join(f"unset {name}\n" for name in extra)
        wrapped = (
            f'. "{self.state}/env"\n{exports}cd "{self.cwd}"\n{script}\nstatus=$?\n'
            f'pwd > "{self.state}/cwd"\n{unsets}export -p > "{self.state}/env"\nexit $status\n'
        )
        ran = subprocess.run(["bash", "-c", wrapped], input=stdin, capture_output=True,
                             text=True, env=self.environment, timeout=600)
        cwd = self.state / "cwd"
        if cwd.exists():
            self.cwd = Path(cwd.read_text().strip())
        return ran


def in_order(expected, output):
    """The first line of `expected` not found in `output` after the one
    before it; None when all are."""
    lines = [line.rstrip("\r").rstrip() for line in output.splitlines()]
    at = 0
    for line in expected:
        while at < len(lines) and lines[at] != line:
            at += 1
        if at == len(lines):
            return line
        at += 1
    return None


STAND_INS = {
    # srun runs its command, leaving out its own options.
    "srun": '#!/bin/bash\nwhile [ "${1#-}" != "$1" ]; do shift; done\nexec "$@"\n',
    "scontrol": '#!/bin/bash\necho "scontrol $*" >> "$HOME/scontrol.log"\n',
}


def main():
    readme, build, work = (Path(argument).resolve() for argument in sys.argv[1:4])
    source = readme.parent
    shutil.rmtree(work, ignore_errors=True)
    (work / "clone" / "build").mkdir(parents=True)
    (work / "clone" / "scripts").symlink_to(source / "scripts")
    (work / "clone" / "build" / "default").symlink_to(build)
    (work / "home").mkdir()
    stand_ins = work / "stand-ins"
    stand_ins.mkdir()
    for name, text in STAND_INS.items():
        (stand_ins / name).write_text(text)
        (stand_ins / name).chmod(0o755)
    # A user's shell: no thread count or test data of the test's own.
    environment = {k: v for k, v in os.environ.items() if not k.startswith("MAXTRAIT_")}
    environment["HOME"] = str(work / "home")
    session = Session(work, environment)

    failures, ran = [], 0

    def check(where, what, result, transcript=()):
        nonlocal ran
        ran += 1
        missing = in_order(transcript, result.stdout) if transcript else None
        failed = result.returncode != 0 or missing is not None
        print(f"README.md:{where}: {'FAILED' if failed else 'ok'}: {what.splitlines()[0]}")
        if failed:
            why = f"status {result.returncode}" if result.returncode else f"no line {missing!r}"
            failures.append(f"README.md:{where}: {what}: {why}\n"
                            f"{result.stdout[-2000:]}{result.stderr[-2000:]}")

    for start, language, lines in blocks(readme):
        if language == "":
            found = commands(lines)
            if found and found[0][0].startswith("scripts/"):
                session.cwd = session.root
            for command, typed, transcript in found:
                stdin = "".join(line + "\n" for line in typed)
                check(start, command, session.run(command, stdin), transcript)
        elif language == "bash" and lines and lines[0].startswith("#!"):
            script = work / f"job-{start}.sh"
            script.write_text("\n".join(lines) + "\n")
            array = next((m for m in map(re.compile(r"#SBATCH --array=(\d+)-(\d+)").match, lines)
                          if m), None)
            tasks = range(int(array[1]), int(array[2]) + 1) if array else [None]
            for task in tasks:
                slurm = {"SLURM_JOB_ID": "1", "SLURM_CPUS_PER_TASK": "2"}
                if task is not None:
                    slurm["SLURM_ARRAY_TASK_ID"] = str(task)
                command = f'PATH="{stand_ins}:$PATH" bash "{script}"'
                check(start, f"job script{'' if task is None else f' task {task}'}",
                      session.run(command, extra=slurm))
        elif language == "bash":
            # Each line must succeed, as in a script run with -e.
            check(start, "shell lines", session.run("set -e\n" + "\n".join(lines)))
        elif language == "python":
            check(start, "python", session.run("python3 - <<'PYTHON'\n" + "\n".join(lines) +
                                               "\nPYTHON"))
        elif lines and any("maxtrait" in line or "summary.json" in line for line in lines):
            print(f"README.md:{start}: not run: a {language} block")

    print(f"{ran - len(failures)} passed, {len(failures)} failed")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""check-installable.py CMAKE SOURCE_DIR

cmake --install right after a build of only some targets (./run demo) needs
every installed target built: each target with an install rule must be a
dependency of qd_installable, which ./run demo builds. Configures a scratch
tree (no build) and reads CMake's file-API description of it."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    cmake, src = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as build:
        query = os.path.join(build, ".cmake", "api", "v1", "query")
        os.makedirs(query)
        open(os.path.join(query, "codemodel-v2"), "w").close()
        run = subprocess.run([cmake, "-S", src, "-B", build, "-DQD_SANITIZE="], capture_output=True, text=True)
        if run.returncode != 0:
            print(run.stdout[-2000:], run.stderr[-2000:])
            return 1
        return check(build, src)


def check(build, src):
    reply = os.path.join(build, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "index-*.json")))
    if not index:
        print("no file-API reply in", build)
        return 1
    with open(index[-1]) as f:
        idx = json.load(f)
    model = next(o for o in idx["objects"] if o["kind"] == "codemodel")
    with open(os.path.join(reply, model["jsonFile"])) as f:
        cm = json.load(f)
    config = cm["configurations"][0]
    names = {t["id"]: t["name"] for t in config["targets"]}
    installed = set()
    for d in config["directories"]:
        if "jsonFile" not in d:
            continue
        with open(os.path.join(reply, d["jsonFile"])) as f:
            for inst in json.load(f).get("installers", []):
                if inst.get("type") == "target":
                    installed.add(inst["targetId"])
    target = next((t for t in config["targets"] if t["name"] == "qd_installable"), None)
    if target is None:
        print("no target qd_installable")
        return 1
    with open(os.path.join(reply, target["jsonFile"])) as f:
        deps = {d["id"] for d in json.load(f).get("dependencies", [])}
    missing = sorted(names[i] for i in installed - deps)
    if missing:
        print("installed but not built by qd_installable:", " ".join(missing))
        return 1
    with open(os.path.join(src, "run")) as f:
        if not re.search(r"quiet_build build .*\bqd_installable\b", f.read()):
            print("./run demo does not build qd_installable")
            return 1
    print(f"qd_installable builds all {len(installed)} installed targets")
    return 0


if __name__ == "__main__":
    sys.exit(main())

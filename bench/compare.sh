#!/usr/bin/env bash
# Compares two Release builds on the same generated inputs: CPU time (user +
# system), peak resident memory and MB/s, medians of RUNS runs (default 3),
# and whether both builds wrote the same bytes. Run by hand, not in CI.
#
#   bench/compare.sh OLD_BUILD NEW_BUILD [WORK_FOLDER]
#
# Each build folder needs bench/{stage_runner,read_runner} and tools/{generate_scene,
# generate_mesh,generate_torus_points,reconstruct}: configure it with
#   cmake -S <sources> -B <build> -DCMAKE_BUILD_TYPE=Release \
#         -DRECON_BUILD_BENCHMARKS=ON -DRECON_BUILD_TESTS=OFF
# For an older commit that lacks them, copy this tree's bench/ and tools/
# into its sources before configuring; they use only the public interfaces.
# The inputs are made with NEW_BUILD's generators. ONLY=name[,name] runs a
# subset of: grid adaptive reconstruct cleanmesh objread plyread objwrite.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  sed -n '2,16p' "$0"
  exit 2
fi
OLD=$(cd "$1" && pwd)
NEW=$(cd "$2" && pwd)
WORK=${3:-$(mktemp -d "${TMPDIR:-/tmp}/recon_compare.XXXXXX")}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
if [ ! -x /usr/bin/time ]; then
  echo "compare.sh: /usr/bin/time is needed for the CPU and memory figures" >&2
  exit 2
fi
for build in "$OLD" "$NEW"; do
  for program in bench/stage_runner bench/read_runner tools/generate_scene tools/generate_mesh \
                 tools/generate_torus_points tools/reconstruct; do
    if [ ! -x "$build/$program" ]; then
      echo "compare.sh: $build/$program is missing (see the usage above)" >&2
      exit 2
    fi
  done
done

exec python3 - "$OLD" "$NEW" "$WORK" "${RUNS:-3}" "${ONLY:-}" <<'PYTHON'
import os, shutil, statistics, subprocess, sys

old, new, work, runs, only = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
builds = {"old": old, "new": new}
wanted = set(only.split(",")) if only else None
SEED = "20240615"  # the adaptive sampler's draws

TIME = "/usr/bin/time"

def run(command, cwd=None):
    """Runs a command; its CPU seconds (user + system), peak RSS in MB and output."""
    # The figures come from time(1): a child started straight from this process
    # would count this process's memory in its peak.
    figures = os.path.join(work, "last.time")
    with open(os.path.join(work, "last.log"), "wb") as log:
        process = subprocess.run([TIME, "-f", "%U %S %M", "-o", figures] + command, cwd=cwd,
                                 stdout=subprocess.PIPE, stderr=log)
    if process.returncode != 0:
        sys.exit("compare.sh: failed: %s (see %s/last.log)" % (" ".join(command), work))
    user, system, peak_kb = open(figures).read().split()[-3:]
    output = process.stdout.decode(errors="replace")
    stage = None
    for line in output.splitlines():
        if line.startswith("stage_cpu_seconds "):
            stage = float(line.split()[1])
    return float(user) + float(system), int(peak_kb) / 1024.0, stage, output

def digest_of(output):
    return [line for line in output.splitlines() if line.startswith("digest ")]

def ply_without_comments(path):
    data = open(path, "rb").read()
    end = data.find(b"end_header\n")
    header = data[: end + len(b"end_header\n")] if end >= 0 else b""
    kept = b"".join(line for line in header.splitlines(keepends=True)
                    if not line.startswith(b"comment"))
    return kept + data[len(header):]

def same_files(paths_old, paths_new):
    for a, b in zip(paths_old, paths_new):
        if not (os.path.exists(a) and os.path.exists(b)):
            return False
        if a.endswith(".ply"):
            if ply_without_comments(a) != ply_without_comments(b):
                return False
        elif open(a, "rb").read() != open(b, "rb").read():
            return False
    return True

# ---- inputs
generators = os.path.join(new, "tools")
def make(path, command):
    if not os.path.exists(path):
        print("making", path, flush=True)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)

scene = os.path.join(work, "scene30")
make(os.path.join(scene, "config.txt"), [os.path.join(generators, "generate_scene"), scene, "30", "640", "480"])
small = os.path.join(work, "scene_small")
make(os.path.join(small, "config.txt"), [os.path.join(generators, "generate_scene"), small, "2", "64", "48"])
torus = os.path.join(work, "torus400k.npts")
make(torus, [os.path.join(generators, "generate_torus_points"), torus, "400000"])
mesh_obj = os.path.join(work, "mesh2M.obj")
make(mesh_obj, [os.path.join(generators, "generate_mesh"), mesh_obj, "2000000"])
mesh_ply = os.path.join(work, "mesh2M.ply")
make(mesh_ply, [os.path.join(generators, "generate_mesh"), mesh_ply, "2000000"])

def copy_scene(source, folder):
    """Copies a scene; its config names the copy's own project, so Rec/ lands in the copy."""
    shutil.copytree(source, folder)
    path = os.path.join(folder, "config.txt")
    text = open(path).read().replace(source + "/", folder + "/")
    open(path, "w").write(text)

def scene_copy(name, extra):
    """A copy of the 30-frame scene whose config ends with the extra lines; its Rec/ emptied."""
    folder = os.path.join(work, name)
    if not os.path.exists(folder):
        copy_scene(scene, folder)
        with open(os.path.join(folder, "config.txt"), "a") as config:
            config.write(extra)
    shutil.rmtree(os.path.join(folder, "Rec"), ignore_errors=True)
    return folder

# ---- cases: each returns (command, cwd, files to compare, bytes for MB/s) for a build
def case_pointcloud(adaptive):
    def setup(tag, build):
        folder = scene_copy("scene_%s_%s" % ("adaptive" if adaptive else "grid", tag),
                            "IfAdptSmp %d\n" % (1 if adaptive else 0))
        rec = os.path.join(folder, "Rec")
        return ([os.path.join(build, "bench/stage_runner"), "pointcloud", folder, SEED], None,
                [os.path.join(rec, "PSR.npts"), os.path.join(rec, "PtNorm.obj")], None)
    return setup

def case_reconstruct(tag, build):
    out = os.path.join(work, "torus_%s.ply" % tag)
    return ([os.path.join(build, "tools/reconstruct"), "--in", torus, "--out", out, "--depth", "10"],
            None, [out], None)

def case_cleanmesh(tag, build):
    folder = os.path.join(work, "clean_%s" % tag)
    if not os.path.exists(folder):
        copy_scene(small, folder)
    rec = os.path.join(folder, "Rec")
    os.makedirs(rec, exist_ok=True)
    shutil.copyfile(mesh_obj, os.path.join(rec, "Model.obj"))
    return ([os.path.join(build, "bench/stage_runner"), "cleanmesh", folder], None,
            [os.path.join(rec, "Model.obj"), os.path.join(rec, "ModelMiddle.obj")], None)

def case_objread(tag, build):
    return ([os.path.join(build, "bench/read_runner"), "objread", mesh_obj], None, [],
            os.path.getsize(mesh_obj))

def case_plyread(tag, build):
    return ([os.path.join(build, "bench/read_runner"), "plyread", mesh_ply], None, [],
            os.path.getsize(mesh_ply))

def case_objwrite(tag, build):
    out = os.path.join(work, "written_%s.obj" % tag)
    return ([os.path.join(build, "bench/read_runner"), "objwrite", mesh_ply, out], None, [out],
            os.path.getsize(mesh_obj))

cases = [("grid", "point-cloud phase, grid", case_pointcloud(False)),
         ("adaptive", "point-cloud phase, adaptive", case_pointcloud(True)),
         ("reconstruct", "reconstructor depth 10, 400k torus", case_reconstruct),
         ("cleanmesh", "clean-up of a 2M-face Model.obj", case_cleanmesh),
         ("objread", "OBJ model library read", case_objread),
         ("plyread", "mesh library binary PLY read", case_plyread),
         ("objwrite", "mesh library OBJ write", case_objwrite)]

rows = []
for key, title, setup in cases:
    if wanted is not None and key not in wanted:
        continue
    figures, files, digests = {}, {}, {}
    for run_index in range(runs):
        for tag, build in builds.items():
            command, cwd, outputs, size = setup(tag, build)
            cpu, rss, stage, output = run(command, cwd)
            figures.setdefault(tag, []).append((cpu, rss, stage, size))
            files[tag] = outputs
            digests[tag] = digest_of(output)
            print("  %-12s %s run %d: %.2f s CPU, %.0f MB" % (key, tag, run_index + 1, cpu, rss),
                  flush=True)
    same = same_files(files["old"], files["new"]) and digests["old"] == digests["new"]
    summary = {}
    for tag in builds:
        cpu = statistics.median(f[0] for f in figures[tag])
        rss = statistics.median(f[1] for f in figures[tag])
        stages = [f[2] for f in figures[tag] if f[2] is not None]
        size = figures[tag][0][3]
        rate = size / 1e6 / statistics.median(stages) if size and stages and statistics.median(stages) > 0 else None
        summary[tag] = (cpu, rss, rate, statistics.median(stages) if stages else None)
    rows.append((title, summary, same))

print()
print("%-38s %9s %9s %6s %8s %8s %9s %9s  %s" % ("case", "old CPU s", "new CPU s", "ratio",
      "old MB", "new MB", "old MB/s", "new MB/s", "outputs"))
for title, s, same in rows:
    rate = lambda r: "%9.1f" % r if r else "%9s" % "-"
    print("%-38s %9.2f %9.2f %6.2f %8.0f %8.0f %s %s  %s" % (
        title, s["old"][0], s["new"][0], s["old"][0] / s["new"][0] if s["new"][0] else 0,
        s["old"][1], s["new"][1], rate(s["old"][2]), rate(s["new"][2]),
        "identical" if same else "DIFFERENT"))
print("\nCPU: whole process, user + system, median of %d runs; MB/s: file size over the" % runs)
print("reader's or writer's own CPU time. Inputs and outputs are in %s" % work)
if any(not same for _, _, same in rows):
    sys.exit(1)
PYTHON

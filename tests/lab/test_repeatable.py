#!/usr/bin/python3
"""The same seed and parameters give byte-identical CSV, tree, phylogeny, genome listings,
picture and frames in two processes, with the heap laid out differently, on sdl12-compat,
and in another build of the tool when one is given.
Usage: test_repeatable.py PONDMICE_LAB [OTHER_BUILD_PONDMICE_LAB]"""
import filecmp
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import builds  # noqa: E402

RUNS = [
    ["--seed", "11", "--days", "400", "--every", "100"],
    ["--seed", "13", "--days", "400", "--every", "200", "--reproduce-energy", "40",
     "--reproduce-cost", "10", "--food-energy", "8"],
    ["--seed", "12", "--days", "300", "--every", "150", "--width", "40", "--height", "30",
     "--min-population", "30", "--genome-length", "64", "--mutations", "2"],
]
FILES = ["run.csv", "top.txt", "tree.nwk", "phylogeny.csv", "end.png", "frames"]


# Where the suite found sdl12-compat's libSDL-1.2.so.0, if anywhere.
COMPAT = os.environ.get("PONDMICE_SDL12_COMPAT_DIR", "")
# Every allocation from its own mapping, its bytes perturbed: other addresses, another order.
OTHER_HEAP = {"GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=0", "MALLOC_PERTURB_": "77"}


def run(lab, options, out, env=None):
    os.makedirs(out)
    subprocess.run([lab, "run", *options, "--csv", f"{out}/run.csv", "--genomes", f"{out}/top.txt",
                    "--tree", f"{out}/tree.nwk", "--phylogeny", f"{out}/phylogeny.csv",
                    "--picture", f"{out}/end.png", "--frames", f"{out}/frames"],
                   check=True, stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})})


def same(a, b, what):
    for name in FILES:
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        if os.path.isdir(pa):
            frames = sorted(os.listdir(pa))
            assert frames and frames == sorted(os.listdir(pb)), f"{what}: {name}"
            for f in frames:
                assert filecmp.cmp(os.path.join(pa, f), os.path.join(pb, f), shallow=False), \
                    f"{what}: {name}/{f} differs"
        else:
            assert os.path.getsize(pa) > 0, f"{what}: {name} is empty"
            assert filecmp.cmp(pa, pb, shallow=False), f"{what}: {name} differs"


def main():
    labs = sys.argv[1:]
    if len(labs) > 1 and not os.path.exists(labs[1]):
        print(f"no other build at {labs[1]}: comparing this build only")
        labs = labs[:1]
    compared = set()
    with tempfile.TemporaryDirectory() as work:
        for i, options in enumerate(RUNS):
            run(labs[0], options, f"{work}/{i}-a")
            run(labs[0], options, f"{work}/{i}-b")
            same(f"{work}/{i}-a", f"{work}/{i}-b", f"run {i}, two processes")
            compared.add("two processes")
            if i == len(RUNS) - 1:
                run(labs[0], options, f"{work}/{i}-heap", OTHER_HEAP)
                same(f"{work}/{i}-a", f"{work}/{i}-heap", f"run {i}, another heap")
                compared.add("another heap")
                if COMPAT and os.path.exists(f"{COMPAT}/libSDL-1.2.so.0"):
                    run(labs[0], options, f"{work}/{i}-compat", {"LD_LIBRARY_PATH": COMPAT})
                    same(f"{work}/{i}-a", f"{work}/{i}-compat", f"run {i}, sdl12-compat")
                    compared.add("sdl12-compat")
            if len(labs) > 1:
                run(labs[1], options, f"{work}/{i}-other")
                same(f"{work}/{i}-a", f"{work}/{i}-other",
                     f"run {i}, the other build" + builds.stale(labs))
                compared.add("the other build")
    print("identical across: " + ", ".join(sorted(compared)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The CSV's diversity columns and the line of descent, checked against other readers of the
run's own files:
- phylogenetic diversity, the most recent common ancestor of the living (its name and depth)
  and the mean pairwise distance as ete3 and Biopython compute them from the Newick file,
  pair by pair; the ancestor's age from the phylogeny CSV;
- Shannon and Simpson over genomes against a direct count of the genome listing of every
  genome (--top all); the genotype groups, their Shannon index and evenness against a
  naive single linkage of those genomes (every pair compared) at the manifest's distance;
- the line of descent: every division from a founder, one row each, the tree's members
  among them as the phylogeny CSV has them, each row's genome its parent's with exactly the
  listed substitutions (replayed from the founder's), the last row's genome the chosen
  critter's (the oldest carrier of the most common genome when two or more carry it, else
  the deepest living critter; or the one --lod-critter names, given as c and a number).
Usage: test_diversity.py PONDMICE_LAB"""
import csv
import io
import itertools
import json
import math
import os
import re
import subprocess
import sys
import tempfile

from Bio import Phylo
import ete3
import numpy

FERTILE = ["--reproduce-energy", "40", "--reproduce-cost", "10", "--food-energy", "8"]
# (seed, days, options): lineages side by side; one lineage that took the field, under a
# founder that has died; a lone founder, with no pair to measure; no genome carried twice.
# Genotype groups at the default distance, at a wider one, and at 0, a genome a group.
RUNS = [
    (3, 400, FERTILE),
    (6, 3000, FERTILE + ["--min-population", "20", "--group-distance", "9"]),
    (5, 900, FERTILE + ["--min-population", "1"]),
    # Every genome unique, its oldest carrier a founder: the default follows the deepest line.
    (4, 400, FERTILE + ["--mutations", "20", "--group-distance", "0"]),
]


def run(lab, work, seed, days, options, extra=()):
    files = {ext: os.path.join(work, f"{seed}{extra and '-x' or ''}.{ext}")
             for ext in ("csv", "nwk", "phy", "top", "lod", "json")}
    subprocess.run([lab, "run", "--seed", str(seed), "--days", str(days), "--every", str(days),
                    "--csv", files["csv"], "--tree", files["nwk"], "--phylogeny", files["phy"],
                    "--genomes", files["top"], "--top", "1000000", "--lod", files["lod"],
                    "--manifest", files["json"],
                    *options, *extra], check=True, stderr=subprocess.DEVNULL)
    return files


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def close(a, b, what, tol=2e-6):
    assert abs(a - b) <= tol * max(1.0, abs(b)), f"{what}: {a} against {b}"


def check_tree(row, files, where):
    ete = ete3.Tree(open(files["nwk"]).read(), format=1)
    leaves = ete.get_leaves()
    population = int(row["population"])
    assert len(leaves) == population, f"{where}: {len(leaves)} leaves"
    pd = sum(n.dist for n in ete.traverse() if not n.is_root())
    bio = Phylo.read(files["nwk"], "newick")
    assert int(row["phylogenetic_diversity"]) == round(pd), f"{where}: PD {row} against {pd}"
    assert round(bio.total_branch_length()) == round(pd), f"{where}: Biopython's PD"

    ancestor = ete.get_common_ancestor(leaves) if len(leaves) > 1 else leaves[0]
    terminals = bio.get_terminals()
    bio_ancestor = bio.common_ancestor(terminals) if len(terminals) > 1 else terminals[0]
    assert (ancestor.name or None) == (bio_ancestor.name or None), f"{where}: the two readers"
    if ancestor.is_root():
        assert row["mrca_serial"] == row["mrca_depth"] == row["mrca_age"] == "", \
            f"{where}: several lineages, yet an ancestor {row['mrca_serial']}"
    else:
        assert "c" + row["mrca_serial"] == ancestor.name, \
            f"{where}: ancestor c{row['mrca_serial']}, ete3 finds {ancestor.name}"
        depth = ete.get_distance(ancestor)
        assert int(row["mrca_depth"]) == round(depth), f"{where}: depth against {depth}"
        assert round(bio.distance(bio_ancestor)) == round(depth), f"{where}: Biopython's depth"
        born = {r["serial"]: int(r["origin_time"]) for r in rows_of(files["phy"])}
        age = int(row["day"]) - born[row["mrca_serial"]]
        assert int(row["mrca_age"]) == age, f"{where}: age {row['mrca_age']}, not {age}"

    if population < 2:
        assert row["mean_pairwise_distance"] == "", f"{where}: a mean of no pair"
    else:
        # Every pair, as the readers measure it, against the tool's linear-time sum.
        total = sum(ete.get_distance(a, b) for a, b in itertools.combinations(leaves, 2))
        pairs = population * (population - 1) // 2
        close(float(row["mean_pairwise_distance"]), total / pairs, f"{where}: mean pairwise")
    return ancestor


def check_counts(row, files, where):
    counts = [int(m.group(1)) for m in
              re.finditer(r"^# genome \d+: (\d+) critters?,", open(files["top"]).read(), re.M)]
    n = sum(counts)
    assert n == int(row["population"]) and len(counts) == int(row["distinct_genomes"]), where
    shannon = -sum(c / n * math.log(c / n) for c in counts) if n else 0.0
    simpson = 1 - sum((c / n) ** 2 for c in counts) if n else 0.0
    close(float(row["genome_shannon"]), shannon, f"{where}: genome Shannon")
    close(float(row["genome_simpson"]), simpson, f"{where}: genome Simpson")
    # A phenotype never tells apart more critters than there are.
    assert 1 <= int(row["distinct_phenotypes"]) <= n, f"{where}: phenotypes"
    for column in ("phenotype_shannon", "phenotype_simpson"):
        assert 0 <= float(row[column]) <= (math.log(n) if "shannon" in column else 1), where


def genomes_listed(path):
    """Each genome of the report with its carriers: the bytes its listing shows after each
    line's ';' (a load in the last byte adds a note of the byte it takes)."""
    out = []
    for block in open(path).read().split("\n# genome ")[1:]:
        head, listing = block.split("\n", 1)
        count = int(re.match(r"\d+: (\d+) critters?,", head).group(1))
        hexed = "".join(line.split(";", 1)[1].split("(")[0]
                        for line in listing.splitlines() if ";" in line)
        out.append((count, bytes.fromhex(hexed)))
    return out


def check_groups(row, files, where):
    """genotype_groups: genomes joined when they differ in at most the manifest's distance
    of bytes, and chains of such, compared pair by pair; Shannon and evenness over the
    groups' carriers."""
    with open(files["json"]) as f:
        distance = json.load(f)["group_distance"]
    listed = genomes_listed(files["top"])
    counts = [c for c, _ in listed]
    group = list(range(len(listed)))

    def find(i):
        while group[i] != i:
            i = group[i]
        return i
    for length in {len(g) for _, g in listed}:
        same = [i for i, (_, g) in enumerate(listed) if len(g) == length]
        matrix = numpy.array([numpy.frombuffer(listed[i][1], dtype=numpy.uint8) for i in same])
        for k, i in enumerate(same):
            apart = (matrix[k + 1:] != matrix[k]).sum(axis=1)
            for j in numpy.nonzero(apart <= distance)[0]:
                group[find(i)] = find(same[k + 1 + int(j)])
    sizes = {}
    for i, c in enumerate(counts):
        sizes[find(i)] = sizes.get(find(i), 0) + c
    n = sum(counts)
    assert n == int(row["population"]), f"{where}: the listing's carriers"
    assert int(row["genotype_groups"]) == len(sizes), \
        f"{where}: {row['genotype_groups']} groups at {distance}, pairs give {len(sizes)}"
    shannon = -sum(c / n * math.log(c / n) for c in sizes.values()) if n else 0.0
    close(float(row["group_shannon"]), shannon, f"{where}: group Shannon")
    if n < 2:
        assert row["group_evenness"] == row["phenotype_evenness"] == "", f"{where}: evenness"
    else:
        close(float(row["group_evenness"]), shannon / math.log(n), f"{where}: group evenness")
        close(float(row["phenotype_evenness"]), float(row["phenotype_shannon"]) / math.log(n),
              f"{where}: phenotype evenness")
    return len(sizes), len(listed)


def listings(lab, path, wanted):
    """The serial of the oldest carrier and the genome in hex of each wanted place in the
    report (0 the first)."""
    blocks = open(path).read().split("\n# genome ")[1:]
    out = []
    for i in wanted:
        serial = re.search(r"oldest carrier c(\d+)\)", blocks[i]).group(1)
        listing = blocks[i].split("\n", 1)[1]
        hexed = subprocess.run([lab, "asm"], input=listing, capture_output=True, text=True,
                               check=True).stdout
        out.append((serial, "".join(hexed.split())))
    return out


def check_descent(lod_path, files, chosen, genome, where, tree_only=False):
    """Every division from a founder to the chosen critter, one row each (with tree_only,
    every tree member on the way, one row each): the founder's genome with each row's
    substitutions replayed gives every row's genome and the critter's."""
    rows = rows_of(lod_path)
    assert rows, f"{where}: no line of descent"
    tree = {r["serial"]: r for r in rows_of(files["phy"])}
    ids = {r["id"]: r["serial"] for r in tree.values()}
    assert rows[0]["parent"] == "" and rows[0]["depth"] == "0", f"{where}: not from a founder"
    assert rows[0]["substitutions"] == "", f"{where}: a founder with changes"
    assert tree[rows[0]["serial"]]["ancestor_list"] == "[none]", f"{where}: founder"
    if not tree_only:
        assert len(rows) == int(rows[-1]["depth"]) + 1, f"{where}: {len(rows)} rows"
    replayed = bytearray.fromhex(rows[0]["genome"])
    in_tree = rows[0]["serial"]  # the last row that the tree still holds
    for before, r in zip(rows, rows[1:]):
        at = f"{where}, c{r['serial']}"
        assert r["parent"] == before["serial"], f"{at}: parent {r['parent']}"
        if tree_only:
            assert int(r["depth"]) > int(before["depth"]), f"{at}: depth"
            assert r["serial"] in tree, f"{at}: not a tree member"
        else:
            assert int(r["depth"]) == int(before["depth"]) + 1, f"{at}: depth"
        assert int(r["born"]) >= int(before["born"]), f"{at}: born before its parent"
        old = bytes.fromhex(before["genome"])
        listed = r["substitutions"].split()
        offsets = []
        for change in listed:
            # Four digits hold every offset of the longest genome, two every byte.
            assert re.fullmatch(r"[0-9a-f]{4}:[0-9a-f]{2}>[0-9a-f]{2}", change), \
                f"{at}: {change} is not OFFSET:OLD>NEW"
            offset, pair = change.split(":")
            was, now = pair.split(">")
            assert was != now, f"{at}: {change} changes nothing"
            assert replayed[int(offset, 16)] == int(was, 16), f"{at}: {change} is not the old byte"
            replayed[int(offset, 16)] = int(now, 16)
            offsets.append(int(offset, 16))
        assert offsets == sorted(set(offsets)), f"{at}: offsets out of order"
        assert bytes(replayed) == bytes.fromhex(r["genome"]), \
            f"{at}: the substitutions do not give the genome"
        differing = sum(1 for a, b in zip(old, replayed) if a != b)
        assert differing == len(listed), f"{at}: {len(listed)} listed, {differing} differ"
        if r["serial"] in tree:
            # The tree's parent is the nearest ancestor it still holds.
            parent = tree[r["serial"]]["ancestor_list"].strip("[]")
            assert ids[parent] == in_tree, f"{at}: tree"
            in_tree = r["serial"]
        else:
            assert r["died"] != "", f"{at}: a living critter the tree does not hold"
    for r in rows:
        if r["serial"] not in tree:
            continue
        member = tree[r["serial"]]
        assert (r["born"], r["died"] or "inf", r["depth"]) == \
            (member["origin_time"], member["destruction_time"], member["depth"]), r["serial"]
    assert rows[-1]["serial"] == chosen and rows[-1]["died"] == "", f"{where}: ends elsewhere"
    assert rows[-1]["genome"] == genome, f"{where}: the last genome is not the critter's"
    assert bytes(replayed).hex() == genome, f"{where}: the replay does not give the critter"
    return rows


def default_critter(files, listed):
    """The oldest carrier of the most common genome when two or more carry it, else the
    deepest living critter (the smallest serial among equals)."""
    count = int(re.search(r"\n# genome 1: (\d+) critter", open(files["top"]).read()).group(1))
    if count >= 2:
        return listed
    alive = [r for r in rows_of(files["phy"]) if r["alive"] in ("1", "true", "True")]
    return min(alive, key=lambda r: (-int(r["depth"]), int(r["serial"])))["serial"]


def main():
    lab = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="pondmice-diversity-") as work:
        ancestors, unique, skipped, joined = set(), set(), set(), set()
        for seed, days, options in RUNS:
            where = f"seed {seed}, {days} days"
            files = run(lab, work, seed, days, options)
            row = rows_of(files["csv"])[-1]
            ancestor = check_tree(row, files, where)
            ancestors.add(ancestor.is_root())
            check_counts(row, files, where)
            groups, distinct = check_groups(row, files, where)
            joined.add(groups < distinct)

            # The default, and another living critter: the oldest carrier of the last genome
            # listed.
            (first, genome), (other, other_genome) = listings(lab, files["top"], [0, -1])
            chosen = default_critter(files, first)
            unique.add(chosen != first)
            if chosen != first:
                blocks = open(files["top"]).read().split("\n# genome ")[1:]
                mine = [i for i, b in enumerate(blocks) if f"oldest carrier c{chosen})" in b]
                genome = listings(lab, files["top"], mine)[0][1]
            rows = check_descent(files["lod"], files, chosen, genome, where + ", default")
            skipped.add(any(r["serial"] not in {t["serial"] for t in rows_of(files["phy"])}
                            for r in rows))
            again = run(lab, work, seed, days, options, ["--lod-critter", "c" + other])
            check_descent(again["lod"], files, other, other_genome, where + f", c{other}")
            pruned = run(lab, work, seed, days, options, ["--lod-tree"])
            short = check_descent(pruned["lod"], files, chosen, genome, where + ", the tree's",
                                  tree_only=True)
            def fields(r):
                return r["serial"], r["born"], r["died"], r["depth"], r["genome"]
            kept = {r["serial"] for r in short}
            assert [fields(r) for r in rows if r["serial"] in kept] == \
                [fields(r) for r in short], f"{where}: the tree's rows are not the whole line's"
        assert ancestors == {True, False}, "the runs show no case of one or several lineages"
        assert unique == {True, False}, "the runs show no case of every genome unique and not"
        assert True in skipped, "no line of descent holds an ancestor the tree has pruned"
        assert joined == {True, False}, "no run shows genomes joined into groups and not"
    print("diversity columns and lines of descent agree")


if __name__ == "__main__":
    main()

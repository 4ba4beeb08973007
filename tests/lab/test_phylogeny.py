#!/usr/bin/python3
"""The Newick tree and the phylogeny CSV of a run parse with DendroPy and the csv module and
describe one tree: the same nodes, parents and depths, the living critters as leaves.
Usage: test_phylogeny.py PONDMICE_LAB"""
import csv
import os
import subprocess
import sys
import tempfile

import dendropy
from dendropy.calculate import treecompare


def tree_from_csv(rows, taxa):
    """The phylogeny CSV built into a DendroPy tree the way the Newick is laid out: an unnamed
    root over the founders, and a living critter with descendants also a leaf of its own."""
    tree = dendropy.Tree(taxon_namespace=taxa, is_rooted=True)
    nodes, has_children = [], set()
    for r in rows:
        if r["ancestor_list"] != "[none]":
            has_children.add(int(r["ancestor_list"].strip("[]")))
    for i, r in enumerate(rows):
        node = dendropy.Node(label="c" + r["serial"])
        if r["ancestor_list"] == "[none]":
            tree.seed_node.add_child(node)
            node.edge.length = 0
        else:
            parent = int(r["ancestor_list"].strip("[]"))
            nodes[parent].add_child(node)
            node.edge.length = int(r["depth"]) - int(rows[parent]["depth"])
        nodes.append(node)
        if r["alive"] == "True":
            leaf = node
            if i in has_children:
                leaf = dendropy.Node()
                node.add_child(leaf)
                leaf.edge.length = 0
            leaf.taxon = taxa.require_taxon(label="c" + r["serial"])
    return tree


# Quick to divide, so that a short run grows a tree with depth, living ancestors and
# extinct branches.
FERTILE = ["--reproduce-energy", "40", "--reproduce-cost", "10", "--food-energy", "8"]


def check(lab, seed, days, work, options):
    nwk, phy, stats = (os.path.join(work, f"{seed}.{ext}") for ext in ("nwk", "phy.csv", "csv"))
    subprocess.run([lab, "run", "--seed", str(seed), "--days", str(days), "--every", str(days),
                    "--tree", nwk, "--phylogeny", phy, "--csv", stats, *options],
                   check=True, stderr=subprocess.DEVNULL)
    with open(phy, newline="") as f:
        rows = list(csv.DictReader(f))
    with open(stats, newline="") as f:
        population = int(list(csv.DictReader(f))[-1]["population"])
    where = f"seed {seed}"

    # The CSV: ids from 0, every parent before its children, times in order.
    assert list(rows[0].keys()) == ["id", "ancestor_list", "origin_time", "destruction_time",
                                    "depth", "alive", "serial"], where
    by_serial = {}
    for i, r in enumerate(rows):
        assert int(r["id"]) == i, where
        if r["ancestor_list"] == "[none]":
            assert r["depth"] == "0", where
        else:
            parent = int(r["ancestor_list"].strip("[]"))
            assert parent < i, f"{where}: parent {parent} after child {i}"
            assert int(rows[parent]["depth"]) < int(r["depth"]), where
            assert int(rows[parent]["origin_time"]) <= int(r["origin_time"]), where
        alive = r["alive"] == "True"
        assert (r["destruction_time"] == "inf") == alive, where
        if not alive:
            assert int(r["destruction_time"]) >= int(r["origin_time"]), where
        by_serial["c" + r["serial"]] = r
    living = {s for s, r in by_serial.items() if r["alive"] == "True"}
    assert len(living) == population, f"{where}: {len(living)} alive, population {population}"

    tree = dendropy.Tree.get(path=nwk, schema="newick", suppress_internal_node_taxa=True,
                             suppress_leaf_node_taxa=False)
    leaves = [n.taxon.label for n in tree.leaf_node_iter()]
    assert len(leaves) == population, f"{where}: {len(leaves)} leaves, population {population}"
    assert set(leaves) == living, where

    # Every node but the root is a member of the CSV, under the parent the CSV names, with
    # its depth as its distance from the root.
    tree.calc_node_root_distances()
    seen = set()
    for node in tree.preorder_node_iter():
        if node.parent_node is None:
            assert node.label is None, where
            continue
        name = node.taxon.label if node.is_leaf() else node.label
        r = by_serial[name]
        assert node.root_distance == int(r["depth"]), f"{where}: {name}"
        parent = node.parent_node
        if parent.parent_node is None:
            assert r["ancestor_list"] == "[none]", f"{where}: {name}"
        elif parent.label == name:
            # A living critter with descendants: itself as a leaf of length 0.
            assert node.is_leaf() and node.edge.length == 0 and r["alive"] == "True", where
        else:
            assert rows[int(r["ancestor_list"].strip("[]"))]["serial"] == parent.label[1:], \
                f"{where}: {name} under {parent.label}"
        if not (node.is_leaf() and parent.label == name):
            seen.add(name)
    assert seen == set(by_serial), f"{where}: the Newick and the CSV hold different members"

    # And in the library's own terms: the same splits, and the same branch lengths.
    other = tree_from_csv(rows, tree.taxon_namespace)
    tree.is_rooted = True
    tree.encode_bipartitions()
    other.encode_bipartitions()
    assert treecompare.symmetric_difference(tree, other) == 0, f"{where}: other splits"
    assert treecompare.weighted_robinson_foulds_distance(tree, other) == 0, f"{where}: lengths"
    return len(rows), population


def main():
    lab = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        for seed, days, options in ((1, 600, []), (2, 500, FERTILE), (3, 500, FERTILE)):
            members, population = check(lab, seed, days, work, options)
            print(f"seed {seed}: {members} members, {population} leaves, one tree")


if __name__ == "__main__":
    main()

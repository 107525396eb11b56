#!/usr/bin/env python3
"""Builds the benchmark tree: about 400 000 files in 40 000 directories, up to 12 levels
deep, with hard links, symbolic links (to files, to directories, dangling, and loops back
to an ancestor) and sparse large files. The same seed gives the same tree: names, sizes,
links and their places all come from one seeded generator, never from the clock.

Usage: make_tree.py DEST [--files N] [--dirs N] [--depth N] [--seed N]
DEST must not exist yet. Prints a one-line summary when done.
"""

import argparse
import os
import random
import sys

WORDS = [
    "src", "lib", "cache", "build", "assets", "images", "docs", "node_modules", "vendor",
    "data", "logs", "tmp", "photos", "music", "backup", "projects", "Downloads", "reports",
    "年度报告", "Übersicht", "config", "tests", "fixtures", "target", "release", "debug",
]
EXTENSIONS = [".txt", ".jpg", ".png", ".o", ".so", ".js", ".json", ".log", ".dat", ".mp3",
              ".cpp", ".h", ".py", ".pdf", ""]


def directory_name(rng, index):
    word = rng.choice(WORDS)
    style = rng.random()
    if style < 0.05:
        return f"{word} {index}"  # spaces, as people name folders
    if style < 0.10:
        return f".{word}{index}"  # hidden
    return f"{word}-{index}"


def file_name(rng, index):
    return f"{rng.choice(WORDS)}_{index}{rng.choice(EXTENSIONS)}"


def file_size(rng):
    # Mostly small files, as source trees and caches hold; the data written stays under
    # a gigabyte so the tree builds in reasonable time.
    r = rng.random()
    if r < 0.80:
        return rng.randint(0, 1024)
    if r < 0.99:
        return rng.randint(1025, 8 * 1024)
    return rng.randint(8 * 1024 + 1, 128 * 1024)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dest")
    parser.add_argument("--files", type=int, default=400_000)
    parser.add_argument("--dirs", type=int, default=40_000)
    parser.add_argument("--depth", type=int, default=12)
    parser.add_argument("--seed", type=int, default=20_240_613)
    args = parser.parse_args()

    if os.path.lexists(args.dest):
        sys.exit(f"{args.dest} exists already; remove it or choose another place")
    rng = random.Random(args.seed)
    os.makedirs(args.dest)

    # Directories: each new one hangs below a random earlier one that is not yet at the
    # deepest level, which gives a few wide and many narrow directories.
    dirs = [("", 0)]
    open_parents = [0]
    for index in range(1, args.dirs):
        parent_index = open_parents[rng.randrange(len(open_parents))]
        parent, depth = dirs[parent_index]
        relative = os.path.join(parent, directory_name(rng, index))
        os.mkdir(os.path.join(args.dest, relative))
        dirs.append((relative, depth + 1))
        if depth + 1 < args.depth:
            open_parents.append(len(dirs) - 1)

    # A few crowded directories, like a mail store or a thumbnail cache.
    crowded = [rng.randrange(len(dirs)) for _ in range(20)]

    payload = b"v" * (128 * 1024)
    made_files = []  # relative paths of regular files, for hard links
    counts = {"files": 0, "hard": 0, "symlinks": 0, "sparse": 0, "bytes": 0}
    for index in range(args.files):
        if rng.random() < 0.05:
            home = dirs[rng.choice(crowded)][0]
        else:
            home = dirs[rng.randrange(len(dirs))][0]
        path = os.path.join(home, file_name(rng, index))
        full = os.path.join(args.dest, path)
        kind = rng.random()
        if kind < 0.02 and made_files:
            os.link(os.path.join(args.dest, rng.choice(made_files)), full)
            counts["hard"] += 1
        elif kind < 0.03:
            choice = rng.random()
            if choice < 0.4 and made_files:
                target = os.path.join(args.dest, rng.choice(made_files))
            elif choice < 0.7:
                target = os.path.join(args.dest, dirs[rng.randrange(len(dirs))][0])
            elif choice < 0.85:
                target = "../" * rng.randint(0, 3) or "."  # a loop back up the tree
            else:
                target = f"missing-{index}"
            os.symlink(target, full)
            counts["symlinks"] += 1
        elif kind < 0.031:
            fd = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, payload[: 64 * 1024])
            os.ftruncate(fd, rng.randint(256, 8192) * 1024 * 1024)
            os.close(fd)
            made_files.append(path)
            counts["sparse"] += 1
        else:
            size = file_size(rng)
            fd = os.open(full, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            if size:
                os.write(fd, payload[:size])
            os.close(fd)
            made_files.append(path)
            counts["files"] += 1
            counts["bytes"] += size
    print(
        f"{args.dest}: {len(dirs)} directories, {counts['files']} files "
        f"({counts['bytes']} bytes), {counts['hard']} hard links, "
        f"{counts['symlinks']} symbolic links, {counts['sparse']} sparse files"
    )


if __name__ == "__main__":
    main()

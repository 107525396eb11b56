#!/usr/bin/env python3
"""Builds the migration benchmark's tree: a few large files of 200-500 MiB and 20 000 small
files of 1-64 KiB in nested directories, about 2 GB of incompressible data. The same seed
gives the same tree: names, sizes, places and bytes all come from one seeded generator.

Usage: make_migrate_tree.py DEST [--large N] [--small N] [--dirs N] [--seed N]
DEST must not exist yet. Prints a one-line summary when done.
"""

import argparse
import os
import random
import sys

MIB = 1024 * 1024
WORDS = ["photos", "raw", "exports", "cache", "projects", "assets", "renders", "年度", "Übersicht",
         "data", "logs", "thumbnails", "backup", "music", "docs"]
EXTENSIONS = [".jpg", ".png", ".json", ".txt", ".dat", ".bin", ".log", ""]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dest")
    parser.add_argument("--large", type=int, default=4)
    parser.add_argument("--small", type=int, default=20_000)
    parser.add_argument("--dirs", type=int, default=800)
    parser.add_argument("--depth", type=int, default=6)
    parser.add_argument("--seed", type=int, default=20_250_116)
    args = parser.parse_args()

    if os.path.lexists(args.dest):
        sys.exit(f"{args.dest} exists already; remove it or choose another place")
    rng = random.Random(args.seed)
    os.makedirs(args.dest)

    # Each new directory hangs below a random earlier one above the deepest level.
    dirs = [("", 0)]
    open_parents = [0]
    for index in range(1, args.dirs):
        parent, depth = dirs[open_parents[rng.randrange(len(open_parents))]]
        word = rng.choice(WORDS)
        name = f"{word} {index}" if rng.random() < 0.05 else f"{word}-{index}"
        relative = os.path.join(parent, name)
        os.mkdir(os.path.join(args.dest, relative))
        dirs.append((relative, depth + 1))
        if depth + 1 < args.depth:
            open_parents.append(len(dirs) - 1)

    total = 0
    for index in range(args.large):
        size = rng.randint(200, 500) * MIB
        place = dirs[rng.randrange(len(dirs))][0]
        path = os.path.join(args.dest, place, f"video-{index}.mkv")
        with open(path, "wb") as out:
            for _ in range(size // MIB):
                out.write(rng.randbytes(MIB))
        total += size

    for index in range(args.small):
        size = rng.randint(1024, 64 * 1024)
        place = dirs[rng.randrange(len(dirs))][0]
        name = f"{rng.choice(WORDS)}_{index}{rng.choice(EXTENSIONS)}"
        with open(os.path.join(args.dest, place, name), "wb") as out:
            out.write(rng.randbytes(size))
        total += size

    print(f"{args.large} large + {args.small} small files in {len(dirs)} directories, "
          f"{total} bytes (seed {args.seed})")


if __name__ == "__main__":
    main()

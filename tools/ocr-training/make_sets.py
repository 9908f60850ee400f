"""Draws the fixed evaluation sets into work/: val.npz (training families, unseen lines) and heldout.npz (held-out
families, held-out names). Their seeds are fixed here.

    /usr/bin/python3 make_sets.py
"""

import os
import time

import data

SETS = {"val": (1500, 1001), "heldout": (1500, 2002)}

if __name__ == "__main__":
    os.makedirs(os.path.join(data.HERE, "work"), exist_ok=True)
    for name, (count, seed) in SETS.items():
        t = time.time()
        items = data.make_eval_set(name, count, seed)
        data.save_eval_set(os.path.join(data.HERE, "work", f"{name}.npz"), items)
        print(name, len(items), f"{time.time() - t:.1f} s")

"""Reading and scoring: greedy CTC decoding with a probability for every character read, and the figures of a set.

    /usr/bin/python3 evaluate.py CHECKPOINT [SET ...]      (sets: work/val.npz, work/heldout.npz by default)
"""

import collections
import json
import os
import sys
import time

import numpy as np
import torch

import data
import synth
from model import LineRecogniser

THRESHOLDS = (0.9, 0.95, 0.99)


def decode(probs):
    """[T, 96] probabilities -> (text, [probability of each character]). A character's probability is the
    highest its class has over the run of steps that gave it."""
    best = probs.argmax(axis=1)
    text, conf = [], []
    prev = 0
    for t, k in enumerate(best):
        if k != 0 and k != prev:
            text.append(synth.CHARSET[k - 1])
            conf.append(float(probs[t, k]))
        elif k != 0 and k == prev:
            conf[-1] = max(conf[-1], float(probs[t, k]))
        prev = k
    return "".join(text), conf


def edit_distance(a, b):
    d = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        prev, d[0] = d[0], i
        for j in range(1, len(b) + 1):
            cur = d[j]
            d[j] = min(d[j] + 1, d[j - 1] + 1, prev + (a[i - 1] != b[j - 1]))
            prev = cur
    return d[len(b)]


def read_all(model, items, batch=16):
    model.eval()
    out = []
    order = sorted(range(len(items)), key=lambda i: items[i][0].shape[1])
    res = [None] * len(items)
    with torch.no_grad():
        for s in range(0, len(order), batch):
            idx = order[s:s + batch]
            imgs, _, _, widths = data.batch_tensors([(items[i][0], items[i][1]) for i in idx])
            p = model(imgs).exp().numpy()
            for j, i in enumerate(idx):
                T = data.synth_steps(int(widths[j]))
                res[i] = decode(p[j, :T])
    return res


def score(items, reads):
    n = len(items)
    exact = 0
    errs = chars = 0
    wrong_low = collections.Counter()
    right_low = collections.Counter()
    wrong = 0
    by_family = collections.defaultdict(lambda: [0, 0])
    for (x, label, face), (text, conf) in zip(items, reads):
        ok = text == label
        exact += ok
        errs += edit_distance(text, label)
        chars += len(label)
        fam = face.split(":")[0]
        by_family[fam][0] += ok
        by_family[fam][1] += 1
        low = min(conf) if conf else 0.0
        for t in THRESHOLDS:
            if low < t:
                (right_low if ok else wrong_low)[t] += 1
        wrong += not ok
    right = n - wrong
    return {
        "lines": n,
        "exact": exact / n,
        "cer": errs / max(1, chars),
        "wrong_lines_with_char_below": {str(t): wrong_low[t] / max(1, wrong) for t in THRESHOLDS},
        "right_lines_with_char_below": {str(t): right_low[t] / max(1, right) for t in THRESHOLDS},
        "exact_by_family": {f: round(a / b, 4) for f, (a, b) in sorted(by_family.items())},
    }


def main():
    ckpt = sys.argv[1]
    sets = sys.argv[2:] or [os.path.join(data.HERE, "work", "val.npz"), os.path.join(data.HERE, "work", "heldout.npz")]
    torch.set_num_threads(3)
    model = LineRecogniser()
    model.load_state_dict(torch.load(ckpt, map_location="cpu")["model"])
    for path in sets:
        items = data.load_eval_set(path)
        t = time.time()
        reads = read_all(model, items)
        s = score(items, reads)
        s["seconds"] = round(time.time() - t, 1)
        print(os.path.basename(path), json.dumps(s, indent=1))
        misses = [(l, r[0]) for (x, l, f), r in zip(items, reads) if r[0] != l]
        for l, r in misses[:15]:
            print("   want", repr(l), "\n   read", repr(r))


if __name__ == "__main__":
    main()

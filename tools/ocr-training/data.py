"""Training batches drawn on the fly, and the fixed evaluation sets.

Training lines come only from the training families and never carry a held-out name. The evaluation sets are
drawn once from their own seeds: `val` in the training families (lines the model never saw), `heldout` in the
held-out families with the held-out names (and names made the same way as the training names, from another
seed). Nothing in `heldout` is ever trained on.
"""

import os
import random

import numpy as np
import torch

import fonts
import synth

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(HERE, "work", "fontcache")
MAX_WIDTH = 1600  # model-input columns; longer lines (rare) are dropped from training


def heldout_names():
    with open(os.path.join(HERE, "heldout_names.txt"), encoding="utf-8") as f:
        return [l.strip() for l in f if l.strip()]


def encode(label):
    return [synth.CHARSET.index(c) + 1 for c in label]


def batch_tensors(samples):
    """[(model input uint8 [32, w], label)] -> images [N, 1, 32, W] in [0, 1] padded with white, targets, widths."""
    W = max(x.shape[1] for x, _ in samples)
    imgs = np.full((len(samples), 1, synth.MODEL_HEIGHT, W), 255, dtype=np.uint8)
    for i, (x, _) in enumerate(samples):
        imgs[i, 0, :, :x.shape[1]] = x
    targets = [encode(l) for _, l in samples]
    return (torch.from_numpy(imgs).float().div_(255.0),
            torch.tensor([c for t in targets for c in t], dtype=torch.long),
            torch.tensor([len(t) for t in targets], dtype=torch.long),
            torch.tensor([x.shape[1] for x, _ in samples], dtype=torch.long))


class TrainStream(torch.utils.data.IterableDataset):
    """Endless batches of training lines. Each worker draws from its own seed, so a run with the same seed and
    the same number of workers sees the same lines. Lines of like width are batched together to pad little."""

    def __init__(self, seed, batch_size, pool_batches=16):
        self.seed, self.batch_size, self.pool_batches = seed, batch_size, pool_batches

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info is not None else 0
        rng = random.Random(self.seed * 1000003 + wid)
        faces = synth.load_faces(fonts.training_families(), CACHE)
        texts = synth.TextMaker(rng, heldout_names())
        while True:
            pool = []
            while len(pool) < self.batch_size * self.pool_batches:
                face = synth.random_face(faces, rng)
                s = synth.make_sample(face, texts.line(face), rng)
                if s is None:
                    continue
                x = synth.to_model_input(s[0])
                if x.shape[1] > MAX_WIDTH or len(s[1]) * 2 + 1 > synth_steps(x.shape[1]):
                    continue
                pool.append((x, s[1]))
            pool.sort(key=lambda p: p[0].shape[1])
            batches = [pool[i:i + self.batch_size] for i in range(0, len(pool), self.batch_size)]
            rng.shuffle(batches)
            for b in batches:
                yield batch_tensors(b)


def synth_steps(w):
    return 2 * ((w // 2) // 2)


def make_eval_set(kind, count, seed):
    """The `val` or `heldout` set: model inputs, labels and the face each line was drawn in."""
    rng = random.Random(seed)
    if kind == "val":
        faces = synth.load_faces(fonts.training_families(), CACHE)
        texts = synth.TextMaker(rng, heldout_names())
    else:
        faces = synth.load_faces(fonts.heldout_families(), CACHE)
        texts = synth.TextMaker(rng, [])
    names = heldout_names()
    out = []
    while len(out) < count:
        face = synth.random_face(faces, rng)
        r = rng.random()
        if kind == "heldout" and r < 0.6:
            text = texts.message(face, rng.choice(names))
        elif r < 0.8:
            text = texts.message(face)
        else:
            text = texts.random_line()
        s = synth.make_sample(face, text, rng)
        if s is None:
            continue
        x = synth.to_model_input(s[0])
        if x.shape[1] > MAX_WIDTH:
            continue
        out.append((x, s[1], s[2]))
    return out


def save_eval_set(path, items):
    images = np.empty(len(items), dtype=object)
    for i, (x, _, _) in enumerate(items):
        images[i] = x
    np.savez_compressed(path, images=images, labels=np.array([l for _, l, _ in items]),
                        faces=np.array([f for _, _, f in items]))


def load_eval_set(path):
    d = np.load(path, allow_pickle=True)
    return list(zip(d["images"], d["labels"], d["faces"]))

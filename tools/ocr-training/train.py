"""Trains the line recogniser for a fixed wall-clock time.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 train.py --minutes 52 --noise 0 --out work/run1
    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 train.py --minutes 39 --init work/run1/last.pt --seed 20261218 \
        --lr 1.5e-3 --out work/run2
    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 train.py --minutes 11 --init work/run2/last.pt --seed 20261219 \
        --lr 4e-4 --out work/run3

The learning rate warms up and then follows a cosine to zero over the given minutes, so that a run of any length
ends annealed. A checkpoint is written every few minutes and at the end; the evaluation sets are scored on a
sample now and then and in full at the end.
"""

import argparse
import json
import math
import os
import random
import time

import numpy as np
import torch
import torch.nn.functional as F

import data
import evaluate
from model import LineRecogniser

SETTINGS = dict(seed=20261217, batch=24, lr=2e-3, weight_decay=1e-4, warmup_steps=150, workers=2, threads=3,
                noise_levels=4.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--init", default=None)
    ap.add_argument("--seed", type=int, default=SETTINGS["seed"])
    ap.add_argument("--lr", type=float, default=SETTINGS["lr"])
    ap.add_argument("--batch", type=int, default=SETTINGS["batch"])
    ap.add_argument("--threads", type=int, default=SETTINGS["threads"])
    ap.add_argument("--workers", type=int, default=SETTINGS["workers"])
    ap.add_argument("--noise", type=float, default=SETTINGS["noise_levels"], help="grey levels of input noise")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    random.seed(args.seed)
    np.random.seed(args.seed % (2 ** 32))

    model = LineRecogniser()
    if args.init:
        model.load_state_dict(torch.load(args.init, map_location="cpu")["model"])
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=SETTINGS["weight_decay"])
    stream = data.TrainStream(args.seed, args.batch)
    loader = torch.utils.data.DataLoader(stream, batch_size=None, num_workers=args.workers,
                                         prefetch_factor=4, persistent_workers=True)
    val = data.load_eval_set(os.path.join(data.HERE, "work", "val.npz"))
    held = data.load_eval_set(os.path.join(data.HERE, "work", "heldout.npz"))
    rs = random.Random(1)
    val_s, held_s = rs.sample(val, min(300, len(val))), rs.sample(held, min(300, len(held)))

    config = dict(SETTINGS, **vars(args))
    with open(os.path.join(args.out, "config.json"), "w") as f:
        json.dump(config, f, indent=1)
    log = open(os.path.join(args.out, "log.txt"), "a")

    def say(msg):
        line = f"{time.strftime('%H:%M:%S')} {msg}"
        print(line, flush=True)
        log.write(line + "\n")
        log.flush()

    def save(name, step, lines):
        torch.save({"model": model.state_dict(), "step": step, "lines": lines, "config": config},
                   os.path.join(args.out, name + ".tmp"))
        os.replace(os.path.join(args.out, name + ".tmp"), os.path.join(args.out, name))

    def sample_eval():
        r = {}
        for name, items in (("val", val_s), ("heldout", held_s)):
            s = evaluate.score(items, evaluate.read_all(model, items))
            r[name] = (round(s["exact"], 3), round(s["cer"], 4))
        model.train()
        return r

    total = args.minutes * 60
    start = time.time()
    last_save = last_eval = start
    step = lines = 0
    loss_avg = None
    model.train()
    for imgs, targets, target_lengths, widths in loader:
        elapsed = time.time() - start
        if elapsed >= total:
            break
        frac = elapsed / total
        lr = args.lr * min(1.0, (step + 1) / SETTINGS["warmup_steps"]) * 0.5 * (1 + math.cos(math.pi * frac))
        for g in opt.param_groups:
            g["lr"] = lr
        # A grey level or two of noise: the engine scales pages with OpenCV, which rounds differently from PIL.
        imgs = (imgs + (torch.rand_like(imgs) - 0.5) * (args.noise / 255.0)).clamp_(0.0, 1.0)
        logp = model(imgs)  # [N, T, C]
        input_lengths = torch.clamp(2 * ((widths // 2) // 2), max=logp.shape[1])
        loss = F.ctc_loss(logp.permute(1, 0, 2), targets, input_lengths, target_lengths, blank=0,
                          reduction="mean", zero_infinity=True)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 5.0)
        opt.step()
        step += 1
        lines += imgs.shape[0]
        loss_avg = loss.item() if loss_avg is None else 0.98 * loss_avg + 0.02 * loss.item()
        if step % 50 == 0:
            say(f"step {step} lines {lines} loss {loss_avg:.4f} lr {lr:.2e} {lines / (time.time() - start):.1f} lines/s")
        now = time.time()
        if now - last_save > 240:
            save("last.pt", step, lines)
            last_save = now
        if now - last_eval > 600:
            say(f"sample eval {sample_eval()}")
            last_eval = time.time()
    save("last.pt", step, lines)
    say(f"done: {step} steps, {lines} lines in {(time.time() - start) / 60:.1f} min")
    for name, items in (("val", val), ("heldout", held)):
        s = evaluate.score(items, evaluate.read_all(model, items))
        say(f"{name} {json.dumps(s)}")
        with open(os.path.join(args.out, f"score-{name}.json"), "w") as f:
            json.dump(s, f, indent=1)


if __name__ == "__main__":
    main()

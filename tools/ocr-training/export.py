"""Exports a checkpoint to ONNX and writes test vectors for the C++ check.

    /usr/bin/python3 export.py work/run1/last.pt ../../core/models/line-recognition.onnx

The model's input is "image" [1, 1, 32, W] float32 (W dynamic), its output "probs" [1, T, 96] float32, already
softmaxed, T = 2 * floor(W / 4). The test vectors (work/vectors.bin) hold raw pages as draw_line draws them and
the scaled page that PyTorch read (`synth.to_model_input`) with PyTorch's probabilities for it, so that
check_onnx.cpp can compare ONNX Runtime with PyTorch on the same input, and repeat the scaling with OpenCV.
"""

import random
import struct
import sys

import numpy as np
import onnx
import torch

import data
import fonts
import synth
from model import LineRecogniser


def main():
    ckpt, out = sys.argv[1], sys.argv[2]
    torch.set_num_threads(3)
    model = LineRecogniser(softmax_output=True)
    model.load_state_dict(torch.load(ckpt, map_location="cpu")["model"])
    model.eval()
    dummy = torch.ones(1, 1, 32, 200)
    torch.onnx.export(model, dummy, out, opset_version=13, input_names=["image"], output_names=["probs"],
                      dynamic_axes={"image": {3: "width"}, "probs": {1: "steps"}}, do_constant_folding=True)
    m = onnx.load(out)
    onnx.checker.check_model(m, full_check=True)
    print("onnx ok:", out, [(i.name, [d.dim_value or d.dim_param for d in i.type.tensor_type.shape.dim])
                             for i in list(m.graph.input) + list(m.graph.output)])

    # Test vectors: raw pages of training and held-out faces.
    rng = random.Random(7)
    faces = synth.load_faces(fonts.training_families(), data.CACHE)
    held = synth.load_faces(fonts.heldout_families(), data.CACHE)
    texts = synth.TextMaker(rng, data.heldout_names())
    with open(data.HERE + "/work/vectors.bin", "wb") as f:
        n = 12
        f.write(struct.pack("<i", n))
        for i in range(n):
            face = synth.random_face(faces if i % 2 == 0 else held, rng)
            page, label, _ = synth.make_sample(face, texts.message(face), rng)
            x = synth.to_model_input(page)
            with torch.no_grad():
                p = model(torch.from_numpy(x).float().div(255.0)[None, None]).numpy()[0]
            f.write(struct.pack("<iii", page.shape[0], page.shape[1], x.shape[1]))
            f.write(page.tobytes())
            f.write(x.tobytes())
            f.write(struct.pack("<i", p.shape[0]))
            f.write(p.astype(np.float32).tobytes())
            lb = label.encode()
            f.write(struct.pack("<i", len(lb)))
            f.write(lb)
    print("vectors written")


if __name__ == "__main__":
    main()

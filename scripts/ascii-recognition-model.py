#!/usr/bin/python3
"""Fits the recognition model to the engine's alphabet.

The PP-OCRv4 recognition model scores 6,625 classes at every step: the CTC blank, 6,623 dictionary entries
(mostly Chinese characters) and a space. The engine reads printable ASCII only, so the classes of every other
character are never chosen, yet their output layer and softmax took about a tenth of each line's recognition,
3 MB of weights and some 18 MB more at the peak of a read. This keeps the rows of the final linear layer that
belong to the blank, to the entries that stand for printable ASCII characters (themselves, their full-width
forms, the curly quotes and the ideographic space) and to the space, and writes the dictionary of the kept
entries in their new order.

Dropping classes before the softmax leaves every comparison between kept classes as it was (they are all
divided by the same smaller sum), so the characters the engine decodes do not change; their probabilities are
now shares of the kept classes.

Usage: ascii-recognition-model.py MODEL DICTIONARY OUT_MODEL OUT_DICTIONARY
"""

import sys

import onnx
from onnx import numpy_helper


def stands_for_ascii(entry):
    if len(entry) != 1:
        return False
    code = ord(entry)
    return (0x20 <= code <= 0x7E or code in (0x2018, 0x2019, 0x201C, 0x201D, 0x3000)
            or 0xFF01 <= code <= 0xFF5E)


def constant(graph, name):
    for node in graph.node:
        if node.op_type == "Constant" and node.output[0] == name:
            return node.attribute[0].t
    for initializer in graph.initializer:
        if initializer.name == name:
            return initializer
    raise SystemExit(f"ascii-recognition-model: {name} is not a constant of the model")


def main(model_path, dictionary_path, out_model, out_dictionary):
    with open(dictionary_path, encoding="utf-8") as f:
        entries = [line.rstrip("\r\n") for line in f]
    model = onnx.load(model_path)
    graph = model.graph
    producer = {output: node for node in graph.node for output in node.output}
    # The output is softmax(x W + b); W and b are what gets cut.
    softmax = producer[graph.output[0].name]
    add = producer[softmax.input[0]]
    matmul = producer[add.input[0]]
    if (softmax.op_type, add.op_type, matmul.op_type) != ("Softmax", "Add", "MatMul"):
        raise SystemExit("ascii-recognition-model: the model does not end in MatMul, Add and Softmax")
    weight_tensor = constant(graph, matmul.input[1])
    bias_tensor = constant(graph, add.input[1])
    weight = numpy_helper.to_array(weight_tensor)
    bias = numpy_helper.to_array(bias_tensor)
    classes = len(entries) + 2
    if weight.shape[-1] != classes or bias.shape[-1] != classes:
        raise SystemExit(f"ascii-recognition-model: the model has {weight.shape[-1]} classes, the dictionary "
                         f"gives {classes}")

    keep = [0] + [i + 1 for i, entry in enumerate(entries) if stands_for_ascii(entry)] + [classes - 1]
    weight_tensor.CopyFrom(numpy_helper.from_array(weight[:, keep].copy(), weight_tensor.name))
    bias_tensor.CopyFrom(numpy_helper.from_array(bias[keep].copy(), bias_tensor.name))
    graph.output[0].type.tensor_type.shape.dim[-1].dim_value = len(keep)
    onnx.checker.check_model(model)
    onnx.save(model, out_model)
    with open(out_dictionary, "w", encoding="utf-8") as f:
        for k in keep[1:-1]:
            f.write(entries[k - 1] + "\n")
    print(f"ascii-recognition-model: kept {len(keep)} of {classes} classes")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        raise SystemExit(__doc__.strip().splitlines()[-1])
    main(*sys.argv[1:])

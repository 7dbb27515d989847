#!/usr/bin/python3
"""Writes the two decoder steps twice from the same random fp32 weights, as a converter that
keeps fp32 writes them: a two-layer LSTM prediction step (hidden 640, zero initial state) and a
joint step (relu, then a 640 -> 8198 linear) and the joint as a converter writes it (the encoder
frame and the prediction projected inside it, fp32 weights of the real size), each as a compiled bundle and as an ONNX model,
with one input file each, for timing our runtime against ONNX Runtime with compare.mjs, and for
each a model of no work with the same input and output sizes (<step>.call.onnx), whose time is
what a call from Node costs.

usage: make_step_twins.py <folder>   (Debian: python3-onnx, python3-numpy)
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

HIDDEN, VOCABULARY, ENCODER_WIDTH = 640, 8198, 1024


class Blobs:
    """A weight file (storage format version 2) of fp32 blobs."""

    def __init__(self):
        self.blobs, self.size = [], 64

    def add(self, v):
        meta = self.size
        data = v.astype(np.float32).tobytes()
        self.blobs.append((meta, data))
        self.size = (meta + 64 + len(data) + 63) // 64 * 64
        dims = ", ".join(str(d) for d in v.shape)
        return (f"tensor<fp32, [{dims}]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), "
                f"offset = uint64({meta})))")

    def write(self, path):
        with open(path, "wb") as f:
            f.write(struct.pack("<II", len(self.blobs), 2) + b"\0" * 56)
            for meta, data in self.blobs:
                f.seek(meta)
                f.write(struct.pack("<IIQQQ", 0xDEADBEEF, 2, len(data), meta + 64, 0) + b"\0" * 32)
                f.write(data)
            f.truncate(self.size)


def write_bundle(folder, name, body, inp, out, blobs):
    bundle = os.path.join(folder, name + ".mlmodelc")
    os.makedirs(os.path.join(bundle, "weights"), exist_ok=True)
    (iname, ishape), (oname, oshape) = inp, out
    idims, odims = ", ".join(map(str, ishape)), ", ".join(map(str, oshape))
    with open(os.path.join(bundle, "model.mil"), "w") as f:
        f.write("program(1.3)\n{\n"
                f"  func main<ios17>(tensor<fp32, [{idims}]> {iname}) {{\n" + "\n".join(body) + "\n"
                f"  }} -> ({oname});\n}}\n")
    blobs.write(os.path.join(bundle, "weights", "weight.bin"))
    with open(os.path.join(bundle, "coremldata.bin"), "wb") as f:
        f.write(b"\0" * 16)
    with open(os.path.join(bundle, "metadata.json"), "w") as f:
        json.dump([{"inputSchema": [{"name": iname, "type": "MultiArray", "dataType": "Float32", "shape": f"[{idims}]"}],
                    "outputSchema": [{"name": oname, "type": "MultiArray", "dataType": "Float32", "shape": f"[{odims}]"}]}], f)


def write_onnx(folder, name, nodes, inits, inp, out):
    graph = helper.make_graph(nodes, name, [helper.make_tensor_value_info(inp[0], TensorProto.FLOAT, inp[1])],
                              [helper.make_tensor_value_info(out[0], TensorProto.FLOAT, out[1])], inits)
    onnx.save_model(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), os.path.join(folder, name + ".onnx"))


def write_input(folder, name, shape, out_shape, rng):
    rng.standard_normal(shape).astype(np.float32).tofile(os.path.join(folder, name + ".input.bin"))
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump({"input": name + ".input.bin", "shape": list(shape), "tolerance": 1e-3, "label": "fp32 bundle vs fp32 ONNX"}, f)
    # What a call from Node costs before any work: the same input in, an output of the same size
    # back (a constant), through one node.
    out = numpy_helper.from_array(np.zeros(out_shape, np.float32), "result")
    graph = helper.make_graph([helper.make_node("Identity", ["result"], ["y"])], name + "_call",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, list(shape))],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, list(out_shape))], [out])
    onnx.save_model(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), os.path.join(folder, name + ".call.onnx"))


def lstm(folder, rng):
    H = HIDDEN
    blobs, body, nodes, inits = Blobs(), [], [], []
    t, s = f"tensor<fp32, [1, 1, {H}]>", f"tensor<fp32, [1, {H}]>"
    body.append(f"    {s} zero = const()[name = string(\"zero\"), val = {blobs.add(np.zeros((1, H)))}];")
    x = "x"
    inits.append(numpy_helper.from_array(np.zeros((1, 1, H), np.float32), "zero_state"))
    for layer in range(2):
        wi = rng.standard_normal((4 * H, H)) / np.sqrt(H)
        wh = rng.standard_normal((4 * H, H)) / np.sqrt(H)
        b = rng.standard_normal(4 * H) * 0.1
        y = f"y{layer}"
        body.append(f"    {t} {y}, {s} h{layer}, {s} c{layer} = lstm(x = {x}, initial_h = zero, initial_c = zero, "
                    f"weight_ih = {blobs.add(wi)}, weight_hh = {blobs.add(wh)}, bias = {blobs.add(b)}, "
                    "direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
                    f"cell_activation = string(\"tanh\"), activation = string(\"tanh\"))[name = string(\"{y}\")];")
        # Our gates are stacked input, forget, output, cell; ONNX's input, output, forget, cell.
        order = np.concatenate([np.arange(g * H, (g + 1) * H) for g in (0, 2, 1, 3)])
        inits += [numpy_helper.from_array(wi[order][None].astype(np.float32), f"W{layer}"),
                  numpy_helper.from_array(wh[order][None].astype(np.float32), f"R{layer}"),
                  numpy_helper.from_array(np.concatenate([b[order], np.zeros(4 * H)])[None].astype(np.float32), f"B{layer}")]
        nodes.append(helper.make_node("LSTM", [x, f"W{layer}", f"R{layer}", f"B{layer}", "", "zero_state", "zero_state"],
                                      [f"Y{layer}"], hidden_size=H))
        nodes.append(helper.make_node("Squeeze", [f"Y{layer}", "axis1"], [y]))
        x = y
    inits.append(numpy_helper.from_array(np.array([1], np.int64), "axis1"))
    io = (("x", [1, 1, H]), ("y1", [1, 1, H]))
    write_bundle(folder, "lstm", body, *io, blobs)
    write_onnx(folder, "lstm", nodes, inits, *io)
    write_input(folder, "lstm", (1, 1, H), (1, 1, H), rng)


def joint(folder, rng):
    H, V = HIDDEN, VOCABULARY
    blobs = Blobs()
    w = rng.standard_normal((V, H)) * 0.05
    b = rng.standard_normal(V) * 0.1
    body = [f"    tensor<fp32, [1, {H}]> r = relu(x = x)[name = string(\"r\")];",
            f"    tensor<fp32, [1, {V}]> logits = linear(x = r, weight = {blobs.add(w)}, bias = {blobs.add(b)})[name = string(\"logits\")];"]
    nodes = [helper.make_node("Relu", ["x"], ["r"]), helper.make_node("Gemm", ["r", "W", "B"], ["logits"], transB=1)]
    inits = [numpy_helper.from_array(w.astype(np.float32), "W"), numpy_helper.from_array(b.astype(np.float32), "B")]
    io = (("x", [1, H]), ("logits", [1, V]))
    write_bundle(folder, "joint", body, *io, blobs)
    write_onnx(folder, "joint", nodes, inits, *io)
    write_input(folder, "joint", (1, H), (1, V), rng)


def joint_converter(folder, rng):
    """The joint as a converter writes a 0.6B transducer's: the encoder frame (1024) and the
    prediction (640) each projected to 640 inside it, added, relu, then 640 -> 8198 (25 MB of fp32
    weights). One input holds both, [encoder frame, prediction], sliced apart on both sides."""
    E, H, V = ENCODER_WIDTH, HIDDEN, VOCABULARY
    blobs = Blobs()
    we = rng.standard_normal((H, E)) / np.sqrt(E)
    be = rng.standard_normal(H) * 0.1
    wd = rng.standard_normal((H, H)) / np.sqrt(H)
    bd = rng.standard_normal(H) * 0.1
    w = rng.standard_normal((V, H)) * 0.05
    b = rng.standard_normal(V) * 0.1
    body = [f"    tensor<fp32, [1, {E}]> enc = slice_by_index(x = x, begin = tensor<int32, [2]>([0, 0]), "
            f"end = tensor<int32, [2]>([1, {E}]))[name = string(\"enc\")];",
            f"    tensor<fp32, [1, {H}]> dec = slice_by_index(x = x, begin = tensor<int32, [2]>([0, {E}]), "
            f"end = tensor<int32, [2]>([1, {E + H}]))[name = string(\"dec\")];",
            f"    tensor<fp32, [1, {H}]> ep = linear(x = enc, weight = {blobs.add(we)}, bias = {blobs.add(be)})[name = string(\"ep\")];",
            f"    tensor<fp32, [1, {H}]> dp = linear(x = dec, weight = {blobs.add(wd)}, bias = {blobs.add(bd)})[name = string(\"dp\")];",
            f"    tensor<fp32, [1, {H}]> s = add(x = ep, y = dp)[name = string(\"s\")];",
            f"    tensor<fp32, [1, {H}]> r = relu(x = s)[name = string(\"r\")];",
            f"    tensor<fp32, [1, {V}]> logits = linear(x = r, weight = {blobs.add(w)}, bias = {blobs.add(b)})[name = string(\"logits\")];"]
    ints = lambda name, v: numpy_helper.from_array(np.array(v, np.int64), name)
    nodes = [helper.make_node("Slice", ["x", "s0", "s1", "ax"], ["enc"]),
             helper.make_node("Slice", ["x", "s1", "s2", "ax"], ["dec"]),
             helper.make_node("Gemm", ["enc", "We", "Be"], ["ep"], transB=1),
             helper.make_node("Gemm", ["dec", "Wd", "Bd"], ["dp"], transB=1),
             helper.make_node("Add", ["ep", "dp"], ["s"]),
             helper.make_node("Relu", ["s"], ["r"]),
             helper.make_node("Gemm", ["r", "W", "B"], ["logits"], transB=1)]
    inits = [ints("s0", [0]), ints("s1", [E]), ints("s2", [E + H]), ints("ax", [1])]
    for name, v in (("We", we), ("Be", be), ("Wd", wd), ("Bd", bd), ("W", w), ("B", b)):
        inits.append(numpy_helper.from_array(v.astype(np.float32), name))
    io = (("x", [1, E + H]), ("logits", [1, V]))
    write_bundle(folder, "joint-converter", body, *io, blobs)
    write_onnx(folder, "joint-converter", nodes, inits, *io)
    write_input(folder, "joint-converter", (1, E + H), (1, V), rng)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(3)
    lstm(folder, rng)
    joint(folder, rng)
    joint_converter(folder, rng)
    print(f"lstm, joint and joint-converter twins in {folder}")


if __name__ == "__main__":
    main()

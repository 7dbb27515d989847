#!/usr/bin/python3
"""Writes one FastConformer-shaped encoder twice from the same random weights: as a compiled
bundle in the shape converters write (transposes and reshapes around attention, GLU as
split + sigmoid + mul, pointwise convolutions as conv, a pad/reshape/slice rel-shift, the
positional projection on a constant table), and as an ONNX model of the same graph, for timing
our runtime against ONNX Runtime. Weights are fp16 values in both (stored fp16 in the bundle,
fp32 in the ONNX file), so both compute on identical numbers.

usage: make_twins.py <folder> [layers] [frames]   (Debian: python3-onnx, python3-numpy)
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTH, HEADS, FF, KERNEL, SUB, MEL = 1024, 8, 4096, 9, 256, 80


class Twins:
    def __init__(self, seed=1):
        self.rng = np.random.default_rng(seed)
        self.mil = []            # program statements
        self.blobs = []          # (offset, bytes) of the weight file
        self.size = 64
        self.nodes, self.inits = [], []
        self.count = 0

    # ---- weights ----
    def weight(self, shape, scale):
        v = (self.rng.standard_normal(shape) * scale).astype(np.float16)
        name = self.fresh("w")
        data = v.tobytes()
        meta = self.size
        start = meta + 64
        self.blobs.append((meta, data))
        self.size = (start + len(data) + 63) // 64 * 64
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {name} = const()[name = string(\"{name}\"), val = tensor<fp16, [{dims}]>"
                        f"(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64({meta})))];")
        self.inits.append(numpy_helper.from_array(v.astype(np.float32), name))
        return name, v

    def const_ints(self, values):
        name = self.fresh("c")
        self.mil.append(f"    tensor<int32, [{len(values)}]> {name} = const()[name = string(\"{name}\"), val = tensor<int32, [{len(values)}]>"
                        f"([{', '.join(str(v) for v in values)}])];")
        self.inits.append(numpy_helper.from_array(np.array(values, dtype=np.int64), name))
        return name

    def const_scalar(self, value):
        name = self.fresh("s")
        self.mil.append(f"    fp16 {name} = const()[name = string(\"{name}\"), val = fp16({float(np.float16(value)).hex()})];")
        self.inits.append(numpy_helper.from_array(np.array(np.float16(value), dtype=np.float32), name))
        return name

    def fresh(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    # ---- ops: each writes the MIL statement and the ONNX node(s) ----
    def op(self, mil_op, shape, args, onnx_op, onnx_inputs, **attrs):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = {mil_op}({args})[name = string(\"{out}\")];")
        self.nodes.append(helper.make_node(onnx_op, onnx_inputs, [out], **attrs))
        return out

    def linear(self, x, shape_in, n_out, bias=True):
        k = shape_in[-1]
        w, _ = self.weight((n_out, k), 1.0 / np.sqrt(k))
        shape = list(shape_in[:-1]) + [n_out]
        args = f"x = {x}, weight = {w}"
        mm = self.fresh("t")
        self.nodes.append(helper.make_node("Transpose", [w], [mm], perm=[1, 0]))
        if bias:
            b, _ = self.weight((n_out,), 0.02)
            args += f", bias = {b}"
            mid = self.fresh("m")
            self.nodes.append(helper.make_node("MatMul", [x, mm], [mid]))
            out = self.fresh("v")
            self.nodes.append(helper.make_node("Add", [mid, b], [out]))
        else:
            out = self.fresh("v")
            self.nodes.append(helper.make_node("MatMul", [x, mm], [out]))
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = linear({args})[name = string(\"{out}\")];")
        return out

    def unary(self, mil_op, onnx_op, x, shape):
        return self.op(mil_op, shape, f"x = {x}", onnx_op, [x])

    def binary(self, mil_op, onnx_op, x, y, shape):
        return self.op(mil_op, shape, f"x = {x}, y = {y}", onnx_op, [x, y])

    def silu(self, x, shape):
        # ONNX has no silu before opset 22; the pair is what its exporters write.
        s = self.fresh("g")
        self.nodes.append(helper.make_node("Sigmoid", [x], [s]))
        out = self.fresh("v")
        self.nodes.append(helper.make_node("Mul", [x, s], [out]))
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = silu(x = {x})[name = string(\"{out}\")];")
        return out

    def layer_norm(self, x, shape):
        g, _ = self.weight((shape[-1],), 0.1)
        b, _ = self.weight((shape[-1],), 0.02)
        gamma = self.fresh("n")
        self.nodes.append(helper.make_node("Add", [g, self.one], [gamma]))
        out = self.fresh("v")
        self.nodes.append(helper.make_node("LayerNormalization", [x, gamma, b], [out], axis=-1, epsilon=1e-5))
        # Our side adds the one inside the program too, so both read the same parameters.
        gm = self.fresh("n")
        self.mil.append(f"    tensor<fp16, [{shape[-1]}]> {gm} = add(x = {g}, y = {self.one})[name = string(\"{gm}\")];")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = layer_norm(x = {x}, axes = tensor<int32, [1]>([-1]), gamma = {gm}, "
                        f"beta = {b}, epsilon = fp16(0x1.5p-17))[name = string(\"{out}\")];")
        return out

    def reshape(self, x, shape):
        c = self.const_ints(shape)
        return self.op("reshape", shape, f"x = {x}, shape = {c}", "Reshape", [x, c])

    def transpose(self, x, perm, shape):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = transpose(x = {x}, perm = tensor<int32, [{len(perm)}]>"
                        f"([{', '.join(str(p) for p in perm)}]))[name = string(\"{out}\")];")
        self.nodes.append(helper.make_node("Transpose", [x], [out], perm=list(perm)))
        return out

    def matmul(self, x, y, shape, transpose_y=False):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = matmul(x = {x}, y = {y}, transpose_x = bool(false), "
                        f"transpose_y = bool({'true' if transpose_y else 'false'}))[name = string(\"{out}\")];")
        if transpose_y:
            t = self.fresh("t")
            rank = len(shape)
            perm = list(range(rank - 2)) + [rank - 1, rank - 2]
            self.nodes.append(helper.make_node("Transpose", [y], [t], perm=perm))
            y = t
        self.nodes.append(helper.make_node("MatMul", [x, y], [out]))
        return out

    def slice(self, x, begin, end, shape):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        n = len(begin)
        self.mil.append(f"    tensor<fp16, [{dims}]> {out} = slice_by_index(x = {x}, begin = tensor<int32, [{n}]>([{', '.join(map(str, begin))}]), "
                        f"end = tensor<int32, [{n}]>([{', '.join(map(str, end))}]))[name = string(\"{out}\")];")
        s, e = self.const_ints(begin), self.const_ints(end)
        self.mil.pop(); self.mil.pop()  # the program takes them inline
        self.nodes.append(helper.make_node("Slice", [x, s, e], [out]))
        return out

    def conv(self, x, shape_in, cout, kernel, stride=1, pad=0, groups=1, two_d=False, bias=True):
        cin = shape_in[1]
        ks = [kernel, kernel] if two_d else [kernel]
        w, _ = self.weight((cout, cin // groups, *ks), 1.0 / np.sqrt(cin // groups * kernel ** len(ks)))
        spatial = [(d + 2 * pad - kernel) // stride + 1 for d in shape_in[2:]]
        shape = [shape_in[0], cout] + spatial
        s = len(ks)
        args = (f"x = {x}, weight = {w}, strides = tensor<int32, [{s}]>([{', '.join([str(stride)] * s)}]), "
                f"pad_type = string(\"custom\"), pad = tensor<int32, [{2 * s}]>([{', '.join([str(pad)] * 2 * s)}]), "
                f"dilations = tensor<int32, [{s}]>([{', '.join(['1'] * s)}]), groups = int32({groups})")
        inputs = [x, w]
        if bias:
            b, _ = self.weight((cout,), 0.02)
            args += f", bias = {b}"
            inputs.append(b)
        return self.op("conv", shape, args, "Conv", inputs, strides=[stride] * s, pads=[pad] * 2 * s, group=groups,
                       kernel_shape=ks)

    # ---- blocks ----
    def feed_forward(self, x, t):
        n = self.layer_norm(x, [1, t, WIDTH])
        h = self.silu(self.linear(n, [1, t, WIDTH], FF), [1, t, FF])
        o = self.linear(h, [1, t, FF], WIDTH)
        return self.binary("add", "Add", x, self.binary("mul", "Mul", o, self.half, [1, t, WIDTH]), [1, t, WIDTH])

    def attention(self, x, t):
        dk = WIDTH // HEADS
        p = 2 * t - 1
        n = self.layer_norm(x, [1, t, WIDTH])
        q = self.reshape(self.linear(n, [1, t, WIDTH], WIDTH), [1, t, HEADS, dk])
        k = self.transpose(self.reshape(self.linear(n, [1, t, WIDTH], WIDTH), [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        v = self.transpose(self.reshape(self.linear(n, [1, t, WIDTH], WIDTH), [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        # Positional projection of the constant table: a const-only subgraph.
        pos = self.linear(self.pos, [1, p, WIDTH], WIDTH, bias=False)
        pp = self.transpose(self.reshape(pos, [1, p, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, p, dk])
        bu, _ = self.weight((HEADS, dk), 0.02)
        bv, _ = self.weight((HEADS, dk), 0.02)
        qu = self.transpose(self.binary("add", "Add", q, bu, [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        qv = self.transpose(self.binary("add", "Add", q, bv, [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        ac = self.matmul(qu, k, [1, HEADS, t, t], transpose_y=True)
        bd = self.matmul(qv, pp, [1, HEADS, t, p], transpose_y=True)
        # rel-shift: pad one column on the left, fold, drop the first row, unfold, keep t columns
        pads = [0, 0, 0, 1, 0, 0, 0, 0]
        padc = self.const_ints(pads)
        self.mil.pop()
        padded = self.fresh("v")
        self.mil.append(f"    tensor<fp16, [1, {HEADS}, {t}, {p + 1}]> {padded} = pad(x = {bd}, pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), "
                        f"mode = string(\"constant\"), constant_val = fp16(0))[name = string(\"{padded}\")];")
        self.nodes.append(helper.make_node("Pad", [bd, padc], [padded], mode="constant"))
        folded = self.reshape(padded, [1, HEADS, p + 1, t])
        dropped = self.slice(folded, [0, 0, 1, 0], [1, HEADS, p + 1, t], [1, HEADS, p, t])
        unfolded = self.reshape(dropped, [1, HEADS, t, p])
        shifted = self.slice(unfolded, [0, 0, 0, 0], [1, HEADS, t, t], [1, HEADS, t, t])
        scores = self.binary("mul", "Mul", self.binary("add", "Add", ac, shifted, [1, HEADS, t, t]), self.scale, [1, HEADS, t, t])
        attn = self.op("softmax", [1, HEADS, t, t], f"x = {scores}, axis = int32(-1)", "Softmax", [scores], axis=-1)
        ctx = self.matmul(attn, v, [1, HEADS, t, dk])
        flat = self.reshape(self.transpose(ctx, [0, 2, 1, 3], [1, t, HEADS, dk]), [1, t, WIDTH])
        return self.binary("add", "Add", x, self.linear(flat, [1, t, WIDTH], WIDTH), [1, t, WIDTH])

    def conv_module(self, x, t):
        n = self.transpose(self.layer_norm(x, [1, t, WIDTH]), [0, 2, 1], [1, WIDTH, t])
        pw = self.conv(n, [1, WIDTH, t], 2 * WIDTH, 1)
        a, b = self.fresh("v"), self.fresh("v")
        self.mil.append(f"    tensor<fp16, [1, {WIDTH}, {t}]> {a}, tensor<fp16, [1, {WIDTH}, {t}]> {b} = split(x = {pw}, axis = int32(1), "
                        f"num_splits = int32(2))[name = string(\"{a}\")];")
        self.nodes.append(helper.make_node("Split", [pw], [a, b], axis=1))
        glu = self.binary("mul", "Mul", a, self.unary("sigmoid", "Sigmoid", b, [1, WIDTH, t]), [1, WIDTH, t])
        dw = self.conv(glu, [1, WIDTH, t], WIDTH, KERNEL, pad=KERNEL // 2, groups=WIDTH)
        mean, _ = self.weight((WIDTH,), 0.02)
        var = self.fresh("n")
        raw, _ = self.weight((WIDTH,), 0.1)
        self.nodes.append(helper.make_node("Add", [raw, self.one], [var]))  # positive variances
        self.mil.append(f"    tensor<fp16, [{WIDTH}]> {var} = add(x = {raw}, y = {self.one})[name = string(\"{var}\")];")
        gamma, _ = self.weight((WIDTH,), 0.1)
        beta, _ = self.weight((WIDTH,), 0.02)
        gm = self.fresh("n")
        self.nodes.append(helper.make_node("Add", [gamma, self.one], [gm]))
        self.mil.append(f"    tensor<fp16, [{WIDTH}]> {gm} = add(x = {gamma}, y = {self.one})[name = string(\"{gm}\")];")
        bn = self.op("batch_norm", [1, WIDTH, t], f"x = {dw}, mean = {mean}, variance = {var}, gamma = {gm}, beta = {beta}, epsilon = fp16(0x1.5p-17)",
                     "BatchNormalization", [dw, gm, beta, mean, var], epsilon=1e-5)
        act = self.silu(bn, [1, WIDTH, t])
        out = self.transpose(self.conv(act, [1, WIDTH, t], WIDTH, 1), [0, 2, 1], [1, t, WIDTH])
        return self.binary("add", "Add", x, out, [1, t, WIDTH])

    def encoder(self, layers, frames):
        self.one = self.const_scalar(1.0)
        self.half = self.const_scalar(0.5)
        t = frames
        for _ in range(3):
            t = (t - 1) // 2 + 1
        f = MEL
        for _ in range(3):
            f = (f - 1) // 2 + 1
        self.scale = self.const_scalar(1.0 / np.sqrt(WIDTH // HEADS))
        # Sinusoidal relative positions, a constant table as the exporters leave it.
        p = 2 * t - 1
        rel = np.arange(t - 1, -t, -1, dtype=np.float64)[:, None]
        div = np.exp(np.arange(0, WIDTH, 2) * -(np.log(10000.0) / WIDTH))
        table = np.zeros((p, WIDTH))
        table[:, 0::2] = np.sin(rel * div)
        table[:, 1::2] = np.cos(rel * div)
        self.pos = self.fresh("pos")
        data = table.astype(np.float16)[None]
        meta = self.size
        self.blobs.append((meta, data.tobytes()))
        self.size = (meta + 64 + len(data.tobytes()) + 63) // 64 * 64
        self.mil.append(f"    tensor<fp16, [1, {p}, {WIDTH}]> {self.pos} = const()[name = string(\"{self.pos}\"), val = tensor<fp16, [1, {p}, {WIDTH}]>"
                        f"(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64({meta})))];")
        self.inits.append(numpy_helper.from_array(data.astype(np.float32), self.pos))

        x = self.transpose("audio_signal", [0, 2, 1], [1, frames, MEL])
        x = self.reshape(x, [1, 1, frames, MEL])
        h, w = frames, MEL
        h2, w2 = (h - 1) // 2 + 1, (w - 1) // 2 + 1
        x = self.unary("relu", "Relu", self.conv(x, [1, 1, h, w], SUB, 3, 2, 1, two_d=True), [1, SUB, h2, w2])
        h4, w4 = (h2 - 1) // 2 + 1, (w2 - 1) // 2 + 1
        x = self.conv(x, [1, SUB, h2, w2], SUB, 3, 2, 1, groups=SUB, two_d=True)
        x = self.unary("relu", "Relu", self.conv(x, [1, SUB, h4, w4], SUB, 1, two_d=True), [1, SUB, h4, w4])
        h8, w8 = (h4 - 1) // 2 + 1, (w4 - 1) // 2 + 1
        x = self.conv(x, [1, SUB, h4, w4], SUB, 3, 2, 1, groups=SUB, two_d=True)
        x = self.unary("relu", "Relu", self.conv(x, [1, SUB, h8, w8], SUB, 1, two_d=True), [1, SUB, h8, w8])
        x = self.reshape(self.transpose(x, [0, 2, 1, 3], [1, h8, SUB, w8]), [1, h8, SUB * w8])
        x = self.linear(x, [1, t, SUB * w8], WIDTH)
        for _ in range(layers):
            x = self.feed_forward(x, t)
            x = self.attention(x, t)
            x = self.conv_module(x, t)
            x = self.feed_forward(x, t)
            x = self.layer_norm(x, [1, t, WIDTH])
        return self.transpose(x, [0, 2, 1], [1, WIDTH, t]), t


def main():
    folder = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    tw = Twins()
    out, t = tw.encoder(layers, frames)
    bundle = os.path.join(folder, "encoder.mlmodelc")
    os.makedirs(os.path.join(bundle, "weights"), exist_ok=True)
    program = ("program(1.3)\n{\n"
               f"  func main<ios17>(tensor<fp32, [1, {MEL}, {frames}]> audio) {{\n"
               f"    tensor<fp16, [1, {MEL}, {frames}]> audio_signal = cast(x = audio, dtype = string(\"fp16\"))[name = string(\"audio_signal\")];\n"
               + "\n".join(tw.mil) + "\n"
               f"    tensor<fp32, [1, {WIDTH}, {t}]> encoder = cast(x = {out}, dtype = string(\"fp32\"))[name = string(\"encoder\")];\n"
               "  } -> (encoder);\n}\n")
    with open(os.path.join(bundle, "model.mil"), "w") as f:
        f.write(program)
    with open(os.path.join(bundle, "weights", "weight.bin"), "wb") as f:
        f.write(struct.pack("<II", len(tw.blobs), 2) + b"\0" * 56)
        for meta, data in tw.blobs:
            f.seek(meta)
            f.write(struct.pack("<IIQQQ", 0xDEADBEEF, 1, len(data), meta + 64, 0) + b"\0" * 32)
            f.write(data)
        f.truncate(tw.size)
    with open(os.path.join(bundle, "coremldata.bin"), "wb") as f:
        f.write(b"\0" * 16)
    with open(os.path.join(bundle, "metadata.json"), "w") as f:
        json.dump([{"inputSchema": [{"name": "audio", "type": "MultiArray", "dataType": "Float32", "shape": f"[1, {MEL}, {frames}]"}],
                    "outputSchema": [{"name": "encoder", "type": "MultiArray", "dataType": "Float32", "shape": f"[1, {WIDTH}, {t}]"}]}], f)

    nodes = [helper.make_node("Identity", ["audio"], ["audio_signal"])] + tw.nodes + [helper.make_node("Identity", [out], ["encoder"])]
    graph = helper.make_graph(nodes, "encoder",
                              [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, MEL, frames])],
                              [helper.make_tensor_value_info("encoder", TensorProto.FLOAT, [1, WIDTH, t])], tw.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    onnx.save_model(model, os.path.join(folder, "encoder.onnx"), save_as_external_data=True, all_tensors_to_one_file=True,
                    location="encoder.onnx.data")
    # The input as fp16 values: the bundle takes it through fp16, so both then see the same numbers.
    audio = np.random.default_rng(2).standard_normal((1, MEL, frames)).astype(np.float16).astype(np.float32)
    audio.tofile(os.path.join(folder, "input.bin"))
    print(f"{layers} layers, {t} frames out: {bundle} and {os.path.join(folder, 'encoder.onnx')}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes one FastConformer-shaped encoder twice from the same random weights: as a compiled
bundle in the shape converters write (transposes and reshapes around attention, GLU as
split + sigmoid + mul, pointwise convolutions as conv, a pad/reshape/slice rel-shift, the
positional projection on a constant table read as a rank-3 operand of the scores' product,
128 mel bins), and as an ONNX model of the same graph, for timing our runtime against ONNX
Runtime. The precision is the same on both sides unless said:
  fp32  weights stored fp32 in both;
  int8  weights of products and convolutions stored as int8 rows with a scale per output
        channel (the bundle dequantises them as a converter writes it; the ONNX model is what
        ONNX Runtime's dynamic quantisation makes of the same weights: MatMulInteger and
        ConvInteger on activations quantised per call), everything else fp32;
  fp16  weights stored fp16 in the bundle, their fp32 values in the ONNX model: our side reads
        half the bytes, so this is not a like-for-like comparison and is labelled so.
  w8a8  the int8 weights, and in the bundle each linear layer's input quantised by a quantize /
        dequantize pair (uint8, one scale and zero point per tensor) as a converter's static
        W8A8 export writes it; the ranges come from a calibration run of the fp32 twin on a
        different random input (calibrate.json, see below). The ONNX model is the int8 one.
  calibrate  the fp32 twin with every quantised linear layer's input as an extra output, and
        calibrate.bin, its input; calibrate.mjs runs it and writes calibrate.json.

usage: make_twins.py <folder> [layers] [frames] [precision]   (Debian: python3-onnx, python3-numpy)
Writes encoder-<precision>.mlmodelc, .onnx (+ .onnx.data), .json and input.bin.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

WIDTH, HEADS, FF, KERNEL, SUB, MEL = 1024, 8, 4096, 9, 256, 128
# ONNX Runtime's int8 twin runs convolutions as ConvInteger (as its dynamic quantisation writes
# them) when set, else in fp32 on the dequantised weights.
INTEGER_CONVOLUTIONS = os.environ.get("INTEGER_CONVOLUTIONS") == "1"
# Blob element types of the weight file.
BLOB_FP16, BLOB_FP32, BLOB_INT8 = 1, 2, 4


class Twins:
    def __init__(self, precision, seed=1, ranges=None, calibrate=False):
        self.rng = np.random.default_rng(seed)
        self.precision = precision
        self.ranges = ranges        # w8a8: (min, max) of each linear layer's input, in order
        self.calibrate = calibrate  # the inputs of the layers w8a8 quantises, as extra outputs
        self.probes = []
        self.dt = "fp16" if precision == "fp16" else "fp32"  # the program's float type
        self.mil = []            # program statements
        self.blobs = []          # (offset, blob type, bytes) of the weight file
        self.size = 64
        self.nodes, self.inits = [], []
        self.count = 0
        self.flops = 0           # multiply-adds of the products and convolutions, times two

    # ---- weights ----
    def blob(self, kind, data):
        meta = self.size
        self.blobs.append((meta, kind, data))
        self.size = (meta + 64 + len(data) + 63) // 64 * 64
        return f"BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64({meta}))"

    def weight(self, shape, scale, quantise=False):
        """A weight; with `quantise` (products' and convolutions' weights) int8 rows in an int8
        twin. Returns the name and, for int8, the quantised rows and their scales. With
        quantise="fp32" an int8 twin holds the same rows dequantised, in fp32 on both sides."""
        v = self.rng.standard_normal(shape) * scale
        name = self.fresh("w")
        dims = ", ".join(str(d) for d in shape)
        if self.precision == "int8" and quantise == "fp32":
            rows = v.reshape(shape[0], -1)
            step = (np.maximum(np.abs(rows).max(axis=1), 1e-8) / 127.0).astype(np.float32)
            q = np.clip(np.rint(rows / step[:, None]), -127, 127).astype(np.int8)
            v = (q * step[:, None]).reshape(shape)
        elif self.precision == "int8" and quantise:
            rows = v.reshape(shape[0], -1)
            step = np.maximum(np.abs(rows).max(axis=1), 1e-8) / 127.0
            q = np.clip(np.rint(rows / step[:, None]), -127, 127).astype(np.int8).reshape(shape)
            step = step.astype(np.float32)
            n = shape[0]
            self.mil.append(f"    tensor<fp32, [{dims}]> {name} = constexpr_affine_dequantize()[axis = int32(0), name = string(\"{name}\"), "
                            f"quantized_data = tensor<int8, [{dims}]>({self.blob(BLOB_INT8, q.tobytes())}), "
                            f"scale = tensor<fp32, [{n}]>({self.blob(BLOB_FP32, step.tobytes())}), "
                            f"zero_point = tensor<int8, [{n}]>({self.blob(BLOB_INT8, np.zeros(n, np.int8).tobytes())})];")
            return name, (q, step)
        if self.dt == "fp16":
            v = v.astype(np.float16)
            self.mil.append(f"    tensor<fp16, [{dims}]> {name} = const()[name = string(\"{name}\"), val = tensor<fp16, [{dims}]>"
                            f"({self.blob(BLOB_FP16, v.tobytes())})];")
        else:
            v = v.astype(np.float32)
            self.mil.append(f"    tensor<fp32, [{dims}]> {name} = const()[name = string(\"{name}\"), val = tensor<fp32, [{dims}]>"
                            f"({self.blob(BLOB_FP32, v.tobytes())})];")
        self.inits.append(numpy_helper.from_array(v.astype(np.float32), name))
        return name, None

    def quantised_input(self, x):
        """x quantised per call as ONNX Runtime's dynamic quantisation does: uint8, scale, zero point."""
        q, s, z = self.fresh("q"), self.fresh("q"), self.fresh("q")
        self.nodes.append(helper.make_node("DynamicQuantizeLinear", [x], [q, s, z]))
        return q, s, z

    def integer_result(self, acc, x_scale, w_scale, scale_shape, out):
        """acc (int32) back to float: Cast, then times the input's and the weights' scales."""
        f, ws, both = self.fresh("f"), self.fresh("s"), self.fresh("s")
        self.nodes.append(helper.make_node("Cast", [acc], [f], to=TensorProto.FLOAT))
        self.inits.append(numpy_helper.from_array(w_scale.reshape(scale_shape), ws))
        self.nodes.append(helper.make_node("Mul", [x_scale, ws], [both]))
        self.nodes.append(helper.make_node("Mul", [f, both], [out]))

    def const_ints(self, values):
        name = self.fresh("c")
        self.mil.append(f"    tensor<int32, [{len(values)}]> {name} = const()[name = string(\"{name}\"), val = tensor<int32, [{len(values)}]>"
                        f"([{', '.join(str(v) for v in values)}])];")
        self.inits.append(numpy_helper.from_array(np.array(values, dtype=np.int64), name))
        return name

    def const_scalar(self, value):
        name = self.fresh("s")
        v = np.float16(value) if self.dt == "fp16" else np.float32(value)
        self.mil.append(f"    {self.dt} {name} = const()[name = string(\"{name}\"), val = {self.dt}({float(v).hex()})];")
        self.inits.append(numpy_helper.from_array(np.array(v, dtype=np.float32), name))
        return name

    def fresh(self, prefix):
        self.count += 1
        return f"{prefix}_{self.count}"

    # ---- ops: each writes the MIL statement and the ONNX node(s) ----
    def op(self, mil_op, shape, args, onnx_op, onnx_inputs, **attrs):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = {mil_op}({args})[name = string(\"{out}\")];")
        self.nodes.append(helper.make_node(onnx_op, onnx_inputs, [out], **attrs))
        return out

    def linear(self, x, shape_in, n_out, bias=True):
        k = shape_in[-1]
        if x != getattr(self, "pos", None):  # the constant table's projection is folded at load on both sides
            self.flops += 2 * int(np.prod(shape_in[:-1])) * k * n_out
        w, q = self.weight((n_out, k), 1.0 / np.sqrt(k), quantise=True)
        shape = list(shape_in[:-1]) + [n_out]
        b = self.weight((n_out,), 0.02)[0] if bias else None
        xm = x  # the bundle's input to the layer
        if x != getattr(self, "pos", None):
            if self.ranges is not None:
                xm = self.quantise_dequantise(x, shape_in, *self.ranges[len(self.probes)])
            self.probes.append(x)
        args = f"x = {xm}, weight = {w}"
        if b:
            args += f", bias = {b}"
        out = self.fresh("v")
        mid = self.fresh("m") if b else out
        if q:
            wq, wz = self.fresh("w"), self.fresh("z")
            self.inits.append(numpy_helper.from_array(np.ascontiguousarray(q[0].T), wq))
            self.inits.append(numpy_helper.from_array(np.array(0, np.int8), wz))  # symmetric rows
            xq, xs, xz = self.quantised_input(x)
            acc = self.fresh("i")
            self.nodes.append(helper.make_node("MatMulInteger", [xq, wq, xz, wz], [acc]))
            self.integer_result(acc, xs, q[1], [n_out], mid)
        else:
            mm = self.fresh("t")
            self.nodes.append(helper.make_node("Transpose", [w], [mm], perm=[1, 0]))
            self.nodes.append(helper.make_node("MatMul", [x, mm], [mid]))
        if b:
            self.nodes.append(helper.make_node("Add", [mid, b], [out]))
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = linear({args})[name = string(\"{out}\")];")
        return out

    def quantise_dequantise(self, x, shape, lo, hi):
        """The bundle's x through quantize / dequantize with a static uint8 range (the ONNX
        side quantises per call instead); returns the bundle's name for the result."""
        lo, hi = min(lo, 0.0), max(hi, 0.0)
        scale = np.float32(max(hi - lo, 1e-8) / 255.0)
        zero = int(np.clip(np.rint(-lo / scale), 0, 255))
        q, d = self.fresh("aq"), self.fresh("ad")
        dims = ", ".join(str(v) for v in shape)
        self.mil.append(f"    tensor<uint8, [{dims}]> {q} = quantize(input = {x}, scale = fp32({float(scale).hex()}), zero_point = uint8({zero}), "
                        f"output_dtype = string(\"uint8\"))[name = string(\"{q}\")];")
        self.mil.append(f"    tensor<fp32, [{dims}]> {d} = dequantize(input = {q}, scale = fp32({float(scale).hex()}), zero_point = uint8({zero}))"
                        f"[name = string(\"{d}\")];")
        return d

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
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = silu(x = {x})[name = string(\"{out}\")];")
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
        self.mil.append(f"    tensor<{self.dt}, [{shape[-1]}]> {gm} = add(x = {g}, y = {self.one})[name = string(\"{gm}\")];")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = layer_norm(x = {x}, axes = tensor<int32, [1]>([-1]), gamma = {gm}, "
                        f"beta = {b}, epsilon = {self.eps})[name = string(\"{out}\")];")
        return out

    def reshape(self, x, shape):
        c = self.const_ints(shape)
        return self.op("reshape", shape, f"x = {x}, shape = {c}", "Reshape", [x, c])

    def transpose(self, x, perm, shape):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = transpose(x = {x}, perm = tensor<int32, [{len(perm)}]>"
                        f"([{', '.join(str(p) for p in perm)}]))[name = string(\"{out}\")];")
        self.nodes.append(helper.make_node("Transpose", [x], [out], perm=list(perm)))
        return out

    def matmul(self, x, y, shape, transpose_y=False, y_rank=None, depth=None):
        self.flops += 2 * int(np.prod(shape)) * depth
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = matmul(x = {x}, y = {y}, transpose_x = bool(false), "
                        f"transpose_y = bool({'true' if transpose_y else 'false'}))[name = string(\"{out}\")];")
        if transpose_y:
            t = self.fresh("t")
            rank = y_rank or len(shape)
            perm = list(range(rank - 2)) + [rank - 1, rank - 2]
            self.nodes.append(helper.make_node("Transpose", [y], [t], perm=perm))
            y = t
        self.nodes.append(helper.make_node("MatMul", [x, y], [out]))
        return out

    def slice(self, x, begin, end, shape):
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        n = len(begin)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = slice_by_index(x = {x}, begin = tensor<int32, [{n}]>([{', '.join(map(str, begin))}]), "
                        f"end = tensor<int32, [{n}]>([{', '.join(map(str, end))}]))[name = string(\"{out}\")];")
        s, e = self.const_ints(begin), self.const_ints(end)
        self.mil.pop(); self.mil.pop()  # the program takes them inline
        self.nodes.append(helper.make_node("Slice", [x, s, e], [out]))
        return out

    def conv(self, x, shape_in, cout, kernel, stride=1, pad=0, groups=1, two_d=False, bias=True):
        cin = shape_in[1]
        ks = [kernel, kernel] if two_d else [kernel]
        # Like for like: int8 on both sides with INTEGER_CONVOLUTIONS=1 (ConvInteger on theirs),
        # else the same dequantised weights in fp32 on both, ONNX Runtime's ConvInteger being
        # slower than its fp32 Conv here.
        w, q = self.weight((cout, cin // groups, *ks), 1.0 / np.sqrt(cin // groups * kernel ** len(ks)),
                           quantise=True if INTEGER_CONVOLUTIONS else "fp32")
        spatial = [(d + 2 * pad - kernel) // stride + 1 for d in shape_in[2:]]
        shape = [shape_in[0], cout] + spatial
        self.flops += 2 * int(np.prod(shape)) * (cin // groups) * kernel ** len(ks)
        s = len(ks)
        args = (f"x = {x}, weight = {w}, strides = tensor<int32, [{s}]>([{', '.join([str(stride)] * s)}]), "
                f"pad_type = string(\"custom\"), pad = tensor<int32, [{2 * s}]>([{', '.join([str(pad)] * 2 * s)}]), "
                f"dilations = tensor<int32, [{s}]>([{', '.join(['1'] * s)}]), groups = int32({groups})")
        b = self.weight((cout,), 0.02)[0] if bias else None
        if b:
            args += f", bias = {b}"
        attrs = dict(strides=[stride] * s, pads=[pad] * 2 * s, group=groups, kernel_shape=ks)
        if not q:
            return self.op("conv", shape, args, "Conv", [x, w] + ([b] if b else []), **attrs)
        out = self.fresh("v")
        dims = ", ".join(str(d) for d in shape)
        self.mil.append(f"    tensor<{self.dt}, [{dims}]> {out} = conv({args})[name = string(\"{out}\")];")
        wq, wz = self.fresh("w"), self.fresh("z")
        self.inits.append(numpy_helper.from_array(q[0], wq))
        self.inits.append(numpy_helper.from_array(np.array(0, np.int8), wz))  # ConvInteger takes one zero point
        xq, xs, xz = self.quantised_input(x)
        acc = self.fresh("i")
        self.nodes.append(helper.make_node("ConvInteger", [xq, wq, xz, wz], [acc], **attrs))
        per_channel = [cout] + [1] * s
        mid = self.fresh("m") if b else out
        self.integer_result(acc, xs, q[1], per_channel, mid)
        if b:
            shaped = self.fresh("b")
            self.nodes.append(helper.make_node("Reshape", [b, self.const_ints(per_channel)], [shaped]))
            self.mil.pop()  # the program adds its bias inside conv
            self.nodes.append(helper.make_node("Add", [mid, shaped], [out]))
        return out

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
        # Converters leave the table's batch of one out: a rank-3 [heads, positions, dk] operand.
        pos = self.linear(self.pos, [1, p, WIDTH], WIDTH, bias=False)
        pp = self.transpose(self.reshape(pos, [p, HEADS, dk]), [1, 0, 2], [HEADS, p, dk])
        bu, _ = self.weight((HEADS, dk), 0.02)
        bv, _ = self.weight((HEADS, dk), 0.02)
        qu = self.transpose(self.binary("add", "Add", q, bu, [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        qv = self.transpose(self.binary("add", "Add", q, bv, [1, t, HEADS, dk]), [0, 2, 1, 3], [1, HEADS, t, dk])
        ac = self.matmul(qu, k, [1, HEADS, t, t], transpose_y=True, depth=dk)
        bd = self.matmul(qv, pp, [1, HEADS, t, p], transpose_y=True, y_rank=3, depth=dk)
        # rel-shift: pad one column on the left, fold, drop the first row, unfold, keep t columns
        pads = [0, 0, 0, 1, 0, 0, 0, 0]
        padc = self.const_ints(pads)
        self.mil.pop()
        padded = self.fresh("v")
        self.mil.append(f"    tensor<{self.dt}, [1, {HEADS}, {t}, {p + 1}]> {padded} = pad(x = {bd}, pad = tensor<int32, [8]>([0, 0, 0, 0, 0, 0, 1, 0]), "
                        f"mode = string(\"constant\"), constant_val = {self.dt}(0))[name = string(\"{padded}\")];")
        self.nodes.append(helper.make_node("Pad", [bd, padc], [padded], mode="constant"))
        folded = self.reshape(padded, [1, HEADS, p + 1, t])
        dropped = self.slice(folded, [0, 0, 1, 0], [1, HEADS, p + 1, t], [1, HEADS, p, t])
        unfolded = self.reshape(dropped, [1, HEADS, t, p])
        shifted = self.slice(unfolded, [0, 0, 0, 0], [1, HEADS, t, t], [1, HEADS, t, t])
        scores = self.binary("mul", "Mul", self.binary("add", "Add", ac, shifted, [1, HEADS, t, t]), self.scale, [1, HEADS, t, t])
        attn = self.op("softmax", [1, HEADS, t, t], f"x = {scores}, axis = int32(-1)", "Softmax", [scores], axis=-1)
        ctx = self.matmul(attn, v, [1, HEADS, t, dk], depth=t)
        flat = self.reshape(self.transpose(ctx, [0, 2, 1, 3], [1, t, HEADS, dk]), [1, t, WIDTH])
        return self.binary("add", "Add", x, self.linear(flat, [1, t, WIDTH], WIDTH), [1, t, WIDTH])

    def conv_module(self, x, t):
        n = self.transpose(self.layer_norm(x, [1, t, WIDTH]), [0, 2, 1], [1, WIDTH, t])
        pw = self.conv(n, [1, WIDTH, t], 2 * WIDTH, 1)
        a, b = self.fresh("v"), self.fresh("v")
        self.mil.append(f"    tensor<{self.dt}, [1, {WIDTH}, {t}]> {a}, tensor<{self.dt}, [1, {WIDTH}, {t}]> {b} = split(x = {pw}, axis = int32(1), "
                        f"num_splits = int32(2))[name = string(\"{a}\")];")
        self.nodes.append(helper.make_node("Split", [pw], [a, b], axis=1))
        glu = self.binary("mul", "Mul", a, self.unary("sigmoid", "Sigmoid", b, [1, WIDTH, t]), [1, WIDTH, t])
        dw = self.conv(glu, [1, WIDTH, t], WIDTH, KERNEL, pad=KERNEL // 2, groups=WIDTH)
        mean, _ = self.weight((WIDTH,), 0.02)
        var = self.fresh("n")
        raw, _ = self.weight((WIDTH,), 0.1)
        self.nodes.append(helper.make_node("Add", [raw, self.one], [var]))  # positive variances
        self.mil.append(f"    tensor<{self.dt}, [{WIDTH}]> {var} = add(x = {raw}, y = {self.one})[name = string(\"{var}\")];")
        gamma, _ = self.weight((WIDTH,), 0.1)
        beta, _ = self.weight((WIDTH,), 0.02)
        gm = self.fresh("n")
        self.nodes.append(helper.make_node("Add", [gamma, self.one], [gm]))
        self.mil.append(f"    tensor<{self.dt}, [{WIDTH}]> {gm} = add(x = {gamma}, y = {self.one})[name = string(\"{gm}\")];")
        bn = self.op("batch_norm", [1, WIDTH, t], f"x = {dw}, mean = {mean}, variance = {var}, gamma = {gm}, beta = {beta}, epsilon = {self.eps}",
                     "BatchNormalization", [dw, gm, beta, mean, var], epsilon=1e-5)
        act = self.silu(bn, [1, WIDTH, t])
        out = self.transpose(self.conv(act, [1, WIDTH, t], WIDTH, 1), [0, 2, 1], [1, t, WIDTH])
        return self.binary("add", "Add", x, out, [1, t, WIDTH])

    def encoder(self, layers, frames):
        # 1e-5 as the program's float type spells it.
        self.eps = "fp16(0x1.5p-17)" if self.dt == "fp16" else f"fp32({float(np.float32(1e-5)).hex()})"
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
        data = table.astype(np.float16 if self.dt == "fp16" else np.float32)[None]
        where = self.blob(BLOB_FP16 if self.dt == "fp16" else BLOB_FP32, data.tobytes())
        self.mil.append(f"    tensor<{self.dt}, [1, {p}, {WIDTH}]> {self.pos} = const()[name = string(\"{self.pos}\"), val = tensor<{self.dt}, [1, {p}, {WIDTH}]>"
                        f"({where})];")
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


# Of the largest output. int8 quantises activations on one side only. w8a8 quantises them on both,
# with static ranges from another input on ours against ranges taken per call on theirs: the ops
# of the W8A8 bundle run one by one differ from ONNX Runtime by 0.096 of the largest output after
# 24 layers, as does the integer product, so 0.15 leaves room for the order of sums at other
# thread counts while a wrong product (a zero point or scale lost) is off by more than the output.
TOLERANCE = {"fp32": 1e-3, "fp16": 1e-3, "int8": 0.1, "w8a8": 0.15, "calibrate": 0}
LABEL = {"fp32": "fp32 bundle vs fp32 ONNX", "int8": "int8 bundle vs ONNX Runtime's dynamic int8",
         "fp16": "fp16 bundle vs fp32 ONNX (not like for like: ours reads half the bytes)",
         "w8a8": "W8A8 bundle vs ONNX Runtime's dynamic int8",
         "calibrate": "fp32 twin with the quantised layers' inputs as outputs"}


def main():
    folder = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 24
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    precision = sys.argv[4] if len(sys.argv) > 4 else "fp32"
    if precision not in LABEL:
        sys.exit(f"precision must be one of {', '.join(LABEL)}")
    name = f"encoder-{precision}"
    if precision == "w8a8":
        with open(os.path.join(folder, "calibrate.json")) as f:
            ranges = json.load(f)
        tw = Twins("int8", ranges=ranges)  # the int8 twin's weights and ONNX model
    else:
        tw = Twins("fp32" if precision == "calibrate" else precision, calibrate=precision == "calibrate")
    out, t = tw.encoder(layers, frames)
    bundle = os.path.join(folder, name + ".mlmodelc")
    if not tw.calibrate:  # only ONNX Runtime runs the calibration
        os.makedirs(os.path.join(bundle, "weights"), exist_ok=True)
        into = (f"    tensor<fp16, [1, {MEL}, {frames}]> audio_signal = cast(x = audio, dtype = string(\"fp16\"))[name = string(\"audio_signal\")];\n"
                if tw.dt == "fp16" else f"    tensor<fp32, [1, {MEL}, {frames}]> audio_signal = identity(x = audio)[name = string(\"audio_signal\")];\n")
        back = (f"    tensor<fp32, [1, {WIDTH}, {t}]> encoder = cast(x = {out}, dtype = string(\"fp32\"))[name = string(\"encoder\")];\n"
                if tw.dt == "fp16" else f"    tensor<fp32, [1, {WIDTH}, {t}]> encoder = identity(x = {out})[name = string(\"encoder\")];\n")
        program = ("program(1.3)\n{\n"
                   f"  func main<ios17>(tensor<fp32, [1, {MEL}, {frames}]> audio) {{\n" + into + "\n".join(tw.mil) + "\n" + back +
                   "  } -> (encoder);\n}\n")
        with open(os.path.join(bundle, "model.mil"), "w") as f:
            f.write(program)
        with open(os.path.join(bundle, "weights", "weight.bin"), "wb") as f:
            f.write(struct.pack("<II", len(tw.blobs), 2) + b"\0" * 56)
            for meta, kind, data in tw.blobs:
                f.seek(meta)
                f.write(struct.pack("<IIQQQ", 0xDEADBEEF, kind, len(data), meta + 64, 0) + b"\0" * 32)
                f.write(data)
            f.truncate(tw.size)
        with open(os.path.join(bundle, "coremldata.bin"), "wb") as f:
            f.write(b"\0" * 16)
        with open(os.path.join(bundle, "metadata.json"), "w") as f:
            json.dump([{"inputSchema": [{"name": "audio", "type": "MultiArray", "dataType": "Float32", "shape": f"[1, {MEL}, {frames}]"}],
                        "outputSchema": [{"name": "encoder", "type": "MultiArray", "dataType": "Float32", "shape": f"[1, {WIDTH}, {t}]"}]}], f)

    nodes = [helper.make_node("Identity", ["audio"], ["audio_signal"])] + tw.nodes + [helper.make_node("Identity", [out], ["encoder"])]
    probes = [helper.make_tensor_value_info(p, TensorProto.FLOAT, None) for p in tw.probes] if tw.calibrate else []
    graph = helper.make_graph(nodes, "encoder",
                              [helper.make_tensor_value_info("audio", TensorProto.FLOAT, [1, MEL, frames])],
                              [helper.make_tensor_value_info("encoder", TensorProto.FLOAT, [1, WIDTH, t])] + probes, tw.inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    onnx.save_model(model, os.path.join(folder, name + ".onnx"), save_as_external_data=True, all_tensors_to_one_file=True,
                    location=name + ".onnx.data")
    # The input as fp16 values: an fp16 bundle takes it through fp16, so both then see the same numbers.
    # The calibration's input is another draw, as a converter calibrates on data it is not timed on.
    source = "calibrate.bin" if tw.calibrate else "input.bin"
    audio = np.random.default_rng(3 if tw.calibrate else 2).standard_normal((1, MEL, frames)).astype(np.float16).astype(np.float32)
    audio.tofile(os.path.join(folder, source))
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump({"input": source, "shape": [1, MEL, frames], "tolerance": TOLERANCE[precision], "label": LABEL[precision],
                   "flops": tw.flops}, f)
    print(f"{layers} layers, {t} frames out ({LABEL[precision]}): {bundle} and {os.path.join(folder, name + '.onnx')}")


if __name__ == "__main__":
    main()

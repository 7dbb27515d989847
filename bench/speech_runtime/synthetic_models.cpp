/*
 * Generates small-to-large speech model programs as text, with pseudo-random weights from fixed
 * seeds, and writes each to a folder for benchmarking. Weights go first to a BundleWriter, which
 * returns the text that stands for them; that text is spliced into the program, and the finished
 * program is passed to write() as the last step. The encoder is built through Emitter, which
 * appends one statement per operation and returns its name for later statements to use. The
 * smaller models stream their statements by hand, and the LSTM-based ones share a helper that
 * relies on agreed value names. At the end are two readers of the process's resident memory.
 */
#include "synthetic_models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "speech/runtime/bundle_writer.h"

namespace sonvexa::runtime::bench {
namespace {

using test::BundleWriter;

// A fast generator: weights only need to be varied, not statistically perfect.
struct Random {
  // The generator's state, which must start non-zero: shifts and xors of zero give zero again, so
  // every weight would come out as -scale.
  uint64_t s;
  // Returns a value in [-scale, scale). After the three xorshift steps the top 24 bits are kept,
  // which a float holds exactly; dividing by 2^24 gives [0, 1), and doubling and subtracting 1
  // centres it. A middle value of 2^23 gives 0.5, and so 0.
  float next(float scale) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return scale * (static_cast<float>(s >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f);
  }
};

// Bracketed list used both for shapes and for integer values: {1, 80, 4} gives "[1, 80, 4]" and an
// empty list gives "[]".
std::string dims(std::initializer_list<long long> d) {
  std::string s = "[";
  bool first = true;
  for (long long v : d) {
    s += (first ? "" : ", ") + std::to_string(v);
    first = false;
  }
  return s + "]";
}

// Tensor type text with the element type fixed to fp16, so whatever is declared through it is half
// precision; fp32 types are spelled out where they are needed.
std::string T(std::initializer_list<long long> d) { return "tensor<fp16, " + dims(d) + ">"; }
// One-dimensional int32 literal whose length comes from the list, so the two cannot disagree: {0,
// 2, 1} gives "tensor<int32, [3]>([0, 2, 1])".
std::string ints(std::initializer_list<long long> v) {
  return "tensor<int32, [" + std::to_string(v.size()) + "]>(" + dims(v) + ")";
}

// Two stacked forward LSTM layers over x, their states sliced from h and c ([2, 1, H]); they
// leave y1, hn0/hn1 and cn0/cn1. The constants are made in the order the layers name them.
void writeTwoLstmLayers(std::ostringstream& body, long long H, const std::string& h, const std::string& c,
                        const std::function<std::string(long long, long long)>& weight,
                        const std::function<std::string(long long)>& bias) {
  // The caller must already have defined a value named x of shape [1, 1, H], because the first
  // layer reads it by that name and its input weight has H columns.
  const std::string Hs = std::to_string(H);
  const std::string t = "tensor<fp32, [1, 1, " + Hs + "]>", s = "tensor<fp32, [1, " + Hs + "]>";
  std::string in = "x";
  for (long long l = 0; l < 2; ++l) {
    const std::string L = std::to_string(l);
    // Layer l takes the slab [l, l + 1) of the stacked state. The squeeze mask drops that leading
    // axis, turning [2, 1, H] into the [1, H] that the lstm op takes as its initial state.
    body << "    " << s << " h0_" << L << " = slice_by_index(x = " << h << ", begin = " << ints({l, 0, 0})
         << ", end = " << ints({l + 1, 1, H}) << ", squeeze_mask = tensor<bool, [3]>([true, false, false]));\n";
    body << "    " << s << " c0_" << L << " = slice_by_index(x = " << c << ", begin = " << ints({l, 0, 0})
         << ", end = " << ints({l + 1, 1, H}) << ", squeeze_mask = tensor<bool, [3]>([true, false, false]));\n";
    // The 4 * H rows hold the weights of the three gates and the cell candidate, H rows each. The
    // weight and bias callbacks run inside this chain of <<, which is evaluated left to right, so
    // random draws and constants keep a fixed order: input weight, recurrent weight, bias.
    body
        << "    " << t << " y" << L << ", " << s << " hn" << L << ", " << s << " cn" << L << " = lstm(x = " << in
        << ", initial_h = h0_" << L << ", initial_c = c0_" << L << ", weight_ih = " << weight(4 * H, H)
        << ", weight_hh = " << weight(4 * H, H) << ", bias = " << bias(4 * H)
        << ", direction = string(\"forward\"), output_sequence = bool(true), recurrent_activation = string(\"sigmoid\"), "
           "cell_activation = string(\"tanh\"), activation = string(\"tanh\"));\n";
    in = "y" + L;
  }
}

// Builds the encoder's statements in order. Arguments are evaluated before the call that uses
// them, so a nested op() or weight() writes its own line ahead of the enclosing one and values are
// defined before they are read, however deeply the calls are nested.
class Emitter {
 public:
  // Both arguments are kept by reference, so the writer and the shape must outlive the emitter.
  Emitter(BundleWriter& w, const EncoderShape& s) : m_w(w), m_s(s) {}

  // A weight constant named by the returned value.
  std::string weight(std::initializer_list<long long> shape, float scale, float offset = 0.0f) {
    long long n = 1;
    for (long long d : shape) n *= d;
    // Counts logical elements before the storage format is chosen, so the total is the same for
    // fp16, int8 and palettised weights.
    m_params += n;
    const std::string name = "w" + std::to_string(m_next++);
    // Only weights of rank 2 or more are compressed; bias and normalisation vectors stay fp16.
    // When both compression flags are set, int8 wins because it is tested first.
    if (m_s.int8Weights && shape.size() >= 2) {
      std::vector<int32_t> q(static_cast<size_t>(n));
      // Rounding a draw from [-127, 127) gives integers from -127 to 127. With a step of scale /
      // 127 they dequantise to the range [-scale, scale]. The offset is not applied on this path;
      // the calls that pass one ask for rank 1 vectors, which do not come here.
      for (auto& v : q) v = static_cast<int32_t>(std::lround(m_rng.next(127.0f)));
      const long long rows = *shape.begin();
      // One scale and one zero point per row, matching axis 0 in the op. The rows share the same
      // scale value, and zero points of 0 make the quantisation symmetric.
      std::vector<double> scales(static_cast<size_t>(rows), scale / 127.0);
      const std::string qlit = m_w.addIntegers(DType::Int8, Shape(shape.begin(), shape.end()), q);
      std::vector<double> zps(static_cast<size_t>(rows), 0.0);
      m_out << "    " << T(shape) << " " << name
            << " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = " << qlit
            << ", scale = " << test::literal(DType::Fp16, {rows}, scales)
            << ", zero_point = " << test::literal(DType::Int8, {rows}, zps) << "];\n";
      return name;
    }
    if (m_s.lut4Weights && shape.size() >= 2) {
      // One palette per 16 rows (per row when the rows do not divide), as palettising per
      // channel group writes it.
      const long long rows = *shape.begin(), groups = rows % 16 == 0 ? rows / 16 : rows;
      std::vector<int32_t> idx(static_cast<size_t>(n));
      // A draw from [-7.5, 7.5) shifted by 7.5 and rounded gives an index from 0 to 15, the full
      // range of four bits and of a 16-entry palette.
      for (auto& v : idx) v = static_cast<int32_t>(std::lround(m_rng.next(7.5f) + 7.5f));
      std::vector<float> lut(static_cast<size_t>(groups * 16));
      for (auto& v : lut) v = offset + m_rng.next(scale);
      // The palette tensor has two more axes than the weight: the group count, a 1 for each
      // remaining weight axis, then 16 entries of one value each. A {32, 8} weight gets {2, 1, 16,
      // 1}, which holds the groups * 16 values drawn above.
      Shape lutShape = {groups};
      for (size_t d = 1; d < shape.size(); ++d) lutShape.push_back(1);
      lutShape.push_back(16);
      lutShape.push_back(1);
      m_out << "    " << T(shape) << " " << name << " = constexpr_lut_to_dense(indices = "
            << m_w.addIntegers(DType::UInt4, Shape(shape.begin(), shape.end()), idx)
            << ", lut = " << m_w.addWeight(DType::Fp16, lutShape, lut) << ");\n";
      return name;
    }
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = offset + m_rng.next(scale);
    m_out << "    " << T(shape) << " " << name
          << " = const()[val = " << m_w.addWeight(DType::Fp16, Shape(shape.begin(), shape.end()), v) << "];\n";
    return name;
  }

  // Appends one single-result statement and returns its name. The given shape becomes the declared
  // result type without being checked against the arguments, so the caller has to work it out
  // correctly.
  std::string op(const std::string& type, std::initializer_list<long long> shape, const std::string& args) {
    // Results and weights draw on one counter, so the number alone is unique across both the v and
    // w names.
    const std::string name = "v" + std::to_string(m_next++);
    m_out << "    " << T(shape) << " " << name << " = " << type << "(" << args << ");\n";
    return name;
  }

  // Expects x as [1, rows, in]; the weight is stored as {out, in}. Scaling by 1 / sqrt(in) keeps
  // the size of a sum of in products from growing with the input width.
  std::string linear(const std::string& x, long long rows, long long in, long long out, bool bias = true) {
    const std::string w = weight({out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    std::string args = "x = " + x + ", weight = " + w;
    if (bias) args += ", bias = " + weight({out}, 0.02f);
    return op("linear", {1, rows, out}, args);
  }

  // Normalises the last axis, which must be the model width. Gamma is drawn around 1, in [0.9,
  // 1.1), so the signal keeps its size, while beta stays close to 0. The epsilon is written in
  // hexadecimal and is about 1e-5.
  std::string layerNorm(const std::string& x, long long rows) {
    const long long d = m_s.width;
    return op("layer_norm", {1, rows, d},
              "x = " + x + ", axes = " + ints({-1}) + ", gamma = " + weight({d}, 0.1f, 1.0f) +
                  ", beta = " + weight({d}, 0.02f) + ", epsilon = fp16(0x1.5p-17)");
  }

  // Normalise, widen, apply SiLU, narrow again, then add half of the result to the untouched
  // input. The input and output shapes match, which lets the encoder chain these blocks.
  std::string feedForward(const std::string& x, long long t) {
    const std::string n = layerNorm(x, t);
    const std::string h = linear(n, t, m_s.width, m_s.feedForward);
    const std::string a = op("silu", {1, t, m_s.feedForward}, "x = " + h);
    const std::string o = linear(a, t, m_s.feedForward, m_s.width);
    const std::string half = op("mul", {1, t, m_s.width}, "x = " + o + ", y = fp16(0x1p-1)");
    return op("add", {1, t, m_s.width}, "x = " + x + ", y = " + half);
  }

  // Self-attention with relative positions. The heads must divide the width evenly or the reshapes
  // would not keep the element count; width 512 with 8 heads gives dk = 64. pos must hold p = 2t -
  // 1 rows, one for each distance between two frames from -(t - 1) to t - 1.
  std::string attention(const std::string& x, long long t, const std::string& pos) {
    const long long d = m_s.width, h = m_s.heads, dk = d / h, p = 2 * t - 1;
    const std::string n = layerNorm(x, t);
    const std::string q =
        op("reshape", {1, t, h, dk}, "x = " + linear(n, t, d, d) + ", shape = " + ints({1, t, h, dk}));
    const std::string k =
        op("reshape", {1, t, h, dk}, "x = " + linear(n, t, d, d) + ", shape = " + ints({1, t, h, dk}));
    const std::string v =
        op("reshape", {1, t, h, dk}, "x = " + linear(n, t, d, d) + ", shape = " + ints({1, t, h, dk}));
    // Positional projection: depends on weights only, so the planner folds it at load.
    const std::string pp =
        op("reshape", {1, p, h, dk}, "x = " + linear(pos, p, d, d, false) + ", shape = " + ints({1, p, h, dk}));
    const std::string pt = op("transpose", {1, h, dk, p}, "x = " + pp + ", perm = " + ints({0, 2, 3, 1}));
    // The query gets two different learned offsets per head: this one is for matching against
    // keys, and the one in qv is for matching against positions.
    const std::string qu = op("transpose", {1, h, t, dk},
                              "x = " + op("add", {1, t, h, dk}, "x = " + q + ", y = " + weight({h, dk}, 0.02f)) +
                                  ", perm = " + ints({0, 2, 1, 3}));
    const std::string qv = op("transpose", {1, h, t, dk},
                              "x = " + op("add", {1, t, h, dk}, "x = " + q + ", y = " + weight({h, dk}, 0.02f)) +
                                  ", perm = " + ints({0, 2, 1, 3}));
    const std::string kt = op("transpose", {1, h, dk, t}, "x = " + k + ", perm = " + ints({0, 2, 3, 1}));
    // Content scores, frame against frame, already t by t. The positional scores below are t by 2t
    // - 1 and must be brought to the same shape before the two can be added.
    const std::string ac = op("matmul", {1, h, t, t}, "x = " + qu + ", y = " + kt);
    std::string bd = op("matmul", {1, h, t, p}, "x = " + qv + ", y = " + pt);
    // Relative shift: pad one column in front, fold, drop the first row, unfold, keep T columns.
    bd = op("pad", {1, h, t, p + 1},
            "x = " + bd + ", pad = " + ints({0, 0, 0, 0, 0, 0, 1, 0}) +
                ", mode = string(\"constant\"), constant_val = fp16(0)");
    bd = op("reshape", {1, h, p + 1, t}, "x = " + bd + ", shape = " + ints({1, h, p + 1, t}));
    bd = op("slice_by_index", {1, h, p, t},
            "x = " + bd + ", begin = " + ints({0, 0, 1, 0}) + ", end = " + ints({1, h, p + 1, t}));
    bd = op("reshape", {1, h, t, p}, "x = " + bd + ", shape = " + ints({1, h, t, p}));
    bd = op("slice_by_index", {1, h, t, t},
            "x = " + bd + ", begin = " + ints({0, 0, 0, 0}) + ", end = " + ints({1, h, t, t}));
    // Dividing by sqrt(dk) keeps the scores from growing with the head size and saturating the
    // softmax. The factor is computed here and written as a constant multiplier.
    const std::string s = op("mul", {1, h, t, t},
                             "x = " + op("add", {1, h, t, t}, "x = " + ac + ", y = " + bd) + ", y = fp16(" +
                                 test::hexFloat(1.0 / std::sqrt(static_cast<double>(dk))) + ")");
    const std::string a = op("softmax", {1, h, t, t}, "x = " + s + ", axis = int32(-1)");
    const std::string vt = op("transpose", {1, h, t, dk}, "x = " + v + ", perm = " + ints({0, 2, 1, 3}));
    // Swapping the head and time axes back puts the heads of one frame next to each other, so the
    // reshape that follows joins them into one vector of width d. Reshaping without the swap would
    // mix frames.
    const std::string o =
        op("transpose", {1, t, h, dk},
           "x = " + op("matmul", {1, h, t, dk}, "x = " + a + ", y = " + vt) + ", perm = " + ints({0, 2, 1, 3}));
    const std::string flat = op("reshape", {1, t, d}, "x = " + o + ", shape = " + ints({1, t, d}));
    return op("add", {1, t, d}, "x = " + x + ", y = " + linear(flat, t, d, d));
  }

  std::string convModule(const std::string& x, long long t) {
    // The padding below keeps the frame count only for an odd kernel: k = 9 pads 4 on each side
    // and the convolution takes 8 away again. An even k would give one frame fewer than the
    // declared shape.
    const long long d = m_s.width, k = m_s.depthwiseKernel;
    const std::string n = layerNorm(x, t);
    const std::string pw = linear(n, t, d, 2 * d);
    // split has two results and op() writes just one, so the names are taken from the counter and
    // the statement is written by hand.
    const std::string a = "v" + std::to_string(m_next++), g = "v" + std::to_string(m_next++);
    m_out << "    " << T({1, t, d}) << " " << a << ", " << T({1, t, d}) << " " << g << " = split(x = " << pw
          << ", axis = int32(-1), num_splits = int32(2));\n";
    // Gated linear unit: the pointwise layer doubled the width so that one half can scale the
    // other by a sigmoid between 0 and 1, which brings the width back to d.
    const std::string glu = op("mul", {1, t, d}, "x = " + a + ", y = " + op("sigmoid", {1, t, d}, "x = " + g));
    // The convolution and batch norm want channels on axis 1, so time and width are swapped here
    // and swapped back after the activation.
    const std::string ct = op("transpose", {1, d, t}, "x = " + glu + ", perm = " + ints({0, 2, 1}));
    // With groups equal to d, each channel is filtered by its own kernel, which is why the
    // weight's second dimension is 1.
    const std::string dw = op("conv", {1, d, t},
                              "x = " + ct + ", weight = " + weight({d, 1, k}, 0.3f) + ", bias = " + weight({d}, 0.02f) +
                                  ", groups = int32(" + std::to_string(d) +
                                  "), pad_type = string(\"custom\"), pad = " + ints({(k - 1) / 2, (k - 1) / 2}) +
                                  ", strides = " + ints({1}) + ", dilations = " + ints({1}));
    // Mean and variance are constants, as in inference. The variance is drawn from [0.9, 1.1),
    // which keeps it positive for the square root.
    const std::string bn = op("batch_norm", {1, d, t},
                              "x = " + dw + ", mean = " + weight({d}, 0.1f) +
                                  ", variance = " + weight({d}, 0.1f, 1.0f) + ", gamma = " + weight({d}, 0.1f, 1.0f) +
                                  ", beta = " + weight({d}, 0.02f) + ", epsilon = fp16(0x1.5p-17)");
    const std::string act =
        op("transpose", {1, t, d}, "x = " + op("silu", {1, d, t}, "x = " + bn) + ", perm = " + ints({0, 2, 1}));
    return op("add", {1, t, d}, "x = " + x + ", y = " + linear(act, t, d, d));
  }

  std::string conv2d(const std::string& x, long long cin, long long cout, long long groups, long long stride,
                     long long kernel, std::initializer_list<long long> out) {
    // The scale follows the number of inputs behind one output: a depthwise 3 x 3 kernel has 9,
    // giving 1/3, while a pointwise one has cin.
    const float scale = 1.0f / std::sqrt(static_cast<float>(cin / groups * kernel * kernel));
    // Half the kernel on each side, so 3 pads by 1 and 1 pads by 0. For a 3 x 3 kernel at stride
    // 2, a length n becomes (n + 1) / 2 rounded down, the formula the encoder uses for its
    // declared shapes.
    const long long pad = kernel / 2;
    return op("conv", out,
              "x = " + x + ", weight = " + weight({cout, cin / groups, kernel, kernel}, scale) +
                  ", bias = " + weight({cout}, 0.02f) + ", strides = " + ints({stride, stride}) +
                  ", pad_type = string(\"custom\"), pad = " + ints({pad, pad, pad, pad}) +
                  ", dilations = " + ints({1, 1}) + ", groups = int32(" + std::to_string(groups) + ")");
  }

  std::string text() const { return m_out.str(); }
  long long params() const { return m_params; }

 private:
  BundleWriter& m_w;
  const EncoderShape& m_s;
  std::ostringstream m_out;
  // A fixed non-zero seed, so repeated runs of one build with the same shape produce the same
  // weights.
  Random m_rng{0x9E3779B97F4A7C15ull};
  long long m_next = 0;
  long long m_params = 0;
};

}  // namespace

// Writes the encoder and returns its weight count. Input is [1, mel bins, frames] in fp32 and
// output is [1, width, frames / 8], with the division rounded up.
long long writeSyntheticEncoder(const std::filesystem::path& folder, const EncoderShape& s) {
  BundleWriter w;
  Emitter e(w, s);
  const long long c = s.subsamplingChannels, f = s.melFrames, m = s.melBins;
  // Three halvings, each rounding up to match the strided convolutions: 1001 frames become 501,
  // 251 and 126, and 128 mel bins become 64, 32 and 16.
  const long long f2 = (f + 1) / 2, f4 = (f2 + 1) / 2, f8 = (f4 + 1) / 2;
  const long long m2 = (m + 1) / 2, m4 = (m2 + 1) / 2, m8 = (m4 + 1) / 2;
  std::string x = e.op("cast", {1, m, f}, "x = audio_signal, dtype = string(\"fp16\")");
  x = e.op("transpose", {1, f, m}, "x = " + x + ", perm = " + ints({0, 2, 1}));
  // Adds a channel axis of 1, so the spectrogram is treated as an image with time as height and
  // mel bins as width.
  x = e.op("expand_dims", {1, 1, f, m}, "x = " + x + ", axes = " + ints({1}));
  x = e.op("relu", {1, c, f2, m2}, "x = " + e.conv2d(x, 1, c, 1, 2, 3, {1, c, f2, m2}));
  // From here each halving is a depthwise convolution with stride 2 followed by a 1 x 1
  // convolution that mixes the channels, cheaper than a full 3 x 3 one. The activation comes after
  // the mixing step only.
  x = e.conv2d(x, c, c, c, 2, 3, {1, c, f4, m4});
  x = e.op("relu", {1, c, f4, m4}, "x = " + e.conv2d(x, c, c, 1, 1, 1, {1, c, f4, m4}));
  x = e.conv2d(x, c, c, c, 2, 3, {1, c, f8, m8});
  x = e.op("relu", {1, c, f8, m8}, "x = " + e.conv2d(x, c, c, 1, 1, 1, {1, c, f8, m8}));
  // Time has to come before the channels so that the reshape flattens channels and mel bins of one
  // frame together. With 256 channels and 16 bins, each frame becomes a vector of 4096.
  x = e.op("transpose", {1, f8, c, m8}, "x = " + x + ", perm = " + ints({0, 2, 1, 3}));
  x = e.op("reshape", {1, f8, c * m8}, "x = " + x + ", shape = " + ints({1, f8, c * m8}));
  x = e.linear(x, f8, c * m8, s.width);
  // One position table serves all the layers, so it is counted once in the total. Its row count
  // must agree with the p that attention derives from the same f8.
  const std::string pos = e.weight({1, 2 * f8 - 1, s.width}, 1.0f);
  for (int l = 0; l < s.layers; ++l) {
    x = e.feedForward(x, f8);
    x = e.attention(x, f8, pos);
    x = e.convModule(x, f8);
    x = e.feedForward(x, f8);
    x = e.layerNorm(x, f8);
  }
  // The last transpose is written by hand because the function returns its result under the fixed
  // name encoder, which op() could not give it. The text is collected here, after the last block
  // has been emitted.
  const std::string body = e.text() + "    " + T({1, s.width, f8}) + " encoder = transpose(x = " + x +
                           ", perm = " + ints({0, 2, 1}) + ");\n";
  const std::string text = "program(1.3)\n{\n  func main<ios16>(tensor<fp32, " + dims({1, m, f}) +
                           "> audio_signal) {\n" + body + "  } -> (encoder);\n}\n";
  w.write(folder, text);
  return e.params();
}

// Two-layer LSTM taking one step x and the stacked states h0 and c0, and returning y1 with the new
// states restacked to [2, 1, H]. That is the same layout as the input, so a caller can feed them
// back in.
void writeLstmDecoder(const std::filesystem::path& folder, int hidden) {
  BundleWriter w;
  Random rng{42};
  const long long H = hidden;
  auto weight = [&](long long rows, long long cols) {
    std::vector<float> v(static_cast<size_t>(rows * cols));
    for (auto& x : v) x = rng.next(1.0f / std::sqrt(static_cast<float>(cols)));
    return w.addWeight(DType::Fp16, {rows, cols}, v);  // hub models ship fp16 weights
  };
  auto bias = [&](long long n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng.next(0.1f);
    return w.addWeight(DType::Fp32, {n}, v);
  };
  const std::string t = "tensor<fp32, [1, 1, " + std::to_string(H) + "]>";
  std::ostringstream body;
  // The parameter is named x in the program text below because the shared layers read that name.
  writeTwoLstmLayers(body, H, "h0", "c0", weight, bias);
  body << "    tensor<fp32, [2, 1, " << H << "]> h = stack(values = (hn0, hn1), axis = int32(0));\n";
  body << "    tensor<fp32, [2, 1, " << H << "]> c = stack(values = (cn0, cn1), axis = int32(0));\n";
  const std::string text = "program(1.3)\n{\n  func main<ios18>(" + t + " x, tensor<fp32, [2, 1, " + std::to_string(H) +
                           "]> h0, tensor<fp32, [2, 1, " + std::to_string(H) + "]> c0) {\n" + body.str() +
                           "  } -> (y1, h, c);\n}\n";
  w.write(folder, text);
}

// Adds encoder and decoder vectors that already have the same width, applies ReLU and projects to
// the vocabulary. It returns the logits together with the index of the largest one.
void writeJoint(const std::filesystem::path& folder, int hidden, int vocabulary) {
  BundleWriter w;
  Random rng{7};
  // Each factor is widened before multiplying, so a large hidden size times a large vocabulary is
  // not computed in int.
  std::vector<float> v(static_cast<size_t>(hidden) * static_cast<size_t>(vocabulary));
  for (auto& x : v) x = rng.next(0.05f);
  const std::string wl = w.addWeight(DType::Fp16, {vocabulary, hidden}, v);
  std::vector<float> b(static_cast<size_t>(vocabulary));
  for (auto& x : b) x = rng.next(0.1f);
  const std::string bl = w.addWeight(DType::Fp32, {vocabulary}, b);
  const std::string H = std::to_string(hidden), V = std::to_string(vocabulary);
  const std::string text =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, " + H + "]> enc, tensor<fp32, [1, " + H +
      "]> dec) {\n"
      "    tensor<fp32, [1, " +
      H +
      "]> s = add(x = enc, y = dec);\n"
      "    tensor<fp32, [1, " +
      H +
      "]> r = relu(x = s);\n"
      "    tensor<fp32, [1, " +
      V + "]> logits = linear(x = r, weight = " + wl + ", bias = " + bl +
      ");\n"
      "    tensor<int32, [1]> best = reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(false));\n"
      "  } -> (logits, best);\n}\n";
  w.write(folder, text);
}

// A single decoding step in one program: token embedding, two LSTM layers, decoder projection and
// joint. encoder_proj must arrive already projected to the hidden width, since it is added
// directly.
void writeFusedNoEncProjStep(const std::filesystem::path& folder, int hidden, int vocabulary, StepWeights weights) {
  BundleWriter w;
  Random rng{11};
  const DType stepWeights = DType::Fp16;  // as the hub's models ship them
  const long long H = hidden, V = vocabulary;
  // int8: each matrix as an int8 export writes it, per-row symmetric scales dequantised by a
  // constant op ahead of the step (constants may come first), named where it is used.
  std::ostringstream consts;
  int named = 0;
  // Returns text usable as an operand: either the stored weight itself or, for int8, the name of a
  // constant op that it appends to consts as a side effect. The lstm flag lets Int8Joint leave the
  // recurrent layers in fp16 while the projections are quantised.
  auto weight = [&](long long rows, long long cols, DType type, bool lstm = false) {
    std::vector<float> v(static_cast<size_t>(rows * cols));
    for (auto& x : v) x = rng.next(1.0f / std::sqrt(static_cast<float>(cols)));
    const bool int8 = weights == StepWeights::Int8 || (weights == StepWeights::Int8Joint && !lstm);
    // An fp32 request is never quantised, whatever the mode, which keeps the embedding table in
    // floating point.
    if (!int8 || type == DType::Fp32) return w.addWeight(type, {rows, cols}, v);
    std::vector<int32_t> q(v.size());
    std::vector<double> scales(static_cast<size_t>(rows));
    for (long long r = 0; r < rows; ++r) {
      float top = 0;
      for (long long j = 0; j < cols; ++j) top = std::max(top, std::fabs(v[static_cast<size_t>(r * cols + j)]));
      // The largest magnitude in a row maps to 127: with a top of 0.254 the step is 0.002, and 0.1
      // is stored as 50. A row of zeros gets a step of 1, which avoids dividing by zero below.
      const float scale = top > 0 ? top / 127.0f : 1.0f;
      scales[static_cast<size_t>(r)] = scale;
      for (long long j = 0; j < cols; ++j)
        q[static_cast<size_t>(r * cols + j)] =
            static_cast<int32_t>(std::lround(v[static_cast<size_t>(r * cols + j)] / scale));
    }
    const std::string name = "q" + std::to_string(named++);
    consts << "    " << T({rows, cols}) << " " << name
           << " = constexpr_affine_dequantize()[axis = int32(0), quantized_data = "
           << w.addIntegers(DType::Int8, {rows, cols}, q) << ", scale = " << test::literal(DType::Fp16, {rows}, scales)
           << ", zero_point = "
           << test::literal(DType::Int8, {rows}, std::vector<double>(static_cast<size_t>(rows), 0.0)) << "];\n";
    return name;
  };
  auto bias = [&](long long n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng.next(0.1f);
    return w.addWeight(DType::Fp32, {n}, v);
  };
  const std::string Hs = std::to_string(H), Vs = std::to_string(V);
  const std::string t = "tensor<fp32, [1, 1, " + Hs + "]>";
  std::ostringstream body;
  body << "    tensor<fp32, [" << V << ", " << H << "]> table = const()[val = " << weight(V, H, DType::Fp32) << "];\n";
  // The token is a row number in the table, and its [1, 1] shape followed by the row's H values
  // gives the [1, 1, H] that the LSTM helper expects as x.
  body << "    tensor<fp32, [1, 1, " << H << "]> x = gather(x = table, indices = token, axis = int32(0));\n";
  writeTwoLstmLayers(
      body, H, "h_in", "c_in", [&](long long rows, long long cols) { return weight(rows, cols, stepWeights, true); },
      bias);
  body << "    " << t << " dp = linear(x = y1, weight = " << weight(H, H, stepWeights) << ", bias = " << bias(H)
       << ");\n";
  body << "    " << t << " sum = add(x = dp, y = encoder_proj);\n";
  body << "    " << t << " r = relu(x = sum);\n";
  body << "    tensor<fp32, [1, 1, " << V << "]> l3 = linear(x = r, weight = " << weight(V, H, stepWeights)
       << ", bias = " << bias(V) << ");\n";
  // Adds an axis to match the four-dimensional logits the function returns; the values are
  // unchanged.
  body << "    tensor<fp32, [1, 1, 1, " << V << "]> logits = reshape(x = l3, shape = " << ints({1, 1, 1, V}) << ");\n";
  body << "    tensor<fp32, [2, 1, " << H << "]> h_out = stack(values = (hn0, hn1), axis = int32(0));\n";
  body << "    tensor<fp32, [2, 1, " << H << "]> c_out = stack(values = (cn0, cn1), axis = int32(0));\n";
  // consts goes ahead of body because the statements in body refer to those names. It can be read
  // only now, after the last call to weight().
  const std::string text =
      "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, 1]> token, tensor<int32, [1]> token_length, "
      "tensor<fp32, [2, 1, " +
      Hs + "]> h_in, tensor<fp32, [2, 1, " + Hs + "]> c_in, " + t + " encoder_proj) {\n" + consts.str() + body.str() +
      "  } -> (logits, h_out, c_out);\n}\n";
  w.write(folder, text);
}

// The prediction half on its own: embedding lookup and two LSTM layers, with y1 returned for a
// separate joint. Weights and biases are all stored as fp32 here.
void writeConverterPrediction(const std::filesystem::path& folder, int hidden, int vocabulary) {
  BundleWriter w;
  Random rng{23};
  const long long H = hidden, V = vocabulary;
  auto weight = [&](long long rows, long long cols) {
    std::vector<float> v(static_cast<size_t>(rows * cols));
    for (auto& x : v) x = rng.next(1.0f / std::sqrt(static_cast<float>(cols)));
    return w.addWeight(DType::Fp32, {rows, cols}, v);
  };
  auto bias = [&](long long n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng.next(0.1f);
    return w.addWeight(DType::Fp32, {n}, v);
  };
  const std::string Hs = std::to_string(H);
  const std::string t = "tensor<fp32, [1, 1, " + Hs + "]>";
  std::ostringstream body;
  body << "    tensor<fp32, [" << V << ", " << H << "]> table = const()[val = " << weight(V, H) << "];\n";
  body << "    " << t << " x = gather(x = table, indices = targets, axis = int32(0));\n";
  writeTwoLstmLayers(body, H, "h_in", "c_in", weight, bias);
  body << "    tensor<fp32, [2, 1, " << H << "]> h_out = stack(values = (hn0, hn1), axis = int32(0));\n";
  body << "    tensor<fp32, [2, 1, " << H << "]> c_out = stack(values = (cn0, cn1), axis = int32(0));\n";
  const std::string text = "program(1.3)\n{\n  func main<ios18>(tensor<int32, [1, 1]> targets, tensor<fp32, [2, 1, " +
                           Hs + "]> h_in, tensor<fp32, [2, 1, " + Hs + "]> c_in) {\n" + body.str() +
                           "  } -> (y1, h_out, c_out);\n}\n";
  w.write(folder, text);
}

// A joint that does its own projections: the encoder vector goes from encoderWidth to hidden and
// the decoder vector from hidden to hidden. Only then do the two have equal widths and can be
// added.
void writeConverterJoint(const std::filesystem::path& folder, int encoderWidth, int hidden, int vocabulary) {
  BundleWriter w;
  Random rng{29};
  auto weight = [&](long long rows, long long cols, float scale) {
    std::vector<float> v(static_cast<size_t>(rows * cols));
    for (auto& x : v) x = rng.next(scale);
    return w.addWeight(DType::Fp32, {rows, cols}, v);
  };
  auto bias = [&](long long n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng.next(0.1f);
    return w.addWeight(DType::Fp32, {n}, v);
  };
  const std::string E = std::to_string(encoderWidth), H = std::to_string(hidden), V = std::to_string(vocabulary);
  // Each projection is scaled by its own input width, so the two terms of the sum have comparable
  // sizes even when the encoder is much wider than the decoder.
  const float inScale = 1.0f / std::sqrt(static_cast<float>(encoderWidth)),
              hScale = 1.0f / std::sqrt(static_cast<float>(hidden));
  const std::string text =
      "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, " + E + "]> enc, tensor<fp32, [1, " + H +
      "]> dec) {\n"
      "    tensor<fp32, [1, " +
      H + "]> ep = linear(x = enc, weight = " + weight(hidden, encoderWidth, inScale) + ", bias = " + bias(hidden) +
      ");\n"
      "    tensor<fp32, [1, " +
      H + "]> dp = linear(x = dec, weight = " + weight(hidden, hidden, hScale) + ", bias = " + bias(hidden) +
      ");\n"
      "    tensor<fp32, [1, " +
      H +
      "]> s = add(x = ep, y = dp);\n"
      "    tensor<fp32, [1, " +
      H +
      "]> r = relu(x = s);\n"
      "    tensor<fp32, [1, " +
      V + "]> logits = linear(x = r, weight = " + weight(vocabulary, hidden, 0.05f) + ", bias = " + bias(vocabulary) +
      ");\n"
      "    tensor<int32, [1]> best = reduce_argmax(x = logits, axis = int32(-1), keep_dims = bool(false));\n"
      "  } -> (logits, best);\n}\n";
  w.write(folder, text);
}

// Leaky ReLU followed by a transposed convolution that lengthens the signal by the stride.
void writeUpsampler(const std::filesystem::path& folder, int channelsIn, int channelsOut, int kernel, int stride,
                    int frames) {
  BundleWriter w;
  Random rng{13};
  std::vector<float> v(static_cast<size_t>(channelsIn) * static_cast<size_t>(channelsOut) *
                       static_cast<size_t>(kernel));
  for (auto& x : v) x = rng.next(1.0f / std::sqrt(static_cast<float>(channelsIn)));
  // The input channels come first, the reverse of the ordinary convolutions above, whose weights
  // begin with the output channels.
  const std::string wl = w.addWeight(DType::Fp16, {channelsIn, channelsOut, kernel}, v);
  std::vector<float> b(static_cast<size_t>(channelsOut));
  for (auto& x : b) x = rng.next(0.1f);
  const std::string bl = w.addWeight(DType::Fp16, {channelsOut}, b);
  // The output length is (frames - 1) * stride + kernel - 2 * P. With kernel 16, stride 8 and 100
  // frames, P is 4 and the result is 792 + 16 - 8 = 800, exactly frames * stride. This needs a
  // kernel no smaller than the stride and an even difference between them.
  const std::string I = std::to_string(channelsIn), O = std::to_string(channelsOut), T = std::to_string(frames),
                    U = std::to_string(frames * stride), P = std::to_string((kernel - stride) / 2);
  const std::string text = "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, " + I + ", " + T +
                           "]> x) {\n"
                           "    tensor<fp32, [1, " +
                           I + ", " + T +
                           "]> a = leaky_relu(x = x, alpha = fp32(0.1));\n"
                           "    tensor<fp32, [1, " +
                           O + ", " + U + "]> y = conv_transpose(x = a, weight = " + wl + ", bias = " + bl +
                           ", strides = tensor<int32, [1]>([" + std::to_string(stride) +
                           "]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([" + P + ", " + P +
                           "]));\n"
                           "  } -> (y);\n}\n";
  w.write(folder, text);
}

// Stack of dilated convolutions over an 81-channel spectrogram, ending in two sigmoid activations
// per frame. The frame count is the same at each layer.
void writeBeatTracker(const std::filesystem::path& folder, int frames, int blocks) {
  BundleWriter w;
  Random rng{29};
  const auto weights = [&](long long cout, long long cin, long long taps) {
    std::vector<float> v(static_cast<size_t>(cout * cin * taps));
    for (auto& x : v) x = rng.next(1.0f / std::sqrt(static_cast<float>(cin * taps)));
    return w.addWeight(DType::Fp32, {cout, cin, taps}, v);
  };
  const auto bias = [&](long long n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng.next(0.05f);
    return w.addWeight(DType::Fp32, {n}, v);
  };
  const auto type = [&](int channels) {
    std::ostringstream t;
    t << "tensor<fp32, [1, " << channels << ", " << frames << "]>";
    return t.str();
  };
  const auto conv = [&](const std::string& x, int cin, int cout, int taps, int dilation) {
    // A filter spans (taps - 1) * dilation frames beyond the first, and half of that is padded on
    // each side. Five taps at dilation 4 span 16 and pad 8, so the length is unchanged for odd tap
    // counts.
    const int pad = (taps - 1) / 2 * dilation;
    std::ostringstream c;
    c << "conv(x = " << x << ", weight = " << weights(cout, cin, taps) << ", bias = " << bias(cout)
      << ", strides = tensor<int32, [1]>([1]), pad_type = string(\"custom\"), pad = tensor<int32, [2]>([" << pad << ", "
      << pad << "]), dilations = tensor<int32, [1]>([" << dilation << "]), groups = int32(1))";
    return c.str();
  };
  const auto hidden = [](int b) {
    std::ostringstream h;
    h << "h" << b;
    return h.str();
  };
  std::ostringstream body;
  body << "    " << type(20) << " c0 = " << conv("spec", 81, 20, 3, 1) << ";\n";
  body << "    " << type(20) << " h0 = relu(x = c0);\n";
  // Each block doubles the dilation and adds its result to its input. Three blocks use 1, 2 and 4,
  // so with the first convolution an output frame sees 3 + 4 + 8 + 16 = 31 input frames.
  for (int b = 0; b < blocks; ++b) {
    body << "    " << type(20) << " d" << b + 1 << " = " << conv(hidden(b), 20, 20, 5, 1 << b) << ";\n";
    body << "    " << type(20) << " r" << b + 1 << " = relu(x = d" << b + 1 << ");\n";
    body << "    " << type(20) << " h" << b + 1 << " = add(x = h" << b << ", y = r" << b + 1 << ");\n";
  }
  // Reads the output of the last block, or h0 when blocks is 0, and reduces 20 channels to 2 with
  // a one-tap filter.
  body << "    " << type(2) << " logits = " << conv(hidden(blocks), 20, 2, 1, 1) << ";\n";
  body << "    " << type(2) << " activations = sigmoid(x = logits);\n";
  std::ostringstream text;
  text << "program(1.3)\n{\n  func main<ios18>(" << type(81) << " spec) {\n"
       << body.str() << "  } -> (activations);\n}\n";
  // States the input and output again as data, separately from the program text. Names, types and
  // shapes must be kept in step with the function header and its return list.
  w.describe({{"spec", DType::Fp32, {1, 81, frames}}}, {{"activations", DType::Fp32, {1, 2, frames}}});
  w.write(folder, text.str());
}

// The smallest program here: one addition and no stored weights, so its cost is mostly that of
// loading and calling a model.
void writeTinyModel(const std::filesystem::path& folder) {
  BundleWriter w;
  w.write(folder,
          "program(1.3)\n{\n  func main<ios18>(tensor<fp32, [1, 4]> a, tensor<fp32, [1, 4]> b) {\n"
          "    tensor<fp32, [1, 4]> y = add(x = a, y = b);\n  } -> (y);\n}\n");
}

namespace {
// Finds the line starting with the field name and returns its value in bytes, or -1 when the file
// cannot be opened or has no such line, as on systems without /proc.
long long statusKilobytes(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string key = field;
  std::string line;
  // A line such as "VmRSS:    2048 kB" is cut after the key. stoll skips the blanks and stops at
  // the unit, and 2048 * 1024 gives 2097152 bytes. The colon in the key keeps it from matching a
  // longer field name.
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size())) * 1024;
  return -1;
}
}  // namespace

// High-water mark of the whole process, so a large early phase still shows in readings taken after
// its memory was released.
long long peakResidentBytes() { return statusKilobytes("VmHWM:"); }
// Memory resident at the moment of the call, which can fall again, unlike the peak.
long long residentBytes() { return statusKilobytes("VmRSS:"); }

}  // namespace sonvexa::runtime::bench

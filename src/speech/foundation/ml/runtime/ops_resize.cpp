// Resizing of the trailing dimensions: nearest-neighbour and bilinear, by scale factor or target
// size. Vocoders upsample feature maps with these; the sizes are small, so a plain loop does.
#include <algorithm>
#include <cmath>
#include <functional>

#include "speech/foundation/ml/runtime/internal/op_kernel.h"

namespace sonvexa::runtime::internal {
namespace {

// Where output position i of an axis samples its input (in → out elements).
using Coordinate = std::function<double(int64_t i, int64_t in, int64_t out)>;

// Bounds one output dim at 16777216; the size of the whole result is tested separately by
// resultFits.
constexpr int64_t kMaxSize = int64_t{1} << 24;

// Resamples the last `outSizes.size()` dims of x (one or two). Linear interpolation reads the
// two neighbours of the clamped coordinate; nearest takes the floor.
Outcome<Tensor> resample(const OpCall& c, const Tensor& x, const std::vector<int64_t>& outSizes,
                         const std::vector<Coordinate>& coords, bool linear) {
  // outSizes holds height then width, or the width alone when one dim is resized, and coords
  // follows the same order.
  const size_t k = outSizes.size();
  if (k < 1 || k > 2 || static_cast<size_t>(x.rank()) < k)
    return c.fail("only the last one or two dims can be resized");
  // Integers pass just for nearest, where the weight of the second neighbour is 0 and a value is
  // carried over unmixed.
  if (x.storage() != Storage::F32 && !(x.storage() == Storage::I32 && !linear))
    return c.fail("x must be a float tensor");
  // Sizes of at least 1 also keep the coordinate formulas from dividing by out = 0.
  for (int64_t s : outSizes)
    if (s < 1 || s > kMaxSize) return c.fail("output size " + std::to_string(s) + " out of range");
  // Resizing one dim is handled as a plane of height 1, so one loop serves both cases.
  const int64_t inH = k == 2 ? x.dim(x.rank() - 2) : 1, inW = x.dim(x.rank() - 1);
  const int64_t outH = k == 2 ? outSizes[0] : 1, outW = outSizes.back();
  // An empty input dim has nothing to sample, and clamping below would get an upper bound of -1
  // under its lower bound of 0.
  if (inH < 1 || inW < 1) return c.fail("cannot resize an empty dimension");
  Shape os(x.shape());
  for (size_t i = 0; i < k; ++i) os[os.size() - k + i] = outSizes[i];
  if (!resultFits(os)) return c.fail("result " + shapeText(os) + " is too large");
  struct Tap {
    int64_t lo, hi;
    double w;  // weight of hi
  };
  // Works out the two neighbours and the weight for each output position once per axis, so the
  // coordinate function is not called again for each output element.
  const auto taps = [&](int64_t out, int64_t in, const Coordinate& coord) {
    std::vector<Tap> t(static_cast<size_t>(out));
    for (int64_t i = 0; i < out; ++i) {
      // Coordinates outside the input stick to its edge. With in = 4, a coordinate of 2.75 gives
      // lo 2, hi 3 and weight 0.75, and 3 gives lo and hi both 3 with weight 0.
      double g = std::clamp(coord(i, in, out), 0.0, static_cast<double>(in - 1));
      const auto lo = static_cast<int64_t>(std::floor(g));
      t[static_cast<size_t>(i)] = {lo, std::min(lo + 1, in - 1), linear ? g - static_cast<double>(lo) : 0.0};
    }
    return t;
  };
  // The single row tap reads row 0 with no weight on a second row, which makes the vertical blend
  // below a pass-through.
  const auto th = k == 2 ? taps(outH, inH, coords[0]) : std::vector<Tap>{{0, 0, 0.0}};
  const auto tw = taps(outW, inW, coords.back());
  Tensor o = Tensor::allocate(x.dtype(), os);
  // All leading dims collapse into a count of planes that are resampled independently.
  const int64_t planes = x.numel() / (inH * inW);
  for (int64_t p = 0; p < planes; ++p)
    for (int64_t i = 0; i < outH; ++i) {
      const Tap& a = th[static_cast<size_t>(i)];
      for (int64_t j = 0; j < outW; ++j) {
        const Tap& b = tw[static_cast<size_t>(j)];
        const auto v = [&](int64_t r, int64_t q) { return x.at((p * inH + r) * inW + q); };
        // Blends along the width in the upper and the lower row first, then the two results along
        // the height.
        const double top = v(a.lo, b.lo) * (1 - b.w) + v(a.lo, b.hi) * b.w;
        const double bottom = v(a.hi, b.lo) * (1 - b.w) + v(a.hi, b.hi) * b.w;
        o.set((p * outH + i) * outW + j, top * (1 - a.w) + bottom * a.w);
      }
    }
  return o;
}

// Uses the ratio of the sizes. Going from 2 to 5 elements, positions 0 to 4 map to 0, 0.4, 0.8,
// 1.2 and 1.6, and so to inputs 0, 0, 0, 1, 1.
double nearestCoordinate(int64_t i, int64_t in, int64_t out) {
  return std::floor(static_cast<double>(i) * static_cast<double>(in) / static_cast<double>(out));
}

// Bilinear sampling grids by the name the resize ops use.
Outcome<Coordinate> samplingGrid(const OpCall& c, const std::string& mode) {
  // Both modes pin the first and last samples to the input's ends: 3 to 5 elements gives 0, 0.5,
  // 1, 1.5, 2. They differ for a single output, which would divide by zero: strict takes element
  // 0, the other the middle, 2 for an input of 5.
  if (mode == "STRICT_ALIGN_CORNERS" || mode == "ALIGN_CORNERS") {
    const bool strict = mode == "STRICT_ALIGN_CORNERS";
    return Coordinate([strict](int64_t i, int64_t in, int64_t out) {
      if (out == 1) return strict ? 0.0 : (static_cast<double>(in) - 1) / 2;
      return static_cast<double>(i) * static_cast<double>(in - 1) / static_cast<double>(out - 1);
    });
  }
  if (mode == "DEFAULT")
    return Coordinate([](int64_t i, int64_t in, int64_t out) {
      if (out == 1) return 0.0;
      const double inD = static_cast<double>(in), outD = static_cast<double>(out);
      // The step reduces to in / out. For 2 to 4 elements it is (2 - 0.5) / 3 = 0.5, giving 0,
      // 0.5, 1, 1.5, and resample clamps the last to 1.
      return static_cast<double>(i) * (inD - inD / outD) / (outD - 1);
    });
  if (mode == "OFFSET_CORNERS")
    return Coordinate([](int64_t i, int64_t in, int64_t out) {
      // Cuts the span in - 1 into out equal cells and samples their centres: 5 to 4 elements has
      // delta 1 and samples 0.5, 1.5, 2.5, 3.5. The max keeps the cells from shrinking to nothing
      // when in is 1.
      const double delta = std::max(1.0, static_cast<double>(in) - 1) / static_cast<double>(out);
      return 0.5 * delta + static_cast<double>(i) * delta;
    });
  if (mode == "UNALIGN_CORNERS")
    return Coordinate([](int64_t i, int64_t in, int64_t out) {
      // Lines up element centres. For 2 to 4 elements the samples are -0.25, 0.25, 0.75 and 1.25,
      // so the outer two depend on the clamp in resample.
      return (static_cast<double>(i) + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5;
    });
  return c.fail("unknown sampling_mode '" + mode + "'");
}

Outcome<std::vector<int64_t>> scaledSizes(const OpCall& c, const Tensor& x) {
  if (x.rank() < 3) return c.fail("x needs rank 3 or more");
  SONVEXA_ARG(sh, c.floatArg("scale_factor_height", 1));
  SONVEXA_ARG(sw, c.floatArg("scale_factor_width", 1));
  // The negated comparisons also turn away NaN, and the upper limit bounds the products before
  // they are cast to integers.
  if (!(sh > 0) || !(sw > 0) || sh > 1e6 || sw > 1e6) return c.fail("scale factors must be positive");
  // Returns height then width, rounded down: 5 elements at 1.5 become 7. A factor small enough to
  // give 0 is refused later by resample.
  return std::vector<int64_t>{static_cast<int64_t>(std::floor(static_cast<double>(x.dim(x.rank() - 2)) * sh)),
                              static_cast<int64_t>(std::floor(static_cast<double>(x.dim(x.rank() - 1)) * sw))};
}

Status op_upsample_nearest(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(sizes, scaledSizes(c, *x));
  // The factors are read again because positions are divided by the factor itself, not by the
  // ratio of the rounded sizes. Five elements at 0.7 give 3 outputs, and output 2 reads floor(2 /
  // 0.7) = 2, where 5 / 3 would lead to 3.
  SONVEXA_ARG(sh, c.floatArg("scale_factor_height", 1));
  SONVEXA_ARG(sw, c.floatArg("scale_factor_width", 1));
  const auto by = [](double scale) {
    return Coordinate([scale](int64_t i, int64_t, int64_t) { return std::floor(static_cast<double>(i) / scale); });
  };
  SONVEXA_ARG(o, resample(c, *x, sizes, {by(sh), by(sw)}, false));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_upsample_bilinear(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(sizes, scaledSizes(c, *x));
  SONVEXA_ARG(alignCorners, c.boolArg("align_corners", true));
  // Defaults to the opposite of align_corners, so passing align_corners = false alone selects
  // half-pixel centres. The third grid below needs both given as false.
  SONVEXA_ARG(halfPixel, c.boolArg("half_pixel_centers", !alignCorners));
  SONVEXA_CHECK(c, !(alignCorners && halfPixel), "align_corners and half_pixel_centers exclude each other");
  SONVEXA_CHECK(c, c.opset >= 16 || alignCorners || !c.has("half_pixel_centers"),
                "half_pixel_centers needs opset ios16");
  Coordinate grid;
  if (alignCorners) {
    grid = [](int64_t i, int64_t in, int64_t out) {
      return out == 1 ? 0.0 : static_cast<double>(i) * static_cast<double>(in - 1) / static_cast<double>(out - 1);
    };
  } else if (halfPixel) {
    grid = [](int64_t i, int64_t in, int64_t out) {
      return (static_cast<double>(i) + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5;
    };
  } else {
    // Neither option set: positions scale by in / out from the first element, with no half-element
    // shift.
    grid = [](int64_t i, int64_t in, int64_t out) {
      return static_cast<double>(i) * static_cast<double>(in) / static_cast<double>(out);
    };
  }
  SONVEXA_ARG(o, resample(c, *x, sizes, {grid, grid}, true));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_resize_nearest(OpCall& c) {
  const Tensor* x = c.in("x");
  // resample would accept a lower rank, so the op's own limit is enforced here.
  SONVEXA_CHECK(c, x->rank() >= 3, "x needs rank 3 or more");
  SONVEXA_ARG(h, c.intArg("target_size_height", 1));
  SONVEXA_ARG(w, c.intArg("target_size_width", 1));
  SONVEXA_ARG(o, resample(c, *x, {h, w}, {nearestCoordinate, nearestCoordinate}, false));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_resize_bilinear(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_CHECK(c, x->rank() >= 3, "x needs rank 3 or more");
  SONVEXA_ARG(h, c.intArg("target_size_height", 1));
  SONVEXA_ARG(w, c.intArg("target_size_width", 1));
  SONVEXA_ARG(mode, c.stringArg("sampling_mode", "DEFAULT"));
  // The grid is resolved before any resampling, so an unknown mode name fails without allocating a
  // result.
  SONVEXA_ARG(grid, samplingGrid(c, mode));
  SONVEXA_ARG(o, resample(c, *x, {h, w}, {grid, grid}, true));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

Status op_resize(OpCall& c) {
  const Tensor* x = c.in("x");
  SONVEXA_ARG(shape, c.intsArg("shape"));
  SONVEXA_ARG(dims, c.intArg("resized_dims", 0));
  SONVEXA_ARG(interpolation, c.stringArg("interpolation_mode", "LINEAR"));
  SONVEXA_ARG(mode, c.stringArg("sampling_mode", "DEFAULT"));
  // These bounds are needed before end() - dims is formed below. Three or more dims can pass here
  // and are then refused by resample.
  SONVEXA_CHECK(c, dims >= 1 && dims <= static_cast<int64_t>(shape.size()) && dims <= x->rank(),
                "resized_dims must be 1 to the length of shape");
  SONVEXA_CHECK(c, interpolation == "LINEAR" || interpolation == "NEAREST_NEIGHBOR",
                "unknown interpolation_mode '" + interpolation + "'");
  std::vector<int64_t> sizes(shape.end() - dims, shape.end());
  // A 0 keeps the size x already has. For x of [1, 8, 10, 20], shape {0, 40} and resized_dims 2,
  // the target is 10 by 40.
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] == 0) sizes[i] = x->dim(x->rank() - dims + static_cast<int>(i));
  const bool linear = interpolation == "LINEAR";
  // Nearest uses the plain size ratio and does not look at sampling_mode; the mode is resolved
  // just for linear interpolation.
  Coordinate grid = nearestCoordinate;
  if (linear) {
    SONVEXA_ARG(g, samplingGrid(c, mode));
    grid = g;
  }
  SONVEXA_ARG(o, resample(c, *x, sizes, std::vector<Coordinate>(sizes.size(), grid), linear));
  c.outputs.push_back(std::move(o));
  return Ok{};
}

}  // namespace

void registerResizeOps(std::vector<OpSpec>& ops) {
  ops.push_back(
      {"upsample_nearest_neighbor", op_upsample_nearest, {"x"}, {"scale_factor_height", "scale_factor_width"}});
  ops.push_back({"upsample_bilinear",
                 op_upsample_bilinear,
                 {"x"},
                 {"scale_factor_height", "scale_factor_width", "align_corners", "half_pixel_centers"}});
  ops.push_back({"resize_nearest_neighbor",
                 op_resize_nearest,
                 {"x", "target_size_height", "target_size_width"},
                 {"target_size_height", "target_size_width"}});
  ops.push_back(
      {"resize_bilinear", op_resize_bilinear, {"x"}, {"target_size_height", "target_size_width", "sampling_mode"}});
  ops.push_back(
      {"resize", op_resize, {"x", "shape", "resized_dims"}, {"resized_dims", "interpolation_mode", "sampling_mode"}});
}

}  // namespace sonvexa::runtime::internal

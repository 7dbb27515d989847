/*
 * Builds one BundleDescription from any of three sources and checks a description against a
 * program. JSON text passes through schemaList, binary data through readDescription, readFeature
 * and readArrayType, and a parsed Program through featuresOf. crossCheck derives the program's own
 * view with describeProgram, then compares names, element types and fixed sizes. A -1 in a shape
 * marks a size left open; both parsers keep the declared sizes in defaultShape, and compareLists
 * skips the open ones. No state survives a call: the parsers fill a local result and return either
 * that or the first error.
 */
#include "speech/foundation/ml/runtime/model_description.h"

#include <nlohmann/json.hpp>

#include "speech/foundation/ml/runtime/internal/protobuf_reader.h"

namespace sonvexa::runtime {
namespace {

using internal::ProtoReader;

// The failures returned from here share one code, so only the message tells them apart.
RuntimeError bad(const std::string& what) { return runtimeError(RuntimeErrorCode::MalformedDescription, what); }

std::optional<DType> dtypeFromSchema(const std::string& s) {
  if (s == "Float16") return DType::Fp16;
  if (s == "Float32") return DType::Fp32;
  if (s == "Float64" || s == "Double") return DType::Fp64;
  if (s == "Int32") return DType::Int32;
  if (s == "Int8") return DType::Int8;
  return std::nullopt;
}

// The binary form numbers the element types that the JSON form spells out. Both lists cover the
// same five types, so a new one has to be added to dtypeFromSchema as well.
std::optional<DType> dtypeFromArrayEnum(uint64_t v) {
  switch (v) {
    case 65552: return DType::Fp16;
    case 65568: return DType::Fp32;
    case 65600: return DType::Fp64;
    case 131104: return DType::Int32;
    case 131080: return DType::Int8;
    default: return std::nullopt;
  }
}

// "[1, 10]" (sizes) or "[]" as the schema writes shapes.
std::optional<std::vector<int64_t>> shapeFromSchema(const std::string& s) {
  // For "[1, 10]" the loop reads 1, steps over the comma and space, reads 10 and returns at the
  // bracket. "[]" gives an empty vector, which is a valid rank-0 shape and not the same as
  // nullopt. Text after the closing bracket is ignored.
  std::vector<int64_t> out;
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  if (i >= s.size() || s[i] != '[') return std::nullopt;
  ++i;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    if (i < s.size() && s[i] == ']') return out;
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    // No digits means a character such as '-' or '?', which this notation does not allow. The
    // limit of 12 digits keeps stoll within int64_t, so it cannot throw for an overlong number.
    if (j == i || j - i > 12) return std::nullopt;
    out.push_back(std::stoll(s.substr(i, j - i)));
    i = j;
  }
  // The text ended before a closing bracket, as in "[1, 10", so the sizes collected so far are
  // dropped.
  return std::nullopt;
}

// A missing key is an empty list, not an error, since a model may have no states. One bad entry
// fails the whole list. The same reader serves the top level and each entry of "functions".
Outcome<std::vector<FeatureInfo>> schemaList(const nlohmann::json& obj, const char* key) {
  std::vector<FeatureInfo> out;
  if (!obj.contains(key)) return out;
  const auto& list = obj.at(key);
  if (!list.is_array()) return bad(std::string("metadata.json: ") + key + " is not a list");
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
      return bad(std::string("metadata.json: an entry of ") + key + " has no name");
    FeatureInfo f;
    f.name = e["name"].get<std::string>();
    const std::string type = e.value("type", std::string("MultiArray"));
    if (type != "MultiArray" && type != "State")
      return bad("metadata.json: feature '" + f.name + "' has unsupported type " + type);
    // Without a data type the feature keeps the Fp32 default of FeatureInfo; a type that is
    // present but unknown is an error.
    if (e.contains("dataType")) {
      auto d = dtypeFromSchema(e["dataType"].is_string() ? e["dataType"].get<std::string>() : "");
      if (!d) return bad("metadata.json: feature '" + f.name + "' has an unknown data type");
      f.dtype = *d;
    }
    if (e.contains("shape")) {
      auto s = shapeFromSchema(e["shape"].is_string() ? e["shape"].get<std::string>() : "");
      if (!s) return bad("metadata.json: feature '" + f.name + "' has an unreadable shape");
      f.shape = *s;
    }
    // Flags may be booleans, numbers or strings. Of the strings only "1" and "true" count as set;
    // an absent key or another JSON type reads as false.
    const auto flag = [&](const char* k) {
      if (!e.contains(k)) return false;
      const auto& v = e[k];
      if (v.is_boolean()) return v.get<bool>();
      if (v.is_string()) return v.get<std::string>() == "1" || v.get<std::string>() == "true";
      if (v.is_number()) return v.get<double>() != 0;
      return false;
    };
    // Ranges and enumerated shapes come as JSON text inside a string or as plain lists.
    const auto shapes = [&](const char* k) -> std::optional<nlohmann::json> {
      // An empty array for an absent key lets the loops below run zero times, leaving nullopt to
      // mean unreadable.
      if (!e.contains(k)) return nlohmann::json::array();
      nlohmann::json v = e[k];
      if (v.is_string()) {
        // With exceptions turned off, the parser reports bad text as a discarded value, which has
        // to be tested before any other use.
        v = nlohmann::json::parse(v.get<std::string>(), nullptr, false);
        if (v.is_discarded()) return std::nullopt;
      }
      if (!v.is_array()) return std::nullopt;
      for (const auto& inner : v) {
        if (!inner.is_array()) return std::nullopt;
        // The integer test comes first because get would convert a fraction silently. -1 passes
        // here since it stands for an unbounded upper limit; the loops below refuse it where it
        // has no meaning.
        for (const auto& n : inner)
          if (!n.is_number_integer() || n.get<int64_t>() < -1 || n.get<int64_t>() > (int64_t{1} << 40))
            return std::nullopt;
      }
      return v;
    };
    const auto ranges = shapes("shapeRange");
    const auto enumerated = shapes("enumeratedShapes");
    if (!ranges || !enumerated) return bad("metadata.json: feature '" + f.name + "' has unreadable flexible shapes");
    // [1, -1] means one or more and passes, [4, 4] is a fixed size, and [5, 3] is refused because
    // its upper bound lies below the lower one.
    for (const auto& r : *ranges) {
      if (r.size() != 2 || r[0].get<int64_t>() < 0 ||
          (r[1].get<int64_t>() >= 0 && r[1].get<int64_t>() < r[0].get<int64_t>()))
        return bad("metadata.json: feature '" + f.name + "' has a size range that is not [lower, upper]");
      f.flexibility.ranges.emplace_back(r[0].get<int64_t>(), r[1].get<int64_t>());
    }
    for (const auto& s : *enumerated) {
      std::vector<int64_t> shape;
      for (const auto& n : s) {
        if (n.get<int64_t>() < 0) return bad("metadata.json: feature '" + f.name + "' enumerates a negative size");
        shape.push_back(n.get<int64_t>());
      }
      f.flexibility.enumerated.push_back(std::move(shape));
    }
    // The declared sizes must be saved before they are overwritten: [1, 10] becomes defaultShape
    // [1, 10] and shape [-1, -1]. The flag alone is enough, so a feature can have a default shape
    // without any range or enumerated shape.
    if (flag("hasShapeFlexibility") || f.flexibility.constrains()) {
      f.flexibility.defaultShape = f.shape;
      for (auto& d : f.shape) d = -1;
    }
    f.isOptional = flag("isOptional");
    out.push_back(std::move(f));
  }
  return out;
}

// Cuts at the first dot only, so "Ios16.mul" gives "mul" and any later dot stays in the name.
std::string stripOpset(const std::string& key) {
  // Histogram keys come as "Ios16.mul" or plain "mul".
  const auto dot = key.find('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

// ArrayFeatureType: shape = 1, dataType = 2.
bool readArrayType(std::span<const uint8_t> bytes, FeatureInfo& f) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
  // next() ends the loop both at the end of the bytes and on malformed input, so each reader,
  // nested ones included, is asked failed() afterwards. Fields with other numbers are passed over.
  while (r.next(fl)) {
    if (fl.number == 1) {
      if (!ProtoReader::packedVarints(fl, [&](uint64_t v) { f.shape.push_back(static_cast<int64_t>(v)); }))
        return false;
    } else if (fl.number == 2 && fl.wireType == 0) {
      // An unlisted element type rejects the feature; keeping the Fp32 default would misstate what
      // the model expects.
      auto d = dtypeFromArrayEnum(fl.varint);
      if (!d) return false;
      f.dtype = *d;
    } else if (fl.number == 21 && fl.wireType == 2) {
      // EnumeratedShapes { repeated Shape shapes = 1 }, Shape { repeated int64 shape = 1 }
      ProtoReader e(fl.bytes);
      ProtoReader::Field ef;
      while (e.next(ef)) {
        if (ef.number != 1 || ef.wireType != 2) continue;
        std::vector<int64_t> shape;
        ProtoReader sr(ef.bytes);
        ProtoReader::Field sf;
        while (sr.next(sf))
          if (sf.number == 1 &&
              !ProtoReader::packedVarints(sf, [&](uint64_t v) { shape.push_back(static_cast<int64_t>(v)); }))
            return false;
        if (sr.failed()) return false;
        // A negative int64 arrives as a huge unsigned varint and turns negative again in the cast
        // above, so this test catches it along with sizes over 2^40.
        for (int64_t v : shape)
          if (v < 0 || v > (int64_t{1} << 40)) return false;
        f.flexibility.enumerated.push_back(std::move(shape));
      }
      if (e.failed()) return false;
    } else if (fl.number == 31 && fl.wireType == 2) {
      // ShapeRange { repeated SizeRange sizeRanges = 1 }, SizeRange { lowerBound = 1, upperBound = 2 }
      ProtoReader e(fl.bytes);
      ProtoReader::Field ef;
      while (e.next(ef)) {
        if (ef.number != 1 || ef.wireType != 2) continue;
        // These values stand when a bound is absent from the message: the lower limit is then 0
        // and the upper one unbounded.
        int64_t lo = 0, hi = -1;
        ProtoReader sr(ef.bytes);
        ProtoReader::Field sf;
        while (sr.next(sf)) {
          if (sf.wireType != 0) continue;
          if (sf.number == 1) lo = static_cast<int64_t>(sf.varint);
          if (sf.number == 2) hi = static_cast<int64_t>(sf.varint);
        }
        if (sr.failed() || lo < 0 || lo > (int64_t{1} << 40) || (hi >= 0 && hi < lo)) return false;
        // Any negative upper bound is stored as -1, the single form ShapeFlexibility uses for
        // unbounded.
        f.flexibility.ranges.emplace_back(lo, hi < 0 ? -1 : hi);
      }
      if (e.failed()) return false;
    }
  }
  // This waits until all fields are read because the shape may come after its ranges in the
  // message. Shape [1, 10] with ranges (1, 1) and (1, 50) becomes [1, -1], with [1, 10] kept as
  // the default. Dimensions without a range, as with enumerated shapes alone, become -1 too.
  if (f.flexibility.constrains()) {
    f.flexibility.defaultShape = f.shape;
    for (size_t i = 0; i < f.shape.size(); ++i) {
      const bool fixedRange =
          i < f.flexibility.ranges.size() && f.flexibility.ranges[i].first == f.flexibility.ranges[i].second;
      if (!fixedRange) f.shape[i] = -1;
    }
  }
  return !r.failed();
}

// FeatureDescription: name = 1, type = 3 (FeatureType: multiArrayType = 5, stateType = 8 whose
// arrayType = 1, isOptional = 1000).
bool readFeature(std::span<const uint8_t> bytes, FeatureInfo& f) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
  // Set once an array type has been read, directly or inside a state. A feature of another kind
  // leaves it false and is rejected at the end, as is one without a name.
  bool typed = false;
  while (r.next(fl)) {
    if (fl.number == 1 && fl.wireType == 2) f.name = std::string(ProtoReader::text(fl));
    if (fl.number == 3 && fl.wireType == 2) {
      ProtoReader t(fl.bytes);
      ProtoReader::Field tf;
      while (t.next(tf)) {
        if (tf.number == 5 && tf.wireType == 2) {
          if (!readArrayType(tf.bytes, f)) return false;
          typed = true;
        } else if (tf.number == 8 && tf.wireType == 2) {
          // A state wraps its array type one message deeper, so that layer is opened before the
          // common reader can be used.
          ProtoReader s(tf.bytes);
          ProtoReader::Field sf;
          while (s.next(sf))
            if (sf.number == 1 && sf.wireType == 2) {
              if (!readArrayType(sf.bytes, f)) return false;
              typed = true;
            }
          if (s.failed()) return false;
        } else if (tf.number == 1000 && tf.wireType == 0) {
          f.isOptional = tf.varint != 0;
        }
      }
      if (t.failed()) return false;
    }
  }
  return !r.failed() && !f.name.empty() && typed;
}

// Returns false at the first bad feature, leaving d partly filled, so the caller has to discard it
// then.
bool readDescription(std::span<const uint8_t> bytes, BundleDescription& d) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
  while (r.next(fl)) {
    // A known field with the wrong wire type rejects the message. parseBundleData depends on such
    // strictness, as it offers this function byte ranges that may not be a description at all.
    if (fl.wireType != 2 &&
        (fl.number == 1 || fl.number == 10 || fl.number == 13 || fl.number == 20 || fl.number == 21))
      return false;
    FeatureInfo f;
    switch (fl.number) {
      case 1:
        if (!readFeature(fl.bytes, f)) return false;
        d.inputs.push_back(std::move(f));
        break;
      case 10:
        if (!readFeature(fl.bytes, f)) return false;
        d.outputs.push_back(std::move(f));
        break;
      case 13:
        if (!readFeature(fl.bytes, f)) return false;
        d.states.push_back(std::move(f));
        break;
      // A function holds its own name and feature lists, numbered differently from the top level:
      // 2 for inputs, 3 for outputs and 6 for states. Fields here that are not length-delimited
      // are skipped, not rejected.
      case 20: {
        FunctionInfo fn;
        ProtoReader fr(fl.bytes);
        ProtoReader::Field ff;
        while (fr.next(ff)) {
          // Declared inside the loop because readArrayType appends to the shape; a reused object
          // would carry over sizes from the previous feature.
          FeatureInfo g;
          if (ff.wireType != 2) continue;
          if (ff.number == 1) fn.name = std::string(ProtoReader::text(ff));
          if (ff.number == 2 || ff.number == 3 || ff.number == 6) {
            if (!readFeature(ff.bytes, g)) return false;
            (ff.number == 2 ? fn.inputs : ff.number == 3 ? fn.outputs : fn.states).push_back(std::move(g));
          }
        }
        if (fr.failed()) return false;
        d.functions.push_back(std::move(fn));
        break;
      }
      case 21: d.defaultFunction = std::string(ProtoReader::text(fl)); break;
      default: break;
    }
  }
  return !r.failed();
}

// A program keeps inputs and states in one parameter list, so callers run this twice, once for
// each value of states. Any kind other than State counts as an input.
std::vector<FeatureInfo> featuresOf(const std::vector<NamedValue>& values, bool states) {
  std::vector<FeatureInfo> out;
  for (const auto& v : values) {
    if ((v.type.kind == ValueType::Kind::State) != states) continue;
    FeatureInfo f;
    f.name = v.name;
    f.dtype = v.type.dtype;
    f.shape = v.type.dims;
    out.push_back(std::move(f));
  }
  return out;
}

// Each described feature must exist in the program with the same element type. The reverse, that
// the program has nothing undescribed, is checked only with requireAll.
Status compareLists(const std::vector<FeatureInfo>& described, const std::vector<FeatureInfo>& program,
                    const std::string& what, bool requireAll) {
  for (const auto& d : described) {
    const FeatureInfo* p = nullptr;
    for (const auto& q : program)
      if (q.name == d.name) p = &q;
    if (!p) return bad("the description lists " + what + " '" + d.name + "' that the program lacks");
    if (p->dtype != d.dtype)
      return bad(what + " '" + d.name + "' is " + std::string(dtypeName(d.dtype)) + " in the description but " +
                 std::string(dtypeName(p->dtype)) + " in the program");
    // An empty shape on either side is taken as not stated, so it matches any rank.
    if (!d.shape.empty() && !p->shape.empty()) {
      if (d.shape.size() != p->shape.size())
        return bad(what + " '" + d.name + "' has a different rank in the description");
      // Only sizes fixed on both sides are compared: [1, -1] agrees with [1, 10], while [1, 20]
      // does not.
      for (size_t i = 0; i < d.shape.size(); ++i)
        if (d.shape[i] >= 0 && p->shape[i] >= 0 && d.shape[i] != p->shape[i])
          return bad(what + " '" + d.name + "' has a different shape in the description");
    }
  }
  if (requireAll)
    for (const auto& p : program) {
      bool found = false;
      for (const auto& d : described) found = found || d.name == p.name;
      if (!found) return bad("the program's " + what + " '" + p.name + "' is not described");
    }
  return Ok{};
}

}  // namespace

Outcome<BundleDescription> parseMetadataJson(std::string_view text) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return bad(std::string("metadata.json is not valid JSON: ") + e.what());
  }
  // The object may be wrapped in a list, of which only the first element is read. The assignment
  // takes its argument by value, so the element is copied before the list holding it is replaced.
  if (j.is_array()) {
    if (j.empty()) return bad("metadata.json is an empty list");
    j = j[0];
  }
  if (!j.is_object()) return bad("metadata.json does not hold an object");
  BundleDescription d;
  d.source = "metadata.json";
  // Each list is tested before it is moved out below, because an Outcome that holds an error has
  // no value to take.
  auto in = schemaList(j, "inputSchema");
  if (!in) return in.error();
  auto out = schemaList(j, "outputSchema");
  if (!out) return out.error();
  auto st = schemaList(j, "stateSchema");
  if (!st) return st.error();
  d.inputs = std::move(*in);
  d.outputs = std::move(*out);
  d.states = std::move(*st);
  if (j.contains("defaultFunctionName")) {
    if (!j["defaultFunctionName"].is_string()) return bad("metadata.json: defaultFunctionName is not a string");
    d.defaultFunction = j["defaultFunctionName"].get<std::string>();
  }
  if (j.contains("functions")) {
    if (!j["functions"].is_array()) return bad("metadata.json: functions is not a list");
    // A function without schema keys gets empty lists; it does not inherit the top-level ones.
    for (const auto& fj : j["functions"]) {
      if (!fj.is_object() || !fj.contains("name") || !fj["name"].is_string())
        return bad("metadata.json: a function has no name");
      FunctionInfo fn;
      fn.name = fj["name"].get<std::string>();
      auto fin = schemaList(fj, "inputSchema");
      if (!fin) return fin.error();
      auto fout = schemaList(fj, "outputSchema");
      if (!fout) return fout.error();
      auto fst = schemaList(fj, "stateSchema");
      if (!fst) return fst.error();
      fn.inputs = std::move(*fin);
      fn.outputs = std::move(*fout);
      fn.states = std::move(*fst);
      d.functions.push_back(std::move(fn));
    }
  }
  if (j.contains("modelType") && j["modelType"].is_object() && j["modelType"].contains("name") &&
      j["modelType"]["name"].is_string()) {
    // Leaving out the first letter matches both "Pipeline" and "pipeline" without changing case.
    const std::string type = j["modelType"]["name"].get<std::string>();
    d.pipeline = type.find("ipeline") != std::string::npos;
  }
  // Only the keys matter here; the counts are dropped. "Ios16.mul" and "Ios17.mul" would both add
  // "mul", so declaredOps can hold duplicates.
  if (j.contains("mlProgramOperationTypeHistogram") && j["mlProgramOperationTypeHistogram"].is_object())
    for (const auto& [k, v] : j["mlProgramOperationTypeHistogram"].items()) d.declaredOps.push_back(stripOpset(k));
  if (j.contains("userDefinedMetadata") && j["userDefinedMetadata"].is_object())
    for (const auto& [k, v] : j["userDefinedMetadata"].items())
      if (v.is_string()) d.metadata[k] = v.get<std::string>();
  return d;
}

// The function's own entry wins over the top-level inputs, even when its list is empty. Inputs
// that declare neither limits nor a default shape are left out of the map.
std::map<std::string, ShapeFlexibility> BundleDescription::flexibility(const std::string& function) const {
  const std::vector<FeatureInfo>* list = nullptr;
  for (const auto& fn : functions)
    if (fn.name == function) list = &fn.inputs;
  // The top-level inputs describe the default function, so they stand in only when no default is
  // named or the names match. For any other function the result is empty.
  if (!list && (defaultFunction.empty() || defaultFunction == function)) list = &inputs;
  std::map<std::string, ShapeFlexibility> out;
  if (list)
    for (const auto& f : *list)
      if (f.flexibility.constrains() || !f.flexibility.defaultShape.empty()) out[f.name] = f.flexibility;
  return out;
}

Outcome<BundleDescription> parseBundleData(std::span<const uint8_t> bytes) {
  // The header before the message is undocumented; find a length field followed by exactly
  // that many bytes of a well-formed description instead of trusting fixed offsets.
  const size_t limit = std::min<size_t>(bytes.size(), 1024);
  // The length field itself must fit within the limit, so the last offset tried in a large file is
  // 1016. The message behind it may run past the limit.
  for (size_t p = 0; p + 8 <= limit; ++p) {
    uint64_t len;
    // Copied byte by byte because p is often unaligned for a 64-bit read. The length is taken in
    // the machine's byte order.
    std::memcpy(&len, bytes.data() + p, 8);
    // The loop condition guarantees p + 8 <= size, so the subtraction cannot wrap, whereas adding
    // a huge len to p could. With 100 bytes and p = 4, len may be at most 88.
    if (len == 0 || len > bytes.size() - p - 8) continue;
    // Each attempt starts with a fresh object, since a failed one may already have added features.
    BundleDescription d;
    // Bytes made up only of unknown fields also parse as a message, so at least one input, output
    // or function is required before the match counts.
    if (readDescription(bytes.subspan(p + 8, static_cast<size_t>(len)), d) &&
        (!d.inputs.empty() || !d.outputs.empty() || !d.functions.empty())) {
      d.source = "coremldata.bin";
      return d;
    }
  }
  return bad("coremldata.bin holds no readable model description");
}

BundleDescription describeProgram(const Program& program, const std::string& function) {
  BundleDescription d;
  d.source = "model.mil";
  d.defaultFunction = function;
  for (const auto& fn : program.functions) {
    FunctionInfo info;
    info.name = fn.name;
    info.inputs = featuresOf(fn.params, false);
    info.states = featuresOf(fn.params, true);
    // Returned values are bare names, so their types are looked up among the op outputs and then
    // the parameters, which covers a function that returns a parameter directly. A name found in
    // neither keeps Fp32 and an empty shape.
    for (const auto& name : fn.outputs) {
      FeatureInfo f;
      f.name = name;
      for (const auto& op : fn.ops)
        for (const auto& o : op.outputs)
          if (o.name == name) {
            f.dtype = o.type.dtype;
            f.shape = o.type.dims;
          }
      for (const auto& p : fn.params)
        if (p.name == name) {
          f.dtype = p.type.dtype;
          f.shape = p.type.dims;
        }
      info.outputs.push_back(std::move(f));
    }
    // The lists are copied to the top level before info is moved into functions. If no function
    // has the requested name, the top-level lists stay empty.
    if (fn.name == function) {
      d.inputs = info.inputs;
      d.outputs = info.outputs;
      d.states = info.states;
    }
    d.functions.push_back(std::move(info));
  }
  return d;
}

Status crossCheck(const BundleDescription& description, const Program& program, const std::string& function) {
  const BundleDescription fromProgram = describeProgram(program, function);
  const std::vector<FeatureInfo>* inputs = &description.inputs;
  const std::vector<FeatureInfo>* outputs = &description.outputs;
  const std::vector<FeatureInfo>* states = &description.states;
  for (const auto& fn : description.functions)
    if (fn.name == function) {
      inputs = &fn.inputs;
      outputs = &fn.outputs;
      states = &fn.states;
    }
  // The pointer has moved only if the loop found an entry for this function, so comparing
  // addresses tells whether its own lists are in use.
  bool described = inputs != &description.inputs;
  if (!described) {
    // A single-function description (metadata.json) speaks for the default function only.
    described = description.defaultFunction.empty() ? (function == "main" || program.functions.size() == 1)
                                                    : function == description.defaultFunction;
  }
  // With nothing said about this function there is nothing to contradict. For example, a
  // description without a default or function entries says nothing about "decode" in a program
  // that also has "main".
  if (!described) return Ok{};
  SONVEXA_TRY(compareLists(*inputs, fromProgram.inputs, "input", true));
  // Outputs are compared in one direction only: the program may return values that the description
  // omits, but not omit inputs or states it needs described.
  SONVEXA_TRY(compareLists(*outputs, fromProgram.outputs, "output", false));
  SONVEXA_TRY(compareLists(*states, fromProgram.states, "state", true));
  return Ok{};
}

}  // namespace sonvexa::runtime

#include "speech/foundation/ml/runtime/model_description.h"

#include <nlohmann/json.hpp>

#include "speech/foundation/ml/runtime/internal/protobuf_reader.h"

namespace sonvexa::runtime {
namespace {

using internal::ProtoReader;

RuntimeError bad(const std::string& what) {
  return runtimeError(RuntimeErrorCode::MalformedDescription, what);
}

std::optional<DType> dtypeFromSchema(const std::string& s) {
  if (s == "Float16") return DType::Fp16;
  if (s == "Float32") return DType::Fp32;
  if (s == "Float64" || s == "Double") return DType::Fp64;
  if (s == "Int32") return DType::Int32;
  if (s == "Int8") return DType::Int8;
  return std::nullopt;
}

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
    if (j == i || j - i > 12) return std::nullopt;
    out.push_back(std::stoll(s.substr(i, j - i)));
    i = j;
  }
  return std::nullopt;
}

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
    const auto flag = [&](const char* k) {
      if (!e.contains(k)) return false;
      const auto& v = e[k];
      if (v.is_boolean()) return v.get<bool>();
      if (v.is_string()) return v.get<std::string>() == "1" || v.get<std::string>() == "true";
      if (v.is_number()) return v.get<double>() != 0;
      return false;
    };
    if (flag("hasShapeFlexibility"))
      for (auto& d : f.shape) d = -1;
    f.isOptional = flag("isOptional");
    out.push_back(std::move(f));
  }
  return out;
}

std::string stripOpset(const std::string& key) {
  // Histogram keys come as "Ios16.mul" or plain "mul".
  const auto dot = key.find('.');
  return dot == std::string::npos ? key : key.substr(dot + 1);
}

// ArrayFeatureType: shape = 1, dataType = 2.
bool readArrayType(std::span<const uint8_t> bytes, FeatureInfo& f) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
  while (r.next(fl)) {
    if (fl.number == 1) {
      if (!ProtoReader::packedVarints(fl, [&](uint64_t v) {
            f.shape.push_back(static_cast<int64_t>(v));
          }))
        return false;
    } else if (fl.number == 2 && fl.wireType == 0) {
      auto d = dtypeFromArrayEnum(fl.varint);
      if (!d) return false;
      f.dtype = *d;
    }
  }
  return !r.failed();
}

// FeatureDescription: name = 1, type = 3 (FeatureType: multiArrayType = 5, stateType = 8 whose
// arrayType = 1, isOptional = 1000).
bool readFeature(std::span<const uint8_t> bytes, FeatureInfo& f) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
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

bool readDescription(std::span<const uint8_t> bytes, BundleDescription& d) {
  ProtoReader r(bytes);
  ProtoReader::Field fl;
  while (r.next(fl)) {
    if (fl.wireType != 2 && (fl.number == 1 || fl.number == 10 || fl.number == 13 ||
                             fl.number == 20 || fl.number == 21))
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
      case 20: {
        FunctionInfo fn;
        ProtoReader fr(fl.bytes);
        ProtoReader::Field ff;
        while (fr.next(ff)) {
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
      case 21:
        d.defaultFunction = std::string(ProtoReader::text(fl));
        break;
      default:
        break;
    }
  }
  return !r.failed();
}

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

Status compareLists(const std::vector<FeatureInfo>& described, const std::vector<FeatureInfo>& program,
                    const std::string& what, bool requireAll) {
  for (const auto& d : described) {
    const FeatureInfo* p = nullptr;
    for (const auto& q : program)
      if (q.name == d.name) p = &q;
    if (!p) return bad("the description lists " + what + " '" + d.name + "' that the program lacks");
    if (p->dtype != d.dtype)
      return bad(what + " '" + d.name + "' is " + std::string(dtypeName(d.dtype)) +
                 " in the description but " + std::string(dtypeName(p->dtype)) + " in the program");
    if (!d.shape.empty() && !p->shape.empty()) {
      if (d.shape.size() != p->shape.size())
        return bad(what + " '" + d.name + "' has a different rank in the description");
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
  if (j.is_array()) {
    if (j.empty()) return bad("metadata.json is an empty list");
    j = j[0];
  }
  if (!j.is_object()) return bad("metadata.json does not hold an object");
  BundleDescription d;
  d.source = "metadata.json";
  auto in = schemaList(j, "inputSchema");
  if (!in) return in.error();
  auto out = schemaList(j, "outputSchema");
  if (!out) return out.error();
  auto st = schemaList(j, "stateSchema");
  if (!st) return st.error();
  d.inputs = std::move(*in);
  d.outputs = std::move(*out);
  d.states = std::move(*st);
  if (j.contains("mlProgramOperationTypeHistogram") && j["mlProgramOperationTypeHistogram"].is_object())
    for (const auto& [k, v] : j["mlProgramOperationTypeHistogram"].items()) d.declaredOps.push_back(stripOpset(k));
  if (j.contains("userDefinedMetadata") && j["userDefinedMetadata"].is_object())
    for (const auto& [k, v] : j["userDefinedMetadata"].items())
      if (v.is_string()) d.metadata[k] = v.get<std::string>();
  return d;
}

Outcome<BundleDescription> parseCoreMLData(std::span<const uint8_t> bytes) {
  // The header before the message is undocumented; find a length field followed by exactly
  // that many bytes of a well-formed description instead of trusting fixed offsets.
  const size_t limit = std::min<size_t>(bytes.size(), 1024);
  for (size_t p = 0; p + 8 <= limit; ++p) {
    uint64_t len;
    std::memcpy(&len, bytes.data() + p, 8);
    if (len == 0 || len > bytes.size() - p - 8) continue;
    BundleDescription d;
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
    if (fn.name == function) {
      d.inputs = info.inputs;
      d.outputs = info.outputs;
      d.states = info.states;
    }
    d.functions.push_back(std::move(info));
  }
  return d;
}

Status crossCheck(const BundleDescription& description, const Program& program,
                  const std::string& function) {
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
  bool described = inputs != &description.inputs;
  if (!described) {
    // A single-function description (metadata.json) speaks for the default function only.
    described = description.defaultFunction.empty()
                    ? (function == "main" || program.functions.size() == 1)
                    : function == description.defaultFunction;
  }
  if (!described) return Ok{};
  SONVEXA_TRY(compareLists(*inputs, fromProgram.inputs, "input", true));
  SONVEXA_TRY(compareLists(*outputs, fromProgram.outputs, "output", false));
  SONVEXA_TRY(compareLists(*states, fromProgram.states, "state", true));
  return Ok{};
}

}  // namespace sonvexa::runtime

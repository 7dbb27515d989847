#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "speech/foundation/ml/multi_array.h"

namespace sonvexa {

// One named value a model takes or gives: an array, a whole number, a real number or a text.
class FeatureValue {
 public:
  enum class Kind { MultiArray, Int64, Double, String };

  FeatureValue(MultiArray array) : m_v(std::move(array)) {}
  FeatureValue(std::int64_t v) : m_v(v) {}
  FeatureValue(int v) : m_v(static_cast<std::int64_t>(v)) {}
  FeatureValue(double v) : m_v(v) {}
  FeatureValue(std::string v) : m_v(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(m_v.index()); }
  // Each gives null when the value is of another kind.
  const MultiArray* multiArray() const { return std::get_if<MultiArray>(&m_v); }
  const std::int64_t* int64() const { return std::get_if<std::int64_t>(&m_v); }
  const double* real() const { return std::get_if<double>(&m_v); }
  const std::string* text() const { return std::get_if<std::string>(&m_v); }

 private:
  std::variant<MultiArray, std::int64_t, double, std::string> m_v;
};

using FeatureMap = std::map<std::string, FeatureValue, std::less<>>;

// Answers a set of feature names and the value under each.
class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  virtual std::vector<std::string> featureNames() const = 0;
  // Null when the provider has no value under the name; the pointer lives as long as the
  // provider and its map stay unchanged.
  virtual const FeatureValue* featureValue(std::string_view name) const = 0;
};

// A provider over a name-to-value map. Arrays are held as handles, so values pass from one
// model to the next without copying their elements.
class DictionaryFeatureProvider : public FeatureProvider {
 public:
  DictionaryFeatureProvider() = default;
  explicit DictionaryFeatureProvider(FeatureMap features) : m_features(std::move(features)) {}

  std::vector<std::string> featureNames() const override;
  const FeatureValue* featureValue(std::string_view name) const override;

  // Array under the name, or null when absent or not an array.
  const MultiArray* multiArray(std::string_view name) const;
  void set(std::string name, FeatureValue value);
  const FeatureMap& features() const { return m_features; }

 private:
  FeatureMap m_features;
};

}  // namespace sonvexa

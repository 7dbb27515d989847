/*
 * Keeps named model values in an ordered map and hands out pointers into it, so names are listed
 * in sorted order.
 */
#include "speech/foundation/ml/feature_provider.h"

namespace sonvexa {

std::vector<std::string> DictionaryFeatureProvider::featureNames() const {
  std::vector<std::string> names;
  names.reserve(m_features.size());
  for (const auto& [name, value] : m_features) names.push_back(name);
  return names;
}

const FeatureValue* DictionaryFeatureProvider::featureValue(std::string_view name) const {
  // FeatureMap's transparent comparator lets a string_view be looked up without building a string.
  auto it = m_features.find(name);
  return it == m_features.end() ? nullptr : &it->second;
}

const MultiArray* DictionaryFeatureProvider::multiArray(std::string_view name) const {
  const FeatureValue* v = featureValue(name);
  return v ? v->multiArray() : nullptr;
}

void DictionaryFeatureProvider::set(std::string name, FeatureValue value) {
  // Replaces any value already stored under the name.
  m_features.insert_or_assign(std::move(name), std::move(value));
}

}  // namespace sonvexa

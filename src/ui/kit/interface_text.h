#pragma once

#include <QString>

#include "platform/interface_text.h"

// The catalogue's texts as the widgets take them: qi18n("Save") is QString(i18n("Save")).
// scripts/update-catalogue extracts these names as it does i18n's.

namespace dorvu::ui {

namespace interface_text_detail {
// A QString argument goes in as UTF-8; the others as the catalogue takes them.
template <typename T>
decltype(auto) plain(const T& a) {
  if constexpr (std::is_same_v<T, QString>) return a.toStdString();
  else return (a);
}
}  // namespace interface_text_detail

template <typename... Args>
QString qi18n(const char* text, const Args&... args) {
  return QString::fromStdString(i18n(text, interface_text_detail::plain(args)...));
}

template <typename... Args>
QString qi18nc(const char* context, const char* text, const Args&... args) {
  return QString::fromStdString(i18nc(context, text, interface_text_detail::plain(args)...));
}

template <typename... Args>
QString qi18n(const LazyText& text, const Args&... args) {
  return QString::fromStdString(i18n(text, interface_text_detail::plain(args)...));
}

template <typename... Args>
QString qi18np(const char* singular, const char* plural, std::int64_t n, const Args&... args) {
  return QString::fromStdString(i18np(singular, plural, n, interface_text_detail::plain(args)...));
}

template <typename... Args>
QString qi18ncp(const char* context, const char* singular, const char* plural, std::int64_t n, const Args&... args) {
  return QString::fromStdString(i18ncp(context, singular, plural, n, interface_text_detail::plain(args)...));
}

}  // namespace dorvu::ui

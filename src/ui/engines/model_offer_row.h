#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engines/model_downloader.h"
#include "engines/model_fetcher.h"
#include "engines/model_offer.h"
#include "platform/interface_text.h"

class QHBoxLayout;

namespace dorvu::ui {

class Label;

// The fetcher's downloads as download jobs with their panels.
std::function<std::unique_ptr<engines::ModelFetcher::Download>(const std::string& hint)> jobDownloads(
    std::function<engines::ModelDownloader::Options()> options);

// The row under a language picker that offers the language's speech model, or says that it is
// downloading. Shows nothing when the language has a model or none exists.
class ModelOfferRow : public QWidget {
 public:
  static constexpr LazyText kHint = i18nLazy("You can keep using Dorvu while this finishes.");

  ModelOfferRow(std::string language, engines::ModelFetcher& fetcher, std::function<std::string()> preferredModel,
                std::function<bool(std::string_view)> isInstalled,
                std::function<std::optional<std::string>()> dictationDownload = {}, QWidget* parent = nullptr);
  // Reads the fetcher again; the row does so itself whenever the fetcher's downloads change.
  void refresh();
  const engines::OfferRowContent& content() const { return m_content; }
  const std::string& language() const { return m_language; }

 private:
  std::string m_language;
  engines::ModelFetcher& m_fetcher;
  std::function<std::string()> m_preferred;
  std::function<bool(std::string_view)> m_isInstalled;
  std::function<std::optional<std::string>()> m_dictationDownload;
  engines::OfferRowContent m_content;
  Label* m_text = nullptr;
  QWidget* m_button = nullptr;
  QHBoxLayout* m_layout = nullptr;
  std::shared_ptr<void> m_downloadsWatch;
};

}  // namespace dorvu::ui

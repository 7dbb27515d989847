#pragma once

#include <optional>
#include <string>

#include "engines/hardware_scan.h"
#include "engines/model_downloader.h"
#include "ui/pill/mark.h"

// The small records the guide's window and its pages share: the way of recording the user
// picks, the try-it step's phase, and the fixed values every page can be drawn from instead of
// live state (the render harness and the tests use it; the running guide never does).
namespace dorvu::ui {

enum class ActivationStyleChoice { Toggle, FnKey, HoldFn };

struct TryPhase {
  enum class Kind { Idle, Recording, Landed, NotLanded };
  Kind kind = Kind::Idle;
  std::string text;  // the dictated text, trimmed; only for Landed and NotLanded

  static TryPhase idle() { return {}; }
  static TryPhase recording() { return {Kind::Recording, {}}; }
  static TryPhase landed(std::string text) { return {Kind::Landed, std::move(text)}; }
  static TryPhase notLanded(std::string text) { return {Kind::NotLanded, std::move(text)}; }
  friend bool operator==(const TryPhase&, const TryPhase&) = default;
};

struct WelcomePreview {
  bool micGranted = true;
  bool accGranted = true;
  std::optional<std::string> language;
  std::optional<ActivationStyleChoice> style;
  TryPhase tryPhase;
  std::string fieldText;
  bool modelReady = true;
  bool modelLoading = false;
  // The speech model's download as the permissions step shows it; none reads as idle.
  std::optional<engines::ModelDownloadProgress::Phase> download;
  // Whether the accessibility bus answers; without it the shortcut row carries its hint.
  bool accessibilityBus = true;
  std::optional<std::string> downloadLine;
  MarkStill mark{1.25, {0.0, 0.0}};
  MarkStill meetingMark{1.25, {0.45, 0.3}};
  std::optional<double> rewriteT;  // none draws the demonstration at 9 s
  bool localMode = true;
  bool notesModelReady = false;
  std::optional<engines::HardwareScan> scan;
};

}  // namespace dorvu::ui

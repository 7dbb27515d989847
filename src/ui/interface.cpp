/*
 * Creates the main window, status panel, pill, command palette and tray icon, and wires their
 * callbacks together. Most user choices become action ids that run through perform, which tries
 * the interface's own words first and hands the rest to the shell's run hook. The status panel and
 * the pill's menus draw on the same statusPanelInputs, gathered anew at each opening, so they
 * agree on modes and language. The constructor only builds and connects; start then sets up the
 * theme and shows the tray icon and pill.
 */
#include "ui/interface.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include "ai/cleanup_mode.h"
#include "modes/mode_display.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"
#include "storage/setting_keys.h"
#include "ui/kit/theme.h"
#include "ui/pill/pill_menus.h"
#include "ui/setting_keys.h"
#include "modes/setting_keys.h"

namespace dorvu::ui {

QPixmap markPixmap(int side, std::optional<QColor> barColor) {
  QPixmap pixmap(side, side);
  // A new pixmap holds undefined pixels, so the corners outside the rounded tile must be cleared
  // first.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath tile;
  tile.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
  painter.fillPath(tile, QColor(0x1C, 0x1C, 0x1E));
  const double heights[] = {0.3, 0.62, 0.45, 0.22};
  double w = side / 6.0;
  for (int i = 0; i < 4; ++i) {
    double h = side * heights[i];
    QPainterPath bar;
    // Every measure scales with the side. The tile is cut into six columns and the bars take the
    // middle four. At side 60 a column is 10 wide, so the bars are 6 wide at x = 12, 22, 32 and
    // 42, leaving 12 free on both sides. The first is 18 high and centred on y = 30. The corner
    // radius is half the bar's width, which makes the ends round.
    bar.addRoundedRect(QRectF(side / 6.0 + i * w + w * 0.2, side / 2.0 - h / 2, w * 0.6, h), w * 0.3, w * 0.3);
    // A given colour covers all four bars; without one the second bar is tinted and the others are
    // near white.
    painter.fillPath(bar, barColor ? *barColor : i == 1 ? QColor(0xA9, 0xC8, 0xE0) : QColor(0xF5, 0xF5, 0xF7));
  }
  return pixmap;
}

// A file already in place is kept as it is, so a change to the drawing does not reach a folder
// that has one. The error_code overloads keep file system errors from throwing; if the folder
// can't be made, the save fails and the result is false.
bool installThemeIcon(const std::filesystem::path& dataHome) {
  const std::filesystem::path folder = dataHome / "icons/hicolor/256x256/apps";
  std::error_code ec;
  if (std::filesystem::exists(folder / "dorvu.png", ec)) return true;
  std::filesystem::create_directories(folder, ec);
  return markPixmap(256).save(QString::fromStdString((folder / "dorvu.png").string()), "PNG");
}

// The order of the table is the order of the returned list. Each title joins name and description
// in one string, which showCommandPalette takes apart again with splitChoiceTitle, so the two
// depend on the same title format.
std::vector<StatusPanelInputs::Mode> builtInModes() {
  using ai::CleanupMode;
  const std::pair<CleanupMode, Tint> modes[] = {
      {CleanupMode::Cleanup, Tint::of(Swatch::accent)},
      {CleanupMode::Raw, Tint::of(Swatch::inkSecondary)},
      {CleanupMode::Email, Tint::of(Swatch::clay)},
      {CleanupMode::AiPrompt, Tint::of(Swatch::sage)},
      {CleanupMode::TranslateToEn, Tint::of(Swatch::voices[2])},
      {CleanupMode::TranslateToSv, Tint::of(Swatch::voices[3])},
  };
  auto does = [](CleanupMode m) {
    switch (m) {
      case CleanupMode::Cleanup:
        return i18nc("Status panel: what a built-in mode does", "Filler-free, punctuated, paragraph-aware.");
      case CleanupMode::Raw: return i18nc("Status panel: what a built-in mode does", "No AI. Stays on this computer.");
      case CleanupMode::Email:
        return i18nc("Status panel: what a built-in mode does", "Leads with the ask. Tone-matched sign-off.");
      case CleanupMode::AiPrompt:
        return i18nc("Status panel: what a built-in mode does", "Imperative form, precise terms.");
      case CleanupMode::TranslateToEn:
      case CleanupMode::TranslateToSv:
        return i18nc("Status panel: what a built-in mode does", "Idiomatic, not literal.");
    }
    // Reached only by a value with no case above; the switch has no default.
    return std::string();
  };
  std::vector<StatusPanelInputs::Mode> out;
  for (const auto& [mode, tint] : modes) {
    const std::string name = ModeDisplay::of(ModeRef::builtIn(mode), {}).name;
    out.push_back({ai::rawValue(mode),
                   i18nc("Status panel: a built-in mode's name, then what it does", "%1: %2", name, does(mode)), tint,
                   true});
  }
  return out;
}

Interface::Interface(InterfaceServices services) : m_services(std::move(services)) {
  // The hooks are copied from m_services, because the constructor's parameter has already been
  // moved from.
  MainWindowServices main;
  main.defaults = m_services.defaults;
  main.page = m_services.page;
  main.sidebarStatus = m_services.sidebarStatus;
  main.openNotes = m_services.openNotes;
  main.actions = m_services.actions;
  main.projectRows = m_services.projectRows;
  main.projectCount = m_services.projectCount;
  main.opened = m_services.mainWindowOpened;
  m_main = std::make_unique<MainWindowController>(std::move(main));
  m_panel = std::make_unique<StatusPanelController>();
  m_pill = std::make_unique<PillWindow>(m_services.defaults);
  m_pill->onClick = [this] { perform("toggleRecording"); };
  m_pill->onStop = [this] { perform("toggleRecording"); };
  m_pill->onReadingPause = [this] { perform("pauseReading"); };
  m_pill->onReadingStop = [this] { perform("stopReading"); };
  // The pill's chips open the mode and language menus; a second click on the same chip closes.
  m_pill->onModeClicked = [this](QRect anchor) { togglePillMenu(anchor, true); };
  m_pill->onLanguageClicked = [this](QRect anchor) { togglePillMenu(anchor, false); };
  m_palette = std::make_unique<CommandPaletteController>();
  m_palette->onAction = [this](const std::string& id) { paletteAction(id); };
  auto forward = [this](const char* prefix) {
    // The prefix is kept as a bare pointer, so it must outlive the palette, as string literals do.
    // A pick with payload "7" from the history list becomes "pasteHistory:7".
    return [this, prefix](const PaletteItem& item) { perform(std::string(prefix) + item.payload); };
  };
  // A pick from the palette says which mode it made the manual one; the panel's picks are quiet.
  m_palette->onMode = forward("paletteMode:");
  m_palette->onCustomMode = forward("paletteMode:");
  m_palette->onHistory = forward("pasteHistory:");
  m_palette->onNote = forward("pasteNote:");
  m_palette->onVoiceAction = forward("voiceAction:");
  m_words
      .onPrefix("open:",
                [this](std::string_view page) {
                  // A page this build does not know is dropped, not handed on.
                  if (auto item = sidebarItemFromRaw(page)) m_main->show(*item);
                  return true;
                })
      .on({"search"}, [this] { showCommandPalette(); })
      .on({"quit"}, [this] {
        if (m_services.quit) m_services.quit();
        else QApplication::quit();
      });
}

void Interface::togglePillMenu(QRect anchor, bool modes) {
  // The anchor rectangle tells the chips apart: the same one again means close, while a different
  // one goes on to show that chip's menu.
  if (m_pillMenu.isOpen() && m_pillMenu.anchor() == anchor) {
    m_pillMenu.close();
    return;
  }
  const StatusPanelInputs in = statusPanelInputs();
  if (modes) {
    const bool shortcutsOff = m_services.defaults && m_services.defaults->get(settings::kModeShortcutsOff);
    // The choice callbacks are set here even when the shell gave none, since statusPanelInputs
    // fills in the empty ones. Without settings, shortcutsOff is false.
    m_pillMenu.show(pillModeMenuItems(in, shortcutsOff, in.chooseMode, [this] { perform("newMode"); }), anchor, 390);
  } else {
    m_pillMenu.show(pillLanguageMenuItems(in.languageCode, in.chooseLanguage), anchor, 180);
  }
}

// Ids and pages do not match by name throughout: "history" opens Home, while "historyPane" opens
// History. An id found here never reaches perform.
void Interface::paletteAction(const std::string& id) {
  // The palette's quick actions that open pages; the rest go to the shell.
  static const std::pair<const char*, SidebarItem> kPages[] = {
      {"settings", SidebarItem::Settings},         {"history", SidebarItem::Home},
      {"historyPane", SidebarItem::History},       {"notes", SidebarItem::Notes},
      {"voiceActions", SidebarItem::VoiceActions}, {"dictionary", SidebarItem::Dictionary}};
  // "Manage modes" leads to the list of modes, also from an editor left open.
  if (id == "manageModes") {
    m_main->show(SidebarItem::Modes);
    if (NavigationState* nav = m_main->navigation()) nav->showModes(ModesRoute::list());
    return;
  }
  for (const auto& [name, item] : kPages) {
    if (id == name) {
      m_main->show(item);
      return;
    }
  }
  perform(id);
}

void Interface::showCommandPalette() {
  PaletteSources sources;
  if (m_services.paletteSources) {
    sources = m_services.paletteSources();
  } else {
    // Without the shell's hook only the built-in modes are filled in; the other lists keep their
    // defaults. A title with no description gives an empty one.
    for (const auto& m : builtInModes()) {
      auto title = splitChoiceTitle(m.title);
      sources.builtInModes.push_back({m.id, title.name, title.description.value_or("")});
    }
  }
  m_palette->show(sources);
}

// The theme outlives the interface, and the settings it was handed may go with it.
Interface::~Interface() { Theme::shared().forgetDefaults(m_services.defaults); }

void Interface::start(bool showTray, bool showPill) {
  Theme& theme = Theme::shared();
  // Windows and dialogs carry the mark in title bars and task switchers.
  QApplication::setWindowIcon(QIcon(markPixmap(256)));
  theme.loadFonts();
  // The settings go in before the appearance is applied, since that call takes no argument and
  // relies on what the theme already holds.
  theme.setDefaults(m_services.defaults, m_services.developerHooks);
  theme.applyAppearancePreference();
  if (showTray) {
    auto clicked = [this](bool rightClick) {
      if (m_services.trayClicked) m_services.trayClicked(rightClick);
      else toggleStatusPanelAtTray();
    };
    m_tray.show(clicked);
    // The position is asked for through a function, not stored, because the icon can move while
    // the program runs. The tray and the panel share one click handler, so both react alike.
    m_panel->setTrayIcon([this] { return m_tray.icon() ? m_tray.icon()->geometry() : QRect(); }, clicked);
  }
  // Set before the pill is presented, so it does not first appear with another language. It
  // happens even when the pill stays hidden, ready for a later showing.
  if (m_services.defaults) m_pill->setLanguage(m_services.defaults->get(settings::kWhisperLanguage));
  if (showPill) m_pill->present();
}

StatusPanelModel Interface::statusPanelModel() { return buildStatusPanelModel(statusPanelInputs()); }

StatusPanelInputs Interface::statusPanelInputs() {
  StatusPanelInputs in;
  if (m_services.statusPanelInputs) {
    in = m_services.statusPanelInputs();
  } else {
    in.modes = builtInModes();
    in.currentModeId = "Cleanup";
    in.currentModeLabel = ModeDisplay::of(ModeRef::builtIn(ai::CleanupMode::Cleanup), {}).name;
  }
  // From here the interface lays its own values over the shell's. The language code is replaced
  // whenever there are settings, and run is always replaced, but the two choice callbacks are set
  // only where the shell left them empty.
  if (m_services.defaults) in.languageCode = m_services.defaults->get(settings::kWhisperLanguage);
  in.run = [this](std::string_view action) { perform(action); };
  if (!in.chooseLanguage) {
    in.chooseLanguage = [this](const std::string& code) {
      if (m_services.defaults) m_services.defaults->put(settings::kWhisperLanguage, code);
      m_pill->setLanguage(code);
    };
  }
  if (!in.chooseMode) {
    // The pill changes at once, then the shell hears of it. The id goes straight to the run hook,
    // past the interface's own words: "Cleanup" is sent as "mode:Cleanup".
    in.chooseMode = [this](const std::string& id) {
      m_pill->setMode(id, {});
      if (m_services.run) m_services.run("mode:" + id);
    };
  }
  return in;
}

void Interface::toggleStatusPanel(QRect anchor) {
  if (m_panel->isOpen()) {
    m_panel->close();
    return;
  }
  m_panel->show(statusPanelModel(), anchor);
}

// With no tray icon the anchor is an empty rectangle, the same as calling toggleStatusPanel
// without an argument.
void Interface::toggleStatusPanelAtTray() { toggleStatusPanel(m_tray.icon() ? m_tray.icon()->geometry() : QRect()); }

void Interface::refreshStatusPanel() {
  if (m_panel->isOpen()) m_panel->refresh(statusPanelModel());
}

// Because the own words come first, the shell can't override one of them. An action nobody takes
// is dropped silently. The answers method asks in the same order, so a change here belongs there
// too.
void Interface::perform(std::string_view action) {
  if (m_words.perform(action)) return;
  if (m_services.run) m_services.run(action);
}

}  // namespace dorvu::ui

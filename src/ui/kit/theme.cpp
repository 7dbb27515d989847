#include "ui/kit/theme.h"

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>
#include <optional>
#include <unordered_map>

#include "platform/user_defaults.h"
#include "platform/windowing/window_manager.h"
#include "ui/kit/motion.h"
#include "ui/setting_keys.h"

namespace dorvu::ui {

Theme& Theme::shared() {
  static Theme theme;
  return theme;
}

namespace {

// The palette the desktop gave before ours replaced it: its lightness is the desktop's choice.
std::optional<QPalette>& desktopPalette() {
  static std::optional<QPalette> palette;
  return palette;
}

}  // namespace

QPalette Theme::palette(Appearance appearance) {
  auto c = [appearance](const AdaptiveColor& token) { return qcolor(token.resolve(appearance)); };
  QPalette p;
  p.setColor(QPalette::Window, c(Swatch::canvas));
  p.setColor(QPalette::WindowText, c(Swatch::ink));
  p.setColor(QPalette::Base, c(Swatch::raised));
  p.setColor(QPalette::AlternateBase, c(Swatch::surface));
  p.setColor(QPalette::Text, c(Swatch::ink));
  p.setColor(QPalette::PlaceholderText, c(Swatch::inkTertiary));
  p.setColor(QPalette::Button, c(Swatch::surface));
  p.setColor(QPalette::ButtonText, c(Swatch::ink));
  p.setColor(QPalette::BrightText, c(Swatch::danger));
  p.setColor(QPalette::Highlight, c(Swatch::highlight));
  p.setColor(QPalette::HighlightedText, c(Swatch::canvas));
  p.setColor(QPalette::ToolTipBase, c(Swatch::raised));
  p.setColor(QPalette::ToolTipText, c(Swatch::ink));
  p.setColor(QPalette::Link, c(Swatch::link));
  p.setColor(QPalette::Light, c(Swatch::surfaceHover));
  p.setColor(QPalette::Midlight, c(Swatch::surface));
  p.setColor(QPalette::Mid, c(Swatch::hairline));
  p.setColor(QPalette::Dark, c(Swatch::well));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c(Swatch::inkTertiary));
  return p;
}

void Theme::setAppearance(Appearance appearance) {
  bool changed = appearance != m_appearance;
  m_appearance = appearance;
  if (!changed || !qApp) return;
  // Menus, the menu bar, dialogs and every stock widget draw from the application's palette.
  if (!desktopPalette()) desktopPalette() = QApplication::palette();
  QApplication::setPalette(palette(appearance));
  redrawAll();
}

void Theme::setDesktopIncreasesContrast(bool high) {
  if (high == m_desktopContrast) return;
  m_desktopContrast = high;
  if (qApp) redrawAll();
}

bool Theme::increasedContrast() const {
  return m_defaults ? prefersIncreasedContrast(*m_defaults, m_desktopContrast) : m_desktopContrast;
}

void Theme::redrawAll() {
  // A widget's applyTheme may rebuild its children (the sidebar does): guarded pointers skip the
  // widgets deleted on the way, which the plain snapshot would still hand out.
  std::vector<QPointer<QWidget>> widgets;
  for (QWidget* widget : QApplication::allWidgets()) widgets.emplace_back(widget);
  for (const auto& widget : widgets) {
    if (!widget) continue;
    if (auto* themed = dynamic_cast<Themed*>(widget.data())) themed->applyTheme();
    if (widget) widget->update();
  }
  for (auto& observer : m_observers) observer();
}

QColor Theme::qcolor(Rgba rgba, double opacity) {
  return QColor(rgba.r, rgba.g, rgba.b, static_cast<int>(rgba.a * opacity + 0.5));
}

QColor Theme::color(const AdaptiveColor& token, double opacity) const {
  return qcolor(token.resolve(m_appearance), opacity);
}

QColor Theme::color(const Tint& tint, double opacity) const { return qcolor(tint.resolve(m_appearance), opacity); }

QPalette Theme::palette() const {
  QPalette p;
  const QColor canvas = color(Swatch::raised);
  const QColor ink = color(Swatch::ink);
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(group, QPalette::Window, canvas);
    p.setColor(group, QPalette::WindowText, ink);
    p.setColor(group, QPalette::Base, color(Swatch::canvas));
    p.setColor(group, QPalette::AlternateBase, color(Swatch::well));
    p.setColor(group, QPalette::Text, ink);
    p.setColor(group, QPalette::PlaceholderText, color(Swatch::inkTertiary));
    p.setColor(group, QPalette::Button, color(Swatch::well));
    p.setColor(group, QPalette::ButtonText, ink);
    p.setColor(group, QPalette::Highlight, color(Swatch::highlight));
    p.setColor(group, QPalette::HighlightedText, color(Swatch::canvas));
    p.setColor(group, QPalette::Mid, color(Swatch::hairline));
    p.setColor(group, QPalette::Light, color(Swatch::well));
    p.setColor(group, QPalette::Dark, color(Swatch::hairline));
    p.setColor(group, QPalette::ToolTipBase, color(Swatch::raised));
    p.setColor(group, QPalette::ToolTipText, ink);
  }
  p.setColor(QPalette::Disabled, QPalette::Text, color(Swatch::inkTertiary));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, color(Swatch::inkTertiary));
  p.setColor(QPalette::Disabled, QPalette::WindowText, color(Swatch::inkTertiary));
  p.setColor(QPalette::Disabled, QPalette::Window, canvas);
  p.setColor(QPalette::Disabled, QPalette::Base, color(Swatch::canvas));
  p.setColor(QPalette::Disabled, QPalette::Button, color(Swatch::well));
  return p;
}

QFont Theme::font(const FontToken& token) const {
  QFont font;
  switch (token.design) {
    case FontDesign::Serif:
      font = QFont(QString::fromUtf8(kSerifFamily.data(), static_cast<int>(kSerifFamily.size())));
      break;
    case FontDesign::Monospaced: font = QFontDatabase::systemFont(QFontDatabase::FixedFont); break;
    default: font = QApplication::font(); break;
  }
  // Design sizes are points on a 72-dpi grid; pixels keep the layouts exact on any screen.
  font.setPixelSize(static_cast<int>(token.size + 0.5));
  switch (token.weight) {
    case FontWeight::Light: font.setWeight(QFont::Light); break;
    case FontWeight::Regular: font.setWeight(QFont::Normal); break;
    case FontWeight::Medium: font.setWeight(QFont::Medium); break;
    case FontWeight::Semibold: font.setWeight(QFont::DemiBold); break;
    case FontWeight::Bold: font.setWeight(QFont::Bold); break;
  }
  // Tabular digits need font features, which this Qt lacks; the sans face's digits are of
  // nearly equal width already.
  return font;
}

bool Theme::loadFonts() {
  int loaded = 0;
  for (const char* file :
       {":/dorvu/fonts/gelasio-latin-700-normal.woff", ":/dorvu/fonts/gelasio-latin-ext-700-normal.woff"}) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0) ++loaded;
  }
  m_serifLoaded = loaded > 0 && QFontDatabase::families().contains(QStringLiteral("Gelasio"));
  return m_serifLoaded;
}

namespace {

// Reads one value from the desktop portal's settings, with a short timeout: a desktop without
// the portal must not hold up the start.
std::optional<QVariant> portalSetting(const QString& ns, const QString& key) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
      QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
  call << ns << key;
  QDBusMessage reply = bus.call(call, QDBus::Block, 300);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  QVariant value = reply.arguments().first();
  // The answer comes wrapped in one or two variants depending on the portal's version.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  return value;
}

}  // namespace

Appearance Theme::desktopAppearance() {
  if (auto scheme = portalSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"))) {
    uint value = scheme->toUInt();
    if (value == 1) return Appearance::Dark;
    if (value == 2) return Appearance::Light;
  }
  if (!qApp) return Appearance::Light;
  QColor window = desktopPalette().value_or(QApplication::palette()).color(QPalette::Window);
  return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

bool Theme::desktopReducesMotion() { return shared().m_desktopMotion; }

void Theme::applyAppearancePreference() {
  std::string choice = m_hooks && m_defaults ? m_defaults->get(settings::kDebugAppearance) : std::string();
  if (choice != "light" && choice != "dark")
    choice = m_defaults ? m_defaults->get(settings::kAppearancePreference) : std::string("system");
  if (choice == "light") setAppearance(Appearance::Light);
  else if (choice == "dark") setAppearance(Appearance::Dark);
  else setAppearance(desktopAppearance());
}

bool Theme::reducesMotion() const {
  bool system = desktopReducesMotion();
  return m_defaults ? prefersReducedMotion(*m_defaults, system) : system;
}

void prepareFloatingWindow(QWidget* window, double cornerRadius, int inset) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  windowing::setOnAllWorkspaces(static_cast<uint32_t>(window->winId()));
  static const bool compositing = windowing::compositingManagerRunning();
  if (compositing) {
    window->clearMask();
    return;
  }
  QPainterPath shape;
  QRectF r = QRectF(window->rect()).adjusted(inset, inset, -inset, -inset);
  shape.addRoundedRect(r, cornerRadius, cornerRadius);
  window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void bringWindowForward(QWidget* window) {
  if (!window) return;
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

namespace {

// Symbols drawn from the glyphs of the system's fonts; one table so a later icon set can replace
// it in one place.
const std::unordered_map<std::string_view, const char*>& glyphTable() {
  static const std::unordered_map<std::string_view, const char*> kGlyphs{
      {"house", "⌂"},
      {"clock.arrow.circlepath", "↺"},
      {"person.2", "⚇"},
      {"captions.bubble", "▭"},
      {"captions.bubble.fill", "▬"},
      {"checklist", "☑"},
      {"wand.and.stars", "✦"},
      {"character.book.closed", "ℬ"},
      {"text.book.closed", "ℬ"},
      {"bolt", "⚡"},
      {"gearshape", "⚙"},
      {"waveform", "∿"},
      {"command", "⌘"},
      {"brain", "◎"},
      {"sparkles", "✧"},
      {"pin", "⚲"},
      {"pin.fill", "⚲"},
      {"speaker.wave.2", "♪"},
      {"hand.raised", "◈"},
      {"checkmark.shield", "✔"},
      {"arrow.down.circle", "⇩"},
      {"questionmark.circle", "?"},
      {"sidebar.leading", "◧"},
      {"sun.max", "☀"},
      {"moon", "☾"},
      {"circle.lefthalf.filled", "◐"},
      {"chevron.left", "‹"},
      {"chevron.down", "⌄"},
      {"mic", "●"},  // drawn by paintSymbol and symbolPixmap; the glyph stands in where text is drawn
      {"arrow.triangle.2.circlepath", "⟲"},
      {"pause.circle", "❚❚"},
      {"play.circle", "▶"},
      {"person.2.wave.2", "⚇"},
      {"stop.circle", "■"},
      {"doc.badge.plus", "⊕"},
      {"text.bubble", "❝"},
      {"doc.on.clipboard", "⊡"},
      {"arrow.uturn.backward", "↶"},
      {"arrow.uturn.backward.circle", "↶"},
      {"arrow.uturn.backward.circle.fill", "↶"},
      {"doc.text", "☰"},
      {"magnifyingglass", "⌕"},
      {"macwindow", "▢"},
      {"globe", "◍"},
      {"circle.fill", "●"},
      {"checkmark", "✓"},
      {"exclamationmark.triangle.fill", "⚠"},
      {"info.circle", "ℹ"},
      {"stop.fill", "■"},
      {"pause.fill", "❚❚"},
      {"play.fill", "▶"},
      {"plus", "+"},
      {"pencil", "✎"},
      {"trash", "✕"},  // drawn, as the microphone
      {"arrow.right.square", "→"},
      {"book.pages", "❏"},
      {"speaker.wave.2.fill", "♪"},
      {"checkmark.circle.fill", "✔"},
      {"lock.shield", "☖"},
      {"wifi.slash", "⊘"},
      {"laptopcomputer", "⌨"},
      {"film", "▣"},
      {"film.stack", "▤"},
      {"circle", "○"},
      {"square", "☐"},
      {"checkmark.square.fill", "☑"},
      {"folder", "❐"},
      {"plus.circle.fill", "⊕"},
      {"waveform.badge.exclamationmark", "∿"},
      // The transcript view's.
      {"xmark", "×"},
      {"chevron.up", "⌃"},
      {"text.magnifyingglass", "⌕"},
      {"square.and.pencil", "✎"},
      {"ellipsis", "…"},
      {"gobackward.5", "↺"},
      {"goforward.5", "↻"},
      // The notes views'.
      {"chevron.right", "›"},
      {"square", "☐"},
      {"checkmark.square.fill", "☑"},
      {"circle", "○"},
      {"checkmark.circle", "✓"},
      {"bell", "⚑"},
      {"arrow.up.right.square", "↗"},
      {"bookmark", "☆"},
      {"bookmark.fill", "★"},
      {"minus", "−"},
      {"clock", "◷"},
      {"square.and.arrow.up", "⇪"},
      {"square.and.arrow.down", "⇩"},
      {"envelope", "✉"},
      // The Home, History, Help and Dictionary pages'.
      {"doc.on.doc", "❐"},
      {"plus.circle", "⊕"},
      {"plus.circle.fill", "⊕"},
      {"minus.circle", "⊖"},
      {"circle.dashed", "◌"},
      {"exclamationmark.circle.fill", "!"},  // drawn, as the microphone
      {"calendar", "▦"},
      {"lock", "☖"},
      {"waveform.path", "∿"},
      {"waveform.badge.plus", "∿"},
      {"arrow.right", "→"},
      {"arrow.right.circle", "➔"},
      {"arrow.right.circle.fill", "➔"},
      {"character.cursor.ibeam", "⌶"},
      {"wand.and.sparkles", "✦"},
      {"ear", "Ͽ"},
      {"keyboard", "⌨"},
      {"map", "⚑"},
      {"cloud", "☁"},
      {"iphone", "▯"},
      {"quote.bubble", "❞"},
      {"stethoscope", "⚕"},
      {"gauge.with.needle", "◔"},
      {"chart.bar", "▤"},
      {"mic.fill", "●"},
      {"exclamationmark.triangle", "⚠"},
      // The dictation's notices on the pill.
      {"mic.slash", "⊘"},
      {"hand.draw", "☛"},
      {"desktopcomputer", "▭"},
      // The Transcribe page's.
      {"film", "▤"},
      {"list.bullet", "☰"},
      {"sidebar.left", "◧"},
      {"slider.horizontal.3", "☷"},
      {"xmark.circle.fill", "⊗"},
      {"sparkles.rectangle.stack", "✧"},
      {"play.rectangle", "▷"},
      {"play.tv", "▷"},
      // The Notes and statistics pages'.
      {"ellipsis.circle", "⋯"},
      {"lightbulb", "✱"},
      {"hare", "»"},
      {"dial.medium", "◔"},
      {"chart.bar.xaxis", "▥"},
      // The detail screen's.
      {"calendar.badge.plus", "⊞"},
      {"person.2.wave.2.fill", "⚇"},
      // The modes pages' and the symbols a custom mode may have, each in the desktop's usual fonts.
      {"bubble.left", "❞"},
      {"bubble.left.and.bubble.right", "❝❞"},
      {"character.bubble", "A"},
      {"exclamationmark.bubble", "❢"},
      {"questionmark.bubble", "⁇"},
      {"paperplane", "➢"},
      {"phone", "☎"},
      {"note.text", "▤"},
      {"newspaper", "▦"},
      {"book", "❐"},
      {"list.bullet.clipboard", "▥"},
      {"ladybug", "✻"},
      {"hammer", "⚒"},
      {"wrench.and.screwdriver", "⚙"},
      {"terminal", "❯"},
      {"chevron.left.forwardslash.chevron.right", "⟨/⟩"},
      {"person.crop.circle", "☺"},
      {"briefcase", "⊟"},
      {"megaphone", "⊲"},
      {"graduationcap", "△"},
      {"cart", "⊔"},
      {"text.quote", "„"},
      {"text.alignleft", "≣"},
      {"textformat", "Aa"},
      {"signature", "✍"},
      {"highlighter", "✐"},
      {"star", "★"},
      {"heart", "♥"},
      {"hand.thumbsup", "☝"},
      {"tag", "⌑"},
      {"flag", "⚐"},
      {"link", "⚯"},
      {"number", "#"},
      {"at", "@"},
      {"shield", "◈"},
      {"hand.raised.fill", "☚"},
      {"lock.fill", "⚷"},
      {"arrow.right.arrow.left", "⇄"},
      {"largecircle.fill.circle", "◉"},
      {"safari", "◎"},
      {"text.cursor", "⌶"},
      {"eye", "⊙"},
      {"app", "◻"}};
  return kGlyphs;
}

}  // namespace

QString symbolGlyph(std::string_view name) {
  const auto& table = glyphTable();
  auto it = table.find(name);
  return QString::fromUtf8(it == table.end() ? "•" : it->second);
}

std::vector<std::string_view> symbolNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, glyph] : glyphTable()) names.push_back(name);
  return names;
}

bool knowsSymbol(std::string_view name) { return symbolGlyph(name) != QStringLiteral("•"); }

// The desktop's fonts have no microphone, no trash can, no exclamation mark in a circle, no
// filled warning triangle and no check mark in a disc: a plain disc reads as a recording light,
// the cross that stood in for the can as a close button, a bare "!" as no warning at all, the
// fonts' triangle is a thin outline that never shows the warning's colour, and a bare tick beside
// the empty circle of a task not done reads as no state of the same control, so all five are
// drawn.
bool isDrawnSymbol(std::string_view name) {
  return name == "mic" || name == "mic.fill" || name == "trash" || name == "exclamationmark.circle.fill" ||
         name == "exclamationmark.triangle.fill" || name == "checkmark.circle.fill";
}

namespace {

// The microphone: a capsule over a cradle on a stem, the outline one hollow.
void drawMicrophone(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color, double em) {
  const double cx = box.center().x();
  const double top = box.center().y() - em / 2.0 + em * 0.04;
  const double line = std::max(1.0, em * 0.09);
  const QRectF capsule(cx - em * 0.19, top, em * 0.38, em * 0.6);
  QPen pen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(name == "mic.fill" ? QBrush(color) : Qt::NoBrush);
  painter.drawRoundedRect(capsule.adjusted(line / 2, line / 2, -line / 2, -line / 2), em * 0.17, em * 0.17);
  painter.setBrush(Qt::NoBrush);
  const QRectF cradle(cx - em * 0.32, top + em * 0.18, em * 0.64, em * 0.6);
  painter.drawArc(cradle, 180 * 16, 180 * 16);
  painter.drawLine(QPointF(cx, cradle.bottom()), QPointF(cx, top + em * 0.92));
}

// The trash can: the handle on the lid, the lid, the can narrowing to its foot, two ribs down its
// side.
void drawTrashCan(QPainter& painter, const QRectF& box, const QColor& color, double em) {
  const double line = std::max(1.0, em * 0.08);
  painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const QPointF c = box.center();
  auto at = [&](double x, double y) { return QPointF(c.x() + x * em, c.y() + (y - 0.5) * em); };
  QPainterPath handle;
  handle.moveTo(at(-0.13, 0.2));
  handle.lineTo(at(-0.13, 0.1));
  handle.lineTo(at(0.13, 0.1));
  handle.lineTo(at(0.13, 0.2));
  painter.drawPath(handle);
  painter.drawLine(at(-0.38, 0.2), at(0.38, 0.2));
  QPainterPath can;
  can.moveTo(at(-0.28, 0.3));
  can.lineTo(at(-0.23, 0.88));
  can.lineTo(at(0.23, 0.88));
  can.lineTo(at(0.28, 0.3));
  painter.drawPath(can);
  painter.drawLine(at(-0.09, 0.42), at(-0.08, 0.76));
  painter.drawLine(at(0.09, 0.42), at(0.08, 0.76));
}

// A warning: the disc with the mark cut out of it, so that what lies under it shows through.
void drawExclamationDisc(QPainter& painter, const QRectF& box, const QColor& color, double em) {
  const QPointF c = box.center();
  const double r = em * 0.46;
  QPainterPath disc;
  disc.addEllipse(c, r, r);
  const double bar = em * 0.12;
  QPainterPath mark;
  mark.addRoundedRect(QRectF(c.x() - bar / 2, c.y() - r * 0.62, bar, r * 0.78), bar / 2, bar / 2);
  mark.addEllipse(QPointF(c.x(), c.y() + r * 0.5), bar * 0.62, bar * 0.62);
  painter.fillPath(disc.subtracted(mark), color);
}

// Done: a disc with the check mark cut out of it, as the exclamation disc.
void drawCheckDisc(QPainter& painter, const QRectF& box, const QColor& color, double em) {
  const QPointF c = box.center();
  const double r = em * 0.46;
  QPainterPath disc;
  disc.addEllipse(c, r, r);
  QPainterPath tick;
  tick.moveTo(c.x() - r * 0.44, c.y() + r * 0.02);
  tick.lineTo(c.x() - r * 0.12, c.y() + r * 0.34);
  tick.lineTo(c.x() + r * 0.46, c.y() - r * 0.3);
  QPainterPathStroker stroke;
  stroke.setWidth(em * 0.13);
  stroke.setCapStyle(Qt::RoundCap);
  stroke.setJoinStyle(Qt::RoundJoin);
  painter.fillPath(disc.subtracted(stroke.createStroke(tick)), color);
}

// A warning: the triangle with the mark cut out of it, as the disc above.
void drawExclamationTriangle(QPainter& painter, const QRectF& box, const QColor& color, double em) {
  const QPointF c = box.center();
  const double half = em * 0.5;
  const double top = c.y() - em * 0.44;
  const double bottom = c.y() + em * 0.4;
  QPainterPath triangle;
  triangle.moveTo(c.x(), top);
  triangle.lineTo(c.x() + half, bottom);
  triangle.lineTo(c.x() - half, bottom);
  triangle.closeSubpath();
  const double bar = em * 0.12;
  QPainterPath mark;
  mark.addRoundedRect(QRectF(c.x() - bar / 2, top + em * 0.3, bar, em * 0.3), bar / 2, bar / 2);
  mark.addEllipse(QPointF(c.x(), bottom - em * 0.13), bar * 0.62, bar * 0.62);
  // Round corners, as the platform's symbol has, from a stroke of the same colour.
  QPainterPathStroker rim;
  rim.setWidth(em * 0.1);
  rim.setJoinStyle(Qt::RoundJoin);
  painter.fillPath(triangle.united(rim.createStroke(triangle)).subtracted(mark), color);
}

void drawSymbolShape(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color,
                     double pointSize) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (name == "trash") drawTrashCan(painter, box, color, pointSize);
  else if (name == "exclamationmark.circle.fill") drawExclamationDisc(painter, box, color, pointSize);
  else if (name == "exclamationmark.triangle.fill") drawExclamationTriangle(painter, box, color, pointSize);
  else if (name == "checkmark.circle.fill") drawCheckDisc(painter, box, color, pointSize);
  else drawMicrophone(painter, box, name, color, pointSize);
  painter.restore();
}

}  // namespace

void paintSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color, double pointSize,
                 QFont::Weight weight) {
  if (isDrawnSymbol(name)) {
    drawSymbolShape(painter, box, name, color, pointSize);
    return;
  }
  painter.save();
  QFont font = QApplication::font();
  font.setPixelSize(std::max(1, static_cast<int>(pointSize + 0.5)));
  font.setWeight(weight);
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, symbolGlyph(name));
  painter.restore();
}

QPixmap symbolPixmap(std::string_view name, const QColor& color, double pointSize, double dpr) {
  int side = static_cast<int>(pointSize * 1.4 + 0.5);
  QPixmap pixmap(QSize(side, side) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  if (isDrawnSymbol(name)) {
    drawSymbolShape(painter, QRectF(0, 0, side, side), name, color, pointSize);
    return pixmap;
  }
  painter.setRenderHint(QPainter::TextAntialiasing);
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(pointSize + 0.5));
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, symbolGlyph(name));
  return pixmap;
}

}  // namespace dorvu::ui

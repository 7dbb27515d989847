#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The design system's colours and type scale: one table (Swatch, Typeface) that every page names
// its colours and fonts from.
namespace dorvu::ui {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Hex text to colour: AARRGGBB for eight digits (alpha first), RRGGBB for six; every other
// length, and text without hex digits, is opaque black. Never fails.
Rgba colorFromHex(std::string_view text);

enum class Appearance { Light, Dark };

// A colour with one value for dark appearances and one for all others. The hex texts are parsed
// on every resolution: cheap, and it keeps the token a plain constant.
struct AdaptiveColor {
  std::string_view dark;
  std::string_view light;
  Rgba resolve(Appearance appearance) const { return colorFromHex(appearance == Appearance::Dark ? dark : light); }
  friend bool operator==(const AdaptiveColor& x, const AdaptiveColor& y) {
    return x.dark == y.dark && x.light == y.light;
  }
};

// An owned colour pair, for colours that come from data (mode accents) rather than the table.
struct Tint {
  Rgba dark;
  Rgba light;
  static Tint of(const AdaptiveColor& color) {
    return Tint{color.resolve(Appearance::Dark), color.resolve(Appearance::Light)};
  }
  static Tint fixed(Rgba color) { return Tint{color, color}; }
  Rgba resolve(Appearance appearance) const { return appearance == Appearance::Dark ? dark : light; }
  friend bool operator==(const Tint&, const Tint&) = default;
};

constexpr AdaptiveColor adaptiveColor(std::string_view dark, std::string_view light) {
  return AdaptiveColor{dark, light};
}

namespace Swatch {
inline constexpr AdaptiveColor canvas{"1C1C1E", "FAFAF8"};
inline constexpr AdaptiveColor raised{"2C2C2E", "FFFFFF"};
inline constexpr AdaptiveColor well{"3A3A3C", "F0F0EC"};
inline constexpr AdaptiveColor sidebar{"232325", "F5F3EE"};
inline constexpr AdaptiveColor ink{"F5F5F7", "111111"};
inline constexpr AdaptiveColor inkSecondary{"AEAEB2", "666666"};
inline constexpr AdaptiveColor inkTertiary{"A1A1A6", "6B6B6B"};
inline constexpr AdaptiveColor hairline{"38383A", "E5E5E0"};
inline constexpr AdaptiveColor accent{"A9C8E0", "4F6F88"};
inline constexpr AdaptiveColor highlight{"7BA3C4", "5B7B94"};
inline constexpr AdaptiveColor clay{"C28167", "A65D45"};
inline constexpr AdaptiveColor sage{"94A883", "6B7D5C"};
inline constexpr AdaptiveColor danger{"FF6B6B", "C0392B"};
inline constexpr AdaptiveColor success{"4ADE80", "1A7A3A"};
inline constexpr AdaptiveColor link{"A9C8E0", "4F6F88"};
inline constexpr AdaptiveColor surface{"2A2A2C", "F3F1EC"};
inline constexpr AdaptiveColor surfaceHover{"323235", "ECEAE4"};
inline constexpr AdaptiveColor track{"3A3A3C", "E8E6E0"};
inline constexpr AdaptiveColor card{"343437", "FFFFFF"};
// A QR code is read on paper-white with black modules in either appearance.
inline constexpr AdaptiveColor qrPaper{"FFFFFF", "FFFFFF"};
inline constexpr AdaptiveColor qrInk{"000000", "000000"};

// Colours of the voices of a transcript, in order.
inline constexpr std::array<AdaptiveColor, 5> voices{
    clay, AdaptiveColor{"94A883", "6B7D5C"}, AdaptiveColor{"B597BA", "7E5A84"}, AdaptiveColor{"D4AC5C", "9A7428"},
    AdaptiveColor{"7DB5AE", "4D7D78"}};

// The colour of voice number n (counted from 1); numbers below 1 take the first colour.
AdaptiveColor voice(int number);
}  // namespace Swatch

enum class FontWeight { Light, Regular, Medium, Semibold, Bold };
enum class FontDesign { Default, MonospacedDigits, Monospaced, Serif };

struct FontToken {
  double size = 13;
  FontWeight weight = FontWeight::Regular;
  FontDesign design = FontDesign::Default;
  friend bool operator==(const FontToken&, const FontToken&) = default;
};

namespace Typeface {
inline constexpr FontToken regular16{16, FontWeight::Regular};
inline constexpr FontToken medium16{16, FontWeight::Medium};
inline constexpr FontToken medium15{15, FontWeight::Medium};
inline constexpr FontToken regular13{13, FontWeight::Regular};
inline constexpr FontToken medium13{13, FontWeight::Medium};
inline constexpr FontToken emphasis13{13, FontWeight::Medium};
inline constexpr FontToken digits12{12, FontWeight::Regular, FontDesign::MonospacedDigits};
inline constexpr FontToken footnote12{12, FontWeight::Regular, FontDesign::MonospacedDigits};
inline constexpr FontToken digits11{11, FontWeight::Regular, FontDesign::MonospacedDigits};
inline constexpr FontToken caption11{11, FontWeight::Regular, FontDesign::MonospacedDigits};
inline constexpr FontToken semibold11{11, FontWeight::Semibold};
inline constexpr FontToken semibold10{10, FontWeight::Semibold};
inline constexpr FontToken regular10{10, FontWeight::Regular};
inline constexpr FontToken mono12{12, FontWeight::Regular, FontDesign::Monospaced};
// Meeting notes read at 14 points; their headings are semibold.
inline constexpr FontToken notes14{14, FontWeight::Regular};
inline constexpr FontToken notesHeading14{14, FontWeight::Semibold};
inline constexpr FontToken medium18{18, FontWeight::Medium};
inline constexpr FontToken regular20{20, FontWeight::Regular};
inline constexpr FontToken sheetTitle20{20, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken semibold9{9, FontWeight::Semibold};
inline constexpr FontToken semibold8{8, FontWeight::Semibold};
// Page titles and the wordmark: the serif face, bold.
inline constexpr FontToken title26{26, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken wordmark16{16, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken wordmark13{13, FontWeight::Bold, FontDesign::Serif};
// The serif headings of the Home, History, Help and Dictionary pages.
inline constexpr FontToken serif34{34, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif30{30, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif22{22, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif20{20, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif19{19, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif18{18, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif17{17, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif16{16, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken serif15{15, FontWeight::Bold, FontDesign::Serif};
// The big numbers of the statistics figures.
inline constexpr FontToken figure30{30, FontWeight::Semibold, FontDesign::MonospacedDigits};
// The typing speed test's result: the system face, there being no rounded one here.
inline constexpr FontToken figure28{28, FontWeight::Semibold};
inline constexpr FontToken medium12{12, FontWeight::Medium};
inline constexpr FontToken semibold12{12, FontWeight::Semibold};
inline constexpr FontToken medium11{11, FontWeight::Medium};
inline constexpr FontToken symbol9{9, FontWeight::Semibold};
}  // namespace Typeface

// The serif face every title uses; loaded at start from the fonts shipped with the program.
inline constexpr std::string_view kSerifFamily = "Gelasio";

// The spacing scale of layouts, in points: gaps between items and insets of cards and rows.
namespace Space {
inline constexpr int hair = 1;
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 6;
inline constexpr int m = 8;
inline constexpr int ml = 10;
inline constexpr int l = 12;
inline constexpr int figure = 14;  // the statistics cards' inset
inline constexpr int xl = 16;
inline constexpr int xxl = 24;
inline constexpr int xxxl = 32;
}  // namespace Space

// Fixed sizes of the pages' pieces, in points.
namespace Size {
inline constexpr int iconButton = 22;  // small symbol buttons and tiles
inline constexpr int swatch = 10;      // the legend's colour squares
inline constexpr int timeColumn = 90;  // the history row's time label
inline constexpr int searchField = 160;
inline constexpr int homeColumn = 728;     // the Home and Help pages' reading column
inline constexpr int historyColumn = 860;  // the History and Dictionary pages' column
inline constexpr int helpCardMinimum = 250;
inline constexpr int figureCardMinimum = 150;
inline constexpr int qrCode = 87;
inline constexpr int mark = 64;
inline constexpr int startButton = 44;
inline constexpr int editorSheet = 460;
inline constexpr int typingSheet = 440;
inline constexpr int languagePicker = 200;
inline constexpr int appIcon = 56;
inline constexpr int symbolFrame = 20;  // a row's leading symbol
}  // namespace Size

// The fixed sizes of the statistics charts and cards, in points.
namespace ChartSize {
inline constexpr int weeklyChartHeight = 170;
inline constexpr int weeklyBarWidth = 40;       // with five weeks or fewer
inline constexpr double weeklyBarRatio = 0.62;  // of a week's slot with more
inline constexpr double weeklyBarRadius = 3;
inline constexpr int axisLabelWidth = 56;
inline constexpr int appNameWidth = 104;
inline constexpr int appBarHeight = 8;
inline constexpr int appBarMinimum = 6;
inline constexpr int appPercentWidth = 40;
inline constexpr int heatCell = 18;
inline constexpr int heatGap = 4;
inline constexpr double heatRadius = 4;
inline constexpr int heatLabelWidth = 30;
inline constexpr int heatLegendSwatch = 11;
inline constexpr int topAppsMinimum = 340;
inline constexpr int insightMinimum = 210;  // an insight card's width before the row stacks
inline constexpr int cardAccessoryGap = 8;  // at least, between a card's title and its accessory
}  // namespace ChartSize

// The statistics page's colours: sage is its accent (time saved, the weekly bars), the chart
// blue fills the heatmap and the apps' bars, over a lighter track than the kit's.
namespace StatsColor {
inline constexpr AdaptiveColor accent = Swatch::sage;
inline constexpr AdaptiveColor chartBlue = Swatch::highlight;
inline constexpr AdaptiveColor track = Swatch::well;
}  // namespace StatsColor

// The subtitle wizard's names.
namespace FlowColor {
inline constexpr AdaptiveColor pageBackground = Swatch::canvas;
inline constexpr AdaptiveColor cardBackground = Swatch::raised;
inline constexpr AdaptiveColor barBackground = Swatch::sidebar;
inline constexpr AdaptiveColor titleText = Swatch::link;
inline constexpr AdaptiveColor accent = Swatch::highlight;
inline constexpr AdaptiveColor primaryText = Swatch::ink;
inline constexpr AdaptiveColor secondaryText = Swatch::inkSecondary;
inline constexpr AdaptiveColor tertiaryText = Swatch::inkTertiary;
inline constexpr AdaptiveColor subtleFill = Swatch::well;
inline constexpr AdaptiveColor hairline = Swatch::hairline;
inline constexpr AdaptiveColor warning = Swatch::danger;
// Text over a film: white on any picture, with a dark plate and shadow.
inline constexpr AdaptiveColor overText{"FFFFFF", "FFFFFF"};
inline constexpr AdaptiveColor filmBlack{"000000", "000000"};
}  // namespace FlowColor

namespace FlowFont {
inline constexpr FontToken bodyRegular = Typeface::regular13;
inline constexpr FontToken bodyMedium = Typeface::medium13;
inline constexpr FontToken labelMedium = Typeface::medium13;
inline constexpr FontToken detailDigits = Typeface::digits12;
inline constexpr FontToken largeRegular = Typeface::regular16;
inline constexpr FontToken headlineMedium = Typeface::medium16;
inline constexpr FontToken header22{22, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken stepTitle19{19, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken cardTitle17{17, FontWeight::Bold, FontDesign::Serif};
inline constexpr FontToken markNumber11{11, FontWeight::Semibold};
inline constexpr FontToken markTick10{10, FontWeight::Bold};
inline constexpr FontToken overlay17{17, FontWeight::Semibold};
}  // namespace FlowFont

// Corner radii of the kit's shapes.
namespace Radius {
inline constexpr double surface = 12;
inline constexpr double button = 6;
inline constexpr double sidebarRow = 8;
inline constexpr double sidebarCard = 18;
inline constexpr double chip = 4;
inline constexpr double swatch = 2;
inline constexpr double appIcon = 8;
}  // namespace Radius

}  // namespace dorvu::ui

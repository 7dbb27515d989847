/*
 * Makes a folder to share from a film and its cues: an .srt per language, if wanted the films with
 * text, and a note on which file to use where. items() settles the files and their names, and
 * make() creates the folder and writes that list in order, removing the folder again when an item
 * fails or the progress callback asks to stop. Burned films get their text from CueCompositor,
 * which needs cues sorted by start; the film with all languages gets gapless segments from
 * textSamples(). Errors of the film layer are turned into this package's own before they are
 * returned.
 */
#include "subtitles/share_package.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/film/film.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"
#include "subtitles/cue_compositor.h"
#include "subtitles/subtitle_formats.h"
#include "subtitles/subtitle_translation.h"

namespace dorvu::subtitles {

namespace fs = std::filesystem;

Error exportFailed(const std::string& reason) {
  return Error::of(
      SharePackageError::ExportFailed,
      i18nc("Error shown when sharing subtitles fails, reason follows", "The film couldn't be made: %1", reason),
      reason);
}

Error noPicture() {
  return Error::of(SharePackageError::NoPicture,
                   i18nc("Error shown when sharing subtitles fails", "The file has no picture to put the text on."),
                   "no picture");
}

namespace {

// The film layer's own failures reach the user as reasons of a film that wasn't made.
Error filmFailure(const Error& e) {
  // A missing picture keeps its own error code, so callers can tell it from other failures. A
  // cancelled film gets the same reason as a stop through the progress callback in make().
  if (e.is(film::FilmError::NoPicture)) return noPicture();
  if (e.is(film::FilmError::Cancelled)) return exportFailed("writing stopped");
  Error out = exportFailed(e.message.empty() ? std::string("writing stopped") : e.message);
  // exportFailed() has put the message in as the detail too; the film layer's own detail takes its
  // place.
  out.detail = e.detail;
  return out;
}

// Expects the extension in lower case and without its dot.
bool isFilmExtension(const std::string& lowered) {
  static const std::set<std::string> extensions{"mov", "mp4", "m4v", "m4a", "mp3", "wav", "aac", "aiff", "aif", "caf"};
  return extensions.count(lowered) != 0;
}

std::string replaceAll(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// The result refers into `languages`, or to a static empty list for an unknown code, so
// `languages` must outlive its use. The first entry with the code wins.
const std::vector<SubtitleBuilder::Cue>& cuesOf(const std::vector<SharePackage::Language>& languages,
                                                const std::string& code) {
  static const std::vector<SubtitleBuilder::Cue> none;
  for (const auto& l : languages)
    if (l.code == code) return l.cues;
  return none;
}

Result<void> writeText(const fs::path& path, const std::string& text) {
  // Files of the package are for sharing, so others may read them.
  auto written = writeFileAtomically(path, text, 0644);
  if (!written) return fail(written.error());
  return {};
}

}  // namespace

// Turns a film's name into one that can be used for files and folders: " Intro: part 1.MP4 "
// becomes "Intro- part 1". Trimming comes first, as a space at the end would hide the extension.
// Callers pass the raw name, not an earlier result: a second pass can take off more, "a.mov.mp4"
// becoming "a.mov" and then "a".
std::string SharePackage::baseName(std::string_view raw) {
  std::string name = unicode::trimWhitespace(raw);
  // Only a known film or sound extension is dropped, so "Talk v1.2" keeps its ".2".
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && isFilmExtension(unicode::lowercased(name.substr(dot + 1)))) name.erase(dot);
  // A slash left in the name would be read as a folder when the path is put together.
  name = replaceAll(replaceAll(name, ':', '-'), '/', '-');
  // A leading dot would hide the file on Unix systems. A name of nothing but dots becomes empty
  // and ends as "Subtitles".
  const size_t firstKept = name.find_first_not_of('.');
  name.erase(0, firstKept == std::string::npos ? name.size() : firstKept);
  const auto bounds = unicode::graphemeBoundaries(name);
  const size_t characters = bounds.size() - 1;
  // Both limits hold at once, and the cut falls between whole visible characters. A name of 90
  // characters of 3 bytes each is 270 bytes long and is cut after 66 of them, at 198 bytes. The
  // bytes left over give room for the endings that items() and folderName() add.
  if (characters > 100 || name.size() > 200) {
    size_t taken = 0;
    while (taken < characters && taken < 100 && bounds[taken + 1] <= 200) ++taken;
    // The cut may fall just after a space or a comma, which would look odd before the ending. If
    // nothing remains, the fallback name below is used.
    name = unicode::trimIf(std::string_view(name).substr(0, bounds[taken]),
                           [](char32_t cp) { return unicode::isBlank(cp) || unicode::isPunctuation(cp); });
  }
  return name.empty() ? std::string("Subtitles") : name;
}

std::string SharePackage::folderName(std::string_view name, const std::string& language) {
  return baseName(name) + " \u2013 " + (language == "sv" ? "undertexter" : "subtitles");
}

// The order here is the order in which make() writes, with the note last. Two codes with films
// give six items: two .srt files, two burned films, the film with all languages and the note.
// Codes must differ, since the code is all that sets the .srt names apart. `language` changes only
// the note's name; films carry the English language name either way.
std::vector<SharePackage::Item> SharePackage::items(std::string_view name, const std::vector<std::string>& codes,
                                                    bool films, const std::string& language) {
  const std::string base = baseName(name);
  std::vector<Item> out;
  for (const auto& code : codes) out.push_back({base + "." + code + ".srt", Item::Kind::srt(code)});
  if (films) {
    for (const auto& code : codes)
      out.push_back({base + " (" + SubtitleTranslation::englishLanguageName(code) + ").mp4", Item::Kind::film(code)});
    out.push_back({base + " (all languages).mp4", Item::Kind::allLanguages()});
  }
  out.push_back({language == "sv" ? "L\u00C4S MIG.txt" : "READ ME.txt", Item::Kind::readMe()});
  return out;
}

// A code that isn't in the list is returned unchanged, so the note still shows something for it.
std::string SharePackage::swedishLanguageName(const std::string& code) {
  static const std::vector<std::pair<std::string, std::string>> names{
      {"sv", "svenska"},    {"no", "norska"},       {"da", "danska"},       {"fi", "finska"},
      {"en", "engelska"},   {"nl", "nederländska"}, {"fr", "franska"},      {"de", "tyska"},
      {"it", "italienska"}, {"pl", "polska"},       {"pt", "portugisiska"}, {"es", "spanska"}};
  for (const auto& [c, n] : names)
    if (c == code) return n;
  return code;
}

// Writes the note from the items themselves, so a section on burned films or on the film with all
// languages appears only when such an item is in the list. `items` should be the list the files
// are written from, or the names in the note won't match the folder.
std::string SharePackage::readMeText(std::string_view name, const std::vector<Item>& items, const std::string& language,
                                     bool translated) {
  const bool sv = language == "sv";
  const std::string base = baseName(name);
  using Case = Item::Kind::Case;
  std::vector<std::string> lines;
  lines.push_back((sv ? "Undertexter till \u201C" : "Subtitles for \u201C") + base + "\u201D");
  lines.push_back("");
  lines.push_back(sv ? "Vilken fil som gäller var:" : "Which file to use where:");
  lines.push_back("");
  lines.push_back(
      sv ? "YouTube, Vimeo och LinkedIn (uppladdad video): ladda upp filmen som vanligt och lägg sedan till "
           "undertexterna som fil. Tittaren väljer själv språk."
         : "YouTube, Vimeo and LinkedIn (uploaded video): upload the film as usual, then add the subtitles "
           "as a file. Viewers pick the language themselves.");
  for (const auto& item : items)
    if (item.kind.which == Case::Srt)
      lines.push_back(
          "  " + item.name + "  (" +
          (sv ? swedishLanguageName(item.kind.code) : SubtitleTranslation::englishLanguageName(item.kind.code)) + ")");
  const bool anyFilm =
      std::any_of(items.begin(), items.end(), [](const Item& i) { return i.kind.which == Case::Film; });
  if (anyFilm) {
    lines.push_back("");
    lines.push_back(
        sv ? "Instagram, TikTok, flödet på LinkedIn, mejl eller en skärm i en monter: använd filmen med inbränd "
             "text, en per språk. Texten är en del av bilden och syns överallt, även utan ljud."
           : "Instagram, TikTok, the LinkedIn feed, email or a screen at a fair: use the film with the text "
             "burned in, one per language. The text is part of the picture, so it shows everywhere, also "
             "with the sound off.");
    for (const auto& item : items)
      if (item.kind.which == Case::Film) lines.push_back("  " + item.name);
  }
  const auto all =
      std::find_if(items.begin(), items.end(), [](const Item& i) { return i.kind.which == Case::AllLanguages; });
  if (all != items.end()) {
    lines.push_back("");
    lines.push_back(
        sv ? "Egen spelare, QuickTime eller VLC: en film med alla språk som undertextspår som slås på i spelaren."
           : "Your own player, QuickTime or VLC: one film with every language as a subtitle track to switch "
             "on in the player.");
    lines.push_back("  " + all->name);
  }
  lines.push_back("");
  if (translated) {
    lines.push_back(sv ? "Texten kommer från taligenkänning och översättning. Läs igenom den innan den publiceras."
                       : "The text comes from speech recognition and translation. Read it through before you publish.");
  } else {
    lines.push_back(sv ? "Texten kommer från taligenkänning. Läs igenom den innan den publiceras."
                       : "The text comes from speech recognition. Read it through before you publish.");
  }
  lines.push_back(sv ? "Gjord med Dorvu." : "Made with Dorvu.");
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Gives the size of the burned film as it is seen, so a quarter turn swaps the sides first: 1920 ×
// 1080 with rotation 90 becomes 1080 × 1920. Only 90 and 270 count as turned.
SharePackage::Size SharePackage::renderSize(int naturalWidth, int naturalHeight, int rotation) {
  const bool turned = rotation == 90 || rotation == 270;
  const double w = std::abs(turned ? naturalHeight : naturalWidth);
  const double h = std::abs(turned ? naturalWidth : naturalHeight);
  // Without this a side of zero would lead to a division by zero below.
  if (w == 0 || h == 0) return {};
  // Every burned film has 1,080 lines on its shorter side, whatever the source, so the text is
  // drawn at one size everywhere.
  const double k = 1080.0 / std::min(w, h);
  // Half of each side is rounded and then doubled, so both sides come out even, as video with
  // halved colour resolution needs. For 854 × 480, k is 2.25 and half the width 960.75, which
  // gives 1922 × 1080.
  return {2 * static_cast<int>(std::lround(w * k / 2)), 2 * static_cast<int>(std::lround(h * k / 2))};
}

int SharePackage::framesPerSecond(double nominal) {
  // Written as a negation so that a rate that is not a number also gives 30, like zero and rates
  // below 10. Otherwise 23.976 becomes 24 and 120 is held to 60.
  if (!(nominal >= 10)) return 30;
  return std::min(60, static_cast<int>(std::lround(nominal)));
}

// Cuts only between code points, so the result is never broken off inside one: "aé" with a limit
// of 2 gives "a", as the é would end at byte 3. Text within the limit is returned whole.
std::string SharePackage::utf8Prefix(std::string_view text, size_t maxBytes) {
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    size_t next = i;
    unicode::decode(text, next);
    if (next > maxBytes) break;
    end = i = next;
  }
  return std::string(text.substr(0, end));
}

// Lays the cues out as segments that follow each other without gaps or overlaps from 0 to
// `duration`, with empty text where nothing is said. Cues 1–3 "A" and 2–5 "B" in a film of 6
// seconds give empty 0–1, A 1–3, B 3–5 and empty 5–6. Without cues there is one empty segment for
// the whole film.
std::vector<SharePackage::TextSegment> SharePackage::textSamples(const std::vector<SubtitleBuilder::Cue>& cues,
                                                                 double duration) {
  std::vector<SubtitleBuilder::Cue> sorted = cues;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SubtitleBuilder::Cue& a, const SubtitleBuilder::Cue& b) { return a.start < b.start; });
  std::vector<TextSegment> out;
  double cursor = 0;
  for (const auto& c : sorted) {
    // The cursor is where the last segment ended. A cue that starts before it is moved up to it,
    // so the earlier cue keeps its full time.
    const double s = std::max(cursor, c.start);
    const double e = std::min(duration, std::max(c.end, s));
    // Drops cues with no time left: those wholly covered by earlier ones, those past the film's
    // end and those without length.
    if (!(s < e)) continue;
    if (cursor < s) out.push_back({cursor, s, ""});
    out.push_back({s, e, utf8Prefix(joinLines(c.lines), 65535)});
    cursor = e;
  }
  if (cursor < duration) out.push_back({cursor, duration, ""});
  return out;
}

Result<void> SharePackage::makeBurnedFilm(const fs::path& film, const std::vector<SubtitleBuilder::Cue>& cues,
                                          const fs::path& to, int threads, const std::function<bool()>& cancelled) {
  auto facts = film::inspect(film);
  if (!facts) return fail(filmFailure(facts.error()));
  // A file with sound only can be inspected but has nothing to draw on.
  if (facts->videoTracks == 0) return fail(noPicture());
  CueInstruction instruction;
  const Size size = renderSize(facts->width, facts->height, facts->rotation);
  instruction.renderWidth = size.width;
  instruction.renderHeight = size.height;
  // A cue without length would hide the one under it, because the lookup tests only the cue that
  // started last: with 0–4 and 2–2, second 3 would show nothing.
  for (const auto& c : cues)
    if (c.start < c.end) instruction.cues.push_back(c);
  // The lookup of the showing cue relies on this order.
  std::stable_sort(instruction.cues.begin(), instruction.cues.end(),
                   [](const SubtitleBuilder::Cue& a, const SubtitleBuilder::Cue& b) { return a.start < b.start; });
  auto compositor = CueCompositor::create(std::move(instruction));
  if (!compositor) return fail(exportFailed("no frame to draw on"));
  film::BurnRequest request;
  request.source = film;
  request.output = to;
  request.width = size.width;
  request.height = size.height;
  request.framesPerSecond = framesPerSecond(facts->frameRate);
  request.threads = threads;
  request.cancelled = cancelled;
  // The callback holds the compositor by reference, so the request must not be used after this
  // function returns. Each call may change the compositor's kept picture, so calls must come one
  // at a time. An empty overlay means a frame without text.
  request.overlay = [&](double seconds, std::optional<film::Overlay>& overlay) {
    overlay = (*compositor)->overlay(seconds);
    return true;
  };
  auto made = film::burn(request);
  if (!made) return fail(filmFailure(made.error()));
  return {};
}

Result<void> SharePackage::makeAllLanguagesFilm(const fs::path& film, const std::vector<Language>& languages,
                                                const fs::path& to) {
  auto facts = film::inspect(film);
  if (!facts) return fail(filmFailure(facts.error()));
  std::vector<film::TextTrack> tracks;
  for (const auto& l : languages) {
    film::TextTrack t;
    t.language = film::threeLetterLanguage(l.code);
    t.tag = l.code;
    // Segments run to the film's own duration, so every track is as long as the film, even for a
    // language without cues.
    for (auto& s : textSamples(l.cues, facts->duration)) t.samples.push_back({s.start, s.end, std::move(s.text)});
    tracks.push_back(std::move(t));
  }
  auto made = film::withTextTracks(film, tracks, to);
  if (!made) return fail(filmFailure(made.error()));
  return {};
}

// Returns the new folder once every item is written. Each helper cleans the raw `name` in the same
// way, so folder, files and note share one base name.
Result<fs::path> SharePackage::make(const fs::path& film, std::string_view name, const std::vector<Language>& languages,
                                    const fs::path& parent, const Options& options) {
  const std::string first = folderName(name, options.language);
  fs::path folder = parent / first;
  std::error_code ec;
  // Takes the first free name, such as "Talk – subtitles 2" when "Talk – subtitles" is there. The
  // extra test for links finds one whose target is gone, which exists() reports as missing. The
  // folder must be new, since a failure below deletes it with all it holds.
  for (int n = 2; fs::exists(folder, ec) || fs::is_symlink(folder, ec); ++n)
    folder = parent / (first + " " + std::to_string(n));
  // Missing parent folders are made as well; a later failure removes only the package's own
  // folder, not them.
  fs::create_directories(folder, ec);
  if (ec) return fail(FileError::WriteFailed, i18n("The folder couldn't be made: %1", ec.message()), folder.string());

  std::vector<std::string> codes;
  for (const auto& l : languages) codes.push_back(l.code);
  const std::vector<Item> list = items(name, codes, options.films, options.language);
  bool gone = false;
  // Handed to the burned films only, which can stop midway. Between items it is the progress
  // callback that can stop the work.
  auto cancelled = [&] { return gone || (options.cancelled && options.cancelled()); };
  // Errors while removing the folder are ignored, so the caller gets the one that stopped the
  // work.
  auto failed = [&](const Error& e) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return fail(e);
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const Item& item = list[i];
    const fs::path url = folder / item.name;
    Result<void> done;
    switch (item.kind.which) {
      case Item::Kind::Case::Srt: done = writeText(url, SubtitleText::srt(cuesOf(languages, item.kind.code))); break;
      case Item::Kind::Case::Film:
        done = makeBurnedFilm(film, cuesOf(languages, item.kind.code), url, options.threads, cancelled);
        break;
      case Item::Kind::Case::AllLanguages: done = makeAllLanguagesFilm(film, languages, url); break;
      case Item::Kind::Case::ReadMe:
        done = writeText(url, readMeText(name, list, options.language, options.translated));
        break;
    }
    if (!done) return failed(done.error());
    // The callback gets the share of items finished, 0.5 after the third of six, and returns true
    // to stop. That holds after the last item too: the finished folder is then removed.
    if (options.progress && options.progress(static_cast<double>(i + 1) / static_cast<double>(list.size()))) {
      gone = true;
      return failed(exportFailed("writing stopped"));
    }
  }
  return folder;
}

}  // namespace dorvu::subtitles

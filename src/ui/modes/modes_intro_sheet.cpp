/*
 * Plays the intro film in a dialog. Frames come from the player through a video sink, are kept in
 * the sheet and painted by a picture widget that refers to that same image; status notices drive
 * the button, the time and the one automatic start. The picture can leave the dialog as a
 * full-screen window and come back to its place in the layout. Sink and observer are set before
 * the film is loaded, and the destructor takes both away before it pauses the player, so that the
 * pause does not report to a sheet being torn down.
 */
#include "ui/modes/modes_intro_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "modes/modes_page_text.h"
#include "ui/kit/interface_text.h"
#include "ui/modes/mode_widgets.h"

namespace dorvu::ui::modes {

namespace {

// The picture, kept at 16 : 9 and drawn with rounded corners.
class FilmPicture : public QWidget {
 public:
  FilmPicture(const QImage& frame, QWidget* parent) : QWidget(parent), m_frame(frame) {
    setAccessibleName(qi18nc("Modes intro film", "Film: how modes work"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  bool hasHeightForWidth() const override { return true; }
  // Whole-number arithmetic: a width of 688 gives 688 * 9 / 16 = 387, the same pair as sizeHint().
  int heightForWidth(int w) const override { return w * 9 / 16; }
  QSize sizeHint() const override { return {688, 387}; }
  std::function<void()> onLeaveFullScreen;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Escape on the full-screen picture brings it back into the sheet; the sheet stays open.
    if (isWindow() && e->key() == Qt::Key_Escape && onLeaveFullScreen) return onLeaveFullScreen();
    QWidget::keyPressEvent(e);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(shape);
    p.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
      // The frame is fitted inside the widget and the rest stays black. A 1000 by 1000 frame in
      // 688 by 387 is drawn at 387 by 387, starting (688 - 387) / 2 = 150 pixels from the left.
      QSize s = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
      p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), m_frame);
    }
  }

 private:
  // A reference to the sheet's own image, not a copy: the video sink assigns the new frame there
  // and then needs no more than an update() here. The image must therefore outlive any painting of
  // this widget.
  const QImage& m_frame;
};

// Rounds to the nearest second before splitting, so 59.6 becomes 60 and reads "1:00", not "0:60".
// Minutes are not turned into hours: 3600 seconds read "60:00".
QString clock(double seconds) {
  const int s = int(seconds + 0.5);
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

ModesIntroSheet::ModesIntroSheet(const std::filesystem::path& film, std::unique_ptr<media::MediaPlayer> player,
                                 bool autoplay, QWidget* parent)
    : QDialog(parent), m_player(std::move(player)), m_autoplay(autoplay) {
  setObjectName(QStringLiteral("modes.introFilm"));
  setWindowTitle(qs(ModesPageText::guideHeading));
  setModal(true);
  setFixedWidth(720);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(Gap::section, Gap::section, Gap::section, Gap::section);
  l->setSpacing(Gap::row);
  auto* header = new QHBoxLayout;
  header->addWidget(
      new Label(qs(ModesPageText::guideHeading), Swatch::ink, {17, FontWeight::Bold, FontDesign::Serif}, this));
  header->addStretch(1);
  auto* close = new ModeButton(qi18n("Close"), ModeButton::Style::Small, this);
  close->setObjectName(QStringLiteral("modes.introFilm.close"));
  close->setTextColor(Swatch::ink);
  connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  l->addLayout(header);
  m_picture = new FilmPicture(m_frame, this);
  l->addWidget(m_picture);
  auto* controls = new QHBoxLayout;
  m_play = new ModeButton(qi18nc("Modes intro film", "Play"), ModeButton::Style::Small, this);
  m_play->setObjectName(QStringLiteral("modes.introFilm.play"));
  m_play->setSymbol("play.fill");
  m_play->setTextColor(Swatch::ink);
  controls->addWidget(m_play);
  m_time = new Label(QStringLiteral("0:00"), Swatch::inkSecondary, Typeface::caption11, this);
  controls->addWidget(m_time);
  controls->addStretch(1);
  m_fullScreen = new ModeButton(qi18nc("Modes intro film", "Full screen"), ModeButton::Style::Small, this);
  m_fullScreen->setObjectName(QStringLiteral("modes.introFilm.fullScreen"));
  m_fullScreen->setTextColor(Swatch::ink);
  connect(m_fullScreen, &QAbstractButton::clicked, this, [this] { setFullScreen(!fullScreen()); });
  static_cast<FilmPicture*>(m_picture)->onLeaveFullScreen = [this] { setFullScreen(false); };
  controls->addWidget(m_fullScreen);
  l->addLayout(controls);
  // Close and the full-screen button are connected above this point and work without a player;
  // what follows needs one.
  if (!m_player) return;
  connect(m_play, &QAbstractButton::clicked, this, [this] {
    const auto s = m_player->status();
    if (s.state == media::PlaybackState::Playing) return m_player->pause();
    // A film that has ended stands at its last frame, so it is taken back to the start before
    // play().
    if (s.state == media::PlaybackState::Ended) m_player->seek(0);
    m_player->play();
  });
  m_player->setVideoSink([this](const media::VideoFrame& f) {
    m_frame = f.image;
    m_picture->update();
  });
  // The token is what the destructor hands back to end these notices. Observing before load() lets
  // showStatus() hear what loading reports.
  m_token = m_player->observe([this](const media::PlayerStatus& s) { showStatus(s); });
  m_player->load({film});
}

ModesIntroSheet::~ModesIntroSheet() {
  if (!m_player) return;
  m_player->removeObserver(m_token);
  m_player->setVideoSink(nullptr);
  m_player->pause();
}

// No flag is kept: the picture being a window of its own is the full-screen state, so the two
// can't disagree.
bool ModesIntroSheet::fullScreen() const { return m_picture->isWindow(); }

void ModesIntroSheet::setFullScreen(bool on) {
  // hideEvent() asks for false whether or not the picture is out; without this test the flags
  // would be set again for nothing.
  if (on == fullScreen()) return;
  if (on) {
    // The picture leaves the sheet as a window of its own, still owned by it, so it goes with it.
    m_picture->setWindowFlags(Qt::Window);
    m_picture->setWindowTitle(windowTitle());
    m_picture->showFullScreen();
    m_picture->setFocus();
  } else {
    // Changing window flags hides a widget, so show() must follow. The picture was never removed
    // from the layout, and activate() lays it out again at its old place.
    m_picture->setWindowFlags(Qt::Widget);
    m_picture->show();
    layout()->activate();
  }
  // The name a screen reader hears was fixed when the button was made; it follows the text.
  m_fullScreen->setText(on ? qi18nc("Modes intro film", "Exit full screen")
                           : qi18nc("Modes intro film", "Full screen"));
  m_fullScreen->setAccessibleName(m_fullScreen->text());
  m_fullScreen->adjustSize();
}

void ModesIntroSheet::showStatus(const media::PlayerStatus& s) {
  // Played once from the start when it opens, unless motion is reduced.
  if (s.state == media::PlaybackState::Paused && m_autoplay && s.position == 0) {
    // Cleared before play(), so a notice sent from within play() can't start the film a second
    // time, and a later pause at position 0 stays a pause.
    m_autoplay = false;
    m_player->play();
  }
  const bool playing = s.state == media::PlaybackState::Playing;
  m_play->setText(playing ? qi18nc("Modes intro film", "Pause") : qi18nc("Modes intro film", "Play"));
  m_play->setAccessibleName(m_play->text());
  m_play->setSymbol(playing ? "pause.fill" : "play.fill");
  m_play->adjustSize();
  // A failure puts the player's error text where the time stands; otherwise 5 of 75 seconds reads
  // "0:05 / 1:15".
  m_time->setText(s.state == media::PlaybackState::Failed
                      ? qs(s.error)
                      : clock(s.position) + QStringLiteral(" / ") + clock(s.duration));
}

void ModesIntroSheet::hideEvent(QHideEvent* e) {
  // The sheet or its window is going: the film stops at once.
  if (m_player) m_player->pause();
  setFullScreen(false);
  QDialog::hideEvent(e);
}

void ModesIntroSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::shared().color(Swatch::canvas));
}

void showIntroFilm(QWidget* over, const std::filesystem::path& film,
                   const std::function<std::unique_ptr<media::MediaPlayer>()>& makePlayer, bool reduceMotion) {
  if (!makePlayer) return;
  auto* sheet = new ModesIntroSheet(film, makePlayer(), !reduceMotion, over ? over->window() : nullptr);
  // Nobody keeps the pointer: open() returns at once, and the sheet deletes itself when it is
  // closed, which takes the player with it.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

}  // namespace dorvu::ui::modes

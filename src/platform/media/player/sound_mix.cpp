/*
 * Sums several decoded files into one stream of interleaved float frames, and changes the speed of
 * such frames through a libavfilter graph. SoundMix::open() settles a common rate and channel
 * count before any track is read; read() then pulls the same number of frames from each track, and
 * seek() moves them all together. TempoStage keeps its graph just as long as the frames in it
 * belong together: a new speed, a reset or a drain discards it, and process() builds another when
 * it needs one. The two classes share no state.
 */
#include "platform/media/player/sound_mix.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/interface_text.h"
#include "platform/media/media_player.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace dorvu::media::player {

Result<std::unique_ptr<SoundMix>> SoundMix::open(const std::vector<std::filesystem::path>& files,
                                                 std::vector<std::string>* skipped) {
  // The constructor is private, which rules out std::make_unique.
  auto mix = std::unique_ptr<SoundMix>(new SoundMix());
  std::optional<Error> first;
  for (const auto& file : files) {
    auto track = TrackDecoder::open(file);
    if (!track) {
      if (!first) first = track.error();
      if (skipped) skipped->push_back(file.string() + ": " + track.error().detail);
      continue;
    }
    mix->m_tracks.push_back(std::move(*track));
  }
  if (mix->m_tracks.empty()) {
    if (first) return fail(*first);
    return fail(PlayerError::NoSound, i18n("There is no sound to play."));
  }
  // The mix takes the highest rate, and two channels at most. A mono file at 16000 Hz with a
  // six-channel one at 48000 Hz gives a stereo mix at 48000 Hz.
  for (const auto& t : mix->m_tracks) {
    mix->m_rate = std::max(mix->m_rate, t->facts().rateHz);
    mix->m_channels = std::max(mix->m_channels, std::min(2, t->facts().channels));
    mix->m_duration = std::max(mix->m_duration, t->facts().duration);
    mix->m_hasVideo = mix->m_hasVideo || t->facts().hasVideo;
  }
  // A second pass, because the common rate is known only after all tracks were looked at. Mono
  // tracks stay mono here and are spread in read(). Unlike a file that does not open, a failure
  // here fails the whole mix.
  for (const auto& t : mix->m_tracks) {
    auto ready = t->setOutput(mix->m_rate, std::min(2, t->facts().channels));
    if (!ready) return fail(ready.error());
  }
  return mix;
}

std::vector<float> SoundMix::read(size_t frames) {
  const size_t width = size_t(m_channels);
  std::vector<float> mixed;
  std::vector<float> part;
  size_t longest = 0;
  for (const auto& track : m_tracks) {
    part.clear();
    track->read(frames, part);
    // Must be the same figure that open() gave to setOutput(), or the frame count below would be
    // wrong.
    const int trackChannels = std::min(2, track->facts().channels);
    const size_t got = part.size() / size_t(trackChannels);
    if (got > longest) {
      longest = got;
      // Grows with silence, so a longer track can follow a shorter one: after 100 and then 480
      // stereo frames the buffer goes from 200 to 960 values, and the first sums stay in place.
      mixed.resize(longest * width, 0.0f);
    }
    if (trackChannels == m_channels) {
      for (size_t i = 0; i < part.size(); ++i) mixed[i] += part[i];
    } else {
      // A mono track heard in both channels of a stereo mix.
      for (size_t i = 0; i < got; ++i) {
        mixed[i * 2] += part[i];
        mixed[i * 2 + 1] += part[i];
      }
    }
  }
  // Counts the frames delivered, not those asked for, so the position stops at the end of the
  // longest track.
  m_frame += int64_t(longest);
  return mixed;
}

void SoundMix::seek(double seconds) {
  seconds = std::max(0.0, seconds);
  for (const auto& t : m_tracks) t->seek(seconds);
  // Rounded as TrackDecoder::seek() rounds its target at the same rate, so position and tracks
  // agree: 1.5 s at 48000 Hz is frame 72000.
  m_frame = int64_t(std::llround(seconds * m_rate));
}

struct TempoStage::Graph {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  AVFrame* in = nullptr;
  AVFrame* out = nullptr;
  // Timestamp of the next input frame, counted in samples per channel.
  int64_t pts = 0;
  bool drained = false;
  ~Graph() {
    // Frees the filters too; source and sink merely point into the graph.
    avfilter_graph_free(&graph);
    av_frame_free(&in);
    av_frame_free(&out);
  }
};

TempoStage::TempoStage(int rateHz, int channels) : m_rateHz(rateHz), m_channels(channels) {}
// Defined here because the unique_ptr can delete a Graph only where that type is complete.
TempoStage::~TempoStage() = default;

Result<void> TempoStage::setRate(double rate) {
  // Set before build(), which reads it. If the build fails the new speed stays, and process()
  // tries again.
  m_rate = rate;
  m_graph.reset();
  if (rate == 1.0) return {};
  return build();
}

Result<void> TempoStage::build() {
  auto g = std::make_unique<Graph>();
  g->graph = avfilter_graph_alloc();
  g->in = av_frame_alloc();
  g->out = av_frame_alloc();
  if (!g->graph || !g->in || !g->out) return fail(PlayerError::NoSound, i18n("The speed cannot be changed."));
  const char* layout = m_channels == 1 ? "mono" : "stereo";
  // A time base of one sample lets process() use its running sample count as the timestamp.
  const std::string args = "time_base=1/" + std::to_string(m_rateHz) + ":sample_rate=" + std::to_string(m_rateHz) +
                           ":sample_fmt=flt:channel_layout=" + layout;
  int rc =
      avfilter_graph_create_filter(&g->source, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, g->graph);
  AVFilterContext* tempo = nullptr;
  AVFilterContext* format = nullptr;
  const std::string tempoArgs = "tempo=" + std::to_string(m_rate);
  if (rc >= 0)
    rc = avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo", tempoArgs.c_str(), nullptr,
                                      g->graph);
  // Forces packed float at the source's rate and layout, which collect() relies on when it reads
  // the first data plane as interleaved values.
  const std::string formatArgs =
      std::string("sample_fmts=flt:channel_layouts=") + layout + ":sample_rates=" + std::to_string(m_rateHz);
  if (rc >= 0)
    rc = avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), "format", formatArgs.c_str(), nullptr,
                                      g->graph);
  if (rc >= 0)
    rc = avfilter_graph_create_filter(&g->sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, g->graph);
  if (rc >= 0) rc = avfilter_link(g->source, 0, tempo, 0);
  if (rc >= 0) rc = avfilter_link(tempo, 0, format, 0);
  if (rc >= 0) rc = avfilter_link(format, 0, g->sink, 0);
  if (rc >= 0) rc = avfilter_graph_config(g->graph, nullptr);
  if (rc < 0) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, buf, sizeof buf);
    return fail(PlayerError::NoSound, i18n("The speed cannot be changed."), buf);
  }
  // Stored once fully configured, so a graph held in m_graph is ready for use.
  m_graph = std::move(g);
  return {};
}

namespace {
void collect(AVFilterContext* sink, AVFrame* frame, int channels, std::vector<float>& out) {
  // Ends on any negative result: the filter wants more input, has reached its end, or failed.
  while (av_buffersink_get_frame(sink, frame) >= 0) {
    const size_t values = size_t(frame->nb_samples) * size_t(channels);
    const auto* data = reinterpret_cast<const float*>(frame->data[0]);
    out.insert(out.end(), data, data + values);
    av_frame_unref(frame);
  }
}
}  // namespace

std::vector<float> TempoStage::process(const std::vector<float>& frames) {
  if (m_rate == 1.0) return frames;
  // The graph is absent after reset() or drain(). When it can't be built, no frames come out.
  if (!m_graph && !build()) return {};
  Graph& g = *m_graph;
  std::vector<float> out;
  if (frames.empty()) return out;
  AVFrame* f = g.in;
  f->format = AV_SAMPLE_FMT_FLT;
  f->sample_rate = m_rateHz;
  av_channel_layout_default(&f->ch_layout, m_channels);
  // Samples per channel: 960 values in stereo are 480. The input must hold whole frames, since the
  // copy below takes all its values.
  f->nb_samples = int(frames.size() / size_t(m_channels));
  f->pts = g.pts;
  g.pts += f->nb_samples;
  if (av_frame_get_buffer(f, 0) < 0) return out;
  std::memcpy(f->data[0], frames.data(), frames.size() * sizeof(float));
  const int rc = av_buffersrc_add_frame(g.source, f);
  // On success the source has already taken the buffer and this does nothing; on failure it
  // releases it.
  av_frame_unref(f);
  if (rc < 0) return out;
  collect(g.sink, g.out, m_channels, out);
  return out;
}

std::vector<float> TempoStage::drain() {
  std::vector<float> out;
  if (m_rate == 1.0 || !m_graph) return out;
  // A null frame marks the end of input, which makes the filter give out what it holds back.
  if (av_buffersrc_add_frame(m_graph->source, nullptr) < 0) {
    m_graph.reset();
    return out;
  }
  collect(m_graph->sink, m_graph->out, m_channels, out);
  // A drained graph takes no more frames: the next use builds a new one.
  m_graph.reset();
  return out;
}

void TempoStage::reset() {
  if (m_rate != 1.0) m_graph.reset();
}

}  // namespace dorvu::media::player

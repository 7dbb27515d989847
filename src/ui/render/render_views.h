#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/project_library.h"
#include "storage/transcript_store.h"
#include "transcripts/transcript_days.h"
#include "ui/detail/detail_services.h"
#include "ui/detail/transcript_detail.h"
#include "ui/detail/transcript_detail_view.h"
#include "ui/main/navigation.h"
#include "ui/render/render_scenes.h"
#include "ui/render/render_world.h"
#include "ui/transcribe/transcribe_pane.h"

// What the scenes build their views with: the services a view is given in a render run (no
// dialogs, no sound, the run's fixed clock), and the views the scenes share.
namespace dorvu::ui::render {

using detail::DetailServices;
using detail::LiveMeeting;
using detail::MeetingProblem;
using detail::TranscriptDetail;
using detail::TranscriptDetailView;

// Owns what one picture's view needs beyond the world, and drops the view's pending timers
// first, so that none fires into a view that is gone.
struct Held {
  std::unique_ptr<QObject> timers = std::make_unique<QObject>();
  std::unique_ptr<TranscriptStore> scratch;
  std::unique_ptr<QWidget> view;
  ~Held();
};

// Work after a delay on the main thread, dropped with `owner`.
std::function<void(double, std::function<void()>)> timersOn(QObject* owner);
std::function<std::function<void()>(double, std::function<void()>)> cancellableTimersOn(QObject* owner);
// Days in UTC, Monday first, in the run's locale.
transcripts::DayCalendar renderCalendar(const RenderWorld& w);

DetailServices detailServices(RenderWorld& w, TranscriptStore& store, QObject* timers);
std::unique_ptr<TranscriptDetailView> makeDetail(RenderWorld& w, TranscriptStore& store, const Transcript& t,
                                                 QObject* timers, TranscriptDetail::Inputs in = {});
// The detail screen of a record as the run's store holds it.
void shootDetail(Pass& p, const std::string& stem, const Transcript& t, QSize size, TranscriptDetail::Inputs in = {},
                 std::function<void(QWidget&)> prepare = {});
// The detail screen of a changed copy of a record, kept in a store of its own so that the run's
// record stays as it is for the later scenes.
void shootCopy(Pass& p, const std::string& stem, const Transcript& copy, QSize size, TranscriptDetail::Inputs in = {},
               std::function<void(QWidget&)> prepare = {});

const Transcript* titled(RenderWorld& w, const std::string& title);
void setRecording(RenderWorld& w, const Uuid& id, double secondsAgo, std::optional<MeetingProblem> problem = {});
void setIdle(RenderWorld& w);

// A queue with nothing to do: the pictures show stored transcripts.
class IdleQueue final : public TranscribeQueue {
 public:
  transcripts::QueueProgress progress() const override { return {}; }
  std::optional<std::string> modelFor(const std::string&) const override { return std::string("revovuvavo"); }
  std::vector<Uuid> enqueue(const std::vector<std::filesystem::path>&, const std::string&, const std::string&,
                            const std::vector<std::string>&) override {
    return {};
  }
  void cancel(const Uuid&) override {}
  int addObserver(std::function<void()>) override { return 0; }
  void removeObserver(int) override {}
};

// The Transcribe page over a store (the run's when none), with a search and a selection.
struct PageSetup {
  std::string search;
  std::optional<Uuid> selection;
  std::optional<ProjectFilter> filter;
  TranscriptStore* store = nullptr;
};
void shootPage(Pass& p, const std::string& stem, QSize size, const PageSetup& setup);
void showsCalendar(RenderWorld& w, bool on);

// A store of its own in the data folder, with the run's key.
std::unique_ptr<TranscriptStore> storeIn(RenderWorld& w, const std::string& folder);

// A widget filled with one of the kit's colours, for the scenes that stand on a panel or a card.
class Backdrop final : public QWidget {
 public:
  explicit Backdrop(const AdaptiveColor& colour);
};

}  // namespace dorvu::ui::render

// Changing a movie without touching what stays: `vex edit`'s engine.
//
// An edit is a plan built by operations applied in turn (tracks replaced,
// dropped or moved, frames cut, movies joined, header settings changed),
// then carried out by RunEdit. What is only carried keeps its coded bytes:
// a sound chunk whose frame and sound both stay as they were is copied byte
// for byte, a transform-coded track is never decoded and coded again (its
// blocks are only regrouped where frames change), and when the pictures
// and their order stay, every frame's VideoData and the tree block are
// copied too. Otherwise the pictures are decoded to palette indices and
// coded afresh, index for index (ExactVideo). The written movie is then
// decoded and compared with what it was meant to hold before it counts.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"

namespace vexenc {

// An input movie as its header gives it.
struct EditSource {
  std::string path;
  int version = 4;
  uint32_t width = 0, height = 0;  // height as stored
  uint32_t frame_count = 0;
  int32_t frame_rate = 0;
  uint32_t flags = 0;  // HeaderFlags
  std::array<uint32_t, 7> audio_format{}, audio_lead{};
  uint64_t file_bytes = 0;
};

// Reads the header of the movie at `path` (it must open and be timed).
bool OpenEditSource(const std::string& path, EditSource* out, std::string* why);

// Where a stretch of a track's sound comes from.
struct SoundSegment {
  enum Kind { kSource, kFile, kSilence } kind = kSilence;
  uint32_t frames = 0;   // output frames it goes with
  uint32_t source = 0;   // kSource: EditPlan::sources index; kFile: EditPlan::files index
  int track = 0;         // kSource: the input's track
  uint64_t start = 0;    // decoded sound byte at its first frame
  // As the last segment, how far its sound goes (bytes from the origin's
  // start; UINT64_MAX: all there is).
  uint64_t end = UINT64_MAX;
};

struct EditTrack {
  bool present = false;
  uint32_t format = 0;  // the AudioFormat word written
  std::vector<SoundSegment> segments;  // their frames add up to the movie's
};

struct EditFrame {
  uint32_t source = 0, frame = 0;
};

struct EditPlan {
  std::vector<EditSource> sources;  // [0] is the movie edited
  std::vector<SoundTrack> files;    // new sound
  std::vector<EditFrame> frames;
  int version = 4;
  int32_t frame_rate = 0;
  uint32_t row_mode = 0;
  bool ring = false;
  std::array<EditTrack, 7> tracks;
  std::vector<std::string> notes;  // what the operations did that the user should hear of
};

// The plan that writes `source` back as it is.
EditPlan PlanFor(const EditSource& source);

// The operations. Each checks its own case and fails with a reason for the user.
bool EditSetTrack(EditPlan* plan, int track, SoundTrack sound, const std::string& name, std::string* why);
bool EditDropTrack(EditPlan* plan, int track, std::string* why);
bool EditMoveTrack(EditPlan* plan, int from, int to, std::string* why);
bool EditKeepTracks(EditPlan* plan, const std::vector<int>& tracks, std::string* why);
// Keeps frames first..last (inclusive, of the movie as it stands).
bool EditCutFrames(EditPlan* plan, uint32_t first, uint32_t last, std::string* why);
// The frames shown from `from` seconds up to before `to` (to < 0: the end).
bool EditCutTime(EditPlan* plan, double from, double to, std::string* why);
bool EditAppend(EditPlan* plan, const EditSource& other, std::string* why);
bool EditSetFrameRate(EditPlan* plan, double fps, std::string* why);
bool EditSetVersion(EditPlan* plan, int version, std::string* why);
void EditSetRowMode(EditPlan* plan, uint32_t row_mode);
void EditSetRing(EditPlan* plan, bool ring);

struct EditTrackReport {
  int track = 0;
  uint32_t format = 0;
  std::string origin;           // "kept", "new", "moved from 2", "joined" ...
  uint64_t chunks_copied = 0;   // byte for byte from an input
  uint64_t chunks_made = 0;
  bool checked_exact = false;   // decoded sound equals what it was meant to be
  uint64_t joins = 0;           // transform joins whose cross-fade differs from the input's
  double seconds = 0;
};

struct EditReport {
  uint32_t frames = 0;
  uint64_t bytes = 0, input_bytes = 0;
  bool video_copied = false;  // every frame's picture data and the trees copied
  BlockStats blocks;          // when coded afresh
  bool pictures_match = false;
  uint32_t first_mismatch = 0;
  std::vector<EditTrackReport> tracks;
};

using EditProgress = std::function<void(const char* stage, uint64_t done, uint64_t total)>;

// Writes the movie through `write` (at rising offsets, then once back at the
// frame tables), then checks it by decoding `check_fd` (the same file) from
// its start. False with a reason; a check that fails is a failure.
bool RunEdit(const EditPlan& plan, const MovieWriteAt& write, int check_fd, EditReport* report, std::string* why,
             const EditProgress& progress = nullptr);

// "22050 Hz 16-bit stereo delta" for a format word.
std::string TrackFormatText(uint32_t format);

}  // namespace vexenc

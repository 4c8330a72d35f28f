// `vex encode --like`: the properties of a movie the new one is to replace
// (a game expects its movies' size, rate, row mode and sound tracks to stay
// as they were), and the sound brought to a reference track's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"

struct Vex;

namespace vexenc {

struct LikeTrack {
  int number = 0;  // 0..6
  uint32_t rate = 0;
  bool stereo = false;
  bool sixteen_bit = true;
  SoundCodec codec = SoundCodec::kDelta;
  uint32_t lead = 0;  // AudioLead as stored
  uint32_t format = 0;  // AudioFormat as stored
};

struct MovieLike {
  std::string name;  // as the report names it
  int version = 4;
  uint32_t width = 0, height = 0;  // height as stored (half the shown height in a row mode)
  int32_t frame_rate = 0;          // the header's FrameRate; 0: untimed
  bool ring_frame = false;
  uint32_t row_mode = 0;           // 0, vexw::kFlagYInterlaced or vexw::kFlagYDoubled
  bool both_row_bits = false;      // both set: shown plain, but a new movie cannot say so
  std::vector<LikeTrack> tracks;   // the playable ones, by number
  uint32_t busiest_second_bytes = 0;  // as the player computes it at open; 0: none
};

// The properties of `vex`, opened with no track, no row mode forced and no
// rate override.
MovieLike LikeFromMovie(const Vex* vex, const std::string& name);

// "22050 Hz 16-bit stereo delta"
std::string TrackLayoutText(uint32_t rate, bool sixteen_bit, bool stereo, SoundCodec codec);

// Brings `track`'s samples to `rate`, one or two channels (two are averaged,
// one is heard on both sides) and 8-bit unsigned or 16-bit signed samples; a
// long track goes through in pieces. False with a reason.
bool ConformSound(SoundTrack* track, uint32_t rate, bool stereo, bool sixteen_bit, std::string* why);

}  // namespace vexenc

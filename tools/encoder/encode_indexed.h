// Index-exact coding: pictures given as palette indices (as a movie decodes
// them into an 8-bit target) become VideoData and word trees of their own
// that decode to exactly those indices, block for block, whatever colours
// the palette repeats. `vex edit` codes the pictures of a changed movie this
// way, so that cutting, joining or converting a movie never re-quantises it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"
#include "writer/video_encoder.h"

namespace vexenc {

class ExactVideo {
 public:
  ExactVideo(int version, uint32_t width, uint32_t height);
  ~ExactVideo();
  ExactVideo(const ExactVideo&) = delete;
  ExactVideo& operator=(const ExactVideo&) = delete;

  // Makes the spill file the block runs wait in. False with a reason.
  bool Open(std::string* why);
  // The next picture (width x stored height indices, rows top-down). The
  // first writes every block, so it decodes on its own, after a rewind too.
  bool Add(const uint8_t* indices, std::string* why);
  // A ring frame: from the last picture back to the first, exactly.
  bool AddRing(std::string* why);
  // Chooses the trees. Fails when the pictures use every 16-bit value, so
  // that a reader could not tell the trees' branches from their leaves: an
  // exact coding then does not exist.
  bool Finish(std::string* why);
  // Frame by frame (the ring frame last), each frame's VideoData to `sink`.
  bool Code(const vexw::FrameSink& sink, std::string* why);

  const vexw::VideoTrees& trees() const;
  size_t frames() const;
  const BlockStats& stats() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vexenc

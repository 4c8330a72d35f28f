// The player's seeking keys (Left/Right: 5 seconds back/forward, Home: the
// start): the embedder's decoder rebuilds the picture before the target frame
// from its checkpoints, and the player's handle goes on from there as after a
// rewind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

struct Vex;
struct DisplayBuffer;
struct vex_decoder;

constexpr uint8_t KEY_HOME = 164;   // Home (virtual key 36 + 128)
constexpr uint8_t KEY_LEFT = 165;   // Left arrow (37 + 128)
constexpr uint8_t KEY_RIGHT = 167;  // Right arrow (39 + 128)

class PlayerSeeker {
 public:
  // name: the movie as the player opened it (a file name, or ":OFFSET" for the
  // movie appended to the program).
  explicit PlayerSeeker(std::string name) : name_(std::move(name)) {}
  ~PlayerSeeker();
  PlayerSeeker(const PlayerSeeker&) = delete;
  PlayerSeeker& operator=(const PlayerSeeker&) = delete;

  // The frame a seeking key leads to from the movie's current frame, clamped
  // to the movie; the current frame for any other key.
  static uint32_t TargetFrame(const Vex* movie, uint8_t key);

  // Makes `frame` the movie's current frame with the picture before it in the
  // decode target (buffer may be null when no picture is shown). False, with
  // the movie left as it was, when the seek cannot be made (the movie cannot be
  // read again, or its colours are remapped onto a display palette).
  bool SeekTo(Vex* movie, DisplayBuffer* buffer, uint32_t frame);

 private:
  bool Open();
  static int64_t Read(void* user, void* buf, size_t size);
  static int Seek(void* user, int64_t offset);

  std::string name_;
  vex_decoder* decoder_ = nullptr;
  bool failed_ = false;
  intptr_t file_ = -1;  // the program's own file, for ":OFFSET"
  uint64_t base_ = 0;  // where the movie starts in the file
  int64_t position_ = 0;
};

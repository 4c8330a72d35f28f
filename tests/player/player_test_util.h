// Shared pieces of the player tests: writer-made movies in a temporary folder,
// a clock that moves only when the player sleeps, the messages the player
// shows, and a record of the frames it showed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Vex;

// A movie of `frames` solid pictures: frame t has every pixel at index
// first + t. The palette maps index i to (i, 255 - i, 3i). Returns its path.
std::string MakeSolidMovie(const std::string& name, uint32_t width, uint32_t height,
                           uint32_t frames, int32_t frameRate = 100, uint8_t first = 1);
// Noisy pictures of 64x64 at 10 frames per second: full blocks, several
// kilobytes a frame, so that with /E0 the player reads the file through its
// read-ahead ring. With a ring frame when asked.
std::vector<uint8_t> NoisyMovieBytes(uint32_t frames, bool ringFrame = false);
// Where frame `frame` starts in a movie of `frames` frames, and its size.
size_t FrameStart(const std::vector<uint8_t>& movie, uint32_t frames, uint32_t frame);
uint32_t FrameSize(const std::vector<uint8_t>& movie, uint32_t frame);
// Writes the bytes to the given path.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The tests' temporary folder.
std::string PlayerTestDir();

// The path in the player's command-line form ("/" written as "\").
std::string CommandName(const std::string& path);

struct Shown {
  uint32_t width;
  uint32_t frame;
  const Vex* movie;
};

// Runs PlayAll on the text with a fresh option record and a fake clock. The
// callbacks see every frame shown and every sleep of the loop (where keys
// can be pushed). Messages are collected instead of shown.
class PlayerRun : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;
  void Play(const std::string& text);

  std::vector<Shown> shown;
  std::vector<std::string> messages;  // "title|text|isError"
  std::function<void(const Vex*)> onFrame;
  std::function<void()> onSleep;
  uint32_t sleepsSinceFrame = 0;
  std::string text;  // the caller's text after the run
  bool played = false;  // what PlayAll returned
};

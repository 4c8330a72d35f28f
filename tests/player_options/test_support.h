// Shared by the player option suites: a message sink that records what the
// player would have shown, and a field-by-field comparison of option records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dummy/control.h"
#include "platform/message.h"
#include "player/options.h"

// One recorded box, with the title and text copied into strings.
struct ShownMessage {
  std::string title;
  std::string text;
  int is_error;
};

// A function-local static, so it is shared by every test in the process and cleared in
// OptionsTest::SetUp.
inline std::vector<ShownMessage>& ShownMessages() {
  static std::vector<ShownMessage> shown;
  return shown;
}

inline void RecordMessage(const char* title, const char* text, int is_error) {
  ShownMessages().push_back({title, text, is_error});
}

// Every test starts from the initial option record and records its messages.
class OptionsTest : public ::testing::Test {
 protected:
  // Resets the global record and the list before routing messages here. TearDown removes the sink
  // and resets again for the next case.
  void SetUp() override {
    ResetPlayerOptions();
    ShownMessages().clear();
    dummyplatform::SetMessageSink(RecordMessage);
  }
  void TearDown() override {
    dummyplatform::SetMessageSink(nullptr);
    ResetPlayerOptions();
  }
  // Shown boxes carry the syntax text without its first character.
  bool SyntaxShown() const {
    for (const auto& m : ShownMessages()) {
      if (m.text == SyntaxText().substr(1)) return true;
    }
    return false;
  }
};

// Widening to int64_t lets fields of any integer type compare and print alike. The flag words
// print in hex.
inline void ExpectSameOptions(const PlayerOptions& want, const PlayerOptions& got) {
#define VEX_FIELD(f) EXPECT_EQ(static_cast<int64_t>(want.f), static_cast<int64_t>(got.f)) << #f
  VEX_FIELD(WindowX);
  VEX_FIELD(WindowY);
  VEX_FIELD(ExtraBufferMemory);
  VEX_FIELD(LoopCount);
  VEX_FIELD(FrameRateOverride);
  EXPECT_EQ(want.OpenFlags, got.OpenFlags) << "OpenFlags, hex " << std::hex << want.OpenFlags << " vs "
                                           << got.OpenFlags;
  VEX_FIELD(ReadSpeed);
  VEX_FIELD(DisabledControls);
  VEX_FIELD(ShowSummary);
  VEX_FIELD(SoundOnly);
  VEX_FIELD(DifferencesOnly);
  VEX_FIELD(FrameNumberInCaption);
  VEX_FIELD(NoFocusPause);
  VEX_FIELD(RemapOption);
  VEX_FIELD(NoMmx);
  VEX_FIELD(UseDirectSound);
  EXPECT_EQ(want.DisplayFlags, got.DisplayFlags) << "DisplayFlags, hex " << std::hex << want.DisplayFlags
                                                 << " vs " << got.DisplayFlags;
  VEX_FIELD(StretchWidth);
  VEX_FIELD(StretchHeight);
  VEX_FIELD(DisplayResolution);
#undef VEX_FIELD
}

// The sound cursors of the embedder's decoder: each track reads the movie
// through a container handle of its own, so pictures and every track step
// independently.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/api_decoder.h"

namespace vexapi {

// Sets up track t of format word `format`; false when the movie has no such
// playable track.
bool InitSoundCursor(SoundCursor* s, int track, uint32_t format);
// The next read starts at the sample that plays when frame `frame` is shown.
void SeekSoundCursor(SoundCursor* s, uint32_t frame, uint32_t period);
// Builds the index a seek needs (once), with a handle of its own: the
// cursor's read position is left as it is.
int IndexSoundCursor(Backing* backing, SoundCursor* s, uint32_t frameCount);
uint64_t SoundIndexBytes(const SoundCursor& s);

}  // namespace vexapi

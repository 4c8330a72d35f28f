// What the dummy backend's files share. Only the files of this folder include it.
#pragma once

namespace dummyplatform {
void ResetMessages();
void ResetSound();
}  // namespace dummyplatform

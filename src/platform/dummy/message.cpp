// Message boxes of the dummy backend: nothing is shown and nothing printed;
// each message is recorded.
#include "platform/message.h"

#include "platform/dummy/control.h"
#include "platform/dummy/dummy_internal.h"

namespace {
std::vector<dummyplatform::Message> g_messages;
MessageSink g_sink = nullptr;
}  // namespace

namespace dummyplatform {
const std::vector<Message>& Messages() { return g_messages; }
void ResetMessages() {
  g_messages.clear();
  g_sink = nullptr;
}
}  // namespace dummyplatform

void ShowMessage(const char* title, const char* text, const char* more1, const char* more2, int isError) {
  const std::string body = MessageBody(text, more1, more2);
  const char* boxTitle = MessageTitle(title);
  if (g_sink) {
    g_sink(boxTitle, body.c_str(), isError);
    return;
  }
  g_messages.push_back({boxTitle, body, isError});
}

void SetMessageOwner(PlatformWindow*) {}

namespace dummyplatform {
void SetMessageSink(MessageSink sink) { g_sink = sink; }
}  // namespace dummyplatform
